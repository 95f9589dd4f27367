// Reading a catalogue file in tests through a connection of its own, so the checks
// do not depend on the code under test. The file may be one that another thread or
// process is writing: a read waits for its lock and gives whole results only.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace pansift::testing {

using Rows = std::vector<std::vector<std::string>>;

/// The rows `sql` gives on the file at `path`: UTF-8 values, NULL as "<null>"; none
/// when the file cannot be opened or the statement fails. A file another connection
/// holds locked (a writer, a checkpoint, a connection closing and removing its log)
/// is waited for, up to 30 s; a read that fails part-way is made again, never
/// returned in part.
inline Rows CatalogueRows(const std::string& path,
                          const std::string& sql = "select * from list order by id") {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    Rows out;
    int result = SQLITE_ERROR;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 1000);
      sqlite3_stmt* st = nullptr;
      result = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
      while (result == SQLITE_OK || result == SQLITE_ROW) {
        result = sqlite3_step(st);
        if (result != SQLITE_ROW) break;
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          const unsigned char* t = sqlite3_column_text(st, i);
          row.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
        out.push_back(row);
      }
      sqlite3_finalize(st);
    } else if (db) {
      result = sqlite3_errcode(db);
    }
    sqlite3_close(db);
    if (result == SQLITE_DONE) return out;
    const int primary = result & 0xff;
    if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) ||
        std::chrono::steady_clock::now() >= end)
      return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

/// The first value of the first row CatalogueRows gives, "" when there is none: for
/// a test that waits for a count another process writes.
inline std::string CatalogueValue(const std::string& path, const std::string& sql) {
  const Rows rows = CatalogueRows(path, sql);
  return rows.empty() || rows.front().empty() ? std::string() : rows.front().front();
}

}  // namespace pansift::testing
