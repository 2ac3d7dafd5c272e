/*
 * Pins the exact text that TSMSConfig::ToJsonText and AppendJsonString produce: tab indentation,
 * CRLF line ends, field order and escapes. One test compares a whole document, the next looks for
 * fragments around list elements, numbers and booleans, and the last feeds single strings to the
 * escaper.
 */
#include "Base/JSONConfig.h"
#include "Base/RecordJson.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

TEST(RecordJsonWriter, ConfigWithOneEmptyParamMatchesTheFixedLayout) {
  TSMSConfig cfg;
  cfg.pageSize = 20;
  // One default element makes the writer emit a full object of five empty strings, so the list
  // layout shows without any data.
  cfg.params.resize(1);
  const std::string expected =
      "{\r\n"
      "\t\"account\": {\r\n"
      "\t\t\"username\": \"\",\r\n"
      "\t\t\"password\": \"\"\r\n"
      "\t},\r\n"
      "\t\"pageSize\": 20,\r\n"
      "\t\"log\": false,\r\n"
      "\t\"api\": {\r\n"
      "\t\t\"baseUri\": \"\",\r\n"
      "\t\t\"sendApi\": \"\",\r\n"
      "\t\t\"checkApi\": \"\",\r\n"
      "\t\t\"templatesApi\": \"\",\r\n"
      "\t\t\"templateApi\": \"\",\r\n"
      "\t\t\"listDetail\": \"\"\r\n"
      "\t},\r\n"
      "\t\"params\": [\r\n"
      "\t\t{\r\n"
      "\t\t\t\"name\": \"\",\r\n"
      "\t\t\t\"description\": \"\",\r\n"
      "\t\t\t\"field\": \"\",\r\n"
      "\t\t\t\"qorin_sms_type\": \"\",\r\n"
      "\t\t\t\"demo\": \"\"\r\n"
      "\t\t}],\r\n"
      "\t\"template\": {\r\n"
      "\t\t\"sms_template_code\": \"\"\r\n"
      "\t}\r\n"
      "}";
  EXPECT_EQ(cfg.ToJsonText(), expected);
}

TEST(RecordJsonWriter, ListsPutEachElementOnItsOwnLinesAndCloseRightAfterTheLastBrace) {
  TSMSConfig cfg;
  cfg.log = true;
  cfg.pageSize = -3;
  cfg.params = {{"a", "", "", "", ""}, {"b", "", "", "", ""}};
  const std::string text = cfg.ToJsonText();
  // The fragments hold the tabs and line breaks too, so a change of indentation or separator fails
  // here as well as a wrong value.
  EXPECT_NE(text.find("\t\"params\": [\r\n\t\t{\r\n\t\t\t\"name\": \"a\","), std::string::npos);
  EXPECT_NE(text.find("\t\t},\r\n\t\t{\r\n\t\t\t\"name\": \"b\","), std::string::npos);
  EXPECT_NE(text.find("\t\t\t\"demo\": \"\"\r\n\t\t}],\r\n\t\"template\""), std::string::npos);
  EXPECT_NE(text.find("\"pageSize\": -3,"), std::string::npos);
  EXPECT_NE(text.find("\"log\": true,"), std::string::npos);

  // An empty list stays on one line as [], with no break between the brackets.
  cfg.params.clear();
  EXPECT_NE(cfg.ToJsonText().find("\t\"params\": [],\r\n"), std::string::npos);
}

TEST(RecordJsonWriter, StringEscapes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},   {"say \"hi\"", R"("say \"hi\"")"},    {"C:\\dir", R"("C:\\dir")"},
      {"a/b", "\"a/b\""},       {"\b\t\n\f\r", R"("\b\t\n\f\r")"},    {"\x01\x1f\x0b", R"("\u0001\u001F\u000B")"},
      {"短信 😀", "\"短信 😀\""}, {std::string("ab\0cd", 5), "\"ab\""}, {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.out) << "input: " << c.in;
  }
}

} // namespace
} // namespace plovex
