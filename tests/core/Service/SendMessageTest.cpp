/*
 * Sends messages through the service to the test gateway and checks the exact body bytes, the
 * returned flag, the answer document and the type of exception raised. Send builds the body from
 * the content, the phone and the configured account; the gateway keeps what arrived, and Received
 * hands it back for comparison. The tests share the gateway and the global SMSConfig(), which the
 * fixture resets around each test, so a test may change the account freely. The TSendRequest test
 * needs no gateway: it compares a prepared body with the one TSendMessage::BuildRequestBody makes
 * in one go.
 */
#include "Base/Exceptions.h"
#include "Service/SendMessage.h"
#include "ServiceFixture.h"

#include <typeinfo>
#include <vector>

namespace plovex {
namespace {

using nlohmann::json;

class SendMessage : public test::ServiceTest {};

TEST_F(SendMessage, BodyIsTheSevenLineFormWithACompactParamInContentOrder) {
  auto service = CreateSendMessage();
  TJsonValue v;
  // The template code is a number under an upper-case key. The body must still carry it as the
  // text "1001", while sms_param keeps the original key spelling, the number and the member order
  // and loses only the whitespace.
  const std::string content =
      "\r\n  {\n    \"SMS_TEMPLATE_CODE\": 1001,\n    \"name\": \"张三 \\\"VIP\\\"\",\n    \"points\": 120\n  }\n";
  ASSERT_TRUE(service->Send({"13800138000", content}, v));
  const json got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["method"], "POST");
  EXPECT_EQ(got[0]["path"], "/sms/send");
  // sms_param is JSON text inside a JSON string, so it is escaped twice: the content's \" before
  // VIP arrives as \\\" in the body, and this literal doubles each backslash once more.
  const std::string expected =
      "{\r\n"
      "\t\"account_name\": \"demo\",\r\n"
      "\t\"account_password\": \"demo123\",\r\n"
      "\t\"telphone\": \"13800138000\",\r\n"
      "\t\"sms_template_code\": \"1001\",\r\n"
      "\t\"sms_param\": \"{\\\"SMS_TEMPLATE_CODE\\\":1001,\\\"name\\\":\\\"张三 "
      "\\\\\\\"VIP\\\\\\\"\\\",\\\"points\\\":120}\"\r\n"
      "}";
  EXPECT_EQ(got[0]["body"], expected);
  ASSERT_TRUE(v.IsAssigned());
  EXPECT_EQ(v.Member("message").Json(), "");
  EXPECT_TRUE(v.Member("AMOUNT").Json().is_number_integer());
}

TEST_F(SendMessage, OutcomesByStatus) {
  auto service = CreateSendMessage();
  const TSMSMessage msg{"13800138000", R"({"sms_template_code":"SMS_02","code":"123456"})"};
  // A null fault leaves the gateway to answer by itself. The last flag concerns the form of Send
  // without a document: a 400 raises there even when its body is not JSON, whereas an empty 404
  // does not.
  struct Case {
    json fault;
    bool result;
    bool docAssigned;
    bool secondFormRaises;
  };
  // Success here means status 200 exactly: an empty 200 is true without a document, and a 201 with
  // "{}" is false although its document is handed back.
  const Case cases[] = {
      {json(), true, true, false},
      {{{"status", 200}, {"body", ""}}, true, false, false},
      {{{"status", 400}, {"body", R"({"path":"/sms/send","error":"Bad Request","message":"号码错误"})"}},
       false,
       true,
       true},
      {{{"status", 400}, {"body", "<html>bad</html>"}, {"contentType", "text/html"}}, false, false, true},
      {{{"status", 404}, {"body", ""}}, false, false, false},
      {{{"status", 201}, {"body", "{}"}}, false, true, true},
  };
  for (const auto& c : cases) {
    for (int form = 1; form <= 2; ++form) {
      if (!c.fault.is_null()) {
        // The case is const, so the path goes into a copy. The fault is set anew for each form,
        // because each form makes its own request.
        json f = c.fault;
        f["path"] = "/sms/send";
        sim->Fault(f);
      }
      if (form == 1) {
        // The document starts out assigned, so an unassigned one afterwards shows that Send
        // cleared the old value and did not just leave it alone.
        TJsonValue v(json("stale"));
        EXPECT_EQ(service->Send(msg, v), c.result) << c.fault.dump();
        EXPECT_EQ(v.IsAssigned(), c.docAssigned) << c.fault.dump();
      } else if (c.secondFormRaises) {
        EXPECT_THROW(service->Send(msg), EPlovexHTTPException) << c.fault.dump();
      } else {
        EXPECT_NO_THROW(service->Send(msg)) << c.fault.dump();
      }
    }
  }
  // A 502 raises even from the form that hands back a document, and the valid JSON in its body
  // does not reach v.
  sim->Fault({{"path", "/sms/send"}, {"status", 502}, {"body", "{}"}});
  TJsonValue v;
  EXPECT_THROW(service->Send(msg, v), ERESTException);
  EXPECT_FALSE(v.IsAssigned());
}

TEST_F(SendMessage, UnusableContentSendsNothing) {
  auto service = CreateSendMessage();
  struct Case {
    const char* content;
    bool conversion; // else an invalid operation
  };
  // Text that is not JSON, empty text and an array are invalid operations. An object without a
  // usable template code, and a bare null, get as far as the conversion and fail there.
  const Case cases[] = {
      {"plain text", false}, {"", false},    {"[1,2]", false},
      {"{}", true},          {"null", true}, {R"({"sms_template_code": null, "a": "b"})", true},
  };
  for (const auto& c : cases) {
    TJsonValue v;
    if (c.conversion) {
      EXPECT_THROW(service->Send({"138", c.content}, v), EConvertError) << c.content;
    } else {
      EXPECT_THROW(service->Send({"138", c.content}, v), EInvalidOperation) << c.content;
    }
    EXPECT_THROW(service->Send({"138", c.content}), std::runtime_error) << c.content;
    EXPECT_FALSE(v.IsAssigned());
  }
  // One check covers all twelve calls above: the content has to fail before any request leaves.
  EXPECT_TRUE(Received().empty());
}

// A content made ready once gives, for every phone and account, the bytes
// the one-off body has; an unusable content raises the same every time.
TEST(SendRequest, BodiesMatchTheOneOffBodyForEveryPhoneAndAccount) {
  const std::string contents[] = {
      R"({"sms_template_code":"SMS_01","name":"张三","amount":"10"})",
      "\r\n  {\n \"SMS_TEMPLATE_CODE\": 1001, \"q\": \"a\\\"b\\\\c/\\u0001\", \"n\": [1, {\"x\": null}], \"f\": 1.5}\n",
      R"({"sms_template_code":{"a":1}})",
  };
  // The literals with \0 and \xBF are split so that the digits after them are not read as part of
  // the escape; the explicit length 5 keeps the zero byte and the "34" behind it.
  const std::string phones[] = {"13800138000", "", "1\"2\\3", std::string("12\x01\t\r\n34"), std::string("12\0" "34", 5),
                                "电话 \xEF\xBB\xBF" "138", "13900000000"};
  // The last account repeats the first, so a request has to return to an account it has already
  // left.
  const TSMSConfigAccount accounts[] = {{"demo", "demo123"}, {"de\"mo", "pa\nss"}, {"", ""}, {"demo", "demo123"}};
  for (const std::string& content : contents) {
    // One request object serves all 28 bodies of a content, 4 accounts by 7 phones, so anything it
    // carried over from one call to the next would show as a difference.
    TSendRequest request(content);
    for (const TSMSConfigAccount& account : accounts) {
      TSMSConfig cfg;
      cfg.account = account;
      for (const std::string& phone : phones)
        EXPECT_EQ(request.Body(phone, account), TSendMessage::BuildRequestBody({phone, content}, cfg))
            << content << " / " << phone << " / " << account.username;
    }
  }

  const char* unusable[] = {"plain text", "[1]", "{}", R"({"sms_template_code": null})"};
  for (const char* content : unusable) {
    // This stands outside the try blocks: constructing with unusable content must not raise, the
    // error belongs to Body.
    TSendRequest request(content);
    std::string expected;
    try {
      TSendMessage::BuildRequestBody({"138", content}, TSMSConfig{});
    } catch (const std::exception& e) {
      // Type name and text together, so an exception of another class with the same text does not
      // pass. An empty string afterwards means that nothing was raised.
      expected = std::string(typeid(e).name()) + e.what();
    }
    ASSERT_FALSE(expected.empty()) << content;
    for (int k = 0; k < 2; ++k) {
      try {
        request.Body("138", {"demo", "demo123"});
        ADD_FAILURE() << content;
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(typeid(e).name()) + e.what(), expected) << content;
      }
    }
  }
}

