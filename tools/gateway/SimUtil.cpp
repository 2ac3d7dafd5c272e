/*
 * Provides the text, encoding and time helpers the simulator uses to take requests apart and to
 * build replies. The functions keep no state between calls, apart from constant tables, so worker
 * threads can call them at the same time. A raw target is cut by targetPath and targetQuery, then
 * split by pathSegments or parseQuery, which decode the pieces only after splitting so that
 * encoded separators stay data. Parsers that can fail return nullopt instead of throwing. Times
 * are Unix milliseconds, and the local form is fixed at UTC+8 whatever the host's time zone.
 */
#include "SimUtil.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace plovex::sim {

namespace {

// Returns -1 for a character that is not a hex digit; percentDecode relies on that to spot a
// malformed escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

} // namespace

// Decodes once and leaves malformed or cut-off escapes as they stand: "%41" gives "A" (4 * 16 + 1
// = 65), while "%4" and "%zz" stay literal. Pass plusIsSpace for query text only, since in a path
// "+" is an ordinary character. An escaped "%2B" gives a real plus in both modes, because it skips
// the plus test below.
std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

// The returned view points into target, so the target must outlive it.
std::string_view targetPath(std::string_view target) {
  const auto q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

std::string_view targetQuery(std::string_view target) {
  const auto q = target.find('?');
  // Only the first "?" separates, so "/a?b?c" has the query "b?c".
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

// Keeps order and duplicates and leaves it to the caller which one wins. Empty pieces are dropped
// and a missing "=" gives an empty value: "a=1&&b" yields (a, 1) and (b, empty).
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos)
        pairs.emplace_back(percentDecode(piece, true), std::string{});
      else
        pairs.emplace_back(percentDecode(piece.substr(0, eq), true), percentDecode(piece.substr(eq + 1), true));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

// Returns at least one segment, even for an empty path or "/", so segments[0] exists. Empty
// segments are kept: "/a//b" gives "a", "" and "b".
std::vector<std::string> pathSegments(std::string_view rawPath) {
  std::vector<std::string> segments;
  if (!rawPath.empty() && rawPath.front() == '/') rawPath.remove_prefix(1);
  while (true) {
    const auto slash = rawPath.find('/');
    segments.push_back(percentDecode(rawPath.substr(0, slash), false));
    if (slash == std::string_view::npos) break;
    rawPath.remove_prefix(slash + 1);
  }
  return segments;
}

// Splits at the first "=", so a value may itself contain "=". Values are not percent-decoded, and
// a repeated name keeps its last value.
std::map<std::string, std::string> parseCookies(std::string_view header) {
  std::map<std::string, std::string> cookies;
  while (!header.empty()) {
    const auto semi = header.find(';');
    const std::string_view piece = trimSpaces(header.substr(0, semi));
    const auto eq = piece.find('=');
    if (!piece.empty()) {
      if (eq == std::string_view::npos)
        cookies[std::string(piece)] = "";
      else
        cookies[std::string(trimSpaces(piece.substr(0, eq)))] = std::string(trimSpaces(piece.substr(eq + 1)));
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return cookies;
}

// Accepts the standard and the URL-safe alphabet, skips spaces and line breaks, and does not
// insist on padding. Other characters, or data after "=", give nullopt; empty input gives an empty
// string.
std::optional<std::string> base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  bool padding = false;
  for (const char c : text) {
    if (c == '=') {
      padding = true;
      continue;
    }
    if (c == '\r' || c == '\n' || c == ' ') continue;
    const int v = value(c);
    if (v < 0 || padding) return std::nullopt;
    // Only the low bits counted by bits matter; older ones shift out of the unsigned buffer
    // harmlessly. For "TQ==", T = 19 and Q = 16 make 12 bits, 1232; shifting out the 4 spare bits
    // leaves 77, "M".
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Six leftover bits cannot come from whole bytes.
  if (bits >= 6) return std::nullopt;
  return out;
}

std::string base64Encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes above 0x7F from being sign-extended and flooding the
    // higher bits.
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
  }
  // One or two bytes may remain. They are placed at the top of the 24-bit group and "=" fills the
  // unused places: "M" becomes "TQ==".
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
  }
  return out;
}

