/*
 * Pins the path from a template's text to the JSON block of its parameters. TemplateParamRows
 * scans the text for placeholders and looks each name up in the configured list, then
 * ParamBlockJson puts those rows after the template code in one JSON object. Repeated names
 * survive the first step and are merged only in the second.
 */
#include "Base/JSONConfig.h"
#include "Service/GenParam.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

// Two entries share the name money and one is spelled Shop, so a lookup that took the last match
// or ignored case would change the expected rows.
std::vector<TParam> Configured() {
  return {{"cardid", "卡号", "CardNo", "会员", "8888"},
          {"money", "金额", "Money", "充值", "100"},
          {"Shop", "店名(大写)", "ShopName", "通用", ""},
          {"money", "第二个金额", "Money2", "充值", ""}};
}

std::vector<std::string> Names(const std::vector<TParamRow>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.paramName);
  return names;
}

TEST(GenParamRows, PlaceholdersFound) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  // A failed opening must not swallow what follows: in ${${a}} the first ${ is dropped and the
  // scan still finds a.
  const Case cases[] = {
      {"${a}${a}${b}", {"a", "a", "b"}},
      {"$${x}", {"x"}},
      {"${X}${x1}${}${ x}${x }${card_id}${cardId}", {}},
      {"没有占位符", {}},
      {"您好${name}，余额${balance}元\r\n${name}", {"name", "balance", "name"}},
      {"${${a}}", {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(TemplateParamRows(c.text, Configured())), c.names) << c.text;
}

TEST(GenParamRows, ColumnsFromTheFirstExactlyNamedParameter) {
  const auto rows = TemplateParamRows("${cardid}${date}${money}${balance}${shop}", Configured());
  const std::vector<TParamRow> expected{{"cardid", "卡号", "CardNo", "会员"},
                                        {"date", "", "", ""},
                                        {"money", "金额", "Money", "充值"},
                                        {"balance", "", "", ""},
                                        {"shop", "", "", ""}};
  EXPECT_EQ(rows, expected);
}

TEST(GenParamBlock, MembersInOrder) {
  struct Case {
    std::string id;
    std::vector<TParamRow> rows;
    std::string block;
  };
  // A later row whose key differs at most in case replaces the value but keeps the first spelling
  // and place: a=A1 then A=A2 gives "a":"A2". The template code can be replaced the same way.
  const Case cases[] = {
      // The worked example: SMS_01 with cardid and money configured.
      {"SMS_01", TemplateParamRows("${cardid}${date}${money}${balance}${shop}", Configured()),
       R"({"sms_template_code":"SMS_01","cardid":"CardNo","date":"","money":"Money","balance":"","shop":""})"},
      {"T",
       {{"a", "", "A1", ""}, {"a", "", "A2", ""}, {"b", "", "B", ""}},
       R"({"sms_template_code":"T","a":"A2","b":"B"})"},
      {"T", {{"a", "", "A1", ""}, {"A", "", "A2", ""}}, R"({"sms_template_code":"T","a":"A2"})"},
      {"T", {{"SMS_TEMPLATE_CODE", "", "X", ""}}, R"({"sms_template_code":"X"})"},
      {"T", {}, R"({"sms_template_code":"T"})"},
      {" SMS_01 ", {}, R"({"sms_template_code":" SMS_01 "})"},
      {"引号\"与\\/\t\x01",
       {{"a", "", "字段", ""}},
       "{\"sms_template_code\":\"引号\\\"与\\\\/\\t\\u0001\",\"a\":\"字段\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParamBlockJson(c.id, c.rows), c.block) << c.block;
}

TEST(GenParamBlank, ControlCharactersAndBlanksOnly) {
  for (const char* blank : {"", " ", "\t\r\n ", "\x01\x1f"}) EXPECT_TRUE(IsBlankText(blank)) << blank;
  // The bytes c2 a0 are a UTF-8 no-break space, which does not count as blank.
  for (const char* text : {"a", " a ", "\t模板", "\xc2\xa0"}) EXPECT_FALSE(IsBlankText(text)) << text;
}

} // namespace
} // namespace plovex
