#include "FaultProxy.h"
#include "GatewaySim.h"
#include "HTTP/SmsHttp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace plovex {
namespace {

using nlohmann::json;
using test::GatewaySim;

// One gateway process serves the whole suite, so a test must not rely on state left by another.
// Clearing in SetUp rather than afterwards also covers a test that stopped early at a failed
// assertion.
class SmsHttpWire : public ::testing::Test {
protected:
  static void SetUpTestSuite() { sim = new GatewaySim(); }
  // Deleting the object stops the gateway and checks its exit status, so a gateway that ended
  // badly fails the run here.
  static void TearDownTestSuite() { delete sim; }
  void SetUp() override {
    sim->ClearFaults();
    sim->ClearRequests();
  }

  static json Echo(const THTTPResult& r) { return json::parse(r.Response); }
  // Keys are lowered before the comparison, so name must be given in lower case. If the value is
  // an array, the first entry is returned. "<absent>" tells a missing header from an empty one.
  static std::string Header(const json& echo, const std::string& name) {
    for (auto it = echo["headers"].begin(); it != echo["headers"].end(); ++it) {
      std::string key = it.key();
      // The cast matters because tolower is undefined for negative char values.
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key == name) return it.value().is_array() ? it.value()[0].get<std::string>() : it.value().get<std::string>();
    }
    return "<absent>";
  }

  static GatewaySim* sim;
};
GatewaySim* SmsHttpWire::sim = nullptr;

TEST_F(SmsHttpWire, GetSendsTheFixedHeadersAndAnEncodedUrl) {
  TSmsHTTP http(sim->BaseUrl());
  THTTPResult r;
  http.GetSync("/__sim/echo?phone=138&smsType=通知&x=a%20b", r);
  ASSERT_TRUE(r.IfOk) << r.Response;
  const json echo = Echo(r);
  EXPECT_EQ(echo["method"], "GET");
  // Characters outside ASCII are sent as percent-encoded UTF-8, while the "%20" already there
  // stays as it is and does not become "%2520".
  EXPECT_EQ(echo["target"], "/__sim/echo?phone=138&smsType=%E9%80%9A%E7%9F%A5&x=a%20b");
  EXPECT_EQ(r.RequestUrl, sim->BaseUrl() + "/__sim/echo?phone=138&smsType=%E9%80%9A%E7%9F%A5&x=a%20b");
  EXPECT_EQ(r.RequestMethod, "GET");
  EXPECT_EQ(Header(echo, "accept"), "application/json, text/plain; q=0.9, text/html;q=0.8,");
  EXPECT_EQ(Header(echo, "accept-charset"), "UTF-8, *;q=0.8");
  EXPECT_NE(Header(echo, "user-agent"), "<absent>");
  EXPECT_EQ(Header(echo, "content-type"), "<absent>");
  EXPECT_EQ(Header(echo, "authorization"), "<absent>");
  EXPECT_EQ(echo["body"], "");
}

TEST_F(SmsHttpWire, PostSendsUtf8JsonAndAnEmptyResourceReusesTheLastOne) {
  // No scheme, a path in the base, a leading slash on the resource.
  TSmsHTTP http("127.0.0.1:" + std::to_string(sim->Port()) + "/__sim");
  THTTPResult r;
  const std::string body = "{\r\n\t\"name\": \"张三\"\r\n}";
  http.PostSync("/echo", body, r);
  ASSERT_TRUE(r.IfOk) << r.Response;
  json echo = Echo(r);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["target"], "/__sim/echo");
  EXPECT_EQ(echo["body"], body);
  EXPECT_EQ(Header(echo, "content-type"), "application/json");
  EXPECT_EQ(Header(echo, "expect"), "<absent>");
  EXPECT_EQ(r.RequestMethod, "POST");

  // The empty resource goes to /echo again, but the body and method of the POST must not carry
  // over.
  http.GetSync("", r);
  EXPECT_EQ(http.LastResponse().NewConnections, 0) << "the connection is kept alive";
  echo = Echo(r);
  EXPECT_EQ(echo["method"], "GET");
  EXPECT_EQ(echo["target"], "/__sim/echo");
  EXPECT_EQ(echo["body"], "");
}

