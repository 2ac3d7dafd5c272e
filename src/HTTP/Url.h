#pragma once

#include <string>
#include <string_view>

// URL rules of the gateway client: how a configured base address is
// normalised and how a request URL is put together and percent-encoded.
namespace plovex::url {

// Trimmed; "http://" added when there is no "://"; rebuilt as scheme "://"
// host [":" port unless default] path ("/" at least) ["?" query], without
// user information and fragment. Empty input gives the empty text.
std::string NormalizeBaseUrl(std::string_view text);

// Why a configured base address cannot be the gateway's, for the set-up
// person; empty when it can. An address without "://" is taken as http,
// unless it begins like a scheme of its own ("htp:/host"): that is a typing
// slip, not a host called "htp". Only http and https, a host, and a port of
// 1 to 65535 when one is given.
std::string BaseUrlProblem(std::string_view text);

// Base URL, "/" when needed, and the resource; then percent-encoded once:
// in the path every control, blank, non-ASCII byte and * < > # % " { } | \ ^
// [ ] ` + becomes %XX (upper-case); in the query the same except "+". A "%"
// that already begins an escape (% and two hex digits) is kept.
std::string ComposeRequestUrl(const std::string& baseUrl, const std::string& resource);

// Encodes the characters above in one part of a URL.
std::string EncodeUrlPart(std::string_view part, bool isQuery);

// A query component: everything but A-Z a-z 0-9 - . _ ~ as %XX of its UTF-8
// bytes, blanks as "+".
std::string EncodeQueryValue(std::string_view value);

// A path segment or query value: everything but A-Z a-z 0-9 - . _ ~ as
// %XX of its UTF-8 bytes (a blank as %20).
std::string EncodeUriComponent(std::string_view value);

// The Authorization value: every byte but letters, digits, "-", "." and "_"
// as %XX.
std::string EncodeAuthToken(std::string_view token);

} // namespace plovex::url
