#include "Platform/Paths.h"

#include "Platform/FsPath.h"

#include <mutex>

namespace plovex {

namespace {
std::string g_programDir;
std::mutex g_programDirMutex;

std::string WithTrailingSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}
} // namespace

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

} // namespace plovex
