/*
 * Builds the process-wide state from a platform and its directories, and resolves file names in
 * the settings, data and state folders. It also writes and empties err.txt in the state folder
 * under errorLogLock, with login cookie values hidden in each line.
 */
#include "core/app_state.h"

#include "core/log.h"
#include "util/files.h"

namespace pansift {

AppState::AppState(Platform& platformRef, const std::string& programDir)
    : AppState(platformRef, ProgramDirs::allIn(programDir)) {}

AppState::AppState(Platform& platformRef, ProgramDirs folders)
    : platform(platformRef), dirs(std::move(folders)) {}

AppState::~AppState() = default;

namespace {

std::string FileIn(const std::string& folder, std::string_view name) {
  std::string path = folder;
  // A slash is added only when missing: "cfg" and "cfg/" both give "cfg/x". An empty folder gives
  // the bare name.
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

std::string AppState::configFile(std::string_view name) const {
  return FileIn(dirs.config, name);
}
std::string AppState::dataFile(std::string_view name) const {
  return FileIn(dirs.data, name);
}
std::string AppState::stateFile(std::string_view name) const {
  return FileIn(dirs.state, name);
}

void AppendErrorLine(AppState& app, std::string_view text) {
  // Masking runs before the lock is taken, so the lock covers only the file write.
  std::string line = HideLoginCookies(text);
  line += "\r\n";
  std::lock_guard lock(app.errorLogLock);
  AppendToFile(app.stateFile("err.txt"), line);
}

void ResetErrorLog(AppState& app) {
  // The same lock as AppendErrorLine keeps a truncation from interleaving with a write.
  std::lock_guard lock(app.errorLogLock);
  TruncateFile(app.stateFile("err.txt"));
}

}  // namespace pansift
