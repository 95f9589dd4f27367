/*
 * Records files the checker found blocked as rows of the blocked list and, when deleting is
 * ticked, deletes each one right away. BlockedRowFor builds the row from the stored path.
 * RecordBlockedFile handles a fresh finding. ListEarlierBlockedFiles restores a resumed task's
 * findings with their history states and deletes the ones still pending. Rows are written under
 * listLock, which is released before any delete. DeleteOnDetection serialises deletes across
 * worker threads through the fileOpBusy flag held by FileOpClaim.
 */
#include "blocked/record_blocked_file.h"

#include <mutex>
#include <unordered_set>

#include "blocked/blocked_actions.h"
#include "blocked/history.h"
#include "core/app_state.h"
#include "core/log.h"
#include "core/main_form.h"
#include "netdisk/file_operations.h"
#include "util/codepage.h"
#include "util/escapes.h"
#include "util/text.h"

namespace pansift {
namespace {

// Releases fileOpBusy on every way out of a delete on detection.
class FileOpClaim {
 public:
  FileOpClaim(AppState& app, const TaskControl& control) : app_(app), control_(control) {}
  FileOpClaim(const FileOpClaim&) = delete;
  FileOpClaim& operator=(const FileOpClaim&) = delete;
  ~FileOpClaim() {
    if (held_) app_.fileOpBusy = false;
  }
  /// Waits until this thread holds fileOpBusy; false when a stop came first.
  bool acquire() {
    // exchange returns the earlier value, so the loop continues while another worker holds the
    // flag. It checks for a stop once per second of waiting.
    while (app_.fileOpBusy.exchange(true)) {
      if (control_.stopped()) return false;
      WaitPumping(app_.platform, std::chrono::seconds(1));
    }
    held_ = true;
    return true;
  }

 private:
  AppState& app_;
  const TaskControl& control_;
  bool held_ = false;
};

// `owed`: a resumed task deletes a file its killed run found, whose delete that run
// may have sent.
void DeleteOnDetection(AppState& app, const MainForm& form, BlockedList& list, TaskControl& control,
                       const Credentials& account, BlockedRowId id, const std::u16string& path,
                       bool owed = false) {
  FileOpClaim claim(app, control);
  if (!claim.acquire()) return;
  bool stopped = false;
  // The gate is handed to DeleteFile; it records whether proceed() refused, so the caller can tell
  // a stop from an answered delete.
  auto gate = [&control, &stopped] {
    stopped = !control.proceed();
    return !stopped;
  };
  DeleteResult result =
      DeleteFile(app, account, path, DeleteMode::kSync, DeleteVariant::kOnDetection, gate, owed);
  if (stopped) return;  // the row keeps "待处理"
  std::string status = StatusOfAnsweredDelete(app, result.outcome);
  if (status.empty()) {
    AppendLog(app, L8("文件删除失败了。原因：") + result.reply);
    status = L8("删除失败，原因：") + ReplyForStatus(result.reply, true);
  }
  {
    std::lock_guard lock(app.listLock);
    list.setCell(id, kBlockedDeleteStatus, status);
  }
  // The interval is waited out while the claim is still held, so it separates this delete from the
  // next worker's. A non-positive number means no wait, and a pause or stop cuts it short.
  int seconds = ParseBoxNumber(form.text(FormText::kDeleteInterval));
  for (int i = 0; i < seconds; ++i) {
    if (!control.proceed()) break;
    WaitPumping(app.platform, std::chrono::seconds(1));
  }
}

}  // namespace

BlockedRow BlockedRowFor(AppState& app, const Credentials& account, std::string_view fsid,
                         std::string_view storedPath, std::u16string_view netdiskPath) {
  BlockedRow row;
  row.path = StripEntityWords(storedPath);
  row.netdiskPath = std::u16string(netdiskPath);
  row.detectedAt = app.taskStartedAt.get();
  // For a stored path "/a/b.txt" the name is "b.txt" and the location "/a"; for "/b.txt" the
  // folder part is empty, so the location becomes "/".
  row.name = CutAtTerminator(DecodeUnicodeEscapes(TextRightOf(row.path, "/", 0)));
  row.fsid = std::string(fsid);
  std::string folder = TextLeftOf(row.path, "/", -1);
  row.location = folder.empty() ? u"/" : CutAtTerminator(DecodeUnicodeEscapes(folder));
  row.account = account.userName;
  row.deleteStatus = L8(kStatusPending);
  return row;
}

void ListEarlierBlockedFiles(AppState& app, const MainForm& form, BlockedList& list,
                             TaskControl& control, const Credentials& account,
                             const std::vector<EarlierBlockedFile>& files) {
  std::vector<std::pair<BlockedRowId, const EarlierBlockedFile*>> pending;
  {
    std::lock_guard lock(app.listLock);
    std::unordered_set<std::string> listed;
    // Seeded with the fsids already listed; inserting each file also drops repeats within `files`,
    // so only the first of them gets a row.
    for (const BlockedRow& row : list.rows()) listed.insert(row.fsid);
    for (const EarlierBlockedFile& file : files) {
      if (!listed.insert(file.fsid).second) continue;
      BlockedRow row = BlockedRowFor(app, account, file.fsid, file.storedPath, file.netdiskPath);
      ApplyFindingState(row, file.state);
      const bool owed = FindingState(row) == "pending";
      const BlockedRowId id = list.record(std::move(row));
      if (owed) pending.emplace_back(id, &file);
    }
  }
  // Deletes run after listLock is released, since DeleteOnDetection waits on the network and takes
  // listLock itself. The pointers stay valid because `files` outlives the loop.
  if (!form.deleteFiles()) return;
  for (const auto& [id, file] : pending) {
    if (control.stopped()) return;
    DeleteOnDetection(app, form, list, control, account, id, file->netdiskPath, true);
  }
}

void RecordBlockedFile(AppState& app, const MainForm& form, BlockedList& list, TaskControl& control,
                       const Credentials& account, std::string_view fsid,
                       std::string_view storedPath, std::u16string_view netdiskPath) {
  BlockedRow row = BlockedRowFor(app, account, fsid, storedPath, netdiskPath);
  BlockedRowId id;
  {
    std::lock_guard lock(app.listLock);
    id = list.record(std::move(row));
  }
  if (!form.deleteFiles()) return;
  DeleteOnDetection(app, form, list, control, account, id, std::u16string(netdiskPath));
}

}  // namespace pansift
