#pragma once

#include <string>

namespace plovex {

// An error's message as shop staff read it: the English texts that reading a
// gateway answer can raise (the result-table fill, value conversions, the
// error-answer read) in Chinese, with the value or member they name, and a
// gateway's error answer (EPlovexHTTPException) as what to do with the
// gateway's own message. Any
// other text comes back as it is. The original stays in the diagnostic log,
// which records every error where it is raised.
std::string StaffErrorText(const std::string& what);

// What staff read when the configured address has no gateway behind it.
extern const char kNoSuchGatewayAddressText[];

} // namespace plovex
