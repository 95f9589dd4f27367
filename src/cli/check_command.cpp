#include "cli/check_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "blocked/blocked_list.h"
#include "blocked/exports.h"
#include "blocked/history.h"
#include "cli/json_out.h"
#include "cli/session.h"
#include "cli/tree_command.h"
#include "pipeline/catalogue_db.h"
#include "pipeline/check_task.h"
#include "pipeline/task_context.h"
#include "util/ascii.h"
#include "util/codepage.h"
#include "util/escapes.h"

namespace pansift::cli {
namespace {

std::atomic<int> gStops{0};
// A check waits for stops: one takes them as the stop button; otherwise a stop ends
// the program.
std::atomic<bool> gCheckTakesStops{false};

void ApplyCheckOptions(MainForm& form, const CheckOptions& options) {
  auto set = [&form](FormText box, const std::optional<int>& value) {
    if (value) form.setText(box, std::to_string(*value));
  };
  set(FormText::kDepth, options.depth);
  set(FormText::kCheckThreads, options.checkThreads);
  set(FormText::kPrereadThreads, options.prereadThreads);
  set(FormText::kFilesPerBatch, options.filesPerBatch);
  set(FormText::kAutoDelay, options.autoDelay);
  set(FormText::kSubmitInterval, options.submitInterval);
  set(FormText::kDeleteInterval, options.deleteInterval);
  form.setDeleteFiles(options.deleteFiles);
  form.setHalvingSearch(options.halving);
}

// The progress of the running task, sampled by the waiting loop; the rate is taken
// over the current phase.
class ProgressSampler {
 public:
  ProgressState sample(Session& s) {
    TaskContext& task = s.window().checkTask().context();
    ProgressState state;
    state.entriesRead = task.prereadCount.load();
    state.checkTotal = task.checkTotal.load();
    state.checked = task.checkedRows.load();
    state.blocked = task.blockedCount.load();
    state.paused = task.control.paused();
    bool checking = state.checkTotal >= 0;
    auto now = std::chrono::steady_clock::now();
    if (checking != checking_ || !started_) {
      checking_ = checking;
      started_ = true;
      phaseStart_ = now;
    }
    double seconds = std::chrono::duration<double>(now - phaseStart_).count();
    double done = static_cast<double>(checking ? state.checked : state.entriesRead);
    state.rate = seconds > 0.5 ? done / seconds : 0;
    return state;
  }

