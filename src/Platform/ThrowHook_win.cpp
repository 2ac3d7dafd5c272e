// The Windows side of Platform/ThrowHook.h.
#ifdef _WIN32

#include "Platform/ThrowHook.h"

#include "Platform/FsPath.h"
#include "Platform/Wide_win.h"

#include <windows.h>

#include <filesystem>

namespace plovex {

// The POSIX side defines the runtime's __cxa_throw in the program and calls
// the real one found with dlsym(RTLD_NEXT). The MinGW runtime has neither a
// next-definition lookup nor a hook of its own, so throws go unobserved
// here: the diagnostic log has no lines for exceptions where they are raised.
bool ObserveThrows(TThrowObserver /*observer*/) { return false; }

std::optional<std::string> ModuleNameAt(void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return std::nullopt;
  const std::wstring name = ModuleFileName(module);
  if (name.empty()) return std::nullopt;
  return PathToUtf8(std::filesystem::path(name).filename());
}

} // namespace plovex

#endif // _WIN32
