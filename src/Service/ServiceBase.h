#pragma once

#include "HTTP/SmsHttp.h"
#include "Service/Base.h"

#include <memory>

namespace plovex {

// A gateway service: the HTTP wrapper made from the configured base URI
// (read once, at creation) and the outcome of the service's last exchange.
class TServiceBase : public TPlovexBase {
public:
  explicit TServiceBase(HttpLimits limits = {});
  ~TServiceBase() override;

  void CheckLastResult();
  const THTTPResult& LastResult() const { return FhttpResult; }

protected:
  std::unique_ptr<TSmsHTTP> FSmsHttp;
  THTTPResult FhttpResult;
};

} // namespace plovex
