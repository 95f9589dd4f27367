// The one process-wide record: the operating account, task flags and counters,
// the locks, the log pane and status bar, and the platform every part reports to.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/credentials.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/program_dirs.h"
#include "core/service_origins.h"

namespace pansift {

class CatalogueDb;
class WorkerPool;
class FolderQueue;

/// A text shared between threads: written by one thread at a time, read by many.
class SharedText {
 public:
  std::string get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(std::string value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

/// The operating account: one record (user name, cookies, bdstoken, uk), replaced
/// whole and changed under one lock, and read whole, so that no reader ever sees
/// one account's cookies with another's token or uk.
class OperatingAccount {
 public:
  Credentials get() const {
    std::lock_guard lock(mutex_);
    return account_;
  }
  void set(Credentials account) {
    std::lock_guard lock(mutex_);
    account_ = std::move(account);
  }
  /// Changes the record in place under its lock: `change` sees it whole.
  template <class Change>
  void update(Change&& change) {
    std::lock_guard lock(mutex_);
    change(account_);
  }

 private:
  mutable std::mutex mutex_;
  Credentials account_;
};

struct AppState {
  /// Every file of the run in `programDir` (a file system path).
  AppState(Platform& platform, const std::string& programDir);
  AppState(Platform& platform, ProgramDirs dirs);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  ~AppState();

  Platform& platform;
  const ProgramDirs dirs;
  const std::string versionText = "11129";

  /// Set once at start-up, before any worker runs; read freely afterwards.
  ServiceOrigins origins = OriginsFromEnvironment();

  std::atomic<bool> curlMode{false};
  std::atomic<int> screenDpi{96};

  /// The operating account (local text): the one the tree shows and a new task
  /// takes. Its uk, when known (empty otherwise), says which account a task's
  /// catalogue belongs to.
  OperatingAccount operatingAccount;
  /// UTF-8: why the last identity read that reached nothing reached nothing (a CA
  /// file that cannot be used, a certificate that is not trusted, no connection).
  SharedText lastTransferError;

  /// One delete or move on the Netdisk at a time, whoever asks (the blocked-file
  /// window, a task's delete on detection).
  std::atomic<bool> fileOpBusy{false};
  SharedText taskStartedAt;  // "MM-dd HH:mm:ss": when the last task started

  // Owned by the subsystems that define them; created when first needed.
  std::shared_ptr<CatalogueDb> catalogue;
  std::shared_ptr<WorkerPool> workerPool;
  std::shared_ptr<FolderQueue> folderQueue;

  // The sign cache of the download probe, under signLock, and the cookie string of
  // the login that fetched it.
  std::string signCacheSign;
  std::string signCacheTimestamp;
  std::string signCacheCookies;

  // Re-entrant locks. logLock may be taken while catalogueLock is held, never the
  // reverse; catalogueLock, errorLogLock and folderQueueLock are never held together.
  std::recursive_mutex listLock;
  std::recursive_mutex catalogueLock;
  std::recursive_mutex errorLogLock;
  std::recursive_mutex folderQueueLock;
  std::recursive_mutex signLock;
  std::recursive_mutex logLock;

  LogPane log;
  StatusBar status;

  /// `name` in the folder of settings, of saved data, of the run's state.
  std::string configFile(std::string_view name) const;
  std::string dataFile(std::string_view name) const;
  std::string stateFile(std::string_view name) const;
};

/// Appends `text` and CR LF to err.txt under errorLogLock; failures are ignored.
void AppendErrorLine(AppState& app, std::string_view text);
/// Empties err.txt (creating it when missing); failures are ignored.
void ResetErrorLog(AppState& app);

}  // namespace pansift
