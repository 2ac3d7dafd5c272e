// The Windows side of Platform/CodePage.h: the system's ANSI code page as
// the legacy one, and the code pages of Windows for named character sets.
#ifdef _WIN32

#include "Platform/CodePage.h"

#include "Platform/Unicode.h"
#include "Platform/Wide_win.h"

#include <windows.h>

#include <algorithm>
#include <climits>

namespace plovex {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes as iconv does on Linux: a sequence the code page cannot decode
// becomes one U+FFFD, and decoding goes on at the byte after its first.
std::string DecodeCodePage(std::string_view bytes, UINT page) {
  if (bytes.empty()) return {};
  // All at once when it is well-formed, the usual case.
  if (bytes.size() <= INT_MAX / 2) {
    const int size = static_cast<int>(bytes.size());
    const int units = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (units > 0) {
      std::wstring wide(static_cast<std::size_t>(units), L'\0');
      MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), units);
      return Utf8FromWide(wide);
    }
  }
  CPINFO info{};
  const int longest = GetCPInfo(page, &info) ? std::max<int>(1, info.MaxCharSize) : 4;
  std::string out;
  out.reserve(bytes.size() * 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Every code page used here is ASCII below 0x80 at a character's start.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    // The shortest well-formed sequence starting here, if any.
    wchar_t units[4];
    int got = 0;
    int length = 1;
    for (; length <= longest && i + static_cast<std::size_t>(length) <= bytes.size(); ++length) {
      got = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data() + i, length, units, 4);
      if (got > 0) break;
    }
    if (got > 0) {
      out += Utf8FromWide(std::wstring_view(units, static_cast<std::size_t>(got)));
      i += static_cast<std::size_t>(length);
    } else {
      AppendUtf8(out, kReplacement);
      ++i;
    }
  }
  return out;
}

// GB18030 where the system lacks its code page (Wine has none): its one-
// and two-byte characters are GBK's; of its four-byte ones, those beyond
// the BMP follow from a formula, those within it need a table not carried
// here and become one U+FFFD each.
std::string DecodeGb18030WithGbk(std::string_view bytes) {
  const auto high = [](unsigned char c) { return c >= 0x81 && c <= 0xFE; };
  const auto digit = [](unsigned char c) { return c >= 0x30 && c <= 0x39; };
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Where the four-byte sequence 90 30 81 30 (U+10000) lies on their scale.
  constexpr unsigned long kFirstSupplementary = (0x90 - 0x81) * 10ul * 126ul * 10ul;
  std::string out;
  std::size_t run = 0; // start of the bytes GBK decodes
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (!high(at(i))) {
      ++i;
    } else if (i + 4 <= bytes.size() && digit(at(i + 1)) && high(at(i + 2)) && digit(at(i + 3))) {
      out += DecodeCodePage(bytes.substr(run, i - run), 936);
      const unsigned long linear =
          (((at(i) - 0x81) * 10ul + (at(i + 1) - 0x30)) * 126ul + (at(i + 2) - 0x81)) * 10ul + (at(i + 3) - 0x30);
      if (linear >= kFirstSupplementary && linear - kFirstSupplementary <= 0xFFFFF)
        AppendUtf8(out, static_cast<char32_t>(0x10000 + (linear - kFirstSupplementary)));
      else
        AppendUtf8(out, kReplacement);
      i += 4;
      run = i;
    } else {
      i += i + 1 < bytes.size() && at(i + 1) >= 0x40 && at(i + 1) != 0x7F ? 2 : 1;
    }
  }
  return out + DecodeCodePage(bytes.substr(run), 936);
}

// UTF-8 with anything malformed replaced, as iconv from UTF-8 gives it.
std::string RepairedUtf8(std::string_view bytes) { return Utf16ToUtf8(Utf8ToUtf16(bytes)); }

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
  }
  std::string out = Utf16ToUtf8(units);                // an unpaired surrogate becomes U+FFFD
  if (bytes.size() % 2) AppendUtf8(out, kReplacement); // cut off inside a unit
  return out;
}

