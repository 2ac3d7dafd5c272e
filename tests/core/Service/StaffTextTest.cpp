/*
 * Checks the Chinese texts staff see when a gateway operation fails. The first test feeds known
 * error texts straight into StaffErrorText. The second makes the real services fail against the
 * test gateway, catches what they raise and passes its what() text through the same function, so
 * the wording the services produce and the wording StaffErrorText recognises are held together. A
 * change to an exception text on the service side can therefore fail here.
 */
#include "Service/StaffText.h"

#include "Service/AccountCheck.h"
#include "Service/DialogTables.h"
#include "Service/ResultTable.h"
#include "ServiceFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace plovex {
namespace {

TEST(StaffErrorText, GatewayAnswerErrorsReadInChinese) {
  // The value and the column name are carried over into the Chinese sentence, as with 'abc' and
  // amount. Without a column part the sentence does not mention the gateway. In 'it's' the inner
  // quote must not end the value early, and a text with one lone quote has no value and stays as
  // it is.
  const struct {
    std::string what;
    std::string staff;
  } cases[] = {
      {"Response content is not valid JSON", "短信网关的应答不是有效的JSON"},
      {"Response content is nested deeper than 512 levels", "短信网关的应答嵌套超过512层, 无法读取"},
      {"Adapter RootElement, \"sendMessageDTOS.content\", is not a valid path for the response JSON",
       "短信网关的应答缺少sendMessageDTOS.content"},
      {"Adapter RootElement, \"\", is not a valid path for the response JSON", "短信网关的应答缺少"},
      {"'abc' is not a valid integer value for column amount", "短信网关的应答中amount的值'abc'不是有效的整数"},
      {"'2024-13-99' is not a valid date and time value for column date",
       "短信网关的应答中date的值'2024-13-99'不是有效的日期时间"},
      {"'x' is not a valid Boolean value for column success", "短信网关的应答中success的值'x'不是有效的是/否值"},
      {"'1e999' is not a valid decimal value for column money", "短信网关的应答中money的值'1e999'不是有效的数字"},
      {"'it's' is not a valid integer value", "'it's'不是有效的整数"}, // a quote inside the value
      {"'12a' is not a valid currency value", "'12a'不是有效的金额"},
      {"-922337203685478 is out of the currency range", "金额-922337203685478超出范围"},
      {"Could not convert variant of type (Null) into type (String): member path", "短信网关的错误应答无法读取"},
      {"Could not convert variant of type (Array) into type (String)", "短信网关的错误应答无法读取"},
      {"Invalid variant operation: the answer is not a JSON document", "短信网关的应答不是JSON"},
      // Texts that are already the staff's, or not one of these, stay.
      {"短信账号未配置", "短信账号未配置"},
      {"'abc' is valid", "'abc' is valid"},
      {"' is not a valid integer value", "' is not a valid integer value"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StaffErrorText(c.what), c.staff) << c.what;
}

// What a gateway operation that went wrong shows staff, fault by fault, from
// the exception the real service raises against the test gateway.
class GatewayFaultText : public test::ServiceTest {};

TEST_F(GatewayFaultText, EachFaultReadsAsWhatToDo) {
  // The table and adapter are there because the call needs somewhere to put its rows; the cases
  // look only at the exception, so both may go when the lambda ends.
  const auto checkAccount = [] {
    TResultTable table(AccountInfoTableColumns());
    TResultTableAdapter adapter(table, "", AccountInfoAdapterColumns());
    CreateAccountCheck()->CheckAccount(adapter);
  };
  // Uses the record root element and columns, so a failure comes out of the same call chain as a
  // real inquiry for page 1 with 20 rows.
  const auto records = [] {
    TResultTable table(SMSRecordTableColumns());
    TResultTableAdapter adapter(table, kSMSRecordRootElement, SMSRecordAdapterColumns());
    TPageResult page;
    CreateAccountCheck()->GetLastDetail(adapter, AccountRecordInquiry("13800000001", "通知", 1, 20), page);
  };
  // Returns a closure for the table below. It captures the id by value because it runs long after
  // the argument of lookUp is gone.
  const auto lookUp = [](const std::string& id) { return [id] { CreateAccountCheck()->GetTemplateById(id); }; };
  // A null fault means that the gateway's own check of the template, user or password produces the
  // error.
  const nlohmann::json none;
  const struct {
    const char* name;
    nlohmann::json fault; // on the path the operation asks
    // Left empty where the standard configuration will do; the loop tests it first, since calling
    // an empty std::function throws.
    std::function<void()> arrange;
    std::function<void()> operation;
    std::string shown;
  } cases[] = {
      {"unknown template",
       none,
       {},
       lookUp("NOPE"),
       "短信网关上没有这个短信模板, 请核对模板编号(网关: 短信模板不存在: NOPE)"},
      {"unknown user", none, [] { SMSConfig().account.username = "nobody"; }, lookUp("SMS_02"),
       "短信网关上没有这个短信账号, 请在短信账号设置中核对用户名(网关: 用户不存在: nobody)"},
      {"wrong password", none, [] { SMSConfig().account.password = "wrong"; }, records,
       "短信账号或密码不正确, 请在短信账号设置中核对(网关: 用户名或密码错误)"},
      {"500 with an HTML page",
       {{"path", "/sms/check"}, {"status", 500}, {"body", "<html>oops</html>"}, {"contentType", "text/html"}},
       {},
       checkAccount,
       "短信网关内部出错(HTTP 500), 请稍后再试; 一再出现请联系短信服务商"},
      {"503 empty",
       {{"path", "/sms/check"}, {"status", 503}, {"body", ""}},
       {},
       checkAccount,
       "短信网关暂时无法使用(HTTP 503), 请稍后再试"},
      {"404 without JSON (a wrong address)",
       {{"path", "/sms/template/demo/SMS_02"},
        {"status", 404},
        {"body", "<html>Not Found</html>"},
        {"contentType", "text/html"}},
       {},
       lookUp("SMS_02"),
       "短信网关拒绝了请求, 应答无法读取; 请稍后再试, 一再出现请联系短信服务商"},
      {"404 of the web server (a wrong address)",
       {{"path", "/sms/check"}, {"status", 404}, {"body", R"({"error":"Not Found","path":"/sms/check","status":404})"}},
       {},
       checkAccount,
       "短信网关上没有这个地址, 请检查SMS.json中的网关地址(api)"},
      {"400 with a technical message",
       {{"path", "/sms/check"},
        {"status", 400},
        {"body", R"({"error":"Bad Request","exception":"org.springframework.X","message":"bad field"})"}},
       {},
       checkAccount,
       "短信网关不接受这个请求, 请检查短信内容和设置(网关: bad field)"},
      {"403",
       {{"path", "/sms/check"}, {"status", 403}, {"body", R"({"error":"Forbidden","message":"账号已停用"})"}},
       {},
       checkAccount,
       "短信网关不允许这个账号这样做, 请联系短信服务商(网关: 账号已停用)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All nine cases run in one test, so the fixture's reset is called by hand: without it the
    // user "nobody" or an earlier fault would reach the next case. It has to come before the fault
    // and arrange, because it would wipe out both.
    SetUp();
    if (!c.fault.is_null()) sim->Fault(c.fault);
    if (c.arrange) c.arrange();
    // An operation that raises nothing then fails the comparison below with a readable text.
    std::string shown = "(nothing raised)";
    try {
      c.operation();
    } catch (const std::exception& e) {
      // StaffErrorText gets the text alone, not the exception's type, so everything it needs, such
      // as the status or the gateway's message, must be in what().
      shown = StaffErrorText(e.what());
    }
    EXPECT_EQ(shown, c.shown);
    // Raw protocol words must not get through, even where the answer holds them: the web server's
    // 404 has "Not Found" in its body, yet staff see a hint about the address. "HTTP 500" is
    // allowed, since just the "HTTP/1.1" form is banned.
    for (const char* technical : {"Exception", "HTTP/1.1", "Not Found", "Internal Server Error", "请求路径", "错误: "})
      EXPECT_EQ(shown.find(technical), std::string::npos) << technical;
  }
}

} // namespace
} // namespace plovex
