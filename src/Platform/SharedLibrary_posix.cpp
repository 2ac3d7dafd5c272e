// The POSIX side of Platform/SharedLibrary.h.
#ifndef _WIN32

#include "Platform/SharedLibrary.h"

#include <dlfcn.h>

namespace plovex {

// RTLD_NOW resolves the library's undefined functions here, so a missing one fails the open rather
// than a later call. RTLD_LOCAL keeps its symbols from libraries loaded afterwards.
TSharedLibrary TSharedLibrary::Open(const std::string& fileName, std::string& problem) {
  TSharedLibrary library;
  library.FHandle = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library.FHandle) problem = ::dlerror();
  return library;
}

void* TSharedLibrary::Symbol(const char* name) const { return FHandle ? ::dlsym(FHandle, name) : nullptr; }

std::string CurlLibraryFileName() { return "libcurl.so.4"; }

} // namespace plovex

#endif // !_WIN32
