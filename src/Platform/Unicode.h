#pragma once

#include <string>
#include <string_view>

namespace plovex {

// Invalid sequences become U+FFFD; the conversions never fail.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

bool IsValidUtf8(std::string_view text);

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

} // namespace plovex
