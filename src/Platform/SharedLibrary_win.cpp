// The Windows side of Platform/SharedLibrary.h.
#ifdef _WIN32

#include "Platform/SharedLibrary.h"

#include "Platform/Paths.h"
#include "Platform/Wide_win.h"

#include <windows.h>

// The build names the DLL it ships.
#ifndef PLOVEX_CURL_DLL
#define PLOVEX_CURL_DLL "libcurl.dll"
#endif

namespace plovex {

TSharedLibrary TSharedLibrary::Open(const std::string& fileName, std::string& problem) {
  TSharedLibrary library;
  // By its full name in the executable's folder, and the DLLs it needs
  // looked up from there first.
  const std::string path = ExecutableDir() + fileName;
  library.FHandle = LoadLibraryExW(WidePath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library.FHandle) problem = path + ": " + WindowsErrorText(GetLastError());
  return library;
}

void* TSharedLibrary::Symbol(const char* name) const {
  if (!FHandle) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(FHandle), name));
}

std::string CurlLibraryFileName() { return PLOVEX_CURL_DLL; }

} // namespace plovex

#endif // _WIN32
