#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plovex::sim {

// Percent-decodes %XX sequences; malformed sequences stay as they are.
// In a query, "+" stands for a space; in a path segment it does not.
std::string percentDecode(std::string_view text, bool plusIsSpace);

// The raw target split at the first "?".
std::string_view targetPath(std::string_view target);
std::string_view targetQuery(std::string_view target);

// Query pairs in wire order, names and values decoded.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);

// Path segments of a raw path, each decoded on its own so that "%2F" stays
// inside its segment.
std::vector<std::string> pathSegments(std::string_view rawPath);

// The pairs of a Cookie header value ("a=1; b=2").
std::map<std::string, std::string> parseCookies(std::string_view header);

std::optional<std::string> base64Decode(std::string_view text);
std::string base64Encode(std::string_view bytes);

// The standard reason phrase of an HTTP status, as Spring puts it in "error".
std::string reasonPhrase(int status);

std::optional<long long> parseInteger(std::string_view text);

std::int64_t nowUnixMs();

// "YYYY-MM-DDTHH:MM:SS" in UTC+8, the gateway's local time.
std::string isoLocalTime(std::int64_t unixMs);
// The Unix ms of such a text; nothing when the text has another form.
std::optional<std::int64_t> parseIsoLocalTime(std::string_view text);

// An HTTP Date header value: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::int64_t unixMs);

// ASCII letters in upper case, as header names are compared.
std::string upper(std::string text);

bool isValidUtf8(std::string_view text);

// UTF-8 text re-encoded in another charset (an iconv name, e.g. "GBK");
// nothing when the charset is unknown or a character has no form in it.
std::optional<std::string> fromUtf8(std::string_view text, const std::string& charset);
bool isKnownCharset(const std::string& charset);

} // namespace plovex::sim
