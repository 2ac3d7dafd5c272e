// What the host software does to reach a running Plovex: FindWindow by the
// class name "PLOVEX_CLASS" (no title) and a synchronous WM_COPYDATA with
// dwData 0x4A and "LoadMsg" in UTF-16LE with its terminator (16 bytes).
// Prints "found" or "none", then the SendMessage result and the name of the
// folder of the program whose window it reached; exit 0 when a window was
// found and took the message within the time limit.
//   plovex_host_handoff [wait-ms]   waits up to wait-ms for the window
// And what the test needs to see which shop's window did what, since every
// shop's window has the same title:
//   plovex_host_handoff windows
//     a line per visible top-level window, in UTF-8: "F" for the foreground
//     window or "-", the name of the folder of the program that owns it, and
//     its title, separated by "|"
//   plovex_host_handoff close FOLDER TITLE
//     asks the visible windows titled TITLE of the program in the folder
//     named FOLDER to close (a question box: its "否"); prints how many
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The name of the folder of the program that owns window.
std::wstring FolderOf(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return L"?";
  wchar_t path[MAX_PATH * 4] = {};
  DWORD size = DWORD(std::size(path));
  const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  if (!ok) return L"?";
  std::wstring folder(path, size);
  folder.erase(folder.find_last_of(L"\\/"));
  return folder.substr(folder.find_last_of(L"\\/") + 1);
}

std::wstring TitleOf(HWND window) {
  wchar_t title[512] = {};
  GetWindowTextW(window, title, int(std::size(title)));
  return title;
}

std::vector<HWND> VisibleTopLevelWindows() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        if (IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

int ListWindows() {
  const HWND foreground = GetForegroundWindow();
  for (HWND window : VisibleTopLevelWindows()) {
    const std::string line = std::string(window == foreground ? "F" : "-") + "|" + Utf8(FolderOf(window)) + "|" +
                             Utf8(TitleOf(window)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return 0;
}

int CloseWindows(const std::wstring& folder, const std::wstring& title) {
  int closed = 0;
  for (HWND window : VisibleTopLevelWindows())
    if (FolderOf(window) == folder && TitleOf(window) == title && PostMessageW(window, WM_CLOSE, 0, 0)) ++closed;
  std::printf("closed %d\n", closed);
  return closed > 0 ? 0 : 1;
}

int HandOff(DWORD waitMs) {
  const ULONGLONG until = GetTickCount64() + waitMs;
  HWND window = nullptr;
  while (!(window = FindWindowW(L"PLOVEX_CLASS", nullptr)) && GetTickCount64() < until) Sleep(100);
  if (!window) {
    std::puts("none");
    return 2;
  }
  static const wchar_t kLoadMsg[] = L"LoadMsg";
  COPYDATASTRUCT data{};
  data.dwData = 0x4A;
  data.cbData = sizeof kLoadMsg; // 16
  data.lpData = const_cast<wchar_t*>(kLoadMsg);
  DWORD_PTR result = 1;
  const LRESULT sent =
      SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 5000, &result);
  std::printf("found\nsent %d result %d\n", sent != 0, int(result));
  const std::string reached = "reached " + Utf8(FolderOf(window)) + "\n";
  std::fwrite(reached.data(), 1, reached.size(), stdout);
  return sent != 0 ? 0 : 1;
}

} // namespace

int main() {
  // Folder names are Chinese: the arguments as Windows holds them.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"windows") return ListWindows();
  if (command == L"close" && argc > 3) return CloseWindows(argv[2], argv[3]);
  return HandOff(argc > 1 ? DWORD(std::wcstoul(argv[1], nullptr, 10)) : 0);
}