std::string reasonPhrase(int status) {
  static const std::map<int, std::string> phrases = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {409, "Conflict"},
      {415, "Unsupported Media Type"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  const auto found = phrases.find(status);
  return found == phrases.end() ? "Unknown" : found->second;
}

// The whole text must be one decimal number in range; "12ab", a lone "+" and overflow give
// nullopt. std::from_chars does not take a leading plus, so it is removed first.
std::optional<long long> parseInteger(std::string_view text) {
  long long value = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t nowUnixMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string isoLocalTime(std::int64_t unixMs) {
  // Shifting by eight hours and then formatting as UTC gives UTC+8 without consulting the host's
  // zone: 1500 becomes "1970-01-01T08:00:01", with the milliseconds dropped.
  const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000 + 8 * 3600);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// Reverses isoLocalTime. The text must have exactly its 19-character layout, without a zone or
// fraction.
std::optional<std::int64_t> parseIsoLocalTime(std::string_view text) {
  if (text.size() != 19) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "0" stands for any digit here; the other positions must hold exactly the separator shown.
    const char expected = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
    const bool ok = expected == '0' ? text[i] >= '0' && text[i] <= '9' : text[i] == expected;
    if (!ok) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  std::tm parts{};
  parts.tm_year = number(0, 4) - 1900;
  parts.tm_mon = number(5, 2) - 1;
  parts.tm_mday = number(8, 2);
  parts.tm_hour = number(11, 2);
  parts.tm_min = number(14, 2);
  parts.tm_sec = number(17, 2);
  // timegm reads the fields as UTC, so the eight hours come off afterwards: "1970-01-01T08:00:00"
  // gives 28800 - 28800 = 0.
  const std::time_t seconds = timegm(&parts);
  return (static_cast<std::int64_t>(seconds) - 8 * 3600) * 1000;
}

// Integer division rounds toward zero, so negative times are lowered first: -1 ms gives -1000 /
// 1000 = -1, not 0. The English names come from fixed tables because HTTP dates must not follow
// the locale.
std::string httpDate(std::int64_t unixMs) {
  // Whole seconds, cut: the header never reads ahead of the clock.
  const std::int64_t seconds = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::string upper(std::string text) {
  // std::toupper is undefined for negative values other than EOF, so the lambda takes an unsigned
  // char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The lead byte sets how many bytes follow and the smallest code point that length may encode.
// SimServer::describeRequest uses the result to decide whether a body also needs a base64 copy.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int extra = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte must lie inside the text, or the sequence is cut short.
    if (i + static_cast<std::size_t>(extra) >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past the Unicode limit: C0 80 decodes to 0,
    // below the minimum of 0x80, and ED A0 80 decodes to 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// Probes by opening the same conversion fromUtf8 uses, from UTF-8 into the charset.
bool isKnownCharset(const std::string& charset) {
  const iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// Gives nullopt for an unknown charset or text that cannot be converted, discarding partial
// output; SimServer::dispatch then sends the body unconverted.
std::optional<std::string> fromUtf8(std::string_view text, const std::string& charset) {
  const iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  bool ok = true;
  // A last call with no input flushes a stateful encoding's shift sequence.
  for (bool flushing = false;;) {
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    const std::size_t rc = flushing ? iconv(cd, nullptr, nullptr, &to, &toLeft) : iconv(cd, &in, &inLeft, &to, &toLeft);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    // E2BIG only means the buffer is full. Its contents were appended above, and iconv has
    // advanced in and inLeft, so the next round continues from there.
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
    if (rc != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      if (inLeft == 0) flushing = true;
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

} // namespace plovex::sim
