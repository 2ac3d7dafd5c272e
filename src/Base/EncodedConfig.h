#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Building blocks of the encoded configuration form.
namespace plovex::encoded {

// Castagnoli CRC (reflected 0x82F63B78, init and final xor 0xFFFFFFFF).
uint32_t Crc32c(std::string_view bytes);

// Checksum of a list's element images: two wrapping 32-bit sums over
// little-endian words, folded as s1 ^ (s2 << 16).
uint32_t ListChecksum(std::string_view bytes);

// Standard alphabet with "=" padding, no line breaks.
std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

} // namespace plovex::encoded
