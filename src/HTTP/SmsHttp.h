#pragma once

#include "HTTP/HTTPResult.h"
#include "HTTP/HttpDSSM.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace plovex {

// The wrapper's failure for transport problems and statuses of 500 and up.
// The message is for the person at the window; Detail() keeps the
// transport's own description for the diagnostic log.
class ERESTException : public std::runtime_error {
public:
  explicit ERESTException(const std::string& message, std::string detail = {}, bool answerLost = false,
                          uint32_t status = 0)
      : std::runtime_error(message), FDetail(std::move(detail)), FAnswerLost(answerLost), FStatus(status) {}
  const std::string& Detail() const { return FDetail; }
  // The request went out but no whole answer came back: the gateway may
  // have carried it out.
  bool AnswerLost() const { return FAnswerLost; }
  // The status of 500 and up that was answered; 0 for a transport failure.
  // Such an answer may come from a proxy after the gateway took the request.
  uint32_t Status() const { return FStatus; }

private:
  std::string FDetail;
  bool FAnswerLost;
  uint32_t FStatus;
};

// An exchange asked of a wrapper that has no base URL.
class ERESTProtocolError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A gateway error answer; the message shows its path, error, exception and
// message members.
class EPlovexHTTPException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Rebuilds a result table from a wrapper's last answer, now and whenever
// asked again later.
class IResponseAdapter {
public:
  virtual ~IResponseAdapter() = default;
  virtual void SetResponse(const TRESTResponse* response) = 0;
  virtual void Rebuild() = 0;
};

// The only component that speaks HTTP: one synchronous exchange at a time
// with the gateway, condensed into a THTTPResult.
class TSmsHTTP {
public:
  explicit TSmsHTTP(const std::string& aBaseUri, HttpLimits limits = {});
  ~TSmsHTTP();
  TSmsHTTP(const TSmsHTTP&) = delete;
  TSmsHTTP& operator=(const TSmsHTTP&) = delete;

  bool Available() const { return FRest != nullptr; }
  const std::string& BaseUri() const { return FBaseUri; }
  void SetBaseUri(const std::string& value);
  const std::string& AuthToken() const { return FAuthToken; }
  void SetAuthToken(const std::string& value) { FAuthToken = value; }
  // The normalised base URL requests go to.
  const std::string& BaseUrl() const;

  void Clear();
  void AddBody(const std::string& body);
  void GetSync(const std::string& res, THTTPResult& httpResult);
  void SetDataAdapter(IResponseAdapter& pvAdapter);
  void AddParam(const std::string& pvName, const std::string& pvValue);
  void ClearParam();
  void PostSync(const std::string& res, const std::string& body, THTTPResult& httpResult);

  // The last answer as received (for the result-table adapter and tests).
  const TRESTResponse& LastResponse() const { return FRest->RESTResponse; }

private:
  void Exchange(const std::string& res, THttpMethod method, THTTPResult& httpResult);
  // The request URL of the base URL and a resource, composed again only
  // when either differs from the last exchange's.
  const std::string& RequestUrl(const std::string& resource);

  std::unique_ptr<THttpDM> FRest;
  std::string FUrlBase, FUrlResource, FUrl;
  bool FUrlComposed = false;
  std::string FBaseUri;
  std::string FAuthToken;
};

} // namespace plovex
