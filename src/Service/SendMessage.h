#pragma once

#include "Base/JSONConfig.h"
#include "Base/JsonValue.h"
#include "SMS/SendDTO.h"
#include "Service/ServiceBase.h"

#include <exception>
#include <memory>
#include <optional>

namespace plovex {

// One message content made ready for many recipients: the content is read
// once, and each body only adds the phone (and the account, rebuilt when it
// differs from the last body's).
class TSendRequest {
public:
  explicit TSendRequest(std::string content);

  const std::string& Content() const { return FContent; }
  // The request body for phone from the account, byte for byte what
  // TSendMessage::BuildRequestBody gives; raises what it raises for an
  // unusable content. Valid until the next call.
  const std::string& Body(const std::string& phone, const TSMSConfigAccount& account);

private:
  std::string FContent;
  std::exception_ptr FUnusable;
  TSendDTO FDto; // without a phone
  bool FHaveAccount = false;
  std::string FHead, FTail, FBody;
};

class ISendMessage {
public:
  virtual ~ISendMessage() = default;
  // True exactly when the gateway answered 200; v gets the answer document
  // whenever the exchange completes. Never raises EPlovexHTTPException.
  virtual bool Send(const TSMSMessage& pvMsg, TJsonValue& v) = 0;
  // Raises EPlovexHTTPException for a gateway error answer.
  virtual void Send(const TSMSMessage& pvMsg) = 0;
  // The last Send was answered 401: the gateway refused the account, so no
  // later recipient can go out either.
  virtual bool AccountRefused() const = 0;
  // The last Send reached no gateway operation (a wrong address or path,
  // see THTTPResult::NoSuchAddress): nothing was refused there.
  virtual bool NoSuchAddress() const = 0;
};

// Sends one message to one recipient through the configured gateway.
class TSendMessage final : public TServiceBase, public ISendMessage {
public:
  explicit TSendMessage(HttpLimits limits = {}) : TServiceBase(limits) {}

  bool Send(const TSMSMessage& pvMsg, TJsonValue& v) override;
  void Send(const TSMSMessage& pvMsg) override;
  bool AccountRefused() const override { return FAccountRefused; }
  bool NoSuchAddress() const override { return FNoSuchAddress; }

  // The request body for a message and the configured account; throws
  // before anything is sent when the content is unusable.
  static std::string BuildRequestBody(const TSMSMessage& pvMsg, const TSMSConfig& cfg);

private:
  void Post(const TSMSMessage& pvMsg);

  // The last content sent, kept while the next message has the same one.
  std::optional<TSendRequest> FRequest;
  bool FAccountRefused = false;
  bool FNoSuchAddress = false;
};

std::shared_ptr<ISendMessage> CreateSendMessage(HttpLimits limits = {});

} // namespace plovex
