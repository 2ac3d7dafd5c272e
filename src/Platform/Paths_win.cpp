// The Windows side of Platform/Paths.h. Paths come back in the core's form:
// UTF-8, "/" between the parts.
#ifdef _WIN32

#include "Platform/Paths.h"

#include "Platform/FsPath.h"
#include "Platform/Process.h"
#include "Platform/Wide_win.h"

#include <filesystem>
#include <system_error>

namespace plovex {

namespace fs = std::filesystem;

namespace {

std::string WithTrailingSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

fs::path ExecutablePath() { return fs::path(ModuleFileName(nullptr)); }

// Whether the path names a file the system would start: CreateProcess adds
// ".exe" to a name without an extension.
bool NamesProgramFile(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return true;
  if (path.has_extension()) return false;
  fs::path withExe = path;
  withExe += L".exe";
  return fs::is_regular_file(withExe, ec);
}
} // namespace

std::string ExecutableDir() {
  const fs::path exe = ExecutablePath();
  std::error_code ec;
  if (exe.empty()) return WithTrailingSlash(PathToUtf8(fs::current_path(ec)));
  return WithTrailingSlash(PathToUtf8(exe.parent_path()));
}

std::string ExecutableName() {
  const fs::path exe = ExecutablePath();
  return exe.empty() ? std::string("plovex") : PathToUtf8(exe.stem());
}

std::string ExecutableFileName(const std::string& name) { return name + ".exe"; }

TProgramDirChoice ChooseProgramDir(const char* argv0) {
  if (const std::string env = EnvironmentText("PLOVEX_DIR"); !env.empty()) {
    std::error_code ec;
    return {WithTrailingSlash(PathToUtf8(fs::absolute(PathFromUtf8(env), ec))), TProgramDirSource::Environment};
  }
  const std::string started = argv0 ? argv0 : "";
  // A bare name (found through PATH): Windows has no per-user data folder
  // the host software would know of; the program's files are where the
  // shop installed it.
  if (started.empty() || started.find_first_of("/\\:") == std::string::npos)
    return {ExecutableDir(), TProgramDirSource::Executable};
  std::error_code ec;
  // Made absolute the Windows way, which also resolves "." and "..".
  const fs::path path = fs::absolute(PathFromUtf8(started), ec);
  // A launcher may pass a first word that is not the program's path.
  if (ec || !NamesProgramFile(path)) return {ExecutableDir(), TProgramDirSource::Executable};
  return {WithTrailingSlash(PathToUtf8(path.parent_path())), TProgramDirSource::StartPath};
}

// No data-home folder to make here, and so no folder mode to give it.
std::string UseStartedProgramDir(const char* argv0, TProgramDirChoice* chosen) {
  const TProgramDirChoice choice = ChooseProgramDir(argv0);
  if (chosen) *chosen = choice;
  SetProgramDir(choice.dir);
  return {};
}

} // namespace plovex

#endif // _WIN32
