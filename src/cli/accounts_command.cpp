/*
 * Carries out the accounts subcommands on a Session: listing the saved rows, adding one from a
 * cookie string, asking the service whether logins are live, and removing one. Each command works
 * through the session's account table, form and account actions. The commands that change the
 * table write the account file afterwards, and a failed write becomes a usage exit. Action
 * outcomes map onto exit codes through one helper, so added, updated, kept and valid all count as
 * done.
 */
#include "cli/accounts_command.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <vector>

#include "accounts/account_actions.h"
#include "accounts/account_file.h"
#include "accounts/add_account.h"
#include "cli/json_out.h"
#include "cli/session.h"
#include "util/codepage.h"
#include "util/escapes.h"

namespace pansift::cli {
namespace {

// Maps an account action's outcome to an exit code: the four success-like outcomes are done, a
// refused login is no account, and an unreachable service is a service failure.
int ExitOf(AccountOutcome outcome) {
  switch (outcome) {
    case AccountOutcome::kAdded:
    case AccountOutcome::kUpdated:
    case AccountOutcome::kKept:
    case AccountOutcome::kValid:
      return kExitDone;
    case AccountOutcome::kInvalid:
      return kExitNoAccount;
    case AccountOutcome::kUnreachable:
      return kExitService;
  }
  // Reached only for a value outside the listed enumerators, which is treated as a service
  // failure.
  return kExitService;
}

// The cookie string of `accounts add`: the argument, the file's text, or stdin's.
std::optional<std::string> ReadCookieInput(const CliIo& io, const std::string& argument,
                                           const std::string& file) {
  std::string text;
  // A file name wins over the argument: with both given, the argument is ignored.
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      io.err << "pansift-cli: cannot read " << TerminalText(file) << '\n';
      return std::nullopt;
    }
    // The file is read whole in binary, so no line ends are translated; trailing ones are trimmed
    // below.
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else if (argument.empty() || argument == "-") {
    // An empty argument or "-" reads stdin to its end, so the cookie string is complete only once
    // the input is closed.
    text.assign(std::istreambuf_iterator<char>(io.in), std::istreambuf_iterator<char>());
  } else {
    text = argument;
  }
  // A file or a pipe ends in a line break, which is not part of the cookie string.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  // Leading blanks are skipped by index instead of erased; e.g. "\n ab \r\n" ends as "ab".
  size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  // All-blank input gives an empty string here, not nullopt; nullopt means only an unreadable
  // file.
  return Utf8ToLocal(text.substr(start));
}

}  // namespace

// The rows are a local copy, so the listing is a snapshot; names and uks are stored with unicode
// escapes and are decoded to UTF-8 for output.
int AccountsList(Session& s, bool json) {
  std::vector<AccountRecord> rows = s.accounts().rows();
  const CliIo& io = s.io();
  if (json) {
    JsonArray array;
    for (const AccountRecord& row : rows) {
      JsonObject object;
      object.add("user", DecodeUnicodeEscapesUtf8(row.userName));
      object.add("uk", DecodeUnicodeEscapesUtf8(row.uk));
      array.add(object);
    }
    io.out << array.text() << '\n';
    return kExitDone;
  }
  // With no saved accounts the plain listing prints nothing and still exits done.
  for (const AccountRecord& row : rows)
    io.out << TerminalText(row.ordinal) << '\t'
           << TerminalText(DecodeUnicodeEscapesUtf8(row.userName)) << '\t'
           << TerminalText(DecodeUnicodeEscapesUtf8(row.uk)) << '\n';
  return kExitDone;
}

