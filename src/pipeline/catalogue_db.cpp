#include "pipeline/catalogue_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "core/app_state.h"
#include "core/log.h"
#include "util/ascii.h"
#include "util/clock.h"
#include "util/codepage.h"
#include "util/escapes.h"
#include "util/files.h"
#include "util/text.h"

namespace pansift {
namespace {

// The schema exactly as the catalogue stores it. The index text keeps the line
// feeds before its terminator: SQLite stores them as part of the statement.
constexpr const char* kCreateTable =
    "CREATE TABLE \"list\" (\n"
    "\t`id`\tINTEGER PRIMARY KEY AUTOINCREMENT UNIQUE,\n"
    "\t`folder`\tTEXT,\n"
    "\t`filename`\tTEXT,\n"
    "\t`order`\tTEXT,\n"
    "\t`type`\tTEXT,\n"
    "\t`time`\tTEXT,\n"
    "\t`size`\tTEXT,\n"
    "\t`ordersign`\tTEXT,\n"
    "\t`queried`\tTEXT,\n"
    "\t`count`\tTEXT,\n"
    "\t`lowernum`\tTEXT,\n"
    "\t`target`\tTEXT,\n"
    "\t`other_1`\tTEXT\n"
    ");";
constexpr const char* kCreateIndex =
    "CREATE INDEX `aaa` ON `list` (`folder` ,`filename` ,`order` ,`type` )"
    "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n;";

// The indexes the statements need (the template's `aaa` serves none of them): the
// dispatcher's next folder row, and the marks and path lookups by fs_id. The folder
// index holds only the rows the dispatcher has still to take, in id order, so the
// query reads its first row at once however large the catalogue has grown.
constexpr const char* kFolderIndex =
    "CREATE INDEX IF NOT EXISTS `unlisted_folders` ON `list` (`queried`) "
    "WHERE type='1' AND queried='0';";
constexpr const char* kLookupIndex =
    "CREATE INDEX IF NOT EXISTS `target_lookup` ON `list` (`target`);";

// The task the rows belong to (TaskRecord): its own row has `listing` NULL. Each
// folder row the dispatcher has taken and whose listing has not ended has a row
// holding only its id in `listing`; a resumed task lists those folders again.
constexpr const char* kTaskTable =
    "CREATE TABLE IF NOT EXISTS `task` (`uk` TEXT, `folder` TEXT, `depth` INTEGER, "
    "`phase` TEXT, `started` TEXT, `listing` INTEGER, `started_seconds` INTEGER);";
// The column a catalogue made by an earlier version lacks.
constexpr const char* kTaskTableSeconds = "ALTER TABLE task ADD COLUMN `started_seconds` INTEGER;";

// A killed program loses no committed transaction with a write-ahead log, and the
// next open completes or drops what it left half-written, so the file is never
// damaged. synchronous=NORMAL syncs the log only when it is copied into the file,
// so a commit does not wait for the disk (bench/README.md); what a power failure
// may cost is the transactions since the last copy, never the file, and a resumed
// task lists and checks those rows again. The log is copied every 10 000 pages
// (about 10 MB) rather than SQLite's 1 000: the index pages the crawl touches over
// and over are copied once per round instead of ten times, which takes a quarter
// of the CPU of an insert.
constexpr const char* kDurability =
    "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;PRAGMA wal_autocheckpoint=10000;";

constexpr const char* kPhaseNames[] = {"list", "crawl", "check", "done"};

const char* PhaseName(TaskPhase phase) {
  return kPhaseNames[static_cast<size_t>(phase)];
}

std::optional<TaskPhase> PhaseNamed(std::string_view name) {
  for (size_t i = 0; i < std::size(kPhaseNames); ++i) {
    if (name == kPhaseNames[i]) return static_cast<TaskPhase>(i);
  }
  return std::nullopt;
}

// The UTF-8 text of a column of the current row ("" for NULL).
std::string ColumnUtf8(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// The task record of an open catalogue and its counts; nothing without a record.
std::optional<StoredTask> ReadTask(sqlite3* db) {
  std::optional<StoredTask> stored;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT uk, folder, depth, phase, started, started_seconds FROM task "
                         "WHERE listing IS NULL LIMIT 1",
                         -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const std::optional<TaskPhase> phase = PhaseNamed(ColumnUtf8(statement, 3));
    if (phase) {
      stored.emplace();
      stored->record.uk = Utf8ToLocal(ColumnUtf8(statement, 0));
      stored->record.folder = Utf8ToUnicode(ColumnUtf8(statement, 1));
      stored->record.depth = sqlite3_column_int(statement, 2);
      stored->record.phase = *phase;
      stored->record.startedAt = Utf8ToLocal(ColumnUtf8(statement, 4));
      stored->record.startedSeconds = sqlite3_column_int64(statement, 5);
    }
  }
  sqlite3_finalize(statement);
  if (!stored) return stored;
  statement = nullptr;
  const std::string_view counts = RowCountsQuery().statements().front().sql;
  if (sqlite3_prepare_v2(db, counts.data(), static_cast<int>(counts.size()), &statement, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    stored->rows = sqlite3_column_int64(statement, 0);
    stored->checked = sqlite3_column_int64(statement, 1);
  } else {
    stored.reset();
  }
  sqlite3_finalize(statement);
  return stored;
}

constexpr int kBeginRetries = 10;
constexpr std::chrono::milliseconds kBeginRetryWait{50};

constexpr const char* kNotOpen = "the catalogue is not open";

// The empty catalogue's file image, built once in memory: page size 1 024, UTF-8,
// rollback journal, and the AUTOINCREMENT counter of `list` at 0 so the first id is 1.
std::string BuildTemplateImage() {
  sqlite3* db = nullptr;
  std::string image;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
      SQLITE_OK) {
    // The page size must be set before the first table exists.
    const std::string script = std::string("PRAGMA page_size=1024;PRAGMA encoding='UTF-8';") +
                               kCreateTable + kCreateIndex +
                               "INSERT INTO sqlite_sequence (name, seq) VALUES ('list', 0);";
    if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
      sqlite3_int64 size = 0;
      if (unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0)) {
        image.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
        sqlite3_free(bytes);
      }
    }
  }
  sqlite3_close_v2(db);
  return image;
}

