/*
 * Picks the folder the program works in and keeps it for the whole process. UseStartedProgramDir
 * has ChooseProgramDir decide, stores the result and, for a data-home start, enters that folder.
 * Relative paths resolve against the current directory, so the decision has to come before that
 * move.
 */
#include "Platform/Paths.h"

#include "Platform/FsPath.h"
#include "Platform/PathsSide.h"
#include "Platform/Process.h"

#include <mutex>
#include <system_error>

namespace plovex {

namespace fs = std::filesystem;
using namespace paths_side;

namespace {
// Empty means nothing is chosen: the next ProgramDir call fills in the executable's folder, also
// after SetProgramDir was given an empty text.
std::string g_programDir;
std::mutex g_programDirMutex;
} // namespace

std::string paths_side::WithTrailingSlash(std::string dir) {
  // An empty text becomes "/", the root, so SetProgramDir tests for empty first.
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

std::string ProgramDir() {
  std::lock_guard lock(g_programDirMutex);
  if (g_programDir.empty()) g_programDir = ExecutableDir();
  return g_programDir;
}

void SetProgramDir(const std::string& dir) {
  std::lock_guard lock(g_programDirMutex);
  // In the core's form ("/" between the parts), which changes nothing here.
  g_programDir = dir.empty() ? std::string() : WithTrailingSlash(PathToUtf8(PathFromUtf8(dir)));
}

TProgramDirChoice ChooseProgramDir(const char* argv0, TBareStart bare) {
  if (const std::string env = EnvironmentText("PLOVEX_DIR"); !env.empty()) {
    std::error_code ec;
    return {WithTrailingSlash(PathToUtf8(fs::absolute(PathFromUtf8(env), ec))), TProgramDirSource::Environment};
  }
  const std::string started = argv0 ? argv0 : "";
  if (started.empty()) return {ExecutableDir(), TProgramDirSource::Executable};
  if (IsBareName(started)) {
    if (bare == TBareStart::DataHome) return BareStartChoice();
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    // A current folder that is gone leaves the executable's, which the
    // messages then name.
    if (ec) return {ExecutableDir(), TProgramDirSource::Executable};
    return {WithTrailingSlash(PathToUtf8(here)), TProgramDirSource::WorkingDir};
  }
  std::error_code ec;
  // On POSIX, "./plovex" started in /shops/a gives /shops/a/./plovex here, and FolderOf turns that
  // into /shops/a/.
  const fs::path path = fs::absolute(PathFromUtf8(started), ec);
  // A launcher may pass a first word that is not the program's path.
  if (ec || !NamesProgramFile(path)) return {ExecutableDir(), TProgramDirSource::Executable};
  return {FolderOf(path), TProgramDirSource::StartPath};
}

std::string UseStartedProgramDir(const char* argv0, TProgramDirChoice* chosen, TBareStart bare) {
  const TProgramDirChoice choice = ChooseProgramDir(argv0, bare);
  if (chosen) *chosen = choice;
  // Stored before the folder is entered, so it stays the program folder even when the returned
  // text reports a failure.
  SetProgramDir(choice.dir);
  return choice.source == TProgramDirSource::DataHome ? EnterBareStartFolder(choice.dir) : std::string();
}

} // namespace plovex