 private:
  bool started_ = false;
  bool checking_ = false;
  std::chrono::steady_clock::time_point phaseStart_;
};

// The status of a blocked file for the result: its delete status when a delete was
// tried, else the catalogue's mark.
std::string BlockedStatus(const BlockedRow& row) {
  return row.deleteStatus.empty() ? std::string("已和谐")
                                  : DecodeUnicodeEscapesUtf8(row.deleteStatus);
}

// A blocked file's Netdisk path as it really is: the list's path cell keeps the
// catalogue's encoding, a script wants the service's path.
std::string BlockedPath(const BlockedRow& row) {
  return UnicodeToUtf8(row.netdiskPath);
}

// How serious an exit code is among several checks' codes: a dead login first, then a
// service failure or an incomplete result, a stop, a usage error, success.
int Seriousness(int code) {
  switch (code) {
    case kExitNoAccount:
      return 4;
    case kExitService:
      return 3;
    case kExitStopped:
      return 2;
    case kExitUsage:
      return 1;
    default:
      return 0;
  }
}

// The catalogue of one account's check among several: the accounts' tasks must not
// resume or overwrite each other's, so each has its own file beside the one named.
std::string AccountCatalogue(const std::string& base, const AccountRecord& row, size_t index) {
  std::filesystem::path path = CatalogueFile(base);
  std::string id = row.uk;
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
    id = "account" + std::to_string(index + 1);
  path.replace_filename(path.stem().string() + "-" + id + path.extension().string());
  return path.string();
}

}  // namespace

int Check(Session& s, int accountRow, const std::string& account, const CheckOptions& options,
          bool labelled, bool* printed) {
  if (int code = OpenAccountRow(s, accountRow); code != kExitDone) return code;
  NodeId id = kNoNode;
  if (int code = FindNode(s, options.path, id); code != kExitDone) return code;
  MainWindow& window = s.window();
  window.tree().select(id);
  ApplyCheckOptions(s.form(), options);
  const int historyFailuresBefore = window.historyFailures();

  Console& console = s.console();
  static const std::string kFinished = L8("检查任务已完成。");
  // The task's closing notice is no news to --quiet.
  if (console.quiet()) s.platform().hideOnce(kFinished);
  ProgressSampler sampler;
  const std::string label = labelled ? TerminalText(account) + ": " : std::string();
  // Without --resume a check starts anew, as the window does when No is answered.
  const StartOutcome started =
      window.onStartCheckRequested(options.resume ? ResumeChoice::kResume : ResumeChoice::kAnew);
  if (options.resume && started == StartOutcome::kResumed)
    console.line("resuming the unfinished check of this folder in the catalogue");
  if (options.resume && started == StartOutcome::kStartedAnew)
    console.line(
        "no unfinished check of this folder, account and depth in the catalogue: "
        "starting anew");
  int stopsHandled = 0;
  gCheckTakesStops = true;
  // A task runs while 按钮_开始检查 is disabled; after a stop its threads may still drain.
  while (s.form().taskRunning() || window.checkTask().active()) {
    if (int stops = gStops.load(); stops > stopsHandled) {
      // The Ctrl-C is the user's answer to the stop question, and a stopped task is
      // not complete, whatever its closing notice says.
      if (stopsHandled == 0 && !console.quiet()) s.platform().hideOnce(kFinished);
      stopsHandled = stops;
      s.platform().answerOnce(L8("确定停止检查任务？"), kIdYes);
      console.note("stopping (Ctrl-C again ends at once)");
      window.onStopCheckClicked();
      continue;
    }
    console.progress(label + ProgressText(sampler.sample(s), console.terminal()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  window.waitForWorkers();
  gCheckTakesStops = false;
  ProgressState last = sampler.sample(s);
  console.progress(label + ProgressText(last, console.terminal()), true);
  console.endProgress();

  TaskContext& task = window.checkTask().context();
  const bool stopped = task.control.stopped();
  const bool checked = task.checkTotal.load() >= 0;
  if (!checked && !stopped) return kExitUsage;  // the start was refused: the prompt said why

  std::vector<BlockedRow> rows = window.blocked().rows();
  const std::string folder = task.folderPath.get();
  // Folders the service would not list, and a catalogue that failed: their entries
  // were never checked, so the result is not complete.
  const std::vector<std::u16string> failedFolders = task.failedFolders.list();
  const int catalogueFailures = task.catalogue.failures();
  // Findings the history could not record: which of them are new is not known.
  const std::string historyError =
      window.historyFailures() > historyFailuresBefore
          ? s.app().dataFile(kHistoryFileName) + ": " +
                (window.history().error().empty() ? std::string("not open")
                                                  : window.history().error())
          : std::string();
  if (printed) *printed = true;
  if (options.json) {
    JsonArray blocked;
    for (const BlockedRow& row : rows) {
      JsonObject object;
      object.add("fs_id", row.fsid);
      object.add("path", BlockedPath(row));
      object.add("status", BlockedStatus(row));
      object.add("state", FindingState(row));
      object.add("new", window.isNewFinding(DecodeUnicodeEscapesUtf8(row.account), row.fsid));
      blocked.add(object);
    }
    JsonObject result;
    if (labelled) result.add("account", account);
    result.add("folder", folder);
    // Entries: files and folders alike are asked about.
    const long long total = std::max(task.checkTotal.load(), 0LL);
    const long long folders = std::clamp(task.checkFolders.load(), 0LL, total);
    result.add("total", total);
    result.add("resumed", started == StartOutcome::kResumed);
    result.add("files", total - folders);
    result.add("folders", folders);
    result.addRaw("blocked", blocked.text());
    result.add("undecided", static_cast<long long>(task.undecidedRows.load()));
    JsonArray failed;
    for (const std::u16string& path : failedFolders) failed.add(UnicodeToUtf8(path));
    result.addRaw("failed_folders", failed.text());
    // Cut short by Ctrl-C or SIGTERM: what was found so far.
    if (stopped) result.add("stopped", "interrupted");
    if (!historyError.empty()) result.add("history_error", historyError);
    s.io().out << result.text() << '\n';
  } else {
    for (const BlockedRow& row : rows)
      s.io().out << TerminalText(BlockedPath(row)) << '\t' << TerminalText(BlockedStatus(row))
                 << '\n';
  }
  s.io().out.flush();

  if (!options.exportTable.empty()) {
    if (!WriteTableFile(options.exportTable, rows)) {
      Complain(console, "cannot write " + options.exportTable);
      return kExitUsage;
    }
    console.note("table written to " + options.exportTable);
  }
  // The name last: the line's end is the name's end, whatever the name holds.
  for (const std::u16string& path : failedFolders) {
    Complain(console, "a folder could not be listed (the last reply is in " +
                          s.app().stateFile("err.txt") +
                          "); its entries were not checked: " + UnicodeToUtf8(path));
  }
  if (catalogueFailures > 0) {
    Complain(console, "the catalogue failed " + std::to_string(catalogueFailures) +
                          " time(s) (the log lines above say why); the result is not complete");
  }
  if (!historyError.empty()) {
    Complain(console, "the history of findings could not record this check's findings (" +
                          historyError + "); whether they are new is not known");
  }
  if (stopped) return kExitStopped;
  // Files the service would not decide on, folders it would not list, a catalogue
  // or a history that failed: the result is not complete.
  if (task.undecidedRows.load() > 0 || !failedFolders.empty() || catalogueFailures > 0 ||
      !historyError.empty())
    return kExitService;
  return kExitDone;
}

int CheckEveryAccount(Session& s, const GlobalOptions& global, const CheckOptions& options) {
  const std::vector<AccountRecord> rows = s.accounts().rows();
  // Each account by its row: two saved accounts may share a user name, and
  // --all-accounts checks both. Only names given with --account are looked up.
  struct Planned {
    std::string name;
    int row;  // -1: looked up when its turn comes
  };
  std::vector<Planned> planned;
  if (global.allAccounts) {
    for (size_t i = 0; i < rows.size(); ++i)
      planned.push_back({DecodeUnicodeEscapesUtf8(rows[i].userName), static_cast<int>(i)});
  } else {
    for (const std::string& name : global.accounts) planned.push_back({name, -1});
  }
  // No saved account: the one-account lookup says so.
  if (planned.empty()) return ExitOfAccountRow(s.accountRow({}));
  CheckTask& task = s.window().checkTask();
  const std::string base = task.cataloguePath();
  int worst = kExitDone;
  for (const Planned& account : planned) {
    const std::string& name = account.name;
    // A Ctrl-C or SIGTERM ends the whole run; the accounts not reached say so.
    if (gStops.load() > 0) {
      if (options.json) {
        JsonObject line;
        line.add("account", name);
        line.add("error", "not_checked");
        s.io().out << line.text() << '\n';
      }
      continue;
    }
    s.console().note("checking account " + TerminalText(name));
    const int row = account.row >= 0 ? account.row : s.accountRow(name);
    int code = row < 0 ? ExitOfAccountRow(row) : kExitDone;
    bool printed = false;
    if (row >= 0) {
      task.setCataloguePath(
          AccountCatalogue(base, rows[static_cast<size_t>(row)], static_cast<size_t>(row)));
      {
        // Each account's list holds its own blocked files.
        std::lock_guard lock(s.app().listLock);
        s.window().blocked().clear();
      }
      code = Check(s, row, name, options, true, &printed);
    }
    // A check that printed nothing (its account or folder refused): its line says why.
    if (options.json && !printed) {
      JsonObject line;
      line.add("account", name);
      line.add("error", code == kExitNoAccount ? "login"
                        : code == kExitService ? "service"
                                               : "usage");
      s.io().out << line.text() << '\n';
      s.io().out.flush();
    }
    if (Seriousness(code) > Seriousness(worst)) worst = code;
  }
  s.io().out.flush();
  task.setCataloguePath(base);
  return worst;
}

int ConfirmDeletes(const CliIo& io, const GlobalOptions& global, const CheckOptions& options) {
  if (!options.deleteFiles || global.yes) return kExitDone;
  const std::string refused = "pansift-cli: nothing was checked: ";
  if (global.no) {
    io.err << refused << "--no answers the delete question\n";
    return kExitUsage;
  }
  if (!io.inIsTerminal) {
    io.err << refused
           << "check --delete deletes every blocked file it finds; without a terminal to ask "
              "on, confirm it with --yes\n";
    return kExitUsage;
  }
  io.err << "Delete every blocked file found in " << TerminalText(options.path)
         << " from the netdisk? [y/N] " << std::flush;
  std::string answer;
  std::getline(io.in, answer);
  answer = AsciiLower(answer);
  if (answer == "y" || answer == "yes") return kExitDone;
  io.err << refused << "the deletes were not confirmed\n";
  return kExitUsage;
}

void ResetStops() {
  gStops = 0;
}

int RequestStop() {
  return gStops.fetch_add(1) + 1;
}

bool CheckTakesStops() {
  return gCheckTakesStops.load();
}

}  // namespace pansift::cli