TEST_F(SmsHttpWire, ParamsAndAuthToken) {
  TSmsHTTP http(sim->BaseUrl());
  // Parameters are form-encoded, so the space becomes "+" and the "&" becomes "%26". They follow
  // the query already in the resource, in the order they were added.
  http.AddParam("q", "a b&c");
  http.AddParam("名", "值");
  // The test gateway's HTTP library percent-decodes header values once, so
  // "%2541" arriving as "%41" shows the value was encoded.
  http.SetAuthToken("a%41 b/1");
  THTTPResult r;
  http.GetSync("__sim/echo?x=1", r);
  json echo = Echo(r);
  EXPECT_EQ(echo["target"], "/__sim/echo?x=1&q=a+b%26c&%E5%90%8D=%E5%80%BC");
  EXPECT_EQ(Header(echo, "authorization"), "a%41 b/1");
  // Parameters and token stay with the wrapper from one request to the next, so both have to be
  // taken back before the plain request below.
  http.ClearParam();
  http.SetAuthToken("");
  http.GetSync("__sim/echo", r);
  echo = Echo(r);
  EXPECT_EQ(echo["target"], "/__sim/echo");
  EXPECT_EQ(Header(echo, "authorization"), "<absent>");
}

TEST_F(SmsHttpWire, StatusesBelow500CompleteAndFillTheResult) {
  struct Case {
    int status;
    std::string body;
    bool ok, auth, empty;
  };
  // IfOk is true for 200 alone, so a 201 with a body counts as an error, while a 204 or 400
  // without one does not. The blank 200 is ok and empty at once, and its whitespace is still kept
  // in Response.
  const Case cases[] = {
      {200, R"({"a":1})", true, false, false},
      {201, R"({"a":1})", false, false, false},
      {204, "", false, false, true},
      {401, R"({"error":"Unauthorized"})", false, true, false},
      {404, "<html>nf</html>", false, false, false},
      {200, " \r\n \t", true, false, true},
      {302, "moved", false, false, false},
      {400, "", false, false, true},
  };
  TSmsHTTP http(sim->BaseUrl());
  for (const auto& c : cases) {
    // With times at 1 the fault is used up by this case's request and cannot answer the next one.
    json fault = {{"path", "/sms/check"}, {"status", c.status}, {"body", c.body}, {"times", 1}};
    if (c.status == 302) fault["headers"] = json::object(); // a 3xx without Location is not followed
    sim->Fault(fault);
    THTTPResult r;
    ASSERT_NO_THROW(http.PostSync("sms/check", "{}", r)) << c.status;
    EXPECT_EQ(r.StatusCode, static_cast<uint32_t>(c.status));
    EXPECT_EQ(r.IfOk, c.ok) << c.status;
    EXPECT_EQ(r.IfAuthIssue, c.auth) << c.status;
    EXPECT_EQ(r.IfResponseEmpty, c.empty) << c.status;
    EXPECT_EQ(r.Response, c.body) << c.status;
    EXPECT_EQ(r.Error(), !c.ok && !c.empty) << c.status;
  }
}

