/*
 * Converts a TSMSConfig to and from a single line of Base64 text. ToEncodedText writes the fields
 * in a fixed order into a binary image, puts the image's CRC in front and encodes the result;
 * ReadEncodedText undoes these steps and checks the CRC before it changes any field. The image has
 * no field names, so writer and reader must list the same fields in the same order. A non-empty
 * parameter list carries a second checksum over its own bytes.
 */
#include "Base/EncodedConfig.h"

#include "Base/JSONConfig.h"
#include "Platform/Unicode.h"

#include <array>

namespace plovex::encoded {

namespace {
// Builds the table for the reflected CRC-32C polynomial at compile time, one entry for each byte
// value. For 128, seven shifts bring the bit down to 1 and the eighth step yields the polynomial
// itself.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrcTable = MakeCrcTable();

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
} // namespace

// Starts from all ones and inverts at the end, so empty input gives 0.
uint32_t Crc32c(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) crc = kCrcTable[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Sums little-endian 32-bit words into s1 and the running totals into s2, both wrapping at 32
// bits. Leftover bytes form one short word. The bytes 01 00 00 00 02 give s1 = 1 + 2 = 3 and s2 =
// 1 + 3 = 4, hence 0x00040003.
uint32_t ListChecksum(std::string_view bytes) {
  uint32_t s1 = 0, s2 = 0;
  std::size_t i = 0;
  auto byteAt = [&](std::size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 4 <= bytes.size(); i += 4) {
    s1 += byteAt(i) | (byteAt(i + 1) << 8) | (byteAt(i + 2) << 16) | (byteAt(i + 3) << 24);
    s2 += s1;
  }
  if (i < bytes.size()) {
    uint32_t rest = 0;
    for (std::size_t k = 0; i + k < bytes.size(); ++k) rest |= byteAt(i + k) << (8 * k);
    s1 += rest;
  }
  // Runs even without leftover bytes, so the last total then counts twice: 01 00 00 00 gives
  // 0x00020001.
  s2 += s1;
  return s1 ^ (s2 << 16);
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  // One leftover byte becomes two characters and "==", so "M" (0x4D) gives indexes 19 and 16,
  // "TQ==". Two leftover bytes give three characters and "=".
  if (bytes.size() - i == 1) {
    const uint32_t v = b(i) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// Returns nullopt when the length is not a multiple of 4 or a character is outside the alphabet.
// Empty text decodes to an empty string, which is not a failure.
std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t dataChars = text.size() - padding;
  uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < dataChars; ++i) {
    const int v = Base64Value(text[i]);
    if (v < 0) return std::nullopt; // also a "=" in the middle
    // Old bits may run off the top of acc, as only the lowest bits, fewer than 14, are still
    // needed. Bits left after the last whole byte are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

} // namespace plovex::encoded

namespace plovex {

namespace {

using encoded::Crc32c;
using encoded::ListChecksum;

constexpr unsigned char kListElementSize = 20;
constexpr unsigned char kListElementKind = 0x0E;

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
void PutVarint(std::string& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void PutUInt32(std::string& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// The length prefix counts bytes, not characters, and the units follow low byte first: "ab" is
// written as 04 61 00 62 00.
void PutText(std::string& out, std::string_view utf8) {
  const std::u16string units = Utf8ToUtf16(utf8);
  PutVarint(out, static_cast<uint32_t>(units.size() * 2));
  for (const char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
}

void PutParam(std::string& out, const TParam& p) {
  for (const std::string* s : {&p.name, &p.description, &p.field, &p.qorin_sms_type, &p.demo}) PutText(out, *s);
}

// Reads the record image; every read is bounded by the bytes that remain.
class ImageReader {
public:
  explicit ImageReader(std::string_view data) : FData(data) {}

  std::size_t Position() const { return FPos; }
  std::size_t Remaining() const { return FData.size() - FPos; }

  // May have moved the position even when it fails, so the caller has to give up rather than try
  // again.
  bool Varint(uint32_t& v) {
    v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      if (FPos >= FData.size()) return false;
      const auto b = static_cast<unsigned char>(FData[FPos++]);
      v |= static_cast<uint32_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false; // more than 5 bytes
  }

  bool Byte(unsigned char& b) {
    if (FPos >= FData.size()) return false;
    b = static_cast<unsigned char>(FData[FPos++]);
    return true;
  }

  bool UInt32(uint32_t& v) {
    if (Remaining() < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<unsigned char>(FData[FPos + k])) << (8 * k);
    FPos += 4;
    return true;
  }

  bool Skip(std::size_t n) {
    if (Remaining() < n) return false;
    FPos += n;
    return true;
  }

  bool Text(std::string& out) {
    uint32_t len = 0;
    // The length is compared with the remaining bytes before the buffer is allocated, so a damaged
    // length cannot cause a huge allocation. out is left unchanged on failure.
    if (!Varint(len) || len > Remaining()) return false;
    std::u16string units(len / 2, u'\0');
    for (std::size_t k = 0; k < units.size(); ++k)
      units[k] = static_cast<char16_t>(static_cast<unsigned char>(FData[FPos + 2 * k]) |
                                       (static_cast<unsigned char>(FData[FPos + 2 * k + 1]) << 8));
    FPos += len;
    out = Utf16ToUtf8(units);
    return true;
  }

  std::string_view Slice(std::size_t from, std::size_t to) const { return FData.substr(from, to - from); }

private:
  std::string_view FData;
  std::size_t FPos = 0;
};

// Must keep the field order of PutParam.
bool ReadParam(ImageReader& r, TParam& p) {
  for (std::string* s : {&p.name, &p.description, &p.field, &p.qorin_sms_type, &p.demo})
    if (!r.Text(*s)) return false;
  return true;
}

} // namespace

std::string TSMSConfig::ToEncodedText() const {
  std::string image;
  PutText(image, account.username);
  PutText(image, account.password);
  PutUInt32(image, static_cast<uint32_t>(pageSize));
  image.push_back(log ? 1 : 0);
  image.append(3, '\0');
  for (const std::string* s :
       {&api.baseUri, &api.sendApi, &api.checkApi, &api.templatesApi, &api.templateApi, &api.listDetail})
    PutText(image, *s);
  PutVarint(image, kListElementSize);
  image.push_back(static_cast<char>(kListElementKind));
  PutVarint(image, static_cast<uint32_t>(params.size()));
  // The list checksum is written only when there are elements; the reader depends on the same
  // condition.
  if (!params.empty()) {
    std::string elements;
    for (const TParam& p : params) PutParam(elements, p);
    PutUInt32(image, ListChecksum(elements));
    image += elements;
  }
  PutText(image, template_.sms_template_code);

  std::string block;
  PutUInt32(block, Crc32c(image));
  block += image;
  return encoded::Base64Encode(block);
}

// Once the CRC has matched, fields are stored as they are read, so a later failure leaves the
// earlier ones changed.
bool TSMSConfig::ReadEncodedText(std::string_view text, std::string* pvWhy) {
  const auto fail = [pvWhy](const char* why) {
    if (pvWhy) *pvWhy = why;
    return false;
  };
  constexpr char kBroken[] = "编码内容不完整或已损坏";
  if (text.size() < 7) return fail("编码内容太短");
  const auto block = encoded::Base64Decode(text);
  if (!block) return fail("编码内容不是有效的Base64文字");
  // Four CRC bytes and at least one byte of image.
  if (block->size() < 5) return fail("编码内容太短");
  const std::string_view data(*block);
  uint32_t storedCrc = 0;
  for (int k = 0; k < 4; ++k) storedCrc |= static_cast<uint32_t>(static_cast<unsigned char>(data[k])) << (8 * k);
  const std::string_view image = data.substr(4);
  if (storedCrc != Crc32c(image)) return fail("编码内容的校验和不符(文件被改动或损坏)");

  ImageReader r(image);
  uint32_t size32 = 0;
  unsigned char b = 0;
  if (!r.Text(account.username) || !r.Text(account.password)) return fail(kBroken);
  if (!r.UInt32(size32)) return fail(kBroken);
  // Restores negative values too: -1 is written as FF FF FF FF and comes back as -1.
  pageSize = static_cast<int32_t>(size32);
  if (!r.Byte(b)) return fail(kBroken);
  log = b != 0;
  if (!r.Skip(3)) return fail(kBroken); // padding, not checked
  for (std::string* s :
       {&api.baseUri, &api.sendApi, &api.checkApi, &api.templatesApi, &api.templateApi, &api.listDetail})
    if (!r.Text(*s)) return fail(kBroken);

  uint32_t elementSize = 0, count = 0;
  unsigned char kind = 0;
  // The kind must match the writer's constant, while the element size is only read past.
  if (!r.Varint(elementSize) || !r.Byte(kind) || kind != kListElementKind || !r.Varint(count)) return fail(kBroken);
  // With a count of 0 the template text follows at once; reading a checksum here would consume its
  // bytes.
  if (count != 0) {
    uint32_t storedSum = 0;
    // Each element takes at least five bytes: refuse a count the block
    // cannot hold before allocating for it.
    if (!r.UInt32(storedSum) || count > r.Remaining() / 5) return fail(kBroken);
    params.resize(count);
    const std::size_t first = r.Position();
    for (TParam& p : params)
      if (!ReadParam(r, p)) return fail(kBroken);
    // Covers exactly the bytes that ReadParam consumed, so it can only be checked after params has
    // been filled.
    if (ListChecksum(r.Slice(first, r.Position())) != storedSum) return fail("参数列表的校验和不符(文件被改动或损坏)");
  } else {
    params.clear();
  }
  // fail returns false, so a failed read both sets the reason and becomes the result.
  return r.Text(template_.sms_template_code) || fail(kBroken);
}

} // namespace plovex