const std::string& TemplateImage() {
  static const std::string image = BuildTemplateImage();
  return image;
}

// A value as an SQL string literal. Apostrophes are doubled, so a value can never
// end its literal and add to the statement; a value without one is unchanged. A
// NUL byte ends local text, and would otherwise cut the whole statement text short.
// (GBK trail bytes never take the value 0x27, so doubling byte-wise is safe.)
std::string Quote(std::string_view value) {
  value = value.substr(0, value.find('\0'));
  std::string out = "'";
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The byte offset of the first "from" keyword outside parentheses, quoted texts and
// comments, or npos.
size_t FindTopLevelFrom(std::string_view sql) {
  int depth = 0;
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      char close = c == '[' ? ']' : c;
      size_t end = sql.find(close, i + 1);
      // A doubled quote inside a literal stands for itself: find() just resumes after it.
      while (end != std::string_view::npos && close != ']' && end + 1 < sql.size() &&
             sql[end + 1] == close) {
        end = sql.find(close, end + 2);
      }
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end + 1;
      continue;
    }
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end + 1;
      continue;
    }
    if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end + 2;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && (c == 'f' || c == 'F') && i + 4 <= sql.size() &&
        (i == 0 || !IsWordChar(sql[i - 1])) && (i + 4 == sql.size() || !IsWordChar(sql[i + 4]))) {
      bool match = true;
      for (size_t k = 0; k < 4; ++k) {
        if (AsciiLower(sql[i + k]) != "from"[k]) match = false;
      }
      if (match) return i;
    }
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string CatalogueFile(const std::string& path) {
  return path.empty() ? std::string(kCatalogueFileName) : path;
}

std::string CataloguePath(const std::string& folder) {
  if (folder.empty()) return kCatalogueFileName;
  std::string path = folder;
  if (path.back() != '/') path += '/';
  return path + kCatalogueFileName;
}

