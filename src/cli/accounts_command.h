// pansift-cli accounts: list, add, validate and remove the saved accounts
// (baiduset.ini), as the window's account tab does.
#pragma once

#include <string>

namespace pansift::cli {

class Session;

/// The saved accounts on stdout: ordinal, user and uk a line, or one JSON array.
int AccountsList(Session& s, bool json);
/// Adds (or updates) the account of a cookie string given as `argument`, read from
/// `file`, or from stdin (no argument or "-"), and saves the list.
int AccountsAdd(Session& s, const std::string& argument, const std::string& file);
/// Asks the service whether the login of the account named `name` (every saved one
/// when empty) is live.
int AccountsValidate(Session& s, const std::string& name, bool json);
/// Removes the account named `name` after the window's question, and saves the list.
int AccountsRemove(Session& s, const std::string& name);

}  // namespace pansift::cli
