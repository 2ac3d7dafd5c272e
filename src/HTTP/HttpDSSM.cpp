#include "HTTP/HttpDSSM.h"

#include "Base/Text.h"
#include "HTTP/SmsHttp.h"

#include <curl/curl.h>

#include <mutex>

namespace plovex {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUserAgent[] = "Plovex/0.1 (SMS gateway client)";
constexpr long kMaxRedirects = 5;

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

const char* MethodName(THttpMethod m) {
  switch (m) {
    case THttpMethod::GET: return "GET";
    case THttpMethod::POST: return "POST";
    case THttpMethod::PUT: return "PUT";
    case THttpMethod::DELETE: return "DELETE";
    case THttpMethod::PATCH: return "PATCH";
  }
  return "GET";
}

struct THttpDM::Impl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  HttpLimits limits;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // State of the exchange in progress.
  std::string* body = nullptr;
  TRESTResponse* response = nullptr;
  bool connected = false;
  Clock::time_point lastActivity;

  static size_t OnBody(char* data, size_t size, size_t n, void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->body->append(data, size * n);
    impl->lastActivity = Clock::now();
    return size * n;
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->lastActivity = Clock::now();
    const std::string_view line(data, size * n);
    TRESTResponse& r = *impl->response;
    if (line.rfind("HTTP/", 0) == 0) {
      // A new answer (after a redirect or an interim 1xx): start afresh.
      r.Headers.clear();
      r.ContentType.clear();
      r.StatusText.clear();
      impl->body->clear();
      const auto sp1 = line.find(' ');
      const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) r.StatusText = TrimLow(line.substr(sp2 + 1));
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name = TrimLow(line.substr(0, colon));
      std::string value = TrimLow(line.substr(colon + 1));
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "content-type") r.ContentType = value;
      r.Headers.emplace_back(std::move(name), std::move(value));
    }
    return size * n;
  }

  // Called once the connection is up, right before the request goes out.
  static int OnPrereq(void* self, char*, char*, int, int) {
    auto* impl = static_cast<Impl*>(self);
    impl->connected = true;
    impl->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
  }
};

THttpDM::THttpDM(HttpLimits limits) : FImpl(new Impl) {
  GlobalInitOnce();
  FImpl->limits = limits;
  FImpl->easy = curl_easy_init();
  FImpl->multi = curl_multi_init();
  CURL* h = FImpl->easy;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, FImpl->errorBuffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, ""); // cookie engine on, jar in memory
  curl_easy_setopt(h, CURLOPT_PROXY, "");      // settings come from SMS.json only
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, FImpl);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, FImpl);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Impl::OnPrereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, FImpl);
}

THttpDM::~THttpDM() {
  curl_easy_cleanup(FImpl->easy);
  curl_multi_cleanup(FImpl->multi);
  delete FImpl;
}

void THttpDM::Execute(const std::string& url, const std::vector<std::string>& extraHeaders, std::string& rawBody) {
  CURL* h = FImpl->easy;
  RESTResponse = TRESTResponse{};
  RESTResponse.FullRequestURI = url;
  rawBody.clear();
  FImpl->body = &rawBody;
  FImpl->response = &RESTResponse;
  FImpl->connected = false;
  FImpl->errorBuffer[0] = '\0';

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json, text/plain; q=0.9, text/html;q=0.8,");
  headers = curl_slist_append(headers, "Accept-Charset: UTF-8, *;q=0.8");
  headers = curl_slist_append(headers, "Expect:"); // no 100-continue round trip
  for (const auto& line : extraHeaders) headers = curl_slist_append(headers, line.c_str());

  const Request& req = RESTRequest;
  if (req.method == THttpMethod::GET) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method == THttpMethod::POST ? nullptr : MethodName(req.method));
    headers = curl_slist_append(headers, "Content-Type: application/json");
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  curl_multi_add_handle(FImpl->multi, h);
  CURLcode result = CURLE_OK;
  bool answerTimedOut = false;
  const auto start = Clock::now();
  for (;;) {
    int running = 0;
    curl_multi_perform(FImpl->multi, &running);
    if (running == 0) break;
    const auto now = Clock::now();
    // libcurl enforces the connect limit; the answer limit is ours: the
    // time the gateway may stay silent once the request is on its way.
    if (FImpl->connected && now - FImpl->lastActivity >= FImpl->limits.answer) {
      answerTimedOut = true;
      break;
    }
    // Guard against a stall outside both phases.
    if (!FImpl->connected && now - start >= FImpl->limits.connect + FImpl->limits.answer) {
      answerTimedOut = true;
      break;
    }
    auto wait = std::chrono::milliseconds(100);
    if (FImpl->connected) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(FImpl->lastActivity + FImpl->limits.answer - now);
      wait = std::min(wait, std::max(left, std::chrono::milliseconds(1)));
    }
    curl_multi_poll(FImpl->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  if (!answerTimedOut) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(FImpl->multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
  }
  curl_multi_remove_handle(FImpl->multi, h);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  FImpl->body = nullptr;
  FImpl->response = nullptr;

  if (answerTimedOut)
    throw ERESTException("REST request failed: no answer within " + std::to_string(FImpl->limits.answer.count()) +
                         " ms");
  if (result != CURLE_OK) {
    std::string why = FImpl->errorBuffer[0] ? FImpl->errorBuffer : curl_easy_strerror(result);
    // The request's query can carry the account password: keep it out.
    if (const auto q = url.find('?'); q != std::string::npos)
      for (auto at = why.find(url.substr(q)); at != std::string::npos; at = why.find(url.substr(q)))
        why.erase(at, url.size() - q);
    throw ERESTException("REST request failed: " + why);
  }

  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  RESTResponse.StatusCode = static_cast<uint32_t>(code);
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &RESTResponse.NewConnections);
  long version = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
  switch (version) {
    case CURL_HTTP_VERSION_1_0: RESTResponse.ProtocolVersion = "HTTP/1.0 "; break;
    case CURL_HTTP_VERSION_1_1: RESTResponse.ProtocolVersion = "HTTP/1.1 "; break;
    case CURL_HTTP_VERSION_2_0: RESTResponse.ProtocolVersion = "HTTP/2.0 "; break;
    default: RESTResponse.ProtocolVersion.clear(); break;
  }
}

} // namespace plovex
