// The POSIX side of Platform/Process.h.
#ifndef _WIN32

#include "Platform/Process.h"

#include <unistd.h>

#include <cstdlib>

namespace plovex {

int CurrentProcessId() { return static_cast<int>(::getpid()); }

std::string EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Bytes go out as written already.
void UseUtf8ConsoleOutput() {}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

} // namespace plovex

#endif // !_WIN32