TEST_F(SendMessage, OneServiceFollowsAChangedContentAndAccountBetweenSends) {
  auto service = CreateSendMessage();
  const TSMSMessage sends[] = {
      {"13800000001", R"({"sms_template_code":"SMS_01","a":"1"})"},
      {"13800000002", R"({"sms_template_code":"SMS_01","a":"1"})"},
      {"13800000003", R"({"sms_template_code":"SMS_02","b":"2"})"},
      {"13800000004", "not json"},
      {"13800000005", R"({"sms_template_code":"SMS_02","b":"2"})"},
  };
  std::vector<std::string> expected;
  for (int k = 0; k < 5; ++k) {
    // Password and content change before the same send, so a body prepared for the first two sends
    // is out of date in both respects.
    if (k == 2) SMSConfig().account.password = "changed";
    TJsonValue v;
    if (k == 3) {
      EXPECT_THROW(service->Send(sends[k], v), EInvalidOperation);
      // The unusable content adds no expected body, which leaves four bodies for five sends. The
      // send after it shows that the service still works after the error.
      continue;
    }
    service->Send(sends[k], v);
    expected.push_back(TSendMessage::BuildRequestBody(sends[k], GetSMSConfig()));
  }
  const json got = Received();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(got[k]["body"], expected[k]) << k;
}

TEST_F(SendMessage, ReadsTheAccountAfreshButKeepsItsBaseUri) {
  auto service = CreateSendMessage();
  const TSMSMessage msg{"", R"({"sms_template_code":"SMS_02","code":"1"})"};
  SMSConfig().account = {"demo", "wrong"};
  // The request still reaches the test gateway, so the address was fixed when the service was
  // created, while the wrong password set just above is already in the body.
  SMSConfig().api.baseUri = "http://127.0.0.1:1/"; // only services made later see this
  TJsonValue v;
  EXPECT_FALSE(service->Send(msg, v));
  const json got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0]["body"].get<std::string>().find("\t\"account_password\": \"wrong\",\r\n\t\"telphone\": \"\",\r\n"),
            std::string::npos);
}

} // namespace
} // namespace plovex
