#include "pipeline/check_batch.h"

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/log.h"
#include "core/main_form.h"
#include "core/platform.h"
#include "netdisk/probe.h"
#include "pipeline/catalogue_db.h"
#include "util/codepage.h"
#include "util/escapes.h"
#include "util/text.h"

namespace pansift {
namespace {

// Waits out a pause; false when the task has been stopped (the status says so).
bool PauseGate(AppState& app) {
  WaitWhilePaused(app);
  return !StopSeen(app);
}

void WaitSubmitInterval(TaskContext& task) {
  WaitPumping(task.app.platform, std::chrono::seconds(task.form.number(FormText::kSubmitInterval)));
  ProcessEvents(task.app.platform);
}

// Runs a statement, trying again while it fails (each failure leaves it in err.txt)
// as CatalogueDb::retry allows; false when it was given up or the task stopped first,
// and the rows it marks then stay unchecked.
bool ExecuteWithRetries(TaskContext& task, const CatalogueSql& sql) {
  return task.catalogue.retry([&] { return task.catalogue.executeLogged(sql); },
                              [&task] { return RetriesEnd(task); });
}

ProbeOutcome Probe(TaskContext& task, std::string_view fsIds) {
  MainForm& form = task.form;
  return ProbeDownload(task.app, task.account, fsIds,
                       [&form] { return form.text(FormText::kAutoDelay); });
}

// The stored path of the file with this fs_id; empty when no row has it or the
// catalogue could not be read. A pause holds the lookup, a stop does not: the file
// is blocked and must still be reported; only the end of the program ends the tries.
std::string StoredPathOf(TaskContext& task, const std::string& fsId) {
  WaitWhilePaused(task.app);
  const CatalogueSql sql = RowByTargetQuery(fsId);
  std::string path;
  task.catalogue.retry(
      [&] {
        std::lock_guard lock(task.app.catalogueLock);
        CatalogueQuery query = task.catalogue.queryRows(sql);
        query.step();
        path = query.text(kColFolder);
        return !query.failed();
      },
      [&task] {
        WaitWhilePaused(task.app);
        return task.closing.load();
      });
  return path;
}

void ReportBlocked(TaskContext& task, const std::string& fsId, const std::string& path,
                   const std::string& shownPath) {
  static const std::string kBlocked = "文件已被和谐：";
  AppendLog(task.app, L8(kBlocked) + shownPath,
            kBlocked + UnicodeToUtf8(NetdiskPathOfStored(path)));
  task.app.blockedCount += 1;
  if (task.onBlockedFile) task.onBlockedFile(task.account, fsId, path);
}

const std::string& SplittingText() {
  static const std::string text = L8("当前文件组中有和谐文件，正在分开对比中。");
  return text;
}

void ShowSplitProgress(AppState& app, size_t done, size_t total) {
  SetStatus(
      app, SplittingText() + L8("  进度：") + std::to_string(done) + " / " + std::to_string(total));
}

// The statement that marks a file by the answer to its own probe, "" when the
// probe could not decide (the row stays unchecked; the summary counts it). A
// blocked file is reported at once.
CatalogueSql DecideFile(TaskContext& task, const std::string& id, ProbeOutcome outcome) {
  switch (outcome) {
    case ProbeOutcome::kBlocked: {
      const std::string path = StoredPathOf(task, id);
      ReportBlocked(task, id, path, DecodeEntities(UnescapeReplyText(path)));
      return MarkBlockedStatement(id);
    }
    case ProbeOutcome::kNotBlocked:
      return MarkNormalStatement(id);
    case ProbeOutcome::kUndecided:
      break;
  }
  return {};
}

void MarkRows(TaskContext& task, const CatalogueSql& statements, size_t rows) {
  if (statements.empty()) return;
  if (ExecuteWithRetries(task, statements)) task.checkedRows += static_cast<long long>(rows);
}

// How many decided rows of a refused batch's search are gathered before their marks
// are written: a killed program probes at most this many files again when resumed.
constexpr size_t kMarksPerWrite = 10;

// The marks of a refused batch's search, gathered as its files are decided and
// written kMarksPerWrite rows at a time and when the search ends or is stopped,
// rather than in one transaction (a begin, a commit and its log write) per file.
// A blocked file is still reported the moment it is found.
class SearchMarks {
 public:
  /// Notes `statements` marking `rows` rows (nothing when there are none: the rows
  /// stay undecided), and writes the marks noted once there are enough.
  void add(TaskContext& task, CatalogueSql statements, size_t rows) {
    if (statements.empty()) return;
    statements_ += std::move(statements);
    rows_ += rows;
    if (rows_ >= kMarksPerWrite) write(task);
  }
  /// Writes the marks noted so far.
  void write(TaskContext& task) {
    MarkRows(task, statements_, rows_);
    statements_.clear();
    rows_ = 0;
  }

