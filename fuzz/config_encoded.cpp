// SMS.json in its encoded form (Base64 of a CRC-32C and the record image).
//
// Input, one of two kinds told apart by the encoded test:
// - a text that passes it (Base64 alphabet, length a multiple of 4) is read
//   as the file's text, as it stands;
// - anything else is taken as a record image: the target puts its CRC-32C in
//   front and encodes the block as Base64, so that the fuzzer reaches the
//   image reader without having to find checksums.
//
// Checked against a second reader of the form written here from the format's
// description (its own CRC-32C, Base64, varints, UTF-16LE texts and list
// checksum): whether the read succeeds and, where the image leaves no detail
// open, the record it gives, including the members read before a failure; a
// record read successfully survives both file forms; and an image in the
// writer's own canonical shape is written back byte for byte.

#include "ConfigRecord.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

using plovex::TParam;
using plovex::TSMSConfig;
using plovex::fuzz::Show;

uint32_t Crc32cBitwise(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    crc ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  return ~crc;
}

uint32_t ListSum(std::string_view bytes) {
  uint32_t s1 = 0, s2 = 0;
  std::size_t i = 0;
  for (; bytes.size() - i >= 4; i += 4) {
    uint32_t w = 0;
    for (int k = 3; k >= 0; --k) w = (w << 8) | static_cast<unsigned char>(bytes[i + k]);
    s1 += w;
    s2 += s1;
  }
  uint32_t tail = 0;
  for (std::size_t k = bytes.size(); k > i; --k) tail = (tail << 8) | static_cast<unsigned char>(bytes[k - 1]);
  s1 += tail;
  s2 += s1;
  return s1 ^ (s2 << 16);
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string ToBase64(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k)
      v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// Standard Base64 with "=" padding; `canonical` is cleared when the unused
// low bits of the last group are not zero (another text for the same bytes).
bool FromBase64(std::string_view text, std::string& out, bool& canonical) {
  if (text.size() % 4 != 0) return false;
  std::size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  if (pad > 2) return false;
  uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i + pad < text.size(); ++i) {
    const char* at = std::char_traits<char>::find(kAlphabet, 64, text[i]);
    if (!at) return false;
    acc = (acc << 6) | static_cast<uint32_t>(at - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  canonical = (acc & ((1u << bits) - 1)) == 0;
  return true;
}

// Reads an image by the format's description. `exact` is cleared where the
// description leaves the outcome open (a lone surrogate, bits beyond 32 in a
// varint); `canonical` where the writer would produce other bytes.
class ImageRules {
public:
  ImageRules(std::string_view image, TSMSConfig& cfg) : FImage(image), FCfg(cfg) {}

  bool exact = true;
  bool canonical = true;
  bool paramsKnown = true;

  bool Read() {
    if (!Text(FCfg.account.username) || !Text(FCfg.account.password)) return false;
    uint32_t u = 0;
    if (!Fixed32(u)) return false;
    FCfg.pageSize = static_cast<int32_t>(u);
    if (!Has(1)) return false;
    const auto logByte = static_cast<unsigned char>(FImage[FPos++]);
    FCfg.log = logByte != 0;
    if (!Has(3)) return false;
    canonical = canonical && logByte <= 1 && FImage.substr(FPos, 3) == std::string_view("\0\0\0", 3);
    FPos += 3;
    for (std::string* s : {&FCfg.api.baseUri, &FCfg.api.sendApi, &FCfg.api.checkApi, &FCfg.api.templatesApi,
                           &FCfg.api.templateApi, &FCfg.api.listDetail})
      if (!Text(*s)) return false;

    uint32_t elementSize = 0, count = 0;
    if (!Varint(elementSize)) return false;
    canonical = canonical && elementSize == 20;
    if (!Has(1) || static_cast<unsigned char>(FImage[FPos++]) != 0x0E) return false;
    if (!Varint(count)) return false;
    if (count == 0) {
      FCfg.params.clear();
    } else {
      paramsKnown = false; // until the whole list has been read
      uint32_t stored = 0;
      if (!Fixed32(stored)) return false;
      std::vector<TParam> list;
      const std::size_t first = FPos;
      for (uint32_t k = 0; k < count; ++k) {
        TParam p;
        for (std::string* s : {&p.name, &p.description, &p.field, &p.qorin_sms_type, &p.demo})
          if (!Text(*s)) return false;
        list.push_back(std::move(p));
      }
      if (ListSum(FImage.substr(first, FPos - first)) != stored) return false;
      FCfg.params = std::move(list);
      paramsKnown = true;
    }
    if (!Text(FCfg.template_.sms_template_code)) return false;
    canonical = canonical && FPos == FImage.size();
    return true;
  }

private:
  bool Has(std::size_t n) const { return FImage.size() - FPos >= n; }

  bool Fixed32(uint32_t& v) {
    if (!Has(4)) return false;
    v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(FImage[FPos + k]);
    FPos += 4;
    return true;
  }

  bool Varint(uint32_t& v) {
    uint64_t value = 0;
    for (int k = 0; k < 5; ++k) {
      if (!Has(1)) return false;
      const auto b = static_cast<unsigned char>(FImage[FPos++]);
      value |= static_cast<uint64_t>(b & 0x7F) << (7 * k);
      if (!(b & 0x80)) {
        if (value > 0xFFFFFFFFu) exact = false;
        if (k > 0 && b == 0) canonical = false; // a longer form than needed
        v = static_cast<uint32_t>(value);
        return true;
      }
    }
    return false;
  }

  bool Text(std::string& out) {
    uint32_t length = 0;
    if (!Varint(length) || !Has(length)) return false;
    if (length % 2 != 0) canonical = false;
    std::string utf8;
    const std::size_t units = length / 2;
    for (std::size_t k = 0; k < units; ++k) {
      auto unit = [&](std::size_t j) {
        return static_cast<uint32_t>(static_cast<unsigned char>(FImage[FPos + 2 * j]) |
                                     (static_cast<unsigned char>(FImage[FPos + 2 * j + 1]) << 8));
      };
      uint32_t cp = unit(k);
      if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
        ++k;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        exact = canonical = false; // what a lone surrogate becomes is left open
      }
      if (cp < 0x80) {
        utf8 += static_cast<char>(cp);
      } else if (cp < 0x800) {
        utf8 += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
      } else if (cp < 0x10000) {
        utf8 += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
      } else {
        utf8 += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
      }
    }
    FPos += length;
    out = std::move(utf8);
    return true;
  }

  std::string_view FImage;
  std::size_t FPos = 0;
  TSMSConfig& FCfg;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string text, block;
  bool base64Canonical = true, decodes = true;
  if (plovex::fuzz::LooksEncoded(input)) {
    text = input;
    decodes = FromBase64(text, block, base64Canonical);
  } else {
    const uint32_t crc = Crc32cBitwise(input);
    for (int k = 0; k < 4; ++k) block += static_cast<char>((crc >> (8 * k)) & 0xFF);
    block += input;
    text = ToBase64(block);
  }
  FUZZ_CHECK(plovex::IsEncodedConfigText(text), "encoded test refuses " + Show(text));

  TSMSConfig got = plovex::fuzz::FilledConfig();
  const bool ok = got.ReadEncodedText(text);

  TSMSConfig want = plovex::fuzz::FilledConfig();
  bool wantOk = false;
  ImageRules rules(std::string_view(block).substr(std::min<std::size_t>(4, block.size())), want);
  if (text.size() >= 7 && decodes && block.size() >= 5) {
    uint32_t stored = 0;
    for (int k = 3; k >= 0; --k) stored = (stored << 8) | static_cast<unsigned char>(block[k]);
    if (stored == Crc32cBitwise(std::string_view(block).substr(4))) wantOk = rules.Read();
  }
  if (rules.exact) {
    FUZZ_CHECK(ok == wantOk, std::string(wantOk ? "refused" : "accepted") + " against the format: " + Show(text));
    if (!rules.paramsKnown) got.params = want.params;
    FUZZ_CHECK(got == want, "record differs from the format for " + Show(text) + "\nread " +
                                plovex::fuzz::Describe(got) + "\nformat " + plovex::fuzz::Describe(want));
  }
  if (!ok) return 0;

  plovex::fuzz::CheckRoundTrips(got, text);
  if (wantOk && rules.exact && rules.canonical && base64Canonical)
    FUZZ_CHECK(got.ToEncodedText() == text, "a canonical text is not written back as it was: " + Show(text));
  return 0;
}
