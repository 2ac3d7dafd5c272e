/*
 * Checks, normalises and percent-encodes the gateway's URLs, with no state kept between calls.
 * NormalizeBaseUrl and BaseUrlProblem both rest on Split, so an address is judged by the same
 * parts it is rebuilt from. ComposeRequestUrl escapes path and query first and normalises last.
 * The component encoders are for single values and escape every "%", whereas EncodeUrlPart keeps
 * escapes that are already there.
 */
#include "HTTP/Url.h"

#include "Base/Text.h"

#include <cctype>

namespace plovex::url {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// c is unsigned so that both halves index kHex within 0 to 15: 0xE4 gives "%E4".
void AppendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Plain ranges instead of isalnum, whose answer for bytes above 0x7F depends on the locale.
bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsUnreserved(unsigned char c) { return IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int DefaultPort(std::string_view scheme) {
  const std::string s = Lower(scheme);
  if (s == "http") return 80;
  if (s == "https") return 443;
  if (s == "ftp") return 21;
  // Equals no port number, so Join writes out the port of any other scheme.
  return -1;
}

struct UrlParts {
  std::string scheme, host, port, path, query;
  bool hasQuery = false;
};

// Splits an absolute URL; user information and fragment are dropped.
UrlParts Split(std::string_view text) {
  UrlParts p;
  const auto schemeEnd = text.find("://");
  p.scheme = std::string(text.substr(0, schemeEnd));
  std::string_view rest = text.substr(schemeEnd + 3);

  // The fragment goes before the query is looked for, so that in "h/p#a?b" the "?" does not start
  // one.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view query;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    p.hasQuery = true;
  }
  p.query = std::string(query);

  std::string beforeQuery(rest);
  for (char& c : beforeQuery)
    if (c == '\\') c = '/'; // a backslash before the query counts as "/"
  const auto slash = beforeQuery.find('/');
  std::string authority = beforeQuery.substr(0, slash);
  p.path = slash == std::string::npos ? std::string() : beforeQuery.substr(slash);

  // The last "@" ends the user information, so an unescaped "@" in a password does not become part
  // of the host.
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  // A bracketed IPv6 host has colons of its own, so the port is looked for only behind the "]":
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    p.host = authority.substr(0, close == std::string::npos ? authority.size() : close + 1);
    if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
      p.port = authority.substr(close + 2);
  } else if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
    p.host = authority.substr(0, colon);
    p.port = authority.substr(colon + 1);
  } else {
    p.host = authority;
  }
  return p;
}

std::string Join(const UrlParts& p) {
  std::string out = p.scheme + "://" + p.host;
  if (!p.port.empty()) {
    // At most five digits keeps std::stoi from throwing on a huge number. A port that is not
    // numeric is written back unchanged: http with ":80" loses it, https with ":80" keeps it.
    const bool numeric = p.port.find_first_not_of("0123456789") == std::string::npos && p.port.size() <= 5;
    if (!numeric || std::stoi(p.port) != DefaultPort(p.scheme)) out += ":" + p.port;
  }
  out += p.path.empty() ? "/" : p.path;
  if (p.hasQuery) out += "?" + p.query;
  return out;
}

} // namespace

std::string NormalizeBaseUrl(std::string_view text) {
  std::string t = TrimLow(text);
  if (t.empty()) return {};
  if (t.find("://") == std::string::npos) t = "http://" + t;
  return Join(Split(t));
}

