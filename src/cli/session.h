// One run of the command line: the options before the command, and the session every
// command works in (the shared record, the form model, the account list and the
// event table, started as the window starts them).
#pragma once

#include <string>
#include <vector>

#include "accounts/account_store.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "cli/cli_app.h"
#include "cli/cli_platform.h"
#include "cli/console.h"
#include "core/app_state.h"
#include "core/main_form.h"
#include "util/observable.h"

namespace pansift::cli {

struct GlobalOptions {
  FrontEndOptions start;
  std::vector<std::string> accounts;  // UTF-8, as --account names them
  bool allAccounts = false;           // check: every saved account
  /// The one account of a command that acts for one (the first saved one when empty).
  std::string account() const { return accounts.empty() ? std::string() : accounts.back(); }
  bool yes = false;
  bool no = false;
  bool quiet = false;
};

/// accountRow's answer when several saved accounts have the name asked for.
inline constexpr int kAmbiguousAccount = -2;

/// The exit code when accountRow found no single row.
int ExitOfAccountRow(int row);

/// An error of the command line itself, on stderr.
void Complain(Console& console, const std::string& message);

/// Everything one run of the command line works with: the shared record, the form
/// model, the account list and the event table, as the window has them.
class Session {
 public:
  /// `emptiesErrorLog`: the command can write err.txt (check, tree), so the start
  /// empties it as the window's does; any other command leaves the last one, which
  /// a completion's `accounts list` must not wipe.
  Session(const GlobalOptions& options, const CliIo& io, bool emptiesErrorLog);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  AppState& app() { return app_; }
  MainForm& form() { return form_; }
  AccountStore& accounts() { return accounts_; }
  MainWindow& window() { return window_; }
  CliPlatform& platform() { return platform_; }
  Console& console() { return console_; }
  const CliIo& io() const { return io_; }

  /// The row of the account named `nameUtf8` (the first row when empty); -1 after
  /// saying why when no row has that name, kAmbiguousAccount when several have it.
  /// Names are compared as Unicode: GBK has no emoji, so converting the argument to
  /// local text would make different names equal.
  int accountRow(const std::string& nameUtf8);

 private:
  const CliIo& io_;
  Console console_;
  CliPlatform platform_;
  ProgramDirChoice dir_;
  AppState app_;
  MainForm form_;
  AccountStore accounts_;
  MainWindow window_;
  Subscription logLines_;
};

/// What stderr says when the service could not be reached: why, as the last identity
/// read found it (a CA file that cannot be used, a certificate that is not trusted,
/// no connection), with the file or host it concerns.
std::string Unreachable(Session& s);

}  // namespace pansift::cli