// Staff read what to do; the status line is the diagnostic log's.
TEST_F(SmsHttpWire, Status500AndAboveRaiseTheStatusLineOnly) {
  TSmsHTTP http(sim->BaseUrl());
  const struct {
    int status;
    std::string body;
    std::string message;
    std::string statusLine;
  } cases[] = {
      {500, R"({"message":"boom"})", "短信网关内部出错(HTTP 500), 请稍后再试; 一再出现请联系短信服务商",
       "HTTP/1.1 500 Internal Server Error"},
      {503, "", "短信网关暂时无法使用(HTTP 503), 请稍后再试", "HTTP/1.1 503 Service Unavailable"},
      {502, "<html>Bad Gateway</html>", "短信网关暂时无法使用(HTTP 502), 请稍后再试", "HTTP/1.1 502 Bad Gateway"},
      {507, "", "短信网关内部出错(HTTP 507), 请稍后再试; 一再出现请联系短信服务商",
       "HTTP/1.1 507 Insufficient Storage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    sim->Fault({{"path", "/sms/send"}, {"status", c.status}, {"body", c.body}, {"times", 1}});
    THTTPResult r;
    r.Response = "untouched";
    try {
      http.PostSync("sms/send", "{}", r);
      ADD_FAILURE() << "no exception";
    } catch (const ERESTException& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.Detail(), c.statusLine);
      EXPECT_FALSE(e.AnswerLost()); // the gateway answered
      EXPECT_EQ(e.Status(), static_cast<uint32_t>(c.status));
    }
  }
}

TEST_F(SmsHttpWire, BodiesAreDecodedByTheirCharset) {
  TSmsHTTP http(sim->BaseUrl());
  struct Case {
    json fault;
    std::string text;
  };
  // The second case is cut off in the middle of its last character, which must come out as U+FFFD
  // instead of failing the read. Binary media types give an empty Response for a 200, and text
  // without a charset is read as UTF-8.
  const Case cases[] = {
      // "短信" in GBK
      {{{"bodyBase64", "tszQxQ=="}, {"contentType", "text/plain; charset=GBK"}}, "短信"},
      {{{"bodyBase64", "tszQ"}, {"contentType", "text/plain; charset=\"gbk\""}}, "短\xEF\xBF\xBD"},
      // The parameter's name is not case-sensitive either.
      {{{"bodyBase64", "tszQxQ=="}, {"contentType", "text/plain; Charset=GBK"}}, "短信"},
      {{{"bodyBase64", "tszQxQ=="}, {"contentType", "text/plain;CHARSET=gbk"}}, "短信"},
      {{{"bodyBase64", "tszQxQ=="}, {"contentType", "text/plain; format=flowed; CharSet=\"GbK\""}}, "短信"},
      // {"message":"短信"} in GBK (iconv -t GBK | base64)
      {{{"bodyBase64", "eyJtZXNzYWdlIjoitszQxSJ9"}, {"contentType", "application/json; CHARSET=GBK"}},
       "{\"message\":\"短信\"}"},
      {{{"bodyBase64", "AAECAw=="}, {"contentType", "application/octet-stream"}}, ""},
      {{{"bodyBase64", "iVBORw=="}, {"contentType", "image/png"}}, ""},
      {{{"body", "短信"}, {"contentType", "text/plain"}}, "短信"},
  };
  for (const auto& c : cases) {
    json fault = c.fault;
    fault["path"] = "/sms/check";
    fault["status"] = 200;
    sim->Fault(fault);
    THTTPResult r;
    http.GetSync("sms/check", r);
    EXPECT_EQ(r.Response, c.text) << fault.dump();
  }
  // A 4xx is text even when its media type is binary.
  sim->Fault({{"path", "/sms/check"}, {"status", 400}, {"body", "bad"}, {"contentType", "application/octet-stream"}});
  THTTPResult r;
  http.GetSync("sms/check", r);
  EXPECT_EQ(r.Response, "bad");
}

