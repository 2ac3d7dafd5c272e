#pragma once

#include <string>

namespace plovex {

// A shared library opened at run time; it stays loaded for the rest of the
// process (its entry points are kept in statics).
class TSharedLibrary {
public:
  // Opens the library; on failure returns an unloaded one and sets problem.
  // On Windows only the executable's own folder is searched, so that a DLL
  // of the same name elsewhere on the search path is never picked up.
  static TSharedLibrary Open(const std::string& fileName, std::string& problem);

  bool Loaded() const { return FHandle != nullptr; }
  // The address of an exported function; nullptr when it has none.
  void* Symbol(const char* name) const;

private:
  void* FHandle = nullptr;
};

// libcurl's file name: its ABI name on Linux (libcurl.so.4 since 2006), the
// DLL shipped beside the program on Windows.
std::string CurlLibraryFileName();

} // namespace plovex
