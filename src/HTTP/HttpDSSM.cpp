#include "HTTP/HttpDSSM.h"

#include "Base/Text.h"
#include "HTTP/SmsHttp.h"
#include "Platform/SharedLibrary.h"

#include <curl/curl.h>
// curl.h brings in the Windows headers there, whose DELETE macro would hide
// THttpMethod::DELETE.
#ifdef DELETE
#undef DELETE
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace plovex {

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock time, for stamps that can be held against the gateway's Date header. The time limits
// use Clock instead, which does not jump when the system time is set.
int64_t SystemNowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr char kUserAgent[] = "Plovex/0.1 (SMS gateway client)";
// A long, because curl_easy_setopt is variadic and reads its numeric options as long; an int could
// be misread.
constexpr long kMaxRedirects = 5;

// libcurl's entry points, loaded with the first HTTP object rather than at
// start-up: libcurl and the TLS, Kerberos and LDAP libraries it pulls in are
// most of what starting the program costs, and an empty batch or a window
// that is only looked at never needs them.
struct CurlApi {
  // decltype takes each signature from curl.h without calling or linking to the function, so calls
  // through these pointers are still type-checked.
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// Loads libcurl once; throws when it is missing.
const CurlApi& Curl() {
  // A failed load is remembered as well: the lambda returns normally, call_once never runs it
  // again, and each later call throws with the same text.
  static std::once_flag once;
  static CurlApi api{};
  static std::string failure;
  std::call_once(once, [] {
    const TSharedLibrary lib = TSharedLibrary::Open(CurlLibraryFileName(), failure);
    if (!lib.Loaded()) return;
    const auto load = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(lib.Symbol(name));
      // Only the first missing name is recorded; loading goes on, but the non-empty failure keeps
      // the table from being used.
      if (!fn && failure.empty()) failure = CurlLibraryFileName() + " has no " + name;
    };
    load(api.global_init, "curl_global_init");
    load(api.easy_init, "curl_easy_init");
    load(api.easy_cleanup, "curl_easy_cleanup");
    load(api.easy_setopt, "curl_easy_setopt");
    load(api.easy_getinfo, "curl_easy_getinfo");
    load(api.easy_strerror, "curl_easy_strerror");
    load(api.multi_init, "curl_multi_init");
    load(api.multi_cleanup, "curl_multi_cleanup");
    load(api.multi_add_handle, "curl_multi_add_handle");
    load(api.multi_remove_handle, "curl_multi_remove_handle");
    load(api.multi_perform, "curl_multi_perform");
    load(api.multi_poll, "curl_multi_poll");
    load(api.multi_info_read, "curl_multi_info_read");
    load(api.slist_append, "curl_slist_append");
    load(api.slist_free_all, "curl_slist_free_all");
    // Global set-up runs inside call_once, before any caller can get the table and create a
    // handle, and only when every entry point was found.
    if (failure.empty()) api.global_init(CURL_GLOBAL_DEFAULT);
  });
  if (!failure.empty())
    throw ERESTException("找不到" + CurlLibraryFileName() + ", 无法连接短信网关", "REST request failed: " + failure);
  return api;
}

// "host:port" of a request URL, the port filled in from the scheme, so that a
// person can check the address against SMS.json.
std::string HostAndPort(const std::string& url) {
  // With scheme https, "u:p@host/send" becomes "host:443"; a port already given is kept.
  const auto schemeEnd = url.find("://");
  std::string scheme = schemeEnd == std::string::npos ? std::string() : url.substr(0, schemeEnd);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  // The authority is cut out first, so that an '@' or ':' in the path or query is not taken for
  // user info or a port.
  const auto end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // User info is dropped, which keeps a name and password out of the message shown.
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  const auto colon = authority.rfind(':');
  // A bracketed IPv6 literal has colons of its own. Only a colon after the closing bracket starts
  // a port, so "[a:b]" gets one added and "[a:b]:81" does not.
  const auto bracket = authority.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && bracket > colon))
    authority += scheme == "https" ? ":443" : ":80";
  return authority;
}

