/*
 * Parses the pansift-cli command line with CLI11 and runs the chosen subcommand against one
 * Session, turning every result into an exit code. Options are bound to local variables and to
 * GlobalOptions while the parser is built. After parsing, cross-checks the parser cannot express
 * run before the Session is built, so a refused --account or delete question exits early. The
 * first given subcommand then dispatches to its command function, and every path ends with a check
 * that stdout was really written.
 */
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/accounts_command.h"
#include "cli/check_command.h"
#include "cli/console.h"
#include "cli/history_command.h"
#include "cli/session.h"
#include "cli/tree_command.h"
#include "pansift_version.h"

namespace pansift::cli {
namespace {

// A number option's lowest value; the message says what was given.
CLI::Validator AtLeast(int lowest) {
  // Text that does not parse as a long long, or is below lowest, is refused with a message naming
  // what was given; e.g. AtLeast(1) on "0" yields "must be 1 or more, not 0". The second argument
  // is the description shown in help.
  return CLI::Validator(
      [lowest](std::string& value) {
        long long number = 0;
        if (!CLI::detail::lexical_cast(value, number) || number < lowest)
          return "must be " + std::to_string(lowest) + " or more, not " + value;
        // An empty string is how a CLI11 validator reports that the value passed.
        return std::string();
      },
      std::to_string(lowest) + " or more");
}

// The parser's words for a command that names no subcommand it knows ("A
// subcommand is required"), said plainly: which word it did not know, and what the
// command takes. Empty when the error is another one.
std::string UnknownCommand(const CLI::App& cli) {
  // Arguments the parser left unconsumed; without any, the failure was not an unknown word.
  const std::vector<std::string> rest = cli.remaining();
  if (rest.empty()) return {};
  const CLI::App* given = &cli;
  while (!given->get_subcommands().empty()) given = given->get_subcommands().front();
  // Only a command that requires a subcommand and received none is this case; otherwise the
  // parser's own message stands.
  if (given->get_require_subcommand_min() == 0 || !given->get_subcommands().empty()) return {};
  std::string known;
  // An empty filter lists every subcommand the command defines, not only the given ones; e.g. for
  // accounts the text becomes "list, add, validate, remove".
  for (const CLI::App* sub : given->get_subcommands({}))
    known += (known.empty() ? "" : ", ") + sub->get_name();
  return "unknown command '" + rest.front() + "' (" +
         (given == &cli ? std::string("commands") : given->get_name() + " takes") + ": " + known +
         ")";
}

// Results that did not reach stdout (a full disk, a closed pipe) are no result: the
// command fails, whatever it did.
int WithOutputWritten(const CliIo& io, int code) {
  // errno is cleared so that a nonzero value afterwards can be pinned on this flush; a failure
  // that sets no errno is reported without a reason.
  errno = 0;
  io.out.flush();
  // The stream's failure state stays set once set, so this also catches failed writes made earlier
  // by the command.
  if (io.out) return code;
  const int error = errno;
  io.err << "pansift-cli: cannot write the results to stdout"
         << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << '\n'
         << std::flush;
  // A command that had already failed keeps its own code; only a success is turned into a usage
  // exit.
  return code == kExitDone ? kExitUsage : code;
}
}  // namespace

int RunCli(int argc, const char* const* argv, const CliIo& io) {
  // The stop count is global to the process, so an earlier RunCli would otherwise leave its Ctrl-C
  // count behind.
  ResetStops();
  GlobalOptions options;
  CLI::App cli{
      "PanSift without a window: the accounts, folders and blocked-file check of a "
      "netdisk account.\nExit codes: 0 done, 1 usage, a question answered No or output that "
      "cannot be written, 2 cookies invalid or no account, 3 service or network failure (a CA "
      "file that cannot be used, a certificate that is not trusted) or an incomplete check, "
      "4 stopped (Ctrl-C, SIGTERM).",
      "pansift-cli"};
  // Lets options of the top command, such as --account, also be given after a subcommand's name.
  cli.fallthrough();
  cli.set_version_flag("--version", std::string("pansift-cli ") + PANSIFT_VERSION_TEXT);
  cli.add_option("--data-dir", options.start.dataDir,
                 "Keep settings, accounts and logs in DIR (default: beside the program, or "
                 "the XDG folders of an installed one)")
      ->option_text("DIR");
  cli.add_option("--netdisk-origin", options.start.netdiskOrigin,
                 "The netdisk web origin (default: the real service; also "
                 "PANSIFT_NETDISK_ORIGIN)")
      ->option_text("URL");
  cli.add_option("--passport-origin", options.start.passportOrigin,
                 "The account passport origin (also PANSIFT_PASSPORT_ORIGIN)")
      ->option_text("URL");
  cli.add_option("--portal-origin", options.start.portalOrigin,
                 "The portal origin (also PANSIFT_PORTAL_ORIGIN)")
      ->option_text("URL");
  cli.add_option("--ca-file", options.start.caFile,
                 "Also trust the certificates in this PEM file (also PANSIFT_CA_FILE)")
      ->option_text("FILE");
  cli.add_option("--catalogue", options.start.catalogue,
                 "The check's catalogue (default: vintrel.db in the current folder, or in "
                 "$XDG_STATE_HOME/pansift for an installed program)")
      ->option_text("FILE");
  // Each --account takes exactly one name, so several accounts mean repeating the option.
  cli.add_option("--account", options.accounts,
                 "The operating account by its user name, exactly as `accounts list` shows "
                 "it (default: the first saved one); check takes it several times")
      ->option_text("NAME")
      ->allow_extra_args(false);
  CLI::Option* yes = cli.add_flag("--yes,-y", options.yes, "Answer Yes (or OK) to every question");
  CLI::Option* no = cli.add_flag("--no,-n", options.no, "Answer No (or Cancel) to every question");
  // Giving both --yes and --no is a parse error.
  yes->excludes(no);
  cli.add_flag("--quiet,-q", options.quiet,
               "No progress and no log lines on stderr: only errors and questions");

  // accounts
  CLI::App* accounts = cli.add_subcommand("accounts", "The saved accounts (baiduset.ini)");
  CLI::App* list = accounts->add_subcommand("list", "List the saved accounts");
  bool listJson = false;
  list->add_flag("--json", listJson, "One JSON array");
  CLI::App* add = accounts->add_subcommand(
      "add", "Add (or update) an account from the cookie string of a logged-in browser, and save");
  std::string addCookies;
  std::string addFile;
  add->add_option("COOKIES", addCookies, "The cookie string; - or none reads it from stdin");
  add->add_option("--file,-f", addFile, "Read the cookie string from FILE")->option_text("FILE");
  CLI::App* validate =
      accounts->add_subcommand("validate", "Ask the service whether saved logins are live");
  std::string validateName;
  bool validateJson = false;
  validate->add_option("NAME", validateName, "Only this account (default: all)");
  validate->add_flag("--json", validateJson,
                     "One JSON array: user, uk, valid, status (and error when unreachable)");
  CLI::App* remove = accounts->add_subcommand(
      "remove", "Remove a saved account (asks; --yes; kept without a Yes: exit 1)");
  std::string removeName;
  remove->add_option("NAME", removeName, "The account's user name")->required();
  // accounts requires exactly one of its subcommands; with none given, UnknownCommand explains the
  // failure.
  accounts->require_subcommand(1);

  // tree
  CLI::App* tree = cli.add_subcommand("tree", "List a folder of the operating account");
  TreeOptions treeOptions;
  tree->add_option("PATH", treeOptions.path, "The folder, e.g. /电影 (default: /)");
  tree->add_flag("--json", treeOptions.json,
                 "One JSON document: folder, entries (name, folder, fs_id, path, size, mtime, "
                 "isdir)");
  CLI::Option* recursive = tree->add_flag("--recursive,-R", treeOptions.recursive,
                                          "Also list the folders below, each after its folder");
  // needs(recursive) makes --depth without --recursive a parse error.
  tree->add_option("--depth,-d", treeOptions.depth,
                   "With --recursive: how many levels to list; 0: no limit (default)")
      ->check(AtLeast(0))
      ->needs(recursive);

  // history
  CLI::App* historyCommand = cli.add_subcommand(
      "history", "The blocked files every check found (history.db), oldest first");
  std::string historySince;
  bool historyJson = false;
  historyCommand
      ->add_option("--since", historySince,
                   "Only files last seen at or after DATE (2026-12-01, "
                   "2026-12-01T08:00; local time)")
      ->option_text("DATE");
  historyCommand->add_flag("--json", historyJson,
                           "One JSON array: account, fs_id, path, first_seen, last_seen, state");

  // check
  CLI::App* check = cli.add_subcommand(
      "check", "Find the blocked files of a folder (the window's 开始检查); they go to stdout");
  CheckOptions checkOptions;
  check->add_option("PATH", checkOptions.path, "The folder to check (default: /, everything)");
  // check refuses to run without an explicit --depth, so the walk depth never falls back to the
  // form's value.
  check->add_option("--depth,-d", checkOptions.depth, "How deep to walk; 0: no limit (检查深度)")
      ->required()
      ->check(AtLeast(0));
  check
      ->add_option("--threads", checkOptions.checkThreads,
                   "Check threads, 1 to 5; 5 asks first (检查线程数, default 3)")
      ->check(AtLeast(1));
  check
      ->add_option("--preread-threads", checkOptions.prereadThreads,
                   "Folder reading threads, 1 to 30 (预读取线程数, default 10)")
      ->check(AtLeast(1));
  check
      ->add_option("--batch", checkOptions.filesPerBatch,
                   "Files asked about in one request (每次检查文件数量, default 50)")
      ->check(AtLeast(1));
  check
      ->add_option("--rate-limit-pause", checkOptions.autoDelay,
                   "Seconds to wait when the service limits the rate (自动延时秒数, default 30)")
      ->check(AtLeast(0));
  check
      ->add_option("--submit-interval", checkOptions.submitInterval,
                   "Seconds between check requests (检测违规文件提交间隔, default 0)")
      ->check(AtLeast(0));
  check
      ->add_option("--delete-interval", checkOptions.deleteInterval,
                   "Seconds between deletes (删除违规文件操作间隔, default 0)")
      ->check(AtLeast(0));
  check->add_flag("--delete", checkOptions.deleteFiles,
                  "Delete each blocked file when found (检测到被和谐文件时删除文件); asks on a "
                  "terminal, needs --yes in a script");
  check->add_flag("--halving", checkOptions.halving,
                  "Find the blocked files of a refused batch by asking about halves instead of "
                  "every file: fewer requests (对半查找和谐文件)");
  // The flag belongs to check but writes GlobalOptions; it excludes the top-level --account,
  // looked up by name.
  check
      ->add_flag("--all-accounts", options.allAccounts,
                 "Check every saved account in turn, each with its own catalogue "
                 "(vintrel-<uk>.db); --account may also be given several times. With --json, "
                 "one line per account, naming it")
      ->excludes(cli.get_option("--account"));
  check->add_flag("--resume", checkOptions.resume,
                  "Continue the check the catalogue holds unfinished for this account, folder "
                  "and depth (after a stop, a crash or a lost network); without one, start anew");
  check->add_flag("--json", checkOptions.json,
                  "Print one JSON document when the task ends: folder, total (entries), resumed, "
                  "files, folders, blocked, undecided, failed_folders");
  check
      ->add_option("--export-table", checkOptions.exportTable,
                   "Also write the blocked files to FILE in the window's table export format")
      ->option_text("FILE");

  // With no subcommand at all, parsing fails and UnknownCommand or the parser's message explains
  // it.
  cli.require_subcommand(1);

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // The parser's messages quote the arguments they refuse: shown line by line as
    // names are.
    std::ostringstream errors;
    int code = 0;
    // The plain unknown-command message replaces the parser's only when it applies; help and
    // version requests also arrive here as ParseError, and cli.exit writes them to stdout with
    // code 0.
    if (std::string unknown = UnknownCommand(cli); !unknown.empty()) {
      errors << "pansift-cli: " << unknown << "\nRun with --help for more information.\n";
      code = kExitUsage;
    } else {
      code = cli.exit(e, io.out, errors);
    }
    // Each line of the parser's error text passes through TerminalText, since it may quote
    // arguments as given.
    std::istringstream lines(errors.str());
    for (std::string line; std::getline(lines, line);) io.err << TerminalText(line) << '\n';
    // Any nonzero parser code collapses to usage, and the help text written to stdout is still
    // checked.
    return WithOutputWritten(io, code == 0 ? kExitDone : kExitUsage);
  }
  // Only check may take several --account names; every other command works on one account.
  if (!*check && options.accounts.size() > 1) {
    io.err << "pansift-cli: --account is given once, except for check\n";
    return kExitUsage;
  }
  if (*check) {
    // The delete question is answered before the Session is built, so a refusal exits with nothing
    // else done.
    if (int code = ConfirmDeletes(io, options, checkOptions); code != kExitDone) return code;
  }