int AccountsAdd(Session& s, const std::string& argument, const std::string& file) {
  std::optional<std::string> cookies = ReadCookieInput(s.io(), argument, file);
  if (!cookies) return kExitUsage;
  // The add routines read the cookie box of the form, so the string is placed there first.
  s.form().setText(FormText::kCookies, *cookies);
  // The window's own check of the pasted text, then its add.
  if (!AddAccountFromInput(s.app(), s.form())) return kExitNoAccount;
  AccountOutcome outcome = AddAccount(s.app(), s.form(), s.accounts(), *cookies);
  // An unreachable service is reported on the console before its exit code is returned.
  if (outcome == AccountOutcome::kUnreachable) Complain(s.console(), Unreachable(s));
  // Kept, valid or invalid outcomes save nothing: the file is written only when the table changed.
  if (outcome != AccountOutcome::kAdded && outcome != AccountOutcome::kUpdated)
    return ExitOf(outcome);
  if (!WriteAccountFile(s.app(), s.accounts())) return kExitUsage;
  s.console().note("saved to " + AccountFilePath(s.app()));
  // An expired login still names its user, and the window keeps such a row too; it
  // has no uk, and nothing can be done with it until its cookies are renewed.
  for (const AccountRecord& row : s.accounts().rows()) {
    // The new row is found by exact cookie equality with the string just added; an empty uk marks
    // its login as dead, although the row has already been saved.
    if (row.cookies == *cookies && row.uk.empty()) {
      Complain(s.console(), "the service does not accept the login of " +
                                DecodeUnicodeEscapesUtf8(row.userName));
      return kExitNoAccount;
    }
  }
  return kExitDone;
}

int AccountsValidate(Session& s, const std::string& name, bool json) {
  std::vector<int> rows;
  if (!name.empty()) {
    int row = s.accountRow(name);
    // A negative row is a lookup failure code, turned into an exit code by ExitOfAccountRow.
    if (row < 0) return ExitOfAccountRow(row);
    rows.push_back(row);
  } else {
    for (int row = 0; row < s.accounts().rowCount(); ++row) rows.push_back(row);
    // With an empty table the empty-name lookup decides the exit, so "no saved account" is judged
    // the same way as in the other commands.
    if (rows.empty()) return s.accountRow({}) < 0 ? kExitNoAccount : kExitDone;
  }
  int code = kExitDone;
  JsonArray results;
  // Holds only the latest unreachable message, shown once after all rows instead of once per row.
  std::string unreachable;
  for (int row : rows) {
    AccountOutcome outcome = ValidateAccountRow(s.app(), s.accounts(), row);
    const bool reached = outcome != AccountOutcome::kUnreachable;
    // The status cell is read after ValidateAccountRow has run, so it holds what that validation
    // wrote.
    std::string status = reached
                             ? DecodeUnicodeEscapesUtf8(s.accounts().cellText(row, kColumnStatus))
                             : std::string("unreachable");
    const std::string user = DecodeUnicodeEscapesUtf8(s.accounts().cellText(row, kColumnUserName));
    if (!reached) unreachable = Unreachable(s);
    if (json) {
      JsonObject result;
      result.add("user", user);
      result.add("uk", DecodeUnicodeEscapesUtf8(s.accounts().cellText(row, kColumnUk)));
      result.add("valid", outcome == AccountOutcome::kValid);
      result.add("status", status);
      if (!reached) result.add("error", s.app().lastTransferError.get());
      results.add(result);
    } else {
      s.io().out << TerminalText(user) << '\t' << TerminalText(status) << '\n';
    }
    // A service that cannot be reached outweighs a dead login: the answer is not known.
    int rowCode = ExitOf(outcome);
    // Codes are merged by weight: a service failure always wins, a dead login wins only over done.
    // E.g. rows valid, invalid, unreachable give done, then no account, then service.
    if (rowCode == kExitService || (rowCode == kExitNoAccount && code == kExitDone)) code = rowCode;
  }
  if (json) s.io().out << results.text() << '\n';
  if (!unreachable.empty()) Complain(s.console(), unreachable);
  return code;
}

int AccountsRemove(Session& s, const std::string& name) {
  int row = s.accountRow(name);
  if (row < 0) return ExitOfAccountRow(row);
  // The row count before the delete is the only sign of whether the question was answered Yes.
  int before = s.accounts().rowCount();
  // DeleteSelectedAccount acts on the selected row, so the named row is selected first.
  s.accounts().setSelectedRow(row);
  DeleteSelectedAccount(s.app(), s.accounts());
  // Not removed is not done: a script learns that the account is still there.
  if (s.accounts().rowCount() == before) {
    Complain(s.console(), "kept " + name + " (removing it needs a Yes: --yes)");
    // A kept account exits with usage and the file is not written.
    return kExitUsage;
  }
  if (!WriteAccountFile(s.app(), s.accounts())) return kExitUsage;
  s.console().note("removed " + name + "; saved to " + AccountFilePath(s.app()));
  return kExitDone;
}

}  // namespace pansift::cli