TEST_F(SmsHttpWire, RedirectsAreFollowedUpToFive) {
  TSmsHTTP http(sim->BaseUrl());
  THTTPResult r;
  // The number in the path is how many redirects are answered before the final page, so 5 is the
  // last count that works and 6 the first that throws.
  http.GetSync("__sim/redirect/5", r);
  EXPECT_TRUE(r.IfOk);
  EXPECT_TRUE(json::parse(r.Response)["redirected"].get<bool>());
  try {
    http.GetSync("__sim/redirect/6", r);
    FAIL() << "six redirects followed";
  } catch (const ERESTException& e) {
    // Every hop was answered: the request did not go astray.
    EXPECT_STREQ(e.what(), "短信网关重定向次数过多");
    // rfind from position 0 finds the text only at the very start, so this is a prefix test.
    EXPECT_EQ(e.Detail().rfind("REST request failed: ", 0), 0u) << e.Detail();
    EXPECT_FALSE(e.AnswerLost());
  }
}

TEST_F(SmsHttpWire, CookiesStayWithTheirWrapper) {
  TSmsHTTP first(sim->BaseUrl());
  TSmsHTTP second(sim->BaseUrl());
  THTTPResult r;
  first.GetSync("__sim/set-cookie?name=SESSION&value=abc123", r);
  ASSERT_TRUE(r.IfOk);
  first.GetSync("__sim/echo", r);
  EXPECT_NE(Header(Echo(r), "cookie").find("SESSION=abc123"), std::string::npos) << r.Response;
  // The second wrapper talks to the same gateway after the cookie was set, so a cookie store
  // shared between wrappers would show here.
  second.GetSync("__sim/echo", r);
  EXPECT_EQ(Header(Echo(r), "cookie"), "<absent>");
}

TEST_F(SmsHttpWire, AnswerLimitEndsASilentExchange) {
  using namespace std::chrono;
  TSmsHTTP http(sim->BaseUrl(), HttpLimits{milliseconds(2000), milliseconds(300)});
  sim->Fault({{"path", "/sms/check"}, {"delayMs", 10000}, {"status", 200}, {"body", "{}"}});
  THTTPResult r;
  const auto start = steady_clock::now();
  try {
    http.PostSync("sms/check", "{}", r);
    ADD_FAILURE() << "no exception";
  } catch (const ERESTException& e) {
    EXPECT_STREQ(e.what(), "短信网关0.3秒内没有应答");
    EXPECT_EQ(e.Detail(), "REST request failed: no answer within 300 ms");
    EXPECT_TRUE(e.AnswerLost());
  }
  const auto took = duration_cast<milliseconds>(steady_clock::now() - start);
  // Ended by the limit, long before the answer: wide of both (a loaded
  // machine, an emulator's timers).
  EXPECT_GE(took.count(), 150);
  EXPECT_LT(took.count(), 5000);

  // A slower answer inside the limit is fine, and the wrapper still works.
  sim->Fault({{"path", "/sms/check"}, {"delayMs", 100}, {"status", 200}, {"body", "{\"ok\":1}"}});
  http.PostSync("sms/check", "{}", r);
  EXPECT_EQ(r.I("ok"), 1);
}

// The bodies of the requests to path the gateway received, oldest first.
std::vector<std::string> BodiesTo(GatewaySim& sim, const std::string& path) {
  std::vector<std::string> bodies;
  for (const auto& r : sim.Requests())
    if (r.value("path", "") == path) bodies.push_back(r.value("method", "") + " " + r.value("body", ""));
  return bodies;
}