// 30000 ms -> "30", 200 ms -> "0.2".
std::string SecondsText(std::chrono::milliseconds limit) {
  const long long ms = limit.count();
  std::string text = std::to_string(ms / 1000);
  if (const long long rest = ms % 1000; rest != 0) {
    char digits[8];
    // The zero padding keeps the place value: 1050 ms leaves a rest of 50, written "050" and
    // trimmed to "05", giving "1.05" and not "1.5".
    std::snprintf(digits, sizeof digits, "%03lld", rest);
    std::string fraction = digits;
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

// The kinds of transport failure a person can act on. All but Other mean
// the request never reached the gateway (or every hop answered it).
enum class TTransportFailure { BadAddress, NoHost, NoSecureConnection, TooManyRedirects, NoConnection, Other };

// The choice affects more than wording: Execute treats every kind but Other as a request that was
// not left open, even after the connection was up.
TTransportFailure KindOf(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return TTransportFailure::BadAddress;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return TTransportFailure::NoHost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED: return TTransportFailure::NoSecureConnection;
    case CURLE_TOO_MANY_REDIRECTS: return TTransportFailure::TooManyRedirects;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT: return TTransportFailure::NoConnection; // only the connect limit is libcurl's
    default: return TTransportFailure::Other;
  }
}

// What a person at the window reads for a transport failure.
std::string TransportFailureText(TTransportFailure kind, const std::string& url) {
  switch (kind) {
    case TTransportFailure::BadAddress: return "网关地址无效";
    case TTransportFailure::NoHost: return "找不到短信网关 " + HostAndPort(url);
    case TTransportFailure::NoSecureConnection: return "无法与短信网关 " + HostAndPort(url) + " 建立安全连接";
    case TTransportFailure::TooManyRedirects: return "短信网关重定向次数过多";
    // Serves NoConnection, and also Other when the failure came before the connection was up.
    default: return "无法连接短信网关 " + HostAndPort(url);
  }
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

std::string TransportFailureMessage(std::string description, const std::string& url) {
  const auto q = url.find('?');
  // A bare "?" at the end carries nothing to hide, and searching for it alone would strip
  // unrelated question marks.
  if (q != std::string::npos && q + 1 < url.size()) {
    const std::string query = url.substr(q);
    // The search resumes at the same position, because erasing moves the following text there.
    for (auto at = description.find(query); at != std::string::npos; at = description.find(query, at))
      description.erase(at, query.size());
    // The URL itself, perhaps cut off by the transport's buffer: drop its
    // query up to the first character an encoded URL cannot hold.
    const std::string before = url.substr(0, q + 1);
    // For URL "h/s?k=1" and description "bad h/s?k", the first pass finds no "?k=1". Here the
    // match is at 4 and q is 3, so the text from 7 on goes, leaving "bad h/s".
    for (auto at = description.find(before); at != std::string::npos; at = description.find(before, at + q)) {
      const auto end = description.find_first_of(" \t\r\n\"<>`{}|\\^[]", at + q);
      description.erase(at + q, end == std::string::npos ? std::string::npos : end - at - q);
    }
  }
  return "REST request failed: " + description;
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
  // The request body, handed to libcurl as it asks for it. libcurl resends
  // a body on its own when a reused connection dies after the request went
  // out; a send must not go out twice, so it may rewind only for a redirect
  // that repeats the request (307, 308): one rewind per such answer.
  const std::string* upload = nullptr;
  std::size_t uploaded = 0;
  int rewindsAllowed = 0;
  bool rewindRefused = false;

  static size_t OnRead(char* buffer, size_t size, size_t n, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const std::size_t left = impl->upload->size() - impl->uploaded;
    const std::size_t take = std::min(left, size * n);
    std::memcpy(buffer, impl->upload->data() + impl->uploaded, take);
    impl->uploaded += take;
    impl->lastActivity = Clock::now();
    return take;
  }

  static int OnSeek(void* self, curl_off_t offset, int origin) {
    auto* impl = static_cast<Impl*>(self);
    if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
    // Nothing handed out yet: nothing to repeat.
    if (impl->uploaded == 0) return CURL_SEEKFUNC_OK;
    if (impl->rewindsAllowed == 0) {
      impl->rewindRefused = true;
      return CURL_SEEKFUNC_FAIL;
    }
    --impl->rewindsAllowed;
    impl->uploaded = 0;
    return CURL_SEEKFUNC_OK;
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->body->append(data, size * n);
    impl->lastActivity = Clock::now();
    // Returning any other count makes libcurl abort the transfer with a write error.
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
      r.AnsweredUnixMs = SystemNowUnixMs();
      impl->body->clear();
      const auto sp1 = line.find(' ');
      const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) r.StatusText = TrimLow(line.substr(sp2 + 1));
      const std::string_view code = line.substr(sp1 == std::string_view::npos ? line.size() : sp1 + 1, 3);
      if (code == "307" || code == "308") ++impl->rewindsAllowed;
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
    // This runs on a reused connection and for each redirect hop too, so SentUnixMs ends up
    // belonging to the last request, as AnsweredUnixMs belongs to the last answer.
    impl->connected = true;
    impl->lastActivity = Clock::now();
    if (impl->response) impl->response->SentUnixMs = SystemNowUnixMs();
    return CURL_PREREQFUNC_OK;
  }
};

// libcurl is loaded before anything is allocated, so a failure leaks nothing.
THttpDM::THttpDM(HttpLimits limits)
    : FImpl([] {
        Curl();
        return new Impl;
      }()) {
  const CurlApi& curl = Curl();
  FImpl->limits = limits;
  FImpl->easy = curl.easy_init();
  FImpl->multi = curl.multi_init();
  CURL* h = FImpl->easy;
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, FImpl->errorBuffer);
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_COOKIEFILE, ""); // cookie engine on, jar in memory
  curl.easy_setopt(h, CURLOPT_PROXY, "");      // settings come from SMS.json only
  curl.easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl.easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, FImpl);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, FImpl);
  curl.easy_setopt(h, CURLOPT_PREREQFUNCTION, &Impl::OnPrereq);
  curl.easy_setopt(h, CURLOPT_PREREQDATA, FImpl);
  curl.easy_setopt(h, CURLOPT_READFUNCTION, &Impl::OnRead);
  curl.easy_setopt(h, CURLOPT_READDATA, FImpl);
  curl.easy_setopt(h, CURLOPT_SEEKFUNCTION, &Impl::OnSeek);
  curl.easy_setopt(h, CURLOPT_SEEKDATA, FImpl);
}