std::string BaseUrlProblem(std::string_view text) {
  const std::string t = TrimLow(text);
  if (t.empty()) return "地址为空";
  const auto schemeEnd = t.find("://");
  std::string scheme = "http";
  if (schemeEnd != std::string::npos) {
    scheme = Lower(std::string_view(t).substr(0, schemeEnd));
  } else {
    // "name:" followed by anything but a port's digits reads as a scheme
    // whose "//" was lost.
    const auto colon = t.find(':');
    const auto slash = t.find('/');
    // "gateway:8080" passes, as a digit follows the colon. In "htp:/host" the colon at 3 comes
    // before the slash at 4 and no digit follows, so it is refused. A leading "[" is an IPv6 host,
    // not a scheme.
    if (t.front() != '[' && colon != std::string::npos && (slash == std::string::npos || colon < slash) &&
        (colon + 1 == t.size() || !std::isdigit(static_cast<unsigned char>(t[colon + 1]))))
      return "请写成 http://主机:端口 或 https://主机:端口";
  }
  if (scheme != "http" && scheme != "https") return "只能用 http:// 或 https:// 开头的地址";
  const UrlParts p = Split(schemeEnd != std::string::npos ? t : "http://" + t);
  if (p.host.empty() || p.host == "[]") return "没有主机名";
  // Through the cast, bytes from 0x80 up count as large values, so a non-ASCII host name is not
  // refused as a control character.
  for (const char c : p.host)
    if (static_cast<unsigned char>(c) <= 0x20 || std::string_view("<>\"{}|\\^`%").find(c) != std::string_view::npos)
      return "主机名 " + p.host + " 无效";
  if (!p.port.empty()) {
    // Tested before std::stoi, which throws on text without digits or out of range. Five digits
    // still admit 65536 to 99999, hence the upper bound.
    const bool digits = p.port.size() <= 5 && p.port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(p.port) < 1 || std::stoi(p.port) > 65535) return "端口 " + p.port + " 无效";
  }
  return {};
}

std::string EncodeUrlPart(std::string_view part, bool isQuery) {
  static constexpr std::string_view kAlwaysEncoded = "*<>#\"{}|\\^[]`";
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto c = static_cast<unsigned char>(part[i]);
    // "%41" stays, "100%" becomes "100%25" and "%zz" becomes "%25zz". The digits of a kept escape
    // pass as ordinary characters in the next rounds, so encoding a part twice changes nothing
    // more.
    if (c == '%') {
      // Keep an escape that is already there; encode a stray "%".
      if (i + 2 < part.size() && IsHex(part[i + 1]) && IsHex(part[i + 2]))
        out.push_back('%');
      else
        AppendEscaped(out, c);
    } else if (c <= 0x20 || c >= 0x7F || kAlwaysEncoded.find(static_cast<char>(c)) != std::string_view::npos ||
               (c == '+' && !isQuery)) {
      AppendEscaped(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string ComposeRequestUrl(const std::string& baseUrl, const std::string& resource) {
  std::string raw = baseUrl;
  if (!resource.empty()) {
    if (raw.empty() || raw.back() != '/') raw.push_back('/');
    raw += resource;
  }
  const auto schemeEnd = raw.find("://");
  // The search starts behind "://" so that its slashes are not taken for the path. Scheme, host
  // and port stay unescaped; the brackets of an IPv6 host would otherwise turn into %5B and %5D.
  const auto pathStart = raw.find_first_of("/?", schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
  if (pathStart == std::string::npos) return NormalizeBaseUrl(raw);
  const std::string prefix = raw.substr(0, pathStart);
  const std::string rest = raw.substr(pathStart);
  const auto q = rest.find('?');
  std::string encoded = prefix + EncodeUrlPart(rest.substr(0, q), false);
  if (q != std::string::npos) encoded += "?" + EncodeUrlPart(rest.substr(q + 1), true);
  // Normalising comes after encoding: a "#" in the resource is "%23" by now, so Split does not cut
  // it off as a fragment, and a "\" is "%5C" and does not turn into "/".
  return NormalizeBaseUrl(encoded);
}

namespace {
// Takes a raw value: an escape already in it is encoded again, "%41" to "%2541". A literal "+"
// becomes "%2B", which keeps it apart from a blank written as "+".
std::string EncodeComponent(std::string_view value, bool blankAsPlus) {
  std::string out;
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c))
      out.push_back(ch);
    else if (c == ' ' && blankAsPlus)
      out.push_back('+');
    else
      AppendEscaped(out, c);
  }
  return out;
}
} // namespace

std::string EncodeQueryValue(std::string_view value) { return EncodeComponent(value, true); }

std::string EncodeUriComponent(std::string_view value) { return EncodeComponent(value, false); }

std::string EncodeAuthToken(std::string_view token) {
  std::string out;
  for (const char ch : token) {
    const auto c = static_cast<unsigned char>(ch);
    // Not IsUnreserved, because "~" is escaped here as well. A blank becomes "%20" and a line
    // break "%0A", so the token stays one word on its header line.
    if (IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_')
      out.push_back(ch);
    else
      AppendEscaped(out, c);
  }
  return out;
}

} // namespace plovex::url
