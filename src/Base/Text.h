#pragma once

#include <string>
#include <string_view>

namespace plovex {

// Without leading and trailing characters of code 32 or below (blanks and
// control characters), as the program trims everywhere.
inline std::string TrimLow(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

} // namespace plovex
