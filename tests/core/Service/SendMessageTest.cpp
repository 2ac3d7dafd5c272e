#include "Base/Exceptions.h"
#include "Service/SendMessage.h"
#include "ServiceFixture.h"

namespace plovex {
namespace {

using nlohmann::json;

class SendMessage : public test::ServiceTest {};

TEST_F(SendMessage, BodyIsTheSevenLineFormWithACompactParamInContentOrder) {
  auto service = CreateSendMessage();
  TJsonValue v;
  const std::string content =
      "\r\n  {\n    \"SMS_TEMPLATE_CODE\": 1001,\n    \"name\": \"张三 \\\"VIP\\\"\",\n    \"points\": 120\n  }\n";
  ASSERT_TRUE(service->Send({"13800138000", content}, v));
  const json got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["method"], "POST");
  EXPECT_EQ(got[0]["path"], "/sms/send");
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
  struct Case {
    json fault;
    bool result;
    bool docAssigned;
    bool secondFormRaises;
  };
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
        json f = c.fault;
        f["path"] = "/sms/send";
        sim->Fault(f);
      }
      if (form == 1) {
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
  EXPECT_TRUE(Received().empty());
}

TEST_F(SendMessage, ReadsTheAccountAfreshButKeepsItsBaseUri) {
  auto service = CreateSendMessage();
  const TSMSMessage msg{"", R"({"sms_template_code":"SMS_02","code":"1"})"};
  SMSConfig().account = {"demo", "wrong"};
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
