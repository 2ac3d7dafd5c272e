#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace plovex {

// SHA-256, incrementally. Our own: linking a crypto library for one digest
// would load it at every start, and start-up is what the host software
// waits for.
class TSha256 {
public:
  TSha256();
  void Update(std::string_view bytes);
  // The digest as 64 lowercase hex digits; the object is spent afterwards.
  std::string HexDigest();

private:
  void Block(const unsigned char* p);

  std::array<uint32_t, 8> FState;
  std::array<unsigned char, 64> FBuffer{};
  std::size_t FBuffered = 0;
  uint64_t FLength = 0;
};

} // namespace plovex
