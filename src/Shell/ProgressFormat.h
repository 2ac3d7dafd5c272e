#pragma once
// What the progress record's writer (Progress.cpp) and its reader
// (ProgressRead.cpp) share: the first word of a record and how a phone is
// written in a line.

#include <string>

namespace plovex::progress_format {

inline constexpr char kMagic[] = "plovex-progress";

// Phones are the host's text: a TAB or line break in one must not make a
// line of its own.
std::string EscapePhone(const std::string& phone);
std::string UnescapePhone(const std::string& text);

} // namespace plovex::progress_format
