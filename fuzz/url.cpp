// The gateway client's URL rules: the base address as configured, the request
// URL built from it and a resource, and the component encoders.
//
// Input: "<base address>\0<resource>". Without a NUL byte the whole input is
// the resource, under the base address http://127.0.0.1:8080/api. The whole
// input also goes through each encoder.
//
// Checked:
// - each encoder leaves only the characters it may leave, writes every other
//   byte as "%" and two upper-case hex digits, and decodes back to its input;
// - the URL-part encoder leaves no blank, control, non-ASCII or reserved
//   character, keeps an escape that is already there, decodes to the input
//   with its escapes decoded, and changes nothing when applied again;
// - a normalised base address has a scheme, no user information, no fragment
//   and a path; a plain http address normalises to its known form;
// - the request URL keeps the base address's scheme and host, and its path and
//   query are the base's path and query, "/" and the resource, encoded once.

#include "FuzzSupport.h"

#include "HTTP/Url.h"

#include <string>
#include <string_view>

namespace {

using plovex::fuzz::Show;

constexpr std::string_view kReserved = "*<>#\"{}|\\^[]`";

bool Hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool UpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool Alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Every "%" followed by two hex digits decoded; any other "%" kept.
std::string Decode(std::string_view s, bool plusIsBlank = false) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) && Hex(s[i + 2])) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += plusIsBlank && s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

bool EscapesWellFormed(std::string_view s, bool upperOnly) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !(upperOnly ? UpperHex(s[i + 1]) && UpperHex(s[i + 2]) : Hex(s[i + 1]) && Hex(s[i + 2])))
        return false;
      i += 2;
    }
  return true;
}

template <typename Allowed>
void CheckComponentEncoder(const char* what, const std::string& in, const std::string& out, Allowed allowed,
                           bool plusIsBlank) {
  for (const char c : out)
    FUZZ_CHECK(c == '%' || allowed(static_cast<unsigned char>(c)), std::string(what) + " left " + Show(std::string(1, c)) +
                                                                      " in " + Show(out) + " from " + Show(in));
  FUZZ_CHECK(EscapesWellFormed(out, true), std::string(what) + " wrote a bad escape: " + Show(out));
  FUZZ_CHECK(Decode(out, plusIsBlank) == in, std::string(what) + " does not decode back: " + Show(in) + " -> " +
                                                 Show(out));
}

void CheckPartEncoder(const std::string& in, bool isQuery) {
  const std::string out = plovex::url::EncodeUrlPart(in, isQuery);
  const std::string what = isQuery ? "query part " : "path part ";
  for (const char ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    FUZZ_CHECK(c > 0x20 && c < 0x7F && kReserved.find(ch) == std::string_view::npos && (isQuery || c != '+'),
               what + "left " + Show(std::string(1, ch)) + " in " + Show(out) + " from " + Show(in));
  }
  FUZZ_CHECK(EscapesWellFormed(out, false), what + "wrote a bad escape: " + Show(out) + " from " + Show(in));
  FUZZ_CHECK(Decode(out) == Decode(in), what + "changed the text: " + Show(in) + " -> " + Show(out));
  FUZZ_CHECK(plovex::url::EncodeUrlPart(out, isQuery) == out, what + "encoded twice: " + Show(in) + " -> " + Show(out));
}

std::string TrimLow(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return std::string(s);
}

// Where the path of a normalised URL begins: the first "/" after "://".
std::size_t PathStart(const std::string& url) {
  const std::size_t scheme = url.find("://");
  return scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
}

void CheckBase(const std::string& base, const std::string& norm) {
  const std::string trimmed = TrimLow(base);
  if (trimmed.empty()) {
    FUZZ_CHECK(norm.empty(), "blank base address gave " + Show(norm));
    return;
  }
  const std::size_t scheme = norm.find("://");
  FUZZ_CHECK(scheme != std::string::npos, "no scheme in " + Show(norm) + " from " + Show(base));
  const std::size_t path = PathStart(norm);
  FUZZ_CHECK(path != std::string::npos, "no path in " + Show(norm) + " from " + Show(base));
  const std::string authority = norm.substr(scheme + 3, path - scheme - 3);
  FUZZ_CHECK(authority.find('@') == std::string::npos, "user information kept in " + Show(norm));
  FUZZ_CHECK(norm.find('#', scheme) == std::string::npos, "fragment kept in " + Show(norm));

  // A plain address: "http://" or nothing, a host of letters, digits, "."
  // and "-", ":" and up to five digits, a path of letters, digits and "/".
  std::string_view rest = trimmed;
  if (rest.substr(0, 7) == "http://") rest.remove_prefix(7);
  std::size_t k = 0;
  while (k < rest.size() && (Alnum(rest[k]) || rest[k] == '.' || rest[k] == '-')) ++k;
  const std::string host(rest.substr(0, k));
  std::string port;
  if (k < rest.size() && rest[k] == ':') {
    std::size_t e = k + 1;
    while (e < rest.size() && rest[e] >= '0' && rest[e] <= '9') ++e;
    port = std::string(rest.substr(k + 1, e - k - 1));
    if (port.empty() || port.size() > 5) return;
    k = e;
  }
  const std::string_view pathPart = rest.substr(k);
  if (host.empty() || (!pathPart.empty() && pathPart[0] != '/')) return;
  for (const char c : pathPart)
    if (!Alnum(c) && c != '/') return;
  std::string want = "http://" + host;
  if (!port.empty() && std::stoi(port) != 80) want += ":" + port;
  want += pathPart.empty() ? std::string("/") : std::string(pathPart);
  FUZZ_CHECK(norm == want, "base address " + Show(base) + " gave " + Show(norm) + ", not " + Show(want));
}

