// The Windows side of Platform/Arguments.h: argv holds the ANSI code page's
// idea of the words (a Chinese folder name would be lost), so they are taken
// from the wide command line.
#ifdef _WIN32
#include "Platform/Arguments.h"
#include "Platform/Unicode.h"

#include <windows.h>

#include <shellapi.h>

namespace plovex {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  std::vector<std::string> words;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int k = 0; k < count; ++k)
      words.push_back(Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide[k]))));
    LocalFree(wide);
    return words;
  }
  for (int k = 0; k < argc; ++k) words.emplace_back(argv[k] ? argv[k] : "");
  return words;
}

} // namespace plovex
#endif
