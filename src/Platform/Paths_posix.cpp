// The POSIX side of Platform/Paths.h.
#ifndef _WIN32

#include "Platform/Paths.h"

#include "Platform/PathsSide.h"
#include "Platform/Process.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace plovex {

namespace fs = std::filesystem;
using paths_side::WithTrailingSlash;

std::string DisplayPath(const std::string& path) { return path; }

namespace {
std::string DataHomeDir() {
  std::string base = EnvironmentText("XDG_DATA_HOME");
  if (base.empty() || base.front() != '/') { // the XDG rule: a relative value is ignored
    std::string home = EnvironmentText("HOME");
    if (home.empty()) {
      if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    base = home + "/.local/share";
  }
  return WithTrailingSlash(base) + "plovex/";
}
} // namespace

std::string ExecutableDir() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return WithTrailingSlash(fs::current_path(ec).string());
  return WithTrailingSlash(exe.parent_path().string());
}

std::string ExecutableName() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("plovex") : exe.stem().string();
}

std::string ExecutableFileName(const std::string& name) { return name; }

namespace paths_side {

bool IsBareName(const std::string& started) { return started.find('/') == std::string::npos; }

TProgramDirChoice BareStartChoice() { return {DataHomeDir(), TProgramDirSource::DataHome}; }

bool NamesProgramFile(const fs::path& absolute) {
  struct stat st {};
  return ::stat(absolute.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "." components dropped; ".." kept, since the folder before it may be a
// link (which is left as it is: a shop folder holding a link to the
// installed program is that shop's folder).
std::string FolderOf(const fs::path& absolute) {
  fs::path folder;
  for (const auto& part : absolute.parent_path())
    if (part != ".") folder /= part;
  return WithTrailingSlash(folder.string());
}

// Nothing else gives a bare start a folder of its own: it is made for its
// owner only and becomes the current folder too.
std::string EnterBareStartFolder(const std::string& dirText) {
  std::error_code ec;
  const fs::path dir = fs::path(dirText).parent_path();
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return "无法创建程序文件夹 " + dir.string() + ": " + std::strerror(errno);
  }
  if (::chdir(dir.c_str()) != 0) return "无法进入程序文件夹 " + dir.string() + ": " + std::strerror(errno);
  return {};
}

} // namespace paths_side
} // namespace plovex

#endif // !_WIN32
