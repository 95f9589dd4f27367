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
  return ProbeDownload(task.app, task.control, task.account, fsIds,
                       [&form] { return form.text(FormText::kAutoDelay); });
}

// The stored path of the file with this fs_id; empty when no row has it or the
// catalogue could not be read. A pause holds the lookup, a stop does not: the file
// is blocked and must still be reported; only the end of the program ends the tries.
std::string StoredPathOf(TaskContext& task, const std::string& fsId) {
  task.control.proceed();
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
        task.control.proceed();
        return task.closing.load();
      });
  return path;
}

// Reports a blocked file once its mark has been written (or given up: a file found
// blocked is reported whatever became of the catalogue).
void ReportBlockedFile(TaskContext& task, const std::string& fsId) {
  static const std::string kBlocked = "文件已被和谐：";
  const std::string path = StoredPathOf(task, fsId);
  AppendLog(task.app, L8(kBlocked) + DecodeEntities(UnescapeReplyText(path)),
            kBlocked + UnicodeToUtf8(NetdiskPathOfStored(path)));
  task.blockedCount += 1;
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

void MarkRows(TaskContext& task, const CatalogueSql& statements, size_t rows) {
  if (statements.empty()) return;
  if (ExecuteWithRetries(task, statements)) task.checkedRows += static_cast<long long>(rows);
}

// How many decided rows of a refused batch's search are gathered before their marks
// are written: a killed program probes at most this many files again when resumed.
constexpr size_t kMarksPerWrite = 10;

// The marks of a refused batch's search, gathered as its files are decided and
// written kMarksPerWrite rows at a time and when the search ends or is stopped,
// rather than in one transaction (a begin, a commit and its log write) per file. A
// blocked file's mark is written at once, with those gathered before it, and only
// then is the file reported: a file deleted on detection always has its mark saved,
// so a resumed task never asks about it again (the service would now answer for a
// file it no longer has as if it were normal).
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
  /// Marks a file by the answer to its own probe; a file it could not decide stays
  /// unchecked (the summary counts it). A blocked file is marked, then reported.
  void decide(TaskContext& task, const std::string& id, ProbeOutcome outcome) {
    switch (outcome) {
      case ProbeOutcome::kBlocked:
        add(task, MarkBlockedStatement(id), 1);
        write(task);
        ReportBlockedFile(task, id);
        return;
      case ProbeOutcome::kNotBlocked:
        add(task, MarkNormalStatement(id), 1);
        return;
      case ProbeOutcome::kUndecided:
        return;
    }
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
    if (!Proceed(task)) return false;
    const ProbeOutcome outcome = Probe(task, JoinIds(part));
    if (part.size() == 1) {
      progress.marks.decide(task, part[0], outcome);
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
    searched = Proceed(task);
    if (!searched) break;
    const std::string& id = ids[k - 1];
    marks.decide(task, id, Probe(task, id));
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
          if (!Proceed(task)) return false;
          if (!query.step()) break;
          ids.push_back(query.text(kColTarget));
        }
        return !query.failed();
      },
      [&task] { return RetriesEnd(task); });
  if (!read) return std::nullopt;
  return ids;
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
  if (StopSeen(task)) return;

  const std::optional<std::vector<std::string>> ids = ReadUncheckedIds(task, from, to);
  if (!ids) return;
  // A range without unchecked rows asks nothing.
  if (ids->empty()) {
    WaitSubmitInterval(task);
    return;
  }
  const ProbeOutcome outcome = Probe(task, JoinIds(*ids));
  if (outcome == ProbeOutcome::kBlocked) {
    // A batch of one that the service refused: that file is blocked.
    if (ids->size() == 1) {
      SearchMarks().decide(task, ids->front(), outcome);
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
