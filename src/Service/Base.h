#pragma once

#include <string>

namespace plovex {

struct THTTPResult;

// Base of every gateway service: services live as long as shared_ptr
// references to them, and gateway error answers become EPlovexHTTPException.
class TPlovexBase {
public:
  virtual ~TPlovexBase() = default;

  // Raises EPlovexHTTPException from a JSON error text; EConvertError when a
  // member is missing or null.
  [[noreturn]] virtual void RaiseResponseError(const std::string& text);
  // Raises EPlovexHTTPException when result is a gateway error answer (a
  // non-empty body with a status other than 200).
  virtual void CheckResponse(const THTTPResult& result);
};

} // namespace plovex
