// The Windows side of Platform/Process.h.
#ifdef _WIN32

#include "Platform/Process.h"

#include "Platform/Wide_win.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

namespace plovex {

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

// The process's own environment block, which SetEnvironmentVariableW and
// _wputenv both change (the C runtime's copy would miss the former).
std::string EnvironmentText(const char* name) {
  const std::wstring wideName = Wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {}; // not set, or set to nothing
    if (n < value.size()) {
      value.resize(n);
      return Utf8FromWide(value);
    }
    value.resize(n); // n counts the terminator when the buffer was too small
  }
}

namespace {
UINT g_consoleCodePage = 0;

// The console keeps its code page after the program; give it back.
void RestoreConsoleCodePage() {
  if (g_consoleCodePage) SetConsoleOutputCP(g_consoleCodePage);
}
} // namespace

void UseUtf8ConsoleOutput() {
  // The same bytes as on Linux: no "\n" to "\r\n" in files and pipes.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // A console shows the UTF-8 as text only in its UTF-8 code page.
  DWORD mode = 0;
  const bool console =
      GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
  if (!console || g_consoleCodePage) return;
  const UINT previous = GetConsoleOutputCP();
  if (previous == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  g_consoleCodePage = previous;
  std::atexit(RestoreConsoleCodePage);
}

// A console handle has a console mode; a file or a pipe has none.
bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

} // namespace plovex

#endif // _WIN32