// ---- CatalogueSql ----

CatalogueSql::CatalogueSql(std::string_view sql, std::vector<Value> values) {
  statements_.push_back({sql, std::move(values)});
}

CatalogueSql& CatalogueSql::operator+=(CatalogueSql&& more) {
  if (statements_.empty()) {
    statements_ = std::move(more.statements_);
  } else {
    statements_.insert(statements_.end(), std::make_move_iterator(more.statements_.begin()),
                       std::make_move_iterator(more.statements_.end()));
  }
  return *this;
}

CatalogueSql& CatalogueSql::operator+=(const CatalogueSql& more) {
  statements_.insert(statements_.end(), more.statements_.begin(), more.statements_.end());
  return *this;
}

std::string CatalogueSql::text() const {
  std::string text;
  for (const Statement& statement : statements_) {
    const std::string local = Utf8ToLocal(statement.sql);
    for (size_t i = 0; i < local.size(); ++i) {
      const size_t digits = local.find_first_not_of("0123456789", i + 1);
      if (local[i] != '?' || digits == i + 1) {
        text += local[i];
        continue;
      }
      const size_t end = digits == std::string::npos ? local.size() : digits;
      const size_t number = std::stoul(local.substr(i + 1, end - i - 1));
      if (number >= 1 && number <= statement.values.size()) {
        const Value& value = statement.values[number - 1];
        if (const auto* whole = std::get_if<long long>(&value))
          text += std::to_string(*whole);
        else
          text += Quote(std::get<std::string>(value));
      }
      i = end - 1;
    }
  }
  return text;
}

// ---- CatalogueQuery ----

CatalogueQuery::CatalogueQuery(CatalogueQuery&& other) noexcept
    : statement_(std::move(other.statement_)),
      error_(std::exchange(other.error_, nullptr)),
      hasRow_(std::exchange(other.hasRow_, false)),
      stepFailed_(std::exchange(other.stepFailed_, false)) {}

CatalogueQuery& CatalogueQuery::operator=(CatalogueQuery&& other) noexcept {
  if (this != &other) {
    close();
    statement_ = std::move(other.statement_);
    error_ = std::exchange(other.error_, nullptr);
    hasRow_ = std::exchange(other.hasRow_, false);
    stepFailed_ = std::exchange(other.stepFailed_, false);
  }
  return *this;
}

bool CatalogueQuery::step() {
  hasRow_ = false;
  if (!statement_) return false;
  const int rc = sqlite3_step(statement_.get());
  hasRow_ = rc == SQLITE_ROW;
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    stepFailed_ = true;
    noteError();
  }
  return hasRow_;
}

void CatalogueQuery::noteError() const {
  if (error_ && statement_) *error_ = sqlite3_errmsg(sqlite3_db_handle(statement_.get()));
}

std::string CatalogueQuery::text(int column) const {
  if (!hasRow_ || column < 0 || column >= sqlite3_column_count(statement_.get())) return {};
  const unsigned char* text = sqlite3_column_text(statement_.get(), column);
  if (!text) return {};
  return Utf8ToLocal(reinterpret_cast<const char*>(text));
}

long long CatalogueQuery::count() const {
  if (!statement_) return -1;
  char* expanded = sqlite3_expanded_sql(statement_.get());
  const std::string sql = expanded ? expanded : sqlite3_sql(statement_.get());
  sqlite3_free(expanded);
  size_t from = FindTopLevelFrom(sql);
  if (from == std::string_view::npos) return -1;
  std::string countSql = "select count(*) ";
  countSql += sql.substr(from);
  sqlite3_stmt* count = nullptr;
  long long result = -1;
  if (sqlite3_prepare_v2(sqlite3_db_handle(statement_.get()), countSql.c_str(), -1, &count,
                         nullptr) == SQLITE_OK &&
      count && sqlite3_step(count) == SQLITE_ROW) {
    result = sqlite3_column_int64(count, 0);
  } else {
    noteError();
  }
  sqlite3_finalize(count);
  return result;
}

