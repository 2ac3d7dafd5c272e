// The Linux side of Platform/Arguments.h: argv's bytes as given.
#ifndef _WIN32
#include "Platform/Arguments.h"

namespace plovex {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  std::vector<std::string> words;
  for (int k = 0; k < argc; ++k) words.emplace_back(argv[k] ? argv[k] : "");
  return words;
}

} // namespace plovex
#endif
