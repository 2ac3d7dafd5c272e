/*
 * Runs one gateway exchange at a time and condenses its answer into a THTTPResult. The request is
 * gathered in FRest->RESTRequest; GetSync and PostSync both go through Exchange, which checks the
 * address, composes the URL, runs the transport and decodes the body. Parameters, body and
 * resource outlive an exchange, so clear them before preparing an unrelated one. The answer stays
 * in FRest->RESTResponse, which a result-table adapter reads through a pointer.
 */
#include "HTTP/SmsHttp.h"

#include "HTTP/Url.h"
#include "Platform/CodePage.h"

#include <algorithm>

namespace plovex {

namespace {

// A status of 500 and above as staff read it: the gateway's own trouble, so
// waiting is what helps; the status line goes to the diagnostic log.
std::string ServerErrorText(int status) {
  const std::string code = "(HTTP " + std::to_string(status) + ")";
  if (status == 502 || status == 503 || status == 504) return "短信网关暂时无法使用" + code + ", 请稍后再试";
  return "短信网关内部出错" + code + ", 请稍后再试; 一再出现请联系短信服务商";
}

std::string LowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The charset parameter of a Content-Type value, lower-cased; empty if none.
std::string CharsetOf(const std::string& contentType) {
  // The search runs on the lower-cased copy and the cut is made from the original; both have the
  // same length, so the offsets fit. For text/html; Charset="GBK"; x=1 the cut yields the quoted
  // name and the erase leaves GBK.
  const std::string lower = LowerAscii(contentType);
  auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  at += 8;
  auto end = lower.find(';', at);
  std::string cs = contentType.substr(at, end == std::string::npos ? std::string::npos : end - at);
  cs.erase(std::remove_if(cs.begin(), cs.end(), [](char c) { return c == '"' || c == '\'' || c == ' '; }), cs.end());
  return cs;
}

// Media types whose body is not text when no charset is named.
bool IsBinaryMediaType(const std::string& contentType) {
  const std::string t = LowerAscii(contentType.substr(0, contentType.find(';')));
  for (const char* prefix : {"image/", "audio/", "video/", "font/"})
    if (t.rfind(prefix, 0) == 0) return true;
  for (const char* exact :
       {"application/octet-stream", "application/pdf", "application/zip", "application/gzip", "application/x-gzip",
        "application/x-tar", "application/x-7z-compressed", "application/vnd.ms-excel", "application/msword"})
    if (t == exact) return true;
  return false;
}

// A named charset outranks the media type: a body is dropped as binary only when none is named and
// the caller asks for it. Exchange asks for 2xx answers, so a 404 with an image type keeps its
// bytes.
std::string DecodeBody(const std::string& raw, const std::string& contentType, bool binaryMeansEmpty) {
  const std::string charset = CharsetOf(contentType);
  if (charset.empty()) {
    if (binaryMeansEmpty && IsBinaryMediaType(contentType)) return {};
    return raw;
  }
  const std::string lower = LowerAscii(charset);
  if (lower == "utf-8" || lower == "utf8") return raw;
  if (auto text = CharsetToUtf8(raw, charset)) return *text;
  return raw; // a charset the system does not know: take the bytes as they are
}

bool IsBlank(const std::string& s) {
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and count as
  // blank. An empty text is blank too, as all_of holds for an empty range.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

} // namespace

TSmsHTTP::TSmsHTTP(const std::string& aBaseUri, HttpLimits limits) : FRest(std::make_unique<THttpDM>(limits)) {
  // Kept as typed, because Exchange judges this text: the normalised form no longer shows a
  // mistyped scheme.
  FBaseUri = aBaseUri;
  if (!aBaseUri.empty()) FRest->BaseUrl = url::NormalizeBaseUrl(aBaseUri);
}

TSmsHTTP::~TSmsHTTP() = default;

void TSmsHTTP::SetBaseUri(const std::string& value) {
  FBaseUri = value;
  FRest->BaseUrl = url::NormalizeBaseUrl(value);
}

const std::string& TSmsHTTP::BaseUrl() const { return FRest->BaseUrl; }

// Leaves the parameters in place; those go with ClearParam.
void TSmsHTTP::Clear() {
  FRest->RESTRequest.body.clear();
  FRest->RESTRequest.resource.clear();
}

void TSmsHTTP::AddBody(const std::string& body) { FRest->RESTRequest.body = body; }

void TSmsHTTP::AddParam(const std::string& pvName, const std::string& pvValue) {
  FRest->RESTRequest.params.emplace_back(pvName, pvValue);
}

void TSmsHTTP::ClearParam() { FRest->RESTRequest.params.clear(); }

void TSmsHTTP::GetSync(const std::string& res, THTTPResult& httpResult) { Exchange(res, THttpMethod::GET, httpResult); }

void TSmsHTTP::PostSync(const std::string& res, const std::string& body, THTTPResult& httpResult) {
  httpResult = THTTPResult{};
  AddBody(body);
  Exchange(res, THttpMethod::POST, httpResult);
}

void TSmsHTTP::SetDataAdapter(IResponseAdapter& pvAdapter) {
  // The adapter gets the address of the live answer, not a snapshot, so a later Rebuild sees the
  // newest exchange. It must not read it once this wrapper is destroyed.
  pvAdapter.SetResponse(&FRest->RESTResponse);
  pvAdapter.Rebuild();
}

const std::string& TSmsHTTP::RequestUrl(const std::string& resource) {
  if (!FUrlComposed || FUrlBase != FRest->BaseUrl || FUrlResource != resource) {
    FUrl = url::ComposeRequestUrl(FRest->BaseUrl, resource);
    FUrlBase = FRest->BaseUrl;
    FUrlResource = resource;
    FUrlComposed = true;
  }
  return FUrl;
}

void TSmsHTTP::Exchange(const std::string& res, THttpMethod method, THTTPResult& httpResult) {
  httpResult = THTTPResult{};
  THttpDM::Request& req = FRest->RESTRequest;
  // Leading slashes go, as ComposeRequestUrl puts in its own: "/sms/send" becomes "sms/send", and
  // "//" becomes empty because min turns npos into the length. An empty res keeps the resource
  // already in the request.
  if (!res.empty()) req.resource = res.substr(std::min(res.find_first_not_of('/'), res.size()));
  req.method = method;
  if (FRest->BaseUrl.empty()) throw ERESTProtocolError("网关地址无效: SMS.json的api.baseUri为空");
  // Normalising would make "htp:/host" a host called "htp": such an
  // address is refused before any lookup, as libcurl refuses one it cannot use.
  if (!url::BaseUrlProblem(FBaseUri).empty()) throw ERESTProtocolError("网关地址无效");

  // A copy, so that the parameters added below do not end up in the cached FUrl.
  std::string target = RequestUrl(req.resource);
  if (method == THttpMethod::GET) {
    for (const auto& [name, value] : req.params) {
      // The first parameter opens the query unless the resource already did: a="x y" and b="1"
      // give ?a=x+y&b=1, or &a=x+y&b=1 after "list?p=2".
      target += target.find('?') == std::string::npos ? '?' : '&';
      target += url::EncodeQueryValue(name) + "=" + url::EncodeQueryValue(value);
    }
  }
  std::vector<std::string> extra;
  if (!FAuthToken.empty()) extra.push_back("Authorization: " + url::EncodeAuthToken(FAuthToken));

  std::string raw;
  FRest->Execute(target, extra, raw);
  TRESTResponse& r = FRest->RESTResponse;
  // Thrown before the result is filled, so the caller's httpResult stays as reset above. Statuses
  // such as 401 or 404 do not throw and are reported through the result.
  if (r.StatusCode >= 500) {
    const std::string statusLine = r.ProtocolVersion + std::to_string(r.StatusCode) + " " + r.StatusText;
    throw ERESTException(ServerErrorText(r.StatusCode), statusLine, false, r.StatusCode);
  }
  r.Content = DecodeBody(raw, r.ContentType, r.StatusCode >= 200 && r.StatusCode < 300);

  httpResult.Response = r.Content;
  httpResult.StatusCode = r.StatusCode;
  httpResult.StatusText = r.StatusText;
  // Exactly 200: a 201 or 204 leaves IfOk false.
  httpResult.IfOk = r.StatusCode == 200;
  httpResult.IfAuthIssue = r.StatusCode == 401;
  httpResult.IfResponseEmpty = IsBlank(r.Content);
  httpResult.RequestUrl = target;
  httpResult.RequestMethod = MethodName(method);
}

} // namespace plovex