// A kept-alive connection that dies after the request went out: libcurl
// would put the body on a fresh connection by itself, and the gateway would
// carry the request out twice. It must reach the gateway once, and end as
// "may have gone out".
TEST_F(SmsHttpWire, ARequestGoesOutOnceWhenItsReusedConnectionDies) {
  const struct {
    const char* mode;
    uint32_t status; // the answer's status, 0 for none
  } cases[] = {{"close", 0}, {"reset", 0}, {"status=502", 502}, {"status=503", 503}, {"status=504", 504}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    sim->ClearRequests();
    test::FaultProxy proxy(sim->Port(), {std::string("/__sim/echo,2,") + c.mode});
    TSmsHTTP http(proxy.BaseUrl());
    THTTPResult r;
    http.PostSync("__sim/echo", R"({"n":1})", r);
    ASSERT_TRUE(r.IfOk);
    try {
      http.PostSync("__sim/echo", R"({"n":2})", r); // on the first one's connection
      ADD_FAILURE() << "no exception";
    } catch (const ERESTException& e) {
      EXPECT_EQ(e.Status(), c.status) << e.what();
      if (c.status == 0) {
        EXPECT_TRUE(e.AnswerLost()) << e.what() << " / " << e.Detail();
        EXPECT_STREQ(e.what(), "与短信网关的连接在请求发出后中断, 没有收到应答") << e.Detail();
      }
    }
    // The wrapper goes on working, on a connection of its own.
    http.PostSync("__sim/echo", R"({"n":3})", r);
    EXPECT_TRUE(r.IfOk);
    EXPECT_EQ(BodiesTo(*sim, "/__sim/echo"),
              (std::vector<std::string>{R"(POST {"n":1})", R"(POST {"n":2})", R"(POST {"n":3})"}));
  }
}

// A redirect that keeps the method takes the body to the new place, once; one
// that turns the request into a GET takes no body.
TEST_F(SmsHttpWire, RedirectsRepeatTheBodyOnlyWhereTheRulesSay) {
  TSmsHTTP http(sim->BaseUrl());
  const struct {
    const char* status;
    const char* second;
  } cases[] = {{"307", R"(POST {"n":7})"}, {"308", R"(POST {"n":7})"}, {"303", "GET "}, {"302", "GET "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    sim->ClearRequests();
    THTTPResult r;
    http.PostSync(std::string("__sim/redirect/2?status=") + c.status, R"({"n":7})", r);
    ASSERT_TRUE(r.IfOk) << r.Response;
    EXPECT_TRUE(json::parse(r.Response)["redirected"].get<bool>());
    std::vector<std::string> seen;
    for (const auto& q : sim->Requests()) seen.push_back(q.value("method", "") + " " + q.value("body", ""));
    const std::string first = R"(POST {"n":7})";
    // 307 and 308 keep it for both hops; 302 and 303 turn it into a GET at the first.
    EXPECT_EQ(seen, (std::vector<std::string>{first, c.second, c.second}));
  }
}

TEST(SmsHttp, TransportFailuresNeverShowTheQuery) {
  // A port nobody listens on: bind one, note it, close it.
  const int freePort = test::RefusingPort().Port();
  TSmsHTTP http("http://127.0.0.1:" + std::to_string(freePort) + "/",
                HttpLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)});
  THTTPResult r;
  try {
    http.GetSync("list?username=u&password=SECRET", r);
    FAIL() << "no exception";
  } catch (const ERESTException& e) {
    const std::string what = e.what();
    // The whole text is compared, so neither the path nor the query can slip in. The detail holds
    // the transport's own wording and is searched for the password separately.
    EXPECT_EQ(what, "无法连接短信网关 127.0.0.1:" + std::to_string(freePort));
    // The connection was refused, so no request was sent and no answer can be missing.
    EXPECT_FALSE(e.AnswerLost());
    EXPECT_EQ(e.Detail().rfind("REST request failed: ", 0), 0u) << e.Detail();
    EXPECT_EQ(e.Detail().find("SECRET"), std::string::npos) << e.Detail();
  }
}

TEST(SmsHttp, EmptyBaseUriFailsBeforeSending) {
  // Whitespace alone counts as empty. The constructor accepts both values, and the error comes
  // with the first request, as a protocol error that names the setting to fill in.
  for (const char* base : {"", "   "}) {
    TSmsHTTP http(base);
    THTTPResult r;
    try {
      http.PostSync("sms/send", "{}", r);
      FAIL() << "no exception";
    } catch (const ERESTProtocolError& e) {
      EXPECT_STREQ(e.what(), "网关地址无效: SMS.json的api.baseUri为空");
    }
  }
}

} // namespace
} // namespace plovex
