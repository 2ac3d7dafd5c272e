// The Windows side of Platform/Paths.h. Paths come back in the core's form:
// UTF-8, "/" between the parts.
#ifdef _WIN32

#include "Platform/Paths.h"

#include "Platform/FsPath.h"
#include "Platform/PathsSide.h"
#include "Platform/Wide_win.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace plovex {

namespace fs = std::filesystem;
using paths_side::WithTrailingSlash;

namespace {
fs::path ExecutablePath() { return fs::path(ModuleFileName(nullptr)); }
} // namespace

std::string DisplayPath(const std::string& path) {
  std::string shown = path;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
}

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

namespace paths_side {

bool IsBareName(const std::string& started) { return started.find_first_of("/\\:") == std::string::npos; }

// Windows has no per-user data folder the host software would know of: the
// program's files are where the shop installed it.
TProgramDirChoice BareStartChoice() { return {ExecutableDir(), TProgramDirSource::Executable}; }

// CreateProcess adds ".exe" to a name without an extension.
bool NamesProgramFile(const fs::path& absolute) {
  std::error_code ec;
  if (fs::is_regular_file(absolute, ec)) return true;
  if (absolute.has_extension()) return false;
  fs::path withExe = absolute;
  withExe += L".exe";
  return fs::is_regular_file(withExe, ec);
}

// Made absolute the Windows way, which has already resolved "." and "..".
std::string FolderOf(const fs::path& absolute) { return WithTrailingSlash(PathToUtf8(absolute.parent_path())); }

std::string EnterBareStartFolder(const std::string&) { return {}; } // never chosen here

} // namespace paths_side
} // namespace plovex

#endif // _WIN32
