// pansift-cli history: the blocked files every check found (history.db), oldest
// first.
#pragma once

#include <string>

namespace pansift::cli {

class Session;

/// The findings of the account named `account` (every account when empty) last
/// seen at or after `since` (a local date or time; everything when empty), on
/// stdout: a line a finding, or one JSON array.
int History(Session& s, const std::string& account, const std::string& since, bool json);

}  // namespace pansift::cli