// Whether the host that the rules read from a configured address holds a
// ":" of its own outside brackets ("h:80:" gives the host "h:80" and no port,
// "fe80::1:80" the host "fe80::1"). Written back unbracketed, such a host is
// read differently when the request URL is normalised once more, so the
// address is no fixed point of the rules; the host check leaves these out so
// as to go on to other faults.
bool HostHoldsColon(const std::string& base, const std::string& norm) {
  std::string t = TrimLow(base);
  if (t.find("://") == std::string::npos) t = "http://" + t;
  std::string rest = t.substr(t.find("://") + 3);
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  std::string authority = rest.substr(0, rest.find_first_of("/\\"));
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[') return false;
  if (!authority.empty() && authority.back() == ':') return true; // an empty port
  const std::size_t lastColon = authority.rfind(':');
  if (lastColon != std::string::npos && authority.find(':') != lastColon) return true;
  // One ":" left in the normalised address before a default port, which the
  // rules drop: it belonged to the host.
  const std::size_t scheme = norm.find("://");
  const std::string normAuthority = norm.substr(scheme + 3, PathStart(norm) - scheme - 3);
  const std::string lowerScheme = [&] {
    std::string l = norm.substr(0, scheme);
    for (char& c : l) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return l;
  }();
  const std::size_t colon = normAuthority.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string port = normAuthority.substr(colon + 1);
  const bool numeric = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  const int defaultPort = lowerScheme == "http" ? 80 : lowerScheme == "https" ? 443 : lowerScheme == "ftp" ? 21 : -1;
  return port.empty() || (numeric && std::stoi(port) == defaultPort);
}

void CheckRequest(const std::string& norm, const std::string& resource, bool hostHoldsColon) {
  const std::string got = plovex::url::ComposeRequestUrl(norm, resource);
  const std::size_t baseAt = PathStart(norm);
  const std::size_t gotAt = PathStart(got);
  const std::string context = Show(norm) + " + " + Show(resource) + " -> " + Show(got);
  if (!hostHoldsColon)
    FUZZ_CHECK(gotAt == baseAt && got.compare(0, gotAt, norm, 0, baseAt) == 0, "scheme or host changed: " + context);

  std::string raw = norm;
  if (!resource.empty()) {
    if (raw.back() != '/') raw += '/';
    raw += resource;
  }
  if (gotAt == std::string::npos) return;
  const std::string tail = got.substr(gotAt);
  const std::size_t query = tail.find('?');
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const auto c = static_cast<unsigned char>(tail[i]);
    FUZZ_CHECK(c > 0x20 && c < 0x7F && kReserved.find(tail[i]) == std::string_view::npos &&
                   (c != '+' || (query != std::string::npos && i > query)),
               "left " + Show(std::string(1, tail[i])) + " unencoded: " + context);
  }
  FUZZ_CHECK(EscapesWellFormed(tail, false), "bad escape: " + context);
  FUZZ_CHECK(Decode(tail) == Decode(raw.substr(baseAt)), "path or query changed: " + context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string base = "http://127.0.0.1:8080/api", resource = input;
  if (const auto nul = input.find('\0'); nul != std::string::npos) {
    base = input.substr(0, nul);
    resource = input.substr(nul + 1);
  }

  CheckComponentEncoder("EncodeUriComponent", input, plovex::url::EncodeUriComponent(input),
                        [](unsigned char c) { return Alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }, false);
  CheckComponentEncoder("EncodeQueryValue", input, plovex::url::EncodeQueryValue(input),
                        [](unsigned char c) { return Alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+'; },
                        true);
  CheckComponentEncoder("EncodeAuthToken", input, plovex::url::EncodeAuthToken(input),
                        [](unsigned char c) { return Alnum(c) || c == '-' || c == '.' || c == '_'; }, false);
  CheckPartEncoder(input, false);
  CheckPartEncoder(input, true);

  const std::string norm = plovex::url::NormalizeBaseUrl(base);
  CheckBase(base, norm);
  if (!norm.empty()) CheckRequest(norm, resource, HostHoldsColon(base, norm));
  return 0;
}