void CatalogueQuery::close() {
  if (statement_) {
    // A kept statement is ready for its next user; any other is finalised with the
    // last reference.
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
    statement_.reset();
  }
  hasRow_ = false;
  stepFailed_ = false;
}

// ---- CatalogueDb ----

CatalogueDb::CatalogueDb(AppState& app, Clock* clock)
    : app_(app), clock_(clock ? *clock : app.platform.clock()) {}

CatalogueDb::~CatalogueDb() {
  closeCatalogue();
  release();
}

CatalogueDb::Claim CatalogueDb::claim(const std::string& path) {
  release();
  // flock, not a lock inside SQLite: it must hold while the file itself is replaced.
  const std::string lockPath = CatalogueFile(path) + ".lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Claim::kHeldElsewhere;
  }
  if (error != 0) {
    // Without the lock another program could write the same catalogue: the task
    // does not start, and says which file and why.
    std::lock_guard lock(app_.catalogueLock);
    path_ = lockPath;
    lastError_ = error == ELOOP ? "it is a symbolic link"
                                : std::error_code(error, std::generic_category()).message();
    return Claim::kFailed;
  }
  claimFd_ = fd;
  return Claim::kClaimed;
}

void CatalogueDb::release() {
  if (claimFd_ < 0) return;
  ::close(claimFd_);
  claimFd_ = -1;
}

bool CatalogueDb::createCatalogue(const std::string& path) {
  {
    std::lock_guard lock(app_.catalogueLock);
    // Writing under a live connection would leave it reading pages of the old file.
    closeCatalogue();
    path_ = CatalogueFile(path);
    const std::string& image = TemplateImage();
    if (image.empty()) {
      lastError_ = "the empty catalogue could not be built";
    } else {
      // A journal or write-ahead log left by an interrupted task would be played
      // back into the new file.
      for (const char* suffix : {"-journal", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
      // A new file renamed over the name: whatever was there, a symbolic link
      // included, is replaced, and nothing a link points to is written. The mode is
      // the usual one (0666 less the umask).
      if (ReplaceFile(path_, image, 0666)) return true;
      lastError_ = std::error_code(errno, std::generic_category()).message();
    }
  }
  logFailure(L8("无法创建检查数据库 "), "");
  return false;
}

bool CatalogueDb::openCatalogue(const std::string& path) {
  std::unique_lock lock(app_.catalogueLock);
  closeCatalogue();
  path_ = CatalogueFile(path);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    lastError_ = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    lock.unlock();
    logFailure(L8("无法打开检查数据库 "), "");
    return false;
  }
  failures_ = 0;
  // A catalogue that cannot take these still works: it is slower, or its task
  // cannot be resumed.
  sqlite3_exec(db, kDurability, nullptr, nullptr, nullptr);
  sqlite3_exec(db, kFolderIndex, nullptr, nullptr, nullptr);
  sqlite3_exec(db, kTaskTable, nullptr, nullptr, nullptr);
  sqlite3_exec(db, kTaskTableSeconds, nullptr, nullptr, nullptr);  // fails when it is there
  db_ = db;
  return true;
}

void CatalogueDb::addLookupIndex() {
  std::lock_guard lock(app_.catalogueLock);
  if (db_) sqlite3_exec(db_, kLookupIndex, nullptr, nullptr, nullptr);
}

void CatalogueDb::closeCatalogue() {
  std::lock_guard lock(app_.catalogueLock);
  // Back to the template's rollback journal, so that the file left behind reads as
  // any SQLite file does, without a log beside it. Refused while another
  // connection reads the file; it then stays as it is, which is as good.
  // The kept statements go first: one left unfinalised would keep the connection.
  prepared_.clear();
  if (db_) sqlite3_exec(db_, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
  // close_v2: a result set still open keeps the handle alive until it is closed,
  // instead of the close failing and the connection leaking.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool CatalogueDb::beginWrite() {
  if (!db_) {
    lastError_ = kNotOpen;
    return false;
  }
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (int retry = 0; rc == SQLITE_ERROR && retry < kBeginRetries; ++retry) {
    clock_.sleepFor(kBeginRetryWait);
    rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) return true;
  lastError_ = sqlite3_errmsg(db_);
  return false;
}

bool CatalogueDb::commitOrRollBack(bool ok) {
  if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  if (ok) lastError_ = sqlite3_errmsg(db_);
  // Statements before the failing one must not stay: the caller retries the whole
  // text, which would insert their rows a second time.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

SharedStatement CatalogueDb::prepared(std::string_view sql) {
  auto kept = std::find_if(prepared_.begin(), prepared_.end(),
                           [sql](const auto& entry) { return entry.first == sql; });
  // A query still reading the kept statement cannot share it: this use gets its own.
  if (kept != prepared_.end() && kept->second.use_count() == 1) return kept->second;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &statement, nullptr) != SQLITE_OK ||
      !statement) {
    lastError_ = sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return nullptr;
  }
  SharedStatement shared(statement, sqlite3_finalize);
  if (kept == prepared_.end()) prepared_.emplace_back(sql, shared);
  return shared;
}

namespace {

// Binds `values` to ?1..?N of `statement`; local text is bound as UTF-8, up to a NUL.
// `copied`: SQLite keeps its own copy of each text, for a statement read after the
// values are gone; otherwise they must outlive its steps.
void BindValues(sqlite3_stmt* statement, const std::vector<CatalogueSql::Value>& values,
                bool copied) {
  for (size_t i = 0; i < values.size(); ++i) {
    const int slot = static_cast<int>(i) + 1;
    if (const auto* whole = std::get_if<long long>(&values[i])) {
      sqlite3_bind_int64(statement, slot, *whole);
      continue;
    }
    std::string_view local = std::get<std::string>(values[i]);
    local = local.substr(0, local.find('\0'));
    if (IsAscii(local)) {
      sqlite3_bind_text(statement, slot, local.data(), static_cast<int>(local.size()),
                        copied ? SQLITE_TRANSIENT : SQLITE_STATIC);
    } else {
      const std::string utf8 = LocalToUtf8(local);
      sqlite3_bind_text(statement, slot, utf8.data(), static_cast<int>(utf8.size()),
                        SQLITE_TRANSIENT);
    }
  }
}

}  // namespace

bool CatalogueDb::run(sqlite3_stmt* statement, const std::vector<CatalogueSql::Value>& values) {
  BindValues(statement, values, false);
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) lastError_ = sqlite3_errmsg(db_);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return rc == SQLITE_DONE;
}

