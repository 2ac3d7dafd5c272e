// The POSIX side of Platform/Paths.h.
#ifndef _WIN32

#include "Platform/Paths.h"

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

namespace {

std::string WithTrailingSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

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

// The folder part of an absolute path, "." components dropped; ".." kept,
// since the folder before it may be a link.
std::string FolderOf(const fs::path& absolute) {
  fs::path folder;
  for (const auto& part : absolute.parent_path())
    if (part != ".") folder /= part;
  return WithTrailingSlash(folder.string());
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

TProgramDirChoice ChooseProgramDir(const char* argv0) {
  if (const std::string env = EnvironmentText("PLOVEX_DIR"); !env.empty()) {
    std::error_code ec;
    return {WithTrailingSlash(fs::absolute(env, ec).string()), TProgramDirSource::Environment};
  }
  const std::string started = argv0 ? argv0 : "";
  if (started.empty()) return {ExecutableDir(), TProgramDirSource::Executable};
  if (started.find('/') == std::string::npos) return {DataHomeDir(), TProgramDirSource::DataHome};
  std::error_code ec;
  const fs::path path = fs::absolute(started, ec);
  struct stat st {};
  // A launcher may pass a first word that is not the program's path.
  if (ec || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return {ExecutableDir(), TProgramDirSource::Executable};
  return {FolderOf(path), TProgramDirSource::StartPath};
}

std::string UseStartedProgramDir(const char* argv0, TProgramDirChoice* chosen) {
  const TProgramDirChoice choice = ChooseProgramDir(argv0);
  if (chosen) *chosen = choice;
  SetProgramDir(choice.dir);
  if (choice.source != TProgramDirSource::DataHome) return {};
  std::error_code ec;
  const fs::path dir = fs::path(choice.dir).parent_path();
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return "无法创建程序文件夹 " + dir.string() + ": " + std::strerror(errno);
  }
  if (::chdir(dir.c_str()) != 0) return "无法进入程序文件夹 " + dir.string() + ": " + std::strerror(errno);
  return {};
}

} // namespace plovex

#endif // !_WIN32