  // The third argument is true only for tree and check.
  Session session(options, io, *check || *tree);
  // The lambda runs the first given subcommand in this order; since each level requires exactly
  // one subcommand, only one branch can match.
  const int code = [&] {
    if (*list) return AccountsList(session, listJson);
    if (*add) return AccountsAdd(session, addCookies, addFile);
    if (*validate) return AccountsValidate(session, validateName, validateJson);
    if (*remove) return AccountsRemove(session, removeName);
    if (*tree) return Tree(session, options.account(), treeOptions);
    if (*check) {
      // --all-accounts or several names go through the per-account loop; a single check resolves
      // its one row here and stops on a lookup failure.
      if (options.allAccounts || options.accounts.size() > 1)
        return CheckEveryAccount(session, options, checkOptions);
      const int row = session.accountRow(options.account());
      if (row < 0) return ExitOfAccountRow(row);
      return Check(session, row, options.account(), checkOptions);
    }
    if (*historyCommand) return History(session, options.account(), historySince, historyJson);
    // Only a parse that set none of the known subcommands ends here, as a usage error.
    return static_cast<int>(kExitUsage);
  }();
  // Even a failed command's code passes the stdout check, which can only turn a success into a
  // failure.
  return WithOutputWritten(io, code);
}

}  // namespace pansift::cli
