// pansift-cli check: the window's scan-and-check task on a folder of one account, or
// of several accounts in turn, with what a stop (Ctrl-C, SIGTERM) does to it.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/cli_app.h"

namespace pansift::cli {

class Session;
struct GlobalOptions;

// The settings of the tab "清理和谐文件"; unset ones keep the window's defaults.
struct CheckOptions {
  std::string path = "/";
  std::optional<int> depth;
  std::optional<int> checkThreads;
  std::optional<int> prereadThreads;
  std::optional<int> filesPerBatch;
  std::optional<int> autoDelay;
  std::optional<int> submitInterval;
  std::optional<int> deleteInterval;
  bool deleteFiles = false;
  bool halving = false;
  bool resume = false;
  bool json = false;
  std::string exportTable;
};

/// One check for the saved account in `accountRow`, named `account`. With `labelled`
/// (one of several accounts' checks), the progress and the JSON name the account;
/// `printed`, when given, tells whether a result went to stdout.
int Check(Session& s, int accountRow, const std::string& account, const CheckOptions& options,
          bool labelled = false, bool* printed = nullptr);

/// check --all-accounts, or --account given several times: one task per account, in
/// turn. A login the service refuses is reported and the others still run; with
/// --json each account's result is one line. The exit code is the most serious one.
int CheckEveryAccount(Session& s, const GlobalOptions& global, const CheckOptions& options);

/// check --delete deletes files on the netdisk: a person at a terminal confirms it,
/// a script says so with --yes. kExitDone when it may go ahead.
int ConfirmDeletes(const CliIo& io, const GlobalOptions& global, const CheckOptions& options);

/// Forgets the stops asked for by an earlier run of the command line.
void ResetStops();

}  // namespace pansift::cli
