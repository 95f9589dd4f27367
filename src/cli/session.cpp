/*
 * Builds one command-line session and holds it for the whole run. The console goes on stderr, the
 * prompt policy comes from --yes and --no, and the window is started as the graphical front end
 * starts it. The session also finds an account row by name, turns accountRow's failures into exit
 * codes, and words the message for an unreachable service.
 */
#include "cli/session.h"

#include "accounts/account_file.h"
#include "accounts/add_account.h"
#include "core/log.h"
#include "util/codepage.h"
#include "util/escapes.h"

namespace pansift::cli {

int ExitOfAccountRow(int row) {
  // -2 (ambiguous) maps to a usage error, and any other failure row maps to no-account.
  return row == kAmbiguousAccount ? kExitUsage : kExitNoAccount;
}

void Complain(Console& console, const std::string& message) {
  console.line("pansift-cli: " + message);
}

// Members are built in declaration order: console_ before platform_, which uses it; platform_ and
// dir_ before app_; app_, form_ and accounts_ before window_. Reordering the fields would hand
// uninitialized objects to constructors.
Session::Session(const GlobalOptions& options, const CliIo& io, bool emptiesErrorLog)
    : io_(io),
      console_(io.err, io.errIsTerminal, options.quiet),
      platform_(console_,
                options.yes  ? PromptPolicy::kYes
                : options.no ? PromptPolicy::kNo
                             : PromptPolicy::kTimeout,
                io.clock),
      dir_(PrepareFrontEnd(options.start, ExecutableDir())),
      app_(platform_, dir_.dirs),
      window_(app_, form_, accounts_) {
  ApplyFrontEndOptions(app_, options.start);
  // The log pane's lines go to stderr as they come, with the names as they are.
  logLines_ = app_.log.subscribe(
      [this](const LogAppended& change) { console_.note(LogLine(change.text, change.exactUtf8)); });
  window_.start(emptiesErrorLog);
  // The loader is waited for here so that accountRow, which reads accounts_.rows(), sees the saved
  // accounts.
  window_.waitForAccountLoader();
  FinishFrontEndStart(app_, dir_);
}

Session::~Session() {
  // Workers are waited for before any member is destroyed, because they use app_ and the window's
  // parts.
  window_.waitForWorkers();
}

int Session::accountRow(const std::string& nameUtf8) {
  std::vector<AccountRecord> rows = accounts_.rows();
  if (rows.empty()) {
    Complain(console_, "no saved account in " + AccountFilePath(app_) +
                           " (add one with: pansift-cli accounts add)");
    return -1;
  }
  // An empty name selects row 0, the first saved account.
  if (nameUtf8.empty()) return 0;
  const std::u16string name = Utf8ToUnicode(nameUtf8);
  std::vector<int> matches;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Stored names carry Unicode escapes, so they are decoded before being compared as UTF-16 with
    // the argument.
    if (DecodeUnicodeEscapes(rows[i].userName) == name) matches.push_back(static_cast<int>(i));
  }
  if (matches.empty()) {
    Complain(console_, "no saved account named " + nameUtf8);
    return -1;
  }
  if (matches.size() > 1) {
    std::string ordinals;
    // Collects the rows' ordinals, e.g. "3, 7", for the message.
    for (int row : matches)
      ordinals += (ordinals.empty() ? "" : ", ") + rows[static_cast<size_t>(row)].ordinal;
    Complain(console_, "the name " + nameUtf8 + " is ambiguous: " + std::to_string(matches.size()) +
                           " saved accounts (rows " + ordinals + ") have it");
    return kAmbiguousAccount;
  }
  return matches.front();
}

std::string Unreachable(Session& s) {
  const std::string why = s.app().lastTransferError.get();
  return "the netdisk service could not be reached (" + s.app().origins.netdisk + ")" +
         (why.empty() ? std::string() : ": " + why);
}

}  // namespace pansift::cli
