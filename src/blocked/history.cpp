/*
 * Keeps the history of findings in SQLite: one row per account and fsid, with first and last
 * sighting times and a state word. FindingState and ApplyFindingState translate between that word
 * and a row's status cells. FindingsHistory opens the database in WAL mode with a busy timeout,
 * setting aside a file that is not a history. Each public call takes mutex_ and runs one prepared
 * Statement, which finalizes itself. recordFound inserts first and updates only when the row
 * already existed.
 */
#include "blocked/history.h"

#include <sqlite3.h>

#include "blocked/blocked_actions.h"
#include "blocked/blocked_list.h"
#include "util/codepage.h"
#include "util/files.h"

namespace pansift {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS finding("
    " account TEXT NOT NULL, fs_id TEXT NOT NULL, path TEXT NOT NULL,"
    " first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL,"
    " state TEXT NOT NULL DEFAULT 'pending',"
    " PRIMARY KEY(account, fs_id)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS finding_last_seen ON finding(last_seen);";

// One prepared statement, finalized on every way out.
class Statement {
 public:
  // A failed prepare leaves statement_ null, which ok() reports; sqlite3_finalize accepts null.
  Statement(sqlite3* db, std::string_view sql) {
    sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement_ != nullptr; }
  // Texts bind to ?1.., numbers after them.
  void bind(const std::vector<std::string_view>& texts, const std::vector<long long>& numbers) {
    int index = 1;
    for (std::string_view text : texts)
      sqlite3_bind_text(statement_, index++, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
    for (long long number : numbers) sqlite3_bind_int64(statement_, index++, number);
  }
  int step() { return sqlite3_step(statement_); }
  std::string text(int column) const {
    // sqlite3_column_text is called before sqlite3_column_bytes so the byte count is that of the
    // text form; SQL NULL gives "".
    const unsigned char* value = sqlite3_column_text(statement_, column);
    return value ? std::string(reinterpret_cast<const char*>(value),
                               static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string();
  }
  long long number(int column) const { return sqlite3_column_int64(statement_, column); }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

constexpr const char* kSelect =
    "SELECT account, fs_id, path, first_seen, last_seen, state FROM finding ";

Finding FindingOf(const Statement& row) {
  return {row.text(0), row.text(1), row.text(2), row.number(3), row.number(4), row.text(5)};
}

}  // namespace

// Checks run in priority order: a moved row wins over any delete status, and a delete or
// missing-file status wins over a failed move. For example, a successful delete with a failed move
// gives "deleted". A status counts as failed when it is not empty and is not pending, deleting or
// moving.
std::string FindingState(const BlockedRow& row) {
  const auto is = [](const std::string& status, const char* utf8) { return status == L8(utf8); };
  const auto inProgress = [&is](const std::string& status) {
    return status.empty() || is(status, kStatusPending) || is(status, kStatusDeleting) ||
           is(status, kStatusMoving);
  };
  if (is(row.moveStatus, kStatusMoved)) return "moved";
  if (is(row.deleteStatus, kStatusDeleted) || is(row.deleteStatus, kStatusFileMissing))
    return "deleted";
  if (!inProgress(row.moveStatus)) return "move_failed";
  if (!inProgress(row.deleteStatus)) return "delete_failed";
  return "pending";
}

// Unknown words and "pending" change nothing, leaving whatever statuses the row was made with.
void ApplyFindingState(BlockedRow& row, std::string_view state) {
  if (state == "deleted") row.deleteStatus = L8(kStatusDeleted);
  if (state == "delete_failed") row.deleteStatus = L8("删除失败");
  if (state == "moved") row.moveStatus = L8(kStatusMoved);
  if (state == "move_failed") row.moveStatus = L8("移动失败");
}

FindingsHistory::FindingsHistory(const std::string& path) {
  int code = open(path);
  // A file that is not a history (damaged, or another program's database) is kept
  // aside, as a damaged account file is, and a fresh history begins: findings are
  // never recorded into nothing, nor is the file lost to the next write.
  if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == kNotAHistory) {
    // The database's side files are moved with it. Reopening happens only when the move succeeded;
    // otherwise db_ stays null and ok() is false.
    setAside_ = SetAside(path, {"-wal", "-shm", "-journal"});
    if (!setAside_.empty()) open(path);
  }
}

int FindingsHistory::open(const std::string& path) {
  // Any earlier connection is closed first, so the constructor's second open replaces the failed
  // one.
  sqlite3_close(db_);
  db_ = nullptr;
  sqlite3* db = nullptr;
  int code =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (code == SQLITE_OK) {
    // Several runs may write at once (a scheduled check beside the window): each
    // waits for the other's short transaction rather than failing.
    sqlite3_busy_timeout(db, 10000);
    const std::string script =
        std::string("PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;") + kSchema;
    char* message = nullptr;
    code = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) error_ = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
  } else {
    error_ = db ? sqlite3_errmsg(db) : "out of memory";
  }
  // SQLITE_ERROR is examined too, because the script stops at the index when a foreign table lacks
  // these columns. The probe SELECT is only prepared, never stepped, and preparing fails when a
  // column is missing.
  if (code == SQLITE_OK || code == SQLITE_ERROR) {
    // A table of that name from elsewhere: its columns are not ours (and the schema's
    // index on them failed).
    Statement columns(db, std::string(kSelect) + "LIMIT 0");
    if (!columns.ok()) {
      error_ = "it holds a table finding that is not a history of findings";
      code = kNotAHistory;
    }
  }
  if (code != SQLITE_OK) {
    sqlite3_close(db);
    // Extended codes are masked to their primary code for the constructor's comparisons.
    // kNotAHistory (-1) is returned as it is, since masking would turn it into 255.
    return code == kNotAHistory ? code : code & 0xff;
  }
  db_ = db;
  error_.clear();
  return SQLITE_OK;
}

FindingsHistory::~FindingsHistory() {
  sqlite3_close(db_);
}

std::string FindingsHistory::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

// Returns sqlite3_changes for a statement that ran to SQLITE_DONE. It returns -1, recording
// SQLite's message, when there is no database or prepare or step failed. Callers hold mutex_.
int FindingsHistory::run(std::string_view sql, const std::vector<std::string_view>& texts,
                         const std::vector<long long>& numbers) {
  if (!db_) return -1;
  Statement statement(db_, sql);
  if (statement.ok()) {
    statement.bind(texts, numbers);
    if (statement.step() == SQLITE_DONE) return sqlite3_changes(db_);
  }
  error_ = sqlite3_errmsg(db_);
  return -1;
}

FindingsHistory::Found FindingsHistory::recordFound(std::string_view account, std::string_view fsid,
                                                    std::string_view path, long long when) {
  std::lock_guard lock(mutex_);
  // The insert is one step for every writer, so only one run ever sees a file new.
  int inserted =
      run("INSERT OR IGNORE INTO finding(account, fs_id, path, first_seen, last_seen)"
          " VALUES(?1, ?2, ?3, ?4, ?4)",
          {account, fsid, path}, {when});
  if (inserted > 0) return Found::kNew;
  if (inserted == 0 && run("UPDATE finding SET path = ?3, last_seen = max(last_seen, ?4),"
                           " state = 'pending' WHERE account = ?1 AND fs_id = ?2",
                           {account, fsid, path}, {when}) > 0)
    return Found::kKnown;
  return Found::kFailed;
}

bool FindingsHistory::recordState(std::string_view account, std::string_view fsid,
                                  std::string_view state) {
  std::lock_guard lock(mutex_);
  // True even when no record matched, because zero changed rows is not a failure.
  return run("UPDATE finding SET state = ?3 WHERE account = ?1 AND fs_id = ?2",
             {account, fsid, state}, {}) >= 0;
}

std::optional<Finding> FindingsHistory::find(std::string_view account,
                                             std::string_view fsid) const {
  std::lock_guard lock(mutex_);
  if (!db_) return std::nullopt;
  Statement statement(db_, std::string(kSelect) + "WHERE account = ?1 AND fs_id = ?2");
  if (!statement.ok()) return std::nullopt;
  statement.bind({account, fsid}, {});
  if (statement.step() != SQLITE_ROW) return std::nullopt;
  return FindingOf(statement);
}

// ?1 is the account and ?2 the since time; the ordering by account and fsid makes equal first_seen
// times come out in a stable order.
std::vector<Finding> FindingsHistory::list(std::string_view account, long long since) const {
  std::vector<Finding> findings;
  std::lock_guard lock(mutex_);
  if (!db_) return findings;
  Statement statement(db_, std::string(kSelect) +
                               "WHERE (?1 = '' OR account = ?1) AND last_seen >= ?2"
                               " ORDER BY first_seen, account, fs_id");
  if (!statement.ok()) return findings;
  statement.bind({account}, {since});
  while (statement.step() == SQLITE_ROW) findings.push_back(FindingOf(statement));
  return findings;
}

}  // namespace pansift