bool CatalogueDb::executeStatement(const CatalogueSql& sql) {
  if (!beginWrite()) return false;
  bool ok = true;
  for (const CatalogueSql::Statement& statement : sql.statements()) {
    const SharedStatement prepared = this->prepared(statement.sql);
    ok = prepared && run(prepared.get(), statement.values);
    if (!ok) break;
  }
  return commitOrRollBack(ok);
}

bool CatalogueDb::executeStatement(std::string_view sql) {
  if (!beginWrite()) return false;
  const std::string utf8 = LocalToUtf8(sql);
  const bool ok = sqlite3_exec(db_, utf8.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) lastError_ = sqlite3_errmsg(db_);
  return commitOrRollBack(ok);
}

bool CatalogueDb::executeLogged(const CatalogueSql& sql) {
  bool ok;
  {
    std::lock_guard lock(app_.catalogueLock);
    ok = executeStatement(sql);
  }
  // Outside catalogueLock: it and errorLogLock are never held together.
  if (!ok) AppendErrorLine(app_, sql.text());
  return ok;
}

CatalogueQuery CatalogueDb::queryRows(const CatalogueSql& sql) {
  if (!db_) {
    lastError_ = kNotOpen;
    return {};
  }
  if (sql.empty()) return {};
  const CatalogueSql::Statement& first = sql.statements().front();
  SharedStatement statement = prepared(first.sql);
  if (!statement) return {};
  BindValues(statement.get(), first.values, true);
  return CatalogueQuery(std::move(statement), &lastError_);
}

