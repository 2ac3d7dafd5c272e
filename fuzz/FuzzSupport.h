#pragma once

// Helpers shared by the fuzz targets. A failed check prints what was wrong
// and aborts, so that libFuzzer keeps the input as a crash and the corpus
// replay fails; it is not compiled out in release builds as assert() is.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n%s\n", file, line, what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(cond, detail)                                                                                      \
  do {                                                                                                                \
    if (!(cond)) ::plovex::fuzz::Fail(__FILE__, __LINE__, #cond, (detail));                                         \
  } while (0)

// Printable form of bytes for failure messages: C escapes for anything that
// is not printable ASCII, cut after `max` bytes.
inline std::string Show(std::string_view bytes, std::size_t max = 400) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < max; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out += bytes.size() > max ? "\"..." : "\"";
  return out;
}

// -1, 0 or 1 as v is below, at or above zero.
inline int Sign(int v) { return (v > 0) - (v < 0); }

// Checks that cmp (giving -1, 0 or 1) orders the texts: every text equals
// itself and swapping two turns their order round.
template <class Compare>
void CheckOrderTurnsRound(const std::vector<std::string>& texts, Compare cmp) {
  for (const std::string& x : texts) FUZZ_CHECK(cmp(x, x) == 0, Show(x) + " differs from itself");
  for (std::size_t i = 0; i < texts.size(); ++i)
    for (std::size_t j = i + 1; j < texts.size(); ++j)
      FUZZ_CHECK(cmp(texts[i], texts[j]) == -cmp(texts[j], texts[i]),
                 "order of " + Show(texts[i]) + " and " + Show(texts[j]) + " is not turned round by a swap");
}

// Checks that the order cmp gives is transitive over every arrangement of
// three of the texts, equality included: x <= y and y <= z give x <= z, and
// x == z only when both steps are equal.
template <class Compare>
void CheckOrderIsTransitive(const std::vector<std::string>& texts, Compare cmp) {
  const std::size_t n = texts.size();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t k = 0; k < n; ++k) {
        if (i == j || j == k || i == k) continue;
        const std::string& x = texts[i];
        const std::string& y = texts[j];
        const std::string& z = texts[k];
        const int xy = cmp(x, y), yz = cmp(y, z), xz = cmp(x, z);
        if (xy <= 0 && yz <= 0)
          FUZZ_CHECK(xz <= 0 && (xz == 0) == (xy == 0 && yz == 0),
                     "not transitive: " + Show(x) + " " + Show(y) + " " + Show(z));
      }
}

// The input split at NUL bytes into at most `parts` fields; the last field
// keeps any further NUL bytes. Missing fields are empty.
inline std::vector<std::string> SplitFields(const uint8_t* data, std::size_t size, std::size_t parts) {
  std::vector<std::string> fields;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (fields.size() + 1 < parts) {
    const auto nul = rest.find('\0');
    if (nul == std::string_view::npos) break;
    fields.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  fields.emplace_back(rest);
  fields.resize(parts);
  return fields;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF),
// decoded into code points; false for anything else. Written here rather
// than taken from the code under test, so that the targets can judge it.
inline bool DecodeStrictUtf8(std::string_view text, std::vector<uint32_t>* out = nullptr) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    std::size_t n;
    if (b0 < 0x80) {
      cp = b0, n = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      cp = b0 & 0x1F, n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      cp = b0 & 0x0F, n = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      cp = b0 & 0x07, n = 4;
    } else {
      return false;
    }
    if (i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (out) out->push_back(cp);
    i += n;
  }
  return true;
}

// How deep the arrays and objects of a JSON text nest, brackets inside
// strings not counted. The targets parse a text into a document of their own
// only below kOwnParseDepth: copying an ordered document recurses once per
// level, and the library copies members when an object grows.
inline std::size_t JsonNesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}
constexpr std::size_t kOwnParseDepth = 256;

} // namespace plovex::fuzz
