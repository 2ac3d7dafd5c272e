#include "Platform/Paths.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace plovex {

namespace {
std::string g_programDir;
std::mutex g_programDirMutex;

std::string WithTrailingSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}
} // namespace

std::string ExecutableDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return WithTrailingSlash(std::filesystem::current_path(ec).string());
  return WithTrailingSlash(exe.parent_path().string());
}

std::string ProgramDir() {
  std::lock_guard lock(g_programDirMutex);
  if (g_programDir.empty()) g_programDir = ExecutableDir();
  return g_programDir;
}

void SetProgramDir(const std::string& dir) {
  std::lock_guard lock(g_programDirMutex);
  g_programDir = dir.empty() ? std::string() : WithTrailingSlash(dir);
}

} // namespace plovex
