#include "Base/Exceptions.h"
#include "HTTP/SmsHttp.h"
#include "Service/Preview.h"
#include "ServiceFixture.h"

#include <nlohmann/json.hpp>

#include <random>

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
      {"$${a}{b}${b}", R"({"a":"","b":"X"})", "XX"}, // the empty value joins "$" and "{b}"
      {"${x${a}}", R"({"a":"y","xy":"!"})", "${xy}"},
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

// The fill written out the plain way: one pass per placeholder found in the
// template (repeats kept), each replacing every "${name}" of the running text
// left to right and going on after what it put in.
std::string NaiveFill(const std::string& templ, const nlohmann::json& values, std::size_t giveUpAt) {
  std::vector<std::string> names;
  for (std::size_t at = templ.find("${"); at != std::string::npos; at = templ.find("${", at + 1)) {
    std::size_t end = at + 2;
    while (end < templ.size() && templ[end] >= 'a' && templ[end] <= 'z') ++end;
    if (end > at + 2 && end < templ.size() && templ[end] == '}') names.push_back(templ.substr(at + 2, end - at - 2));
  }
  std::string running = templ;
  for (const std::string& name : names) {
    const std::string what = "${" + name + "}";
    const std::string with = values.contains(name) ? values[name].get<std::string>() : "";
    for (std::size_t at = running.find(what); at != std::string::npos; at = running.find(what, at + with.size())) {
      running.replace(at, what.size(), with);
      if (running.size() > giveUpAt) return {};
    }
  }
  return running;
}

TEST(PreviewFill, SameResultAsThePlainFillOnTrickyInputs) {
  // Small texts over the characters that matter, so that placeholders nest,
  // come back through values and form across the edges of what was put in.
  const char* pieces[] = {"${a}", "${b}", "${", "}", "$", "{", "a", "b", "x", "{b}"};
  std::mt19937 rng(20261214);
  auto randomText = [&](std::size_t maxPieces) {
    std::string t;
    const std::size_t n = rng() % (maxPieces + 1);
    for (std::size_t i = 0; i < n; ++i) t += pieces[rng() % std::size(pieces)];
    return t;
  };
  int compared = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string templ = randomText(8);
    nlohmann::json values = {{"a", randomText(3)}, {"b", randomText(3)}};
    const std::string expected = NaiveFill(templ, values, 4096);
    if (expected.empty() && !templ.empty()) continue; // ran away: not a sane result
    values["sms_template_code"] = "T";
    ASSERT_EQ(TPlovexPreview::Fill(templ, values.dump()), expected) << templ << " with " << values.dump();
    ++compared;
  }
  EXPECT_GT(compared, 3000);
}

// Each pass doubles the placeholders the previous one left: sixteen passes
// would make 2^32 copies. The fill stops with a clear error instead.
TEST(PreviewFill, RunawayFillStopsWithAnError) {
  std::string templ;
  for (int i = 0; i < 16; ++i) templ += "${a}";
  try {
    TPlovexPreview::Fill(templ, R"({"a":"${a}${a}"})");
    ADD_FAILURE() << "runaway fill finished";
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "预览内容过长");
  }
  // A large but sane fill still goes through: 30,000 placeholders, 120 KB.
  std::string big, expected;
  for (int i = 0; i < 30000; ++i) {
    big += i % 2 ? "${a}" : "${b}";
    expected += i % 2 ? "甲" : "b";
  }
  EXPECT_EQ(TPlovexPreview::Fill(big, R"({"a":"甲","b":"b"})"), expected);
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
