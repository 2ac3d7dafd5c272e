#include "Base/Exceptions.h"
#include "HTTP/SmsHttp.h"
#include "Service/Preview.h"
#include "ServiceFixture.h"

namespace plovex {
namespace {

TEST(PreviewFill, Replacements) {
  struct Case {
    const char* templ;
    const char* content;
    const char* out;
  };
  const Case cases[] = {
      {"充值${money}元", R"({"sms_template_code":"T","money":100})", "充值100元"},
      {"充值${money}元", R"({"sms_template_code":"T","MONEY":12.5})", "充值12.5元"},
      {"您好${name}！", R"({"sms_template_code":"T"})", "您好！"},
      {"${a}和${a}", R"({"a":"x"})", "x和x"},
      {"${Name}${name1}${first_name}${}", R"({"name":"x"})", "${Name}${name1}${first_name}${}"},
      {"没有占位符", R"({"a":"x"})", "没有占位符"},
      {"${a}-${b}", R"({"a":"[${b}]","b":"B"})", "[B]-B"},
      {"${b}-${a}", R"({"a":"${b}","b":"B"})", "B-${b}"},
      {"${a}${a}", R"({"a":"${a}"})", "${a}${a}"},
      {"$${x}}", R"({"x":"1"})", "$1}"},
      {"${t}${n}", R"({"t":true,"n":null})", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(TPlovexPreview::Fill(c.templ, c.content), c.out) << c.templ;
}

TEST(PreviewFill, InvalidContent) {
  for (const char* bad : {"{}", "[]", "word", "", "  "}) {
    try {
      TPlovexPreview::Fill("x", bad);
      ADD_FAILURE() << bad;
    } catch (const EInvalidOperation& e) {
      EXPECT_STREQ(e.what(), "信息无效");
    }
  }
}

class Preview : public test::ServiceTest {};

TEST_F(Preview, FetchesTheTemplateAndFillsIt) {
  EXPECT_EQ(TPlovexPreview::GetPreviewStr(R"({"SMS_Template_Code":"SMS_02","code":"402913"})"),
            "您的验证码是402913，5分钟内有效，请勿泄露给他人。");
  EXPECT_EQ(Received()[0]["target"], "/sms/template/demo/SMS_02");
  EXPECT_THROW(TPlovexPreview::GetPreviewStr(R"({"code":"1"})"), EConvertError);
  EXPECT_THROW(TPlovexPreview::GetPreviewStr(R"([{"sms_template_code":"SMS_02"}])"), EInvalidOperation);
  EXPECT_THROW(TPlovexPreview::GetPreviewStr(R"({"sms_template_code":"NOPE"})"), EPlovexHTTPException);
}

} // namespace
} // namespace plovex
