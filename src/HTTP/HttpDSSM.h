#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plovex {

struct HttpLimits {
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds answer{30000}; // silence allowed once connected
  // Called about every 100 ms while an exchange waits, so that a window can
  // repaint and take a stop request; the exchange itself goes on.
  std::function<void()> idle;
};

// The last answer of a wrapper, as the result-table adapter reads it.
struct TRESTResponse {
  uint32_t StatusCode = 0;
  std::string StatusText;
  std::string ProtocolVersion; // "HTTP/1.1 ", "HTTP/1.0 ", "HTTP/2.0 " or ""
  std::string ContentType;
  std::string Content; // body as UTF-8
  std::string FullRequestURI;
  std::vector<std::pair<std::string, std::string>> Headers;
  long NewConnections = 0; // connections opened for this exchange
  // This machine's clock (Unix ms) when the request went out and when the
  // answer's status line came: the gateway stamped its Date header in between.
  int64_t SentUnixMs = 0;
  int64_t AnsweredUnixMs = 0;
};

// <windows.h> defines DELETE (an access right) as a macro.
#pragma push_macro("DELETE")
#undef DELETE
enum class THttpMethod { GET, POST, PUT, DELETE, PATCH };
#pragma pop_macro("DELETE")
const char* MethodName(THttpMethod m);

// The message of a transport failure: "REST request failed: " and the
// transport's description, with the query of url cut out wherever it shows
// there (it can carry the account password), also when the description was
// cut short inside it.
std::string TransportFailureMessage(std::string description, const std::string& url);

// The three collaborating HTTP objects of one wrapper: the connection side
// (one libcurl handle: its connection is kept alive between exchanges and it
// has its own cookie jar), the request being prepared, and the last answer.
class THttpDM {
public:
  explicit THttpDM(HttpLimits limits);
  ~THttpDM();
  THttpDM(const THttpDM&) = delete;
  THttpDM& operator=(const THttpDM&) = delete;

  struct Request {
    THttpMethod method = THttpMethod::GET;
    std::string resource;
    std::vector<std::pair<std::string, std::string>> params;
    std::string body; // sent by every method but GET
  };

  std::string BaseUrl; // normalised; empty when none was given
  Request RESTRequest;
  TRESTResponse RESTResponse;

  // Runs one exchange to url with the extra header lines; fills RESTResponse
  // (raw body bytes in rawBody). Throws ERESTException on transport failure.
  void Execute(const std::string& url, const std::vector<std::string>& extraHeaders, std::string& rawBody);

private:
  struct Impl;
  Impl* FImpl;
};

} // namespace plovex