// The character sets a gateway may name, by Windows code page. UTF-8,
// UTF-16, Latin-1 and ASCII are decoded without one.
struct TCharsetPage {
  const char* name;
  UINT page;
};
constexpr TCharsetPage kCharsetPages[] = {
    {"gbk", 936},           {"cp936", 936},         {"windows-936", 936},   {"x-gbk", 936},
    {"gb2312", 936},        {"euc-cn", 936},        {"csgb2312", 936},      {"gb18030", 54936},
    {"big5", 950},          {"cp950", 950},         {"big5-hkscs", 950},    {"shift_jis", 932},
    {"shift-jis", 932},     {"sjis", 932},          {"cp932", 932},         {"windows-31j", 932},
    {"euc-jp", 20932},      {"euc-kr", 51949},      {"cp949", 949},         {"ks_c_5601-1987", 949},
    {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253},
    {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257},
    {"windows-1258", 1258}, {"cp1250", 1250},       {"cp1251", 1251},       {"cp1252", 1252},
    {"cp1253", 1253},       {"cp1254", 1254},       {"cp1255", 1255},       {"cp1256", 1256},
    {"cp1257", 1257},       {"cp1258", 1258},       {"iso-8859-2", 28592},  {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},  {"iso-8859-5", 28595},  {"iso-8859-6", 28596},  {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},  {"iso-8859-9", 28599},  {"iso-8859-13", 28603}, {"iso-8859-15", 28605},
    {"koi8-r", 20866},      {"koi8-u", 21866},      {"cp866", 866},         {"ibm866", 866},
    {"cp437", 437},         {"cp850", 850},
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

} // namespace

std::optional<std::string> CharsetToUtf8(std::string_view bytes, const std::string& charset) {
  const std::string name = Lower(charset);
  if (name == "utf-8" || name == "utf8") return RepairedUtf8(bytes);
  if (name == "utf-16le") return DecodeUtf16(bytes, false);
  if (name == "utf-16be") return DecodeUtf16(bytes, true);
  if (name == "utf-16") { // a byte order mark decides; without one, big-endian
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return DecodeUtf16(bytes.substr(2), false);
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return DecodeUtf16(bytes.substr(2), true);
    return DecodeUtf16(bytes, true);
  }
  if (name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1" || name == "l1" ||
      name == "cp819") {
    std::string out;
    for (const char c : bytes) AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
  }
  if (name == "us-ascii" || name == "ascii" || name == "ansi_x3.4-1968") {
    std::string out;
    for (const char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80)
        out.push_back(c);
      else
        AppendUtf8(out, kReplacement);
    }
    return out;
  }
  for (const TCharsetPage& entry : kCharsetPages)
    if (name == entry.name) {
      if (entry.page == 54936 && !IsValidCodePage(54936)) return DecodeGb18030WithGbk(bytes);
      if (!IsValidCodePage(entry.page)) return std::nullopt; // not installed on this system
      return DecodeCodePage(bytes, entry.page);
    }
  return std::nullopt;
}

std::string Utf8ToLegacy(std::string_view utf8) {
  const UINT page = GetACP();
  // A system set to UTF-8 throughout: the host software writes UTF-8 too.
  if (page == CP_UTF8) return RepairedUtf8(utf8);
  const std::wstring wide = Wide(utf8);
  if (wide.empty()) return {};
  // No best-fit look-alikes: a character the page lacks is the default one.
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  int size =
      WideCharToMultiByte(page, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, &usedDefault);
  if (size == 0 && GetLastError() == ERROR_INVALID_FLAGS) { // a page that takes no flags
    flags = 0;
    size =
        WideCharToMultiByte(page, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, &usedDefault);
  }
  if (size > 0 && !usedDefault) {
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(page, flags, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
  }
  // Character by character, so that one the page lacks, a surrogate pair
  // included, becomes exactly one default character.
  CPINFO info{};
  const char defaultChar = GetCPInfo(page, &info) ? static_cast<char>(info.DefaultChar[0]) : '?';
  std::string out;
  out.reserve(wide.size() * 2);
  for (std::size_t i = 0; i < wide.size();) {
    const bool pair =
        wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
    const int n = pair ? 2 : 1;
    char buf[16];
    BOOL used = FALSE;
    const int got = WideCharToMultiByte(page, flags, wide.data() + i, n, buf, sizeof buf, nullptr, &used);
    if (got <= 0 || used)
      out.push_back(defaultChar);
    else
      out.append(buf, static_cast<std::size_t>(got));
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::string LegacyToUtf8(std::string_view legacy) {
  const UINT page = GetACP();
  if (page == CP_UTF8) return RepairedUtf8(legacy);
  return DecodeCodePage(legacy, page);
}

} // namespace plovex

#endif // _WIN32
