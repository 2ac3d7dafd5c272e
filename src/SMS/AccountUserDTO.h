#pragma once

#include <string>

namespace plovex {

// The body of the account check.
struct TAccountUserDTO {
  std::string username;
  std::string password;

  // Both non-empty; nothing is trimmed.
  bool IsValid() const { return !username.empty() && !password.empty(); }
  std::string ToJson() const;
};

} // namespace plovex
