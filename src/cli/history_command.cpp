/*
 * Runs the history command: it turns an optional --since local date or time into epoch seconds,
 * reads the window's findings history, and prints the findings for an account from that time
 * onward. Output is either one JSON array or one tab-separated line per finding, with times as ISO
 * 8601 local times. The exit code is usage when --since cannot be parsed, service when the history
 * store did not open, and done otherwise.
 */
#include "cli/history_command.h"

#include <ctime>
#include <iostream>
#include <optional>
#include <vector>

#include "blocked/history.h"
#include "cli/json_out.h"
#include "cli/session.h"

namespace pansift::cli {
namespace {

// A time the user gave: "YYYY-MM-DD", or with "THH:MM[:SS]" or " HH:MM[:SS]", local time.
std::optional<std::time_t> ParseLocalTime(const std::string& text) {
  // Each format must consume the whole text, because of the end check below, so a trailing part
  // that no format reads rejects the text instead of being ignored.
  for (const char* format :
       {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
    std::tm parts{};
    const char* end = strptime(text.c_str(), format, &parts);
    if (end == nullptr || *end != '\0') continue;
    // -1 lets mktime decide whether daylight saving applies on that date. The zeroed parts would
    // otherwise claim standard time and shift summer times by an hour.
    parts.tm_isdst = -1;
    std::time_t when = std::mktime(&parts);
    // mktime returns -1 when it cannot represent the time, and then the next format is tried.
    if (when != static_cast<std::time_t>(-1)) return when;
  }
  return std::nullopt;
}

// A time for scripts: ISO 8601 in local time with its offset.
std::string IsoLocalTime(long long seconds) {
  std::time_t when = static_cast<std::time_t>(seconds);
  std::tm parts{};
  localtime_r(&when, &parts);
  char text[40];
  // %z gives "+0800". If strftime fails it returns 0, which leaves an empty string.
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &parts);
  std::string iso(text, length);
  // The size guard leaves an empty or failed result untouched instead of inserting into it.
  if (iso.size() > 5) iso.insert(iso.size() - 2, ":");  // +0800 -> +08:00
  return iso;
}

}  // namespace

int History(Session& s, const std::string& account, const std::string& since, bool json) {
  // A lower bound of 0 (the epoch) lets an empty --since list every finding.
  long long from = 0;
  if (!since.empty()) {
    std::optional<std::time_t> when = ParseLocalTime(since);
    if (!when) {
      Complain(s.console(), "--since takes a date such as 2026-12-01 or 2026-12-01T08:00, not " +
                                TerminalText(since));
      return kExitUsage;
    }
    from = *when;
  }
  FindingsHistory& history = s.window().history();
  // The store is checked before listing so an unopenable history.db is reported with its path and
  // the store's error text.
  if (!history.ok()) {
    Complain(s.console(),
             "cannot open " + s.app().dataFile(kHistoryFileName) + ": " + history.error());
    return kExitService;
  }
  const std::vector<Finding> findings = history.list(account, from);
  if (json) {
    JsonArray array;
    for (const Finding& finding : findings) {
      JsonObject object;
      object.add("account", finding.account);
      object.add("fs_id", finding.fsid);
      object.add("path", finding.path);
      object.add("first_seen", IsoLocalTime(finding.firstSeen));
      object.add("last_seen", IsoLocalTime(finding.lastSeen));
      object.add("state", finding.state);
      array.add(object);
    }
    s.io().out << array.text() << '\n';
  } else {
    for (const Finding& finding : findings) {
      s.io().out << IsoLocalTime(finding.firstSeen) << '\t' << IsoLocalTime(finding.lastSeen)
                 << '\t' << finding.state << '\t' << TerminalText(finding.account) << '\t'
                 << TerminalText(finding.path) << '\n';
    }
  }
  // The output is flushed before the exit code is returned, so a pipe reading stdout gets
  // everything.
  s.io().out.flush();
  return kExitDone;
}

}  // namespace pansift::cli
