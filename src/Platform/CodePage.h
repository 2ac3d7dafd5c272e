#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plovex {

// Text in a named character set turned into UTF-8. Bytes the set cannot
// decode become U+FFFD. Nothing when the name is not known (to iconv on
// Linux; on Windows, to a table of the sets a gateway may name).
std::optional<std::string> CharsetToUtf8(std::string_view bytes, const std::string& charset);

// The legacy (ANSI) code page of the files shared with the host software:
// GBK (CP936) on Linux; on Windows the system's ANSI code page, which is
// what the host software writes. Characters it cannot hold are written as
// one "?" each.
std::string Utf8ToLegacy(std::string_view utf8);
std::string LegacyToUtf8(std::string_view legacy);

} // namespace plovex