 private:
  CatalogueSql statements_;
  size_t rows_ = 0;
};

std::string JoinIds(std::span<const std::string> ids) {
  std::string list;
  for (const std::string& id : ids) {
    if (!list.empty()) list += ',';
    list += id;
  }
  return list;
}

struct SplitProgress {
  size_t decided;
  size_t total;
  SearchMarks& marks;
};

// One step of FindBlockedByHalves: asks about both halves of `ids`, splitting a
// refused half again. False when the task was stopped.
bool SearchHalves(TaskContext& task, std::span<const std::string> ids, SplitProgress& progress) {
  const size_t firstHalf = (ids.size() + 1) / 2;
  for (std::span<const std::string> part : {ids.first(firstHalf), ids.subspan(firstHalf)}) {
    ShowSplitProgress(task.app, progress.decided + 1, progress.total);
    if (!PauseGate(task.app)) return false;
    const ProbeOutcome outcome = Probe(task, JoinIds(part));
    if (part.size() == 1) {
      progress.marks.add(task, DecideFile(task, part[0], outcome), 1);
      WaitSubmitInterval(task);
    } else if (outcome == ProbeOutcome::kBlocked) {
      WaitSubmitInterval(task);
      if (!SearchHalves(task, part, progress)) return false;
      continue;
    } else {
      CatalogueSql statements;
      if (outcome == ProbeOutcome::kNotBlocked) {
        for (const std::string& id : part) statements += MarkNormalStatement(id);
      }
      progress.marks.add(task, std::move(statements), part.size());
      WaitSubmitInterval(task);
    }
    progress.decided += part.size();
  }
  return true;
}

// Finds the blocked files among `ids`, which the service refused together, by
// asking about halves: a half it accepts is marked normal, a refused half is split
// again, a single file is decided by its own probe, an undecided half stays
// unchecked. One blocked file among N costs 2 * ceil(log2 N) probes instead of N,
// and every mark still rests on an answer about a group the row belongs to. False
// when the task was stopped.
bool FindBlockedByHalves(TaskContext& task, std::span<const std::string> ids) {
  SearchMarks marks;
  SplitProgress progress{0, ids.size(), marks};
  const bool searched = SearchHalves(task, ids, progress);
  marks.write(task);
  return searched;
}

// Finds the blocked files among `ids`, which the service refused together, by
// asking about each file on its own. False when the task was stopped.
bool FindBlockedOneByOne(TaskContext& task, std::span<const std::string> ids) {
  SearchMarks marks;
  bool searched = true;
  for (size_t k = 1; k <= ids.size(); ++k) {
    ShowSplitProgress(task.app, k, ids.size());
    searched = PauseGate(task.app);
    if (!searched) break;
    const std::string& id = ids[k - 1];
    marks.add(task, DecideFile(task, id, Probe(task, id)), 1);
    WaitSubmitInterval(task);
  }
  marks.write(task);
  return searched;
}

// The fs_ids of the unchecked rows with from < id <= to, read from the catalogue
// under its lock; nothing when the task was stopped while reading or the catalogue
// could not be read. A pause holds the read.
std::optional<std::vector<std::string>> ReadUncheckedIds(TaskContext& task, long long from,
                                                         long long to) {
  AppState& app = task.app;
  const CatalogueSql select = UncheckedRangeQuery(from, to);
  std::vector<std::string> ids;
  const bool read = task.catalogue.retry(
      [&] {
        ids.clear();
        std::lock_guard lock(app.catalogueLock);
        CatalogueQuery query = task.catalogue.queryRows(select);
        for (;;) {
          // A stop ends the try as failed; the retry then sees the stop.
          if (!PauseGate(app)) return false;
          if (!query.step()) break;
          ids.push_back(query.text(kColTarget));
        }
        return !query.failed();
      },
      [&task] { return RetriesEnd(task); });
  if (!read) return std::nullopt;
  return ids;
}

// A batch of one that the service refused: that file is blocked, marked and
// reported at once (reported also when the mark could not be written).
void MarkLoneBlockedFile(TaskContext& task, const std::string& id) {
  if (ExecuteWithRetries(task, MarkBlockedStatement(id))) task.checkedRows += 1;
  const std::string path = StoredPathOf(task, id);
  ReportBlocked(task, id, path, StripEntityWords(UnescapeReplyText(path)));
}

// Marks every file of a batch the service accepted as a whole "正常"; a stop ends
// the retries of the statement, leaving the rows unchecked.
void MarkBatchNormal(TaskContext& task, std::span<const std::string> ids) {
  CatalogueSql statements;
  statements.reserve(ids.size());
  for (const std::string& id : ids) statements += MarkNormalStatement(id);
  MarkRows(task, statements, ids.size());
}

}  // namespace

void CheckBatch(TaskContext& task, std::int32_t from, std::int32_t to) {
  AppState& app = task.app;
  // A range handed out just before a stop: the dispatcher's log line says so.
  if (StopSeen(app)) return;

  const std::optional<std::vector<std::string>> ids = ReadUncheckedIds(task, from, to);
  if (!ids) return;
  // A range without unchecked rows asks nothing.
  if (ids->empty()) {
    WaitSubmitInterval(task);
    return;
  }
  const ProbeOutcome outcome = Probe(task, JoinIds(*ids));
  if (outcome == ProbeOutcome::kBlocked) {
    if (ids->size() == 1) {
      MarkLoneBlockedFile(task, ids->front());
      return;
    }
    SetStatus(app, SplittingText());
    const bool searched = task.form.halvingSearch() ? FindBlockedByHalves(task, *ids)
                                                    : FindBlockedOneByOne(task, *ids);
    if (searched) WaitSubmitInterval(task);
    return;
  }
  WaitSubmitInterval(task);
  // Only a probe that said "not blocked" marks the batch normal.
  if (outcome == ProbeOutcome::kNotBlocked) MarkBatchNormal(task, *ids);
}

}  // namespace pansift
