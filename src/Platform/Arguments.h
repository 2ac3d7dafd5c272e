#pragma once

#include <string>
#include <vector>

namespace plovex {

// The command line as UTF-8 words. On Linux these are argv's bytes as given;
// on Windows argv holds the ANSI code page's idea of them (a Chinese folder
// name would be lost), so the words are taken from the wide command line.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

} // namespace plovex