CatalogueQuery CatalogueDb::queryRows(std::string_view sql) {
  if (!db_) {
    lastError_ = kNotOpen;
    return {};
  }
  const std::string utf8 = LocalToUtf8(sql);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, utf8.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    lastError_ = sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return {};
  }
  return CatalogueQuery(SharedStatement(statement, sqlite3_finalize), &lastError_);
}

bool CatalogueDb::recordTask(const TaskRecord& record) {
  std::lock_guard lock(app_.catalogueLock);
  if (!db_ || sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  bool ok = sqlite3_exec(db_, "DELETE FROM task;", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db_,
                                "INSERT INTO task (uk, folder, depth, phase, started, "
                                "started_seconds) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                -1, &insert, nullptr) == SQLITE_OK;
  if (ok) {
    // Bound, not quoted into the text: the folder is stored exactly as the service
    // names it, emoji and all, which local text could not hold.
    const std::string uk = LocalToUtf8(record.uk);
    const std::string folder = UnicodeToUtf8(record.folder);
    const std::string started = LocalToUtf8(record.startedAt);
    sqlite3_bind_text(insert, 1, uk.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, folder.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, record.depth);
    sqlite3_bind_text(insert, 4, PhaseName(record.phase), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 5, started.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 6, record.startedSeconds);
    ok = sqlite3_step(insert) == SQLITE_DONE;
  }
  sqlite3_finalize(insert);
  if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  lastError_ = sqlite3_errmsg(db_);
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

bool CatalogueDb::recordPhase(TaskPhase phase) {
  std::lock_guard lock(app_.catalogueLock);
  return executeStatement(std::string("UPDATE task SET phase='") + PhaseName(phase) +
                          "' WHERE listing IS NULL;");
}

std::optional<StoredTask> ReadStoredTask(const std::string& path) {
  // Read-write, without creating: a log left by a killed program can only be
  // completed by a connection that may write. Not through a symbolic link, which
  // would lead that write to another file.
  sqlite3* db = nullptr;
  std::optional<StoredTask> stored;
  if (sqlite3_open_v2(CatalogueFile(path).c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK)
    stored = ReadTask(db);
  sqlite3_close_v2(db);
  return stored;
}

bool CatalogueDb::retry(const std::function<bool()>& attempt,
                        const std::function<bool()>& stopped) {
  for (int tries = 1;; ++tries) {
    if (attempt()) return true;
    if (tries >= kCatalogueTries) break;
    if (stopped && stopped()) return false;
    clock_.sleepFor(kCatalogueRetryWait);
  }
  ++failures_;
  logFailure(L8("检查数据库 "),
             L8(" 读写失败（已试 ") + std::to_string(kCatalogueTries) + L8(" 次）"));
  return false;
}

std::pair<std::string, std::string> CatalogueDb::failedFileAndWhy() {
  std::string path;
  std::string error;
  {
    std::lock_guard lock(app_.catalogueLock);
    path = path_.empty() ? std::string(kCatalogueFileName) : path_;
    error = lastError_;
  }
  // The catalogue lives in the current directory by default: its full path says where.
  std::error_code ec;
  if (std::filesystem::path full = std::filesystem::absolute(path, ec); !ec) path = full.string();
  return {path, error};
}

std::string CatalogueDb::lastFailure() {
  auto [path, error] = failedFileAndWhy();
  return Utf8ToLocal(path) + L8("：") + Utf8ToLocal(error);
}

void CatalogueDb::logFailure(std::string_view before, std::string_view after) {
  auto [path, error] = failedFileAndWhy();
  // The log pane, not only err.txt: the person at the window (or the command line's
  // stderr) learns which file failed and why.
  AppendLog(
      app_,
      std::string(before) + Utf8ToLocal(path) + std::string(after) + L8("：") + Utf8ToLocal(error),
      LocalToUtf8(before) + path + LocalToUtf8(after) + "：" + error);
}

std::string StoredName(std::string_view listed) {
  return EncodeEntities(EncodeEntities(listed));
}

std::u16string NetdiskPathOfStored(std::string_view stored) {
  return DecodeUnicodeEscapes(DecodeEntities(DecodeEntities(stored)));
}

CatalogueDb& Catalogue(AppState& app) {
  std::lock_guard lock(app.catalogueLock);
  if (!app.catalogue) app.catalogue = std::make_shared<CatalogueDb>(app);
  return *app.catalogue;
}

// ---- Statements ----

namespace {

// An entry's row, `queried` "0": as it is, and only when no row holds its fs_id.
constexpr std::string_view kInsertEntry =
    "INSERT INTO list "
    "('folder','filename','order','type','time','size','ordersign','queried','count','lowernum',"
    "'target') VALUES (?1,?2,?3,?4,?5,?6,?7,'0',?8,?9,?10);";
constexpr std::string_view kInsertNewEntry =
    "INSERT INTO list "
    "('folder','filename','order','type','time','size','ordersign','queried','count','lowernum',"
    "'target') SELECT ?1,?2,?3,?4,?5,?6,?7,'0',?8,?9,?10 "
    "WHERE NOT EXISTS (SELECT 1 FROM list WHERE target=?10);";

// An entry's values in the order of ?1..?10.
std::vector<CatalogueSql::Value> EntryValues(CatalogueRow&& row) {
  std::vector<CatalogueSql::Value> values;
  values.reserve(10);
  for (std::string* value : {&row.folder, &row.filename, &row.order, &row.type, &row.time,
                             &row.size, &row.ordersign, &row.count, &row.lowernum, &row.target})
    values.emplace_back(std::move(*value));
  return values;
}

}  // namespace

CatalogueSql InsertEntryStatement(CatalogueRow row) {
  return CatalogueSql(kInsertEntry, EntryValues(std::move(row)));
}

CatalogueSql InsertNewEntryStatement(CatalogueRow row) {
  return CatalogueSql(kInsertNewEntry, EntryValues(std::move(row)));
}

CatalogueSql NextFolderQuery() {
  return CatalogueSql("select * from list where type='1' and queried='0'");
}

CatalogueSql MarkFolderQueriedStatement(long long id) {
  return CatalogueSql("UPDATE list  SET queried='1' WHERE id=?1;", {id});
}

CatalogueSql TakeFolderStatement(long long id) {
  return MarkFolderQueriedStatement(id) +
         CatalogueSql("INSERT INTO task (listing) VALUES (?1);", {id});
}

CatalogueSql FolderListedStatement(long long id) {
  return CatalogueSql("DELETE FROM task WHERE listing=?1;", {id});
}

CatalogueSql ReopenUnlistedFoldersStatement() {
  return CatalogueSql(
             "UPDATE list SET queried='0' WHERE type='1' AND id IN "
             "(SELECT listing FROM task WHERE listing IS NOT NULL);") +
         CatalogueSql("DELETE FROM task WHERE listing IS NOT NULL;");
}

CatalogueSql UncheckedRowsQuery() {
  return CatalogueSql("select * from list where other_1 is null or other_1='检查中'");
}

CatalogueSql FolderRowsQuery() {
  return CatalogueSql("select * from list where type='1'");
}

CatalogueSql UncheckedRangeQuery(long long from, long long to) {
  return CatalogueSql(
      "select * from list where (other_1 is null or other_1='检查中') and id>?1 and id<=?2;",
      {from, to});
}

CatalogueSql MarkBlockedStatement(std::string_view fsId) {
  return CatalogueSql("update list set other_1='已和谐' where target=?1;", {std::string(fsId)});
}

CatalogueSql RowByTargetQuery(std::string_view fsId) {
  return CatalogueSql("select * from list where target=?1;", {std::string(fsId)});
}

CatalogueSql MarkNormalStatement(std::string_view fsId) {
  return CatalogueSql("update list set other_1='正常' where target=?1;", {std::string(fsId)});
}

CatalogueSql RowCountsQuery() {
  return CatalogueSql(
      "select count(*), count(case when other_1 in ('正常','已和谐') then 1 end), "
      "count(case when other_1='已和谐' then 1 end), max(id) from list");
}

CatalogueSql BlockedRowsQuery() {
  return CatalogueSql("select target, folder from list where other_1='已和谐' order by id");
}

}  // namespace pansift
