#pragma once

#include "Base/JSONConfig.h"
#include "Base/JsonValue.h"
#include "SMS/SendDTO.h"
#include "Service/ServiceBase.h"

#include <memory>

namespace plovex {

class ISendMessage {
public:
  virtual ~ISendMessage() = default;
  // True exactly when the gateway answered 200; v gets the answer document
  // whenever the exchange completes. Never raises EPlovexHTTPException.
  virtual bool Send(const TSMSMessage& pvMsg, TJsonValue& v) = 0;
  // Raises EPlovexHTTPException for a gateway error answer.
  virtual void Send(const TSMSMessage& pvMsg) = 0;
};

// Sends one message to one recipient through the configured gateway.
class TSendMessage final : public TServiceBase, public ISendMessage {
public:
  explicit TSendMessage(HttpLimits limits = {}) : TServiceBase(limits) {}

  bool Send(const TSMSMessage& pvMsg, TJsonValue& v) override;
  void Send(const TSMSMessage& pvMsg) override;

  // The request body for a message and the configured account; throws
  // before anything is sent when the content is unusable.
  static std::string BuildRequestBody(const TSMSMessage& pvMsg, const TSMSConfig& cfg);

private:
  void Post(const TSMSMessage& pvMsg);
};

std::shared_ptr<ISendMessage> CreateSendMessage(HttpLimits limits = {});

} // namespace plovex
