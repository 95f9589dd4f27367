/*
 * Routes each user action on the main window to the operation of its subsystem, and starts long
 * actions on the worker pool with the values they need captured at click time. The constructor
 * wires the check task's callbacks back into recordBlockedFile and listEarlierBlockedFiles. It
 * also subscribes to blocked-list changes so that state updates of rows reach the findings
 * history. The two callbacks run on checker threads and share newFindings_ and resumedTaskStarted_
 * with the UI thread under newFindingsMutex_. onStartCheckRequested clears that state before each
 * run, so isNewFinding answers only for the latest check.
 */
#include "app/main_window.h"

#include <array>
#include <chrono>
#include <ctime>
#include <optional>

#include "accounts/account_actions.h"
#include "accounts/account_file.h"
#include "accounts/account_store.h"
#include "accounts/add_account.h"
#include "app/startup.h"
#include "blocked/exports.h"
#include "blocked/record_blocked_file.h"
#include "core/app_state.h"
#include "core/main_form.h"
#include "pipeline/catalogue_db.h"
#include "util/codepage.h"
#include "util/escapes.h"

namespace pansift {

// Indexes the texts by the enumerator's integer value, so kTexts must list them in the enum's
// order, kSwitch (0) first.
const char* AccountMenuItemText(AccountMenuItem item) {
  static constexpr std::array<const char*, kAccountMenuItemCount> kTexts = {
      "切换操作cookies为当前选中",
      "验证或刷新当前选中cookies有效性",
      "验证或刷新所有cookies有效性",
      "删除当前选中",
      "复制网盘名",
      "复制cookies",
      "复制uk"};
  return kTexts[static_cast<size_t>(item)];
}

// tree_ is declared before checkTask_ in the class, so it is already constructed when the check
// task receives it; found files come back through the lambda on the checker's thread.
MainWindow::MainWindow(AppState& app, MainForm& form, AccountStore& accounts)
    : app_(app),
      form_(form),
      accounts_(accounts),
      // Makes the worker pool: it exists from start-up on.
      checkTask_(
          app, form, tree_,
          [this](const Credentials& account, const std::string& fsId, const std::string& path) {
            recordBlockedFile(account, fsId, path);
          },
          app.dirs.catalogue),
      workers_(ReportToLog(app)) {
  // Whether opening succeeded is only reported later, by start, through setAside, ok and error.
  history_ = std::make_unique<FindingsHistory>(app.dataFile(kHistoryFileName));
  // Only kChanged events are recorded: the row's decoded account, fsid and state go to the
  // history, and each failed write adds one to the count historyFailures() returns.
  historyStates_ = blocked_.subscribe([this](const BlockedChanged& change) {
    if (change.kind != BlockedChanged::Kind::kChanged) return;
    // A row that row() no longer finds is skipped without counting a failure.
    if (std::optional<BlockedRow> row = blocked_.row(change.row);
        row && !history_->recordState(DecodeUnicodeEscapesUtf8(row->account), row->fsid,
                                      FindingState(*row)))
      historyFailures_ += 1;
  });
  // A resumed check reports its earlier runs' findings through this hook, which records the task's
  // start before marking any of them new.
  checkTask_.context().onEarlierBlockedFiles =
      [this](const Credentials& account, const std::vector<MarkedBlockedFile>& files,
             long long started) { listEarlierBlockedFiles(account, files, started); };
}

// Workers are waited for before the loader is joined; joining also keeps a joinable std::thread
// from being destroyed, which would call std::terminate.
MainWindow::~MainWindow() {
  workers_.waitAll();
  waitForAccountLoader();
}

void MainWindow::start(bool emptyErrorLog) {
  // While the loader thread has not been joined, a second call starts no second loader; assigning
  // to a joinable std::thread would terminate the program.
  if (!accountLoader_.joinable()) {
    accountLoader_ = std::thread([this] { LoadAccounts(app_, accounts_, form_); });
  }
  StartUp(app_, emptyErrorLog);
  // A non-empty setAside means the history file was unreadable and was renamed, which is reported
  // before any open failure.
  if (!history_->setAside().empty())
    AppendLog(app_, L8("历史记录文件无法读取，已改名保留为：") + Utf8ToLocal(history_->setAside()));
  if (!history_->ok()) {
    AppendLog(app_, L8("打开历史记录失败：") +
                        Utf8ToLocal(app_.dataFile(kHistoryFileName) + ": " + history_->error()));
  }
}

void MainWindow::waitForAccountLoader() {
  if (accountLoader_.joinable()) accountLoader_.join();
}

// Polls in 20 ms slices and processes UI events between them, because a worker may be blocked on a
// prompt that needs the UI thread; action workers are drained first, then the check task.
void MainWindow::waitForWorkers() {
  while (!workers_.waitAllFor(std::chrono::milliseconds(20))) ProcessEvents(app_.platform);
  while (!checkTask_.waitFor(std::chrono::milliseconds(20))) ProcessEvents(app_.platform);
}

void MainWindow::onAddAccountClicked() {
  // The input is validated on the UI thread, and a worker starts only when it passes.
  if (!AddAccountFromInput(app_, form_)) return;
  // The worker gets the text that passed the check, as a copy of its own.
  std::string cookies = form_.text(FormText::kCookies);
  workers_.start(
      [this, cookies = std::move(cookies)] { AddAccount(app_, form_, accounts_, cookies); },
      "添加帐号");
}

void MainWindow::onAccountDoubleClicked(int row) {
  // A negative row, a double-click that hit no row, does nothing.
  if (row < 0) return;
  accounts_.setSelectedRow(row);
  switchToSelectedAccount();
}

void MainWindow::onAccountMenu(AccountMenuItem item) {
  // Only the two validate items run on workers, labelled with their menu text; switch, delete and
  // the copy items run directly on the UI thread.
  switch (item) {
    case AccountMenuItem::kSwitch:
      switchToSelectedAccount();
      break;
    case AccountMenuItem::kValidateSelected:
      workers_.start([this] { ValidateSelectedAccount(app_, accounts_); },
                     AccountMenuItemText(item));
      break;
    case AccountMenuItem::kValidateAll:
      workers_.start([this] { ValidateAllAccounts(app_, accounts_); }, AccountMenuItemText(item));
      break;
    case AccountMenuItem::kDelete:
      DeleteSelectedAccount(app_, accounts_);
      break;
    case AccountMenuItem::kCopyUserName:
      CopySelectedField(app_, accounts_, kColumnUserName);
      break;
    case AccountMenuItem::kCopyCookies:
      CopySelectedField(app_, accounts_, kColumnCookies);
      break;
    case AccountMenuItem::kCopyUk:
      CopySelectedField(app_, accounts_, kColumnUk);
      break;
  }
}

void MainWindow::onSaveCookiesClicked() {
  SaveAccounts(app_, accounts_);
}

void MainWindow::onLoginClicked() {
  // Before setLoginChooser has been called, the click does nothing.
  if (loginChooser_) loginChooser_();
}

bool MainWindow::onLoginWay1Chosen(bool browserCanStart) {
  return ConfirmWay1CanStart(app_, browserCanStart);
}

void MainWindow::onLoginHelpClicked(bool browserSection) {
  std::string url = browserSection ? BrowserHelpPageUrl() : CookieHelpUrl();
  // An empty help address opens nothing.
  if (!url.empty()) app_.platform.openUrl(url);
}

bool MainWindow::onLoginWindowClosing(LoginWay way, const std::string& cookies) {
  LoginCloseDecision decision = DecideLoginClose(app_, way, cookies);
  // Adding and closing are decided separately; cookies is captured by value because the reference
  // parameter does not outlive this call.
  if (decision.addAccount) {
    // The window closes at once; the worker reports through its own messages.
    workers_.start([this, cookies] { AddAccount(app_, form_, accounts_, cookies); }, "添加帐号");
  }
  return decision.close;
}

void MainWindow::onRefreshRootClicked() {
  // Disabled until the refresh ends, on every path, so a second click cannot start another.
  form_.setEnabled(FormButton::kRefreshRoot, false);
  startRootRefresh();
}

void MainWindow::onTreeNodeEvent() {
  OpenOrFoldNode(app_, form_, tree_, workers_, treeListing_);
}

void MainWindow::onTreeMenuStartCheck() {
  checkTask_.startCheck();
}

void MainWindow::onStartCheckClicked() {
  onStartCheckRequested(ResumeChoice::kAsk);
}

// Cleared before the task starts, so findings of the previous run never count as new for this one;
// resumedTaskStarted_ stays 0 unless a resumed task calls listEarlierBlockedFiles.
StartOutcome MainWindow::onStartCheckRequested(ResumeChoice choice) {
  {
    std::lock_guard lock(newFindingsMutex_);
    newFindings_.clear();
    resumedTaskStarted_ = 0;
  }
  return checkTask_.startCheck(choice);
}

void MainWindow::onPauseCheckClicked() {
  checkTask_.togglePause();
}

void MainWindow::onStopCheckClicked() {
  checkTask_.stopCheck();
}

void MainWindow::onBlockedFilesClicked() {
  blockedForm_.setVisible(true);
}

// Runs on a checker thread. kNew marks the pair as new; kKnown marks it only if the history first
// saw it at or after a resumed task's start; kFailed is counted and logged. The row goes to the
// blocked list whatever the history answered.
void MainWindow::recordBlockedFile(const Credentials& account, const std::string& fsid,
                                   const std::string& path) {
  const std::u16string netdiskPath = NetdiskPathOfStored(path);
  const std::string user = DecodeUnicodeEscapesUtf8(account.userName);
  switch (history_->recordFound(user, fsid, UnicodeToUtf8(netdiskPath), std::time(nullptr))) {
    case FindingsHistory::Found::kNew: {
      std::lock_guard lock(newFindingsMutex_);
      newFindings_.emplace(user, fsid);
      break;
    }
    case FindingsHistory::Found::kKnown:
      noteIfFoundSinceResumedStart(user, fsid, history_->find(user, fsid));
      break;
    case FindingsHistory::Found::kFailed:
      historyFailures_ += 1;
      AppendErrorLine(app_, "history.db: " + history_->error());
      break;
  }
  RecordBlockedFile(app_, form_, blocked_, checkTask_.context().control, account, fsid, path,
                    netdiskPath);
}

// Matches only when account is the decoded user name, the form recordBlockedFile stores.
bool MainWindow::isNewFinding(const std::string& account, const std::string& fsid) const {
  std::lock_guard lock(newFindingsMutex_);
  return newFindings_.contains({account, fsid});
}

// resumedTaskStarted_ is set before the loop so that noteIfFoundSinceResumedStart compares against
// this task's start; with no files, nothing is listed but the start is still kept.
void MainWindow::listEarlierBlockedFiles(const Credentials& account,
                                         const std::vector<MarkedBlockedFile>& files,
                                         long long started) {
  {
    std::lock_guard lock(newFindingsMutex_);
    resumedTaskStarted_ = started;
  }
  std::vector<EarlierBlockedFile> rows;
  rows.reserve(files.size());
  const std::string user = DecodeUnicodeEscapesUtf8(account.userName);
  for (const MarkedBlockedFile& file : files) {
    const std::optional<Finding> finding = history_->find(user, file.fsId);
    // A file the history does not hold gets an empty state.
    rows.push_back({file.fsId, file.path, NetdiskPathOfStored(file.path),
                    finding ? finding->state : std::string()});
    noteIfFoundSinceResumedStart(user, file.fsId, finding);
  }
  if (!rows.empty())
    ListEarlierBlockedFiles(app_, form_, blocked_, checkTask_.context().control, account, rows);
}

// For example, with started 1000, a firstSeen of 1200 marks the pair new, 900 does not, and
// started 0 marks nothing; the lock is taken twice, once to read the start and once to insert.
void MainWindow::noteIfFoundSinceResumedStart(const std::string& user, const std::string& fsid,
                                              const std::optional<Finding>& finding) {
  long long started;
  {
    std::lock_guard lock(newFindingsMutex_);
    started = resumedTaskStarted_;
  }
  if (started <= 0 || !finding || finding->firstSeen < started) return;
  std::lock_guard lock(newFindingsMutex_);
  newFindings_.emplace(user, fsid);
}

void MainWindow::onBlockedMenu(BlockedMenuItem item) {
  switch (item) {
    case BlockedMenuItem::kDeleteSync:
      deleteSelectedBlockedRow(item, DeleteMode::kSync);
      break;
    case BlockedMenuItem::kDeleteAsync:
      deleteSelectedBlockedRow(item, DeleteMode::kAsync);
      break;
    case BlockedMenuItem::kDeleteAuto:
      deleteSelectedBlockedRow(item, DeleteMode::kAuto);
      break;
    case BlockedMenuItem::kOpenInBrowser:
      OpenSelectedFolderInBrowser(app_, blocked_);
      break;
    case BlockedMenuItem::kRemoveFromList:
      RemoveSelectedBlockedRow(app_, blocked_, blockedForm_);
      break;
    case BlockedMenuItem::kImportTable:
      workers_.start([this] { ImportTable(app_, blocked_, blockedForm_); },
                     BlockedMenuItemText(item));
      break;
    case BlockedMenuItem::kExportTable:
      workers_.start([this] { ExportTable(app_, blocked_, blockedForm_); },
                     BlockedMenuItemText(item));
      break;
    case BlockedMenuItem::kCopyName:
    case BlockedMenuItem::kCopyLocation:
    case BlockedMenuItem::kCopyPath:
    case BlockedMenuItem::kCopyDecodedPath:
    case BlockedMenuItem::kCopyDeleteStatus:
    case BlockedMenuItem::kCopyMoveStatus:
      CopyBlockedCell(app_, blocked_, item);
      break;
  }
}

void MainWindow::deleteSelectedBlockedRow(BlockedMenuItem item, DeleteMode mode) {
  // A menu item that cannot be chosen does nothing.
  if (!BlockedMenuItemEnabled(item)) return;
  // The row chosen now, even if the selection moves before the worker runs.
  BlockedRowId row = blocked_.selected();
  // With no row selected, no worker starts.
  if (row == kNoBlockedRow) return;
  workers_.start(
      [this, row, mode] { DeleteBlockedRowFromNetdisk(app_, accounts_, blocked_, row, mode); },
      BlockedMenuItemText(item));
}

void MainWindow::onBlockedButton(BlockedButton button) {
  // Claimed here, on the click, so that a second click cannot start a second run.
  if (!blockedForm_.claim(button)) return;
  // Each action enables its button again however it ends, an exception included.
  std::function<void()> work;
  switch (button) {
    case BlockedButton::kClearDeleted:
      work = [this] { ClearDeletedRows(app_, blocked_, blockedForm_); };
      break;
    case BlockedButton::kClearMoved:
      work = [this] { ClearMovedRows(app_, blocked_, blockedForm_); };
      break;
    case BlockedButton::kExportPaths:
      work = [this] { ExportPaths(app_, blocked_, blockedForm_); };
      break;
    case BlockedButton::kExportNames:
      work = [this] { ExportNamesAndLocations(app_, blocked_, blockedForm_); };
      break;
    case BlockedButton::kMove:
      work = [this] { MoveListedFiles(app_, accounts_, blocked_, blockedForm_); };
      break;
    case BlockedButton::kCount:
      return;
  }
  // A worker that could not be started leaves the button free.
  if (!workers_.start(std::move(work), Caption(button))) blockedForm_.setEnabled(button, true);
}

void MainWindow::onBlockedWindowClosed() {
  blockedForm_.setVisible(false);
}

bool MainWindow::onCloseRequested() {
  // The question warns of a running task when the form reports one.
  return QueryClose(app_, form_.taskRunning());
}

void MainWindow::switchToSelectedAccount() {
  // The tree is refreshed only when the switch succeeded.
  if (SwitchOperatingAccount(app_, accounts_)) startRootRefresh();
}

void MainWindow::startRootRefresh() {
  // The qualified name calls the free function, not this member of the same name.
  pansift::StartRootRefresh(app_, form_, accounts_, tree_, workers_);
}

}  // namespace pansift