THttpDM::~THttpDM() {
  const CurlApi& curl = Curl();
  // The easy handle goes first, as libcurl asks; the multi handle owns the pool with the
  // kept-alive connection, which closes with it.
  curl.easy_cleanup(FImpl->easy);
  curl.multi_cleanup(FImpl->multi);
  delete FImpl;
}

void THttpDM::Execute(const std::string& url, const std::vector<std::string>& extraHeaders, std::string& rawBody) {
  const CurlApi& curl = Curl();
  CURL* h = FImpl->easy;
  RESTResponse = TRESTResponse{};
  RESTResponse.FullRequestURI = url;
  rawBody.clear();
  FImpl->body = &rawBody;
  FImpl->response = &RESTResponse;
  FImpl->connected = false;
  FImpl->errorBuffer[0] = '\0';
  FImpl->upload = &RESTRequest.body;
  FImpl->uploaded = 0;
  FImpl->rewindsAllowed = 0;
  FImpl->rewindRefused = false;

  curl.easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_slist* headers = nullptr;
  headers = curl.slist_append(headers, "Accept: application/json, text/plain; q=0.9, text/html;q=0.8,");
  headers = curl.slist_append(headers, "Accept-Charset: UTF-8, *;q=0.8");
  headers = curl.slist_append(headers, "Expect:"); // no 100-continue round trip
  for (const auto& line : extraHeaders) headers = curl.slist_append(headers, line.c_str());

  const Request& req = RESTRequest;
  if (req.method == THttpMethod::GET) {
    curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // The body comes from OnRead, so that only OnSeek lets it go out again.
    curl.easy_setopt(h, CURLOPT_POST, 1L);
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method == THttpMethod::POST ? nullptr : MethodName(req.method));
    headers = curl.slist_append(headers, "Content-Type: application/json");
  }
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  curl.multi_add_handle(FImpl->multi, h);
  CURLcode result = CURLE_OK;
  bool answerTimedOut = false;
  const auto start = Clock::now();
  for (;;) {
    int running = 0;
    curl.multi_perform(FImpl->multi, &running);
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
    curl.multi_poll(FImpl->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    if (FImpl->limits.idle) FImpl->limits.idle();
  }
  if (!answerTimedOut) {
    int left = 0;
    while (CURLMsg* msg = curl.multi_info_read(FImpl->multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
  }
  curl.multi_remove_handle(FImpl->multi, h);
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl.slist_free_all(headers);
  FImpl->body = nullptr;
  FImpl->response = nullptr;
  FImpl->upload = nullptr;

  if (answerTimedOut) {
    const std::string detail =
        "REST request failed: no answer within " + std::to_string(FImpl->limits.answer.count()) + " ms";
    // Silent before the connection was up: the request never left.
    if (!FImpl->connected) throw ERESTException("无法连接短信网关 " + HostAndPort(url), detail);
    throw ERESTException("短信网关" + SecondsText(FImpl->limits.answer) + "秒内没有应答", detail, true);
  }
  if (result != CURLE_OK) {
    std::string detail =
        TransportFailureMessage(FImpl->errorBuffer[0] ? FImpl->errorBuffer : curl.easy_strerror(result), url);
    // libcurl would have put the body on the wire again: the first one
    // went out, and the connection carrying it ended without an answer.
    if (FImpl->rewindRefused || result == CURLE_SEND_FAIL_REWIND)
      throw ERESTException("与短信网关的连接在请求发出后中断, 没有收到应答", std::move(detail), true);
    const TTransportFailure kind = KindOf(result);
    if (kind != TTransportFailure::Other || !FImpl->connected)
      throw ERESTException(TransportFailureText(kind, url), std::move(detail));
    throw ERESTException("短信网关的应答中断, 没有收到完整应答", std::move(detail), true);
  }

  long code = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  RESTResponse.StatusCode = static_cast<uint32_t>(code);
  curl.easy_getinfo(h, CURLINFO_NUM_CONNECTS, &RESTResponse.NewConnections);
  long version = 0;
  curl.easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
  switch (version) {
    case CURL_HTTP_VERSION_1_0: RESTResponse.ProtocolVersion = "HTTP/1.0 "; break;
    case CURL_HTTP_VERSION_1_1: RESTResponse.ProtocolVersion = "HTTP/1.1 "; break;
    case CURL_HTTP_VERSION_2_0: RESTResponse.ProtocolVersion = "HTTP/2.0 "; break;
    default: RESTResponse.ProtocolVersion.clear(); break;
  }
}

} // namespace plovex
