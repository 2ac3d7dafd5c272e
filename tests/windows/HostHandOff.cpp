// What the host software does to reach a running Plovex: FindWindow by the
// class name "PLOVEX_CLASS" (no title) and a synchronous WM_COPYDATA with
// dwData 0x4A and "LoadMsg" in UTF-16LE with its terminator (16 bytes).
// Prints "found" or "none", then the SendMessage result; exit 0 when a
// window was found and took the message within the time limit.
//   plovex_host_handoff [wait-ms]   waits up to wait-ms for the window
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const DWORD waitMs = argc > 1 ? DWORD(std::strtoul(argv[1], nullptr, 10)) : 0;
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
  return sent != 0 ? 0 : 1;
}
