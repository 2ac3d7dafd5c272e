/*
 * Pins down how ReadJsonText merges JSON into a configuration that already holds values. Each test
 * starts from Filled(), whose recognisable values show whether a member was kept, overwritten or
 * cleared. The return value and the resulting members are checked separately, because a read that
 * fails still leaves behind what it had taken in before the fault.
 */
#include "Base/JSONConfig.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

// The tables below depend on these values: an expected pageSize of 7 means the member was left
// alone, and log starts as true so that switching it off shows.
TSMSConfig Filled() {
  TSMSConfig c;
  c.account = {"olduser", "oldpass"};
  c.pageSize = 7;
  c.log = true;
  c.api = {"http://old", "send", "check", "templates", "template/%/%", "list"};
  c.params = {{"n1", "d1", "f1", "t1", "x1"}, {"n2", "d2", "f2", "t2", "x2"}};
  c.template_.sms_template_code = "OLD";
  return c;
}

TEST(ConfigJsonReader, RoundTripsEveryMemberIncludingAwkwardTexts) {
  TSMSConfig c = Filled();
  c.account.username = "店员 \"A\"\\ 😀\t\r\n/";
  c.params[1].demo = "第一行\r\n第二行";
  // Starts without the values of c, so they can get here only through the text.
  TSMSConfig back;
  ASSERT_TRUE(back.ReadJsonText(c.ToJsonText()));
  EXPECT_EQ(back, c);
}

TEST(ConfigJsonReader, NamesIgnoreCaseOrderAndUnknownMembers) {
  TSMSConfig c = Filled();
  // Leading blanks, nested unknown members, mixed case and text after the closing brace must all
  // be accepted.
  const char* text = R"(  {"Extra": {"deep": [1, {"x": [null]}]}, "TEMPLATE": {"SMS_Template_Code": "T9"},
     "API": {"BaseURI": "http://new"}, "pagesize": 30, "ACCOUNT": {"PassWord": "p"}, "more": "x"} trailing junk)";
  ASSERT_TRUE(c.ReadJsonText(text));
  EXPECT_EQ(c.template_.sms_template_code, "T9");
  EXPECT_EQ(c.api.baseUri, "http://new");
  EXPECT_EQ(c.api.sendApi, "send"); // not mentioned: kept
  EXPECT_EQ(c.pageSize, 30);
  EXPECT_EQ(c.account.password, "p");
  EXPECT_EQ(c.account.username, "olduser");
  EXPECT_TRUE(c.log);
  EXPECT_EQ(c.params.size(), 2u);
}

TEST(ConfigJsonReader, ValueRules) {
  struct Case {
    const char* json;
    bool ok;
    int32_t pageSize;
    bool log;
  };
  // A number is read up to the first character that does not belong to an integer: 20.7 gives 20
  // and 1e5 gives 1, while null and true give 0. Values too large for int32_t stop at 2147483647.
  // log goes off for false, null and zero, and on for other numbers; quoted text fails for both
  // members. Control characters before the value count as blanks, and a bare null succeeds without
  // changing anything, whereas empty text or another top-level value fails.
  const Case cases[] = {
      {R"({"pageSize": 20.7})", true, 20, true},
      {R"({"pageSize": -5})", true, -5, true},
      {R"({"pageSize": 1e5})", true, 1, true},
      {R"({"pageSize": null})", true, 0, true},
      {R"({"pageSize": true})", true, 0, true},
      {R"({"pageSize": 99999999999})", true, 2147483647, true},
      {R"({"pageSize": "20"})", false, 7, true},
      {R"({"log": false})", true, 7, false},
      {R"({"log": null})", true, 7, false},
      {R"({"log": 0})", true, 7, false},
      {R"({"log": 0.0})", true, 7, false},
      {R"({"log": 2})", true, 7, true},
      {R"({"log": "true"})", false, 7, true},
      // An object or array has no digits (pageSize 0) and is not exactly 0 (log on);
      // the members after it are still read.
      {R"({"log": false, "pageSize": {"a": [5]}, "log": {}})", true, 0, true},
      {R"({"log": false, "log": [0], "pageSize": [20]})", true, 0, true},
      {R"({"pageSize": {}, "log": false})", true, 0, false},
      {R"({"log": [], "pageSize": 9})", true, 9, true},
      {"null", true, 7, true},
      {"  \x01\x1f null", true, 7, true},
      {"{}", true, 7, true},
      {"", false, 7, true},
      {"[1]", false, 7, true},
      {"\"x\"", false, 7, true},
      {R"({"pageSize": 5, "log": false, )", false, 5, false}, // members before the fault stay read
  };
  for (const auto& c : cases) {
    // A fresh configuration for each case keeps one result from leaking into the next.
    TSMSConfig cfg = Filled();
    EXPECT_EQ(cfg.ReadJsonText(c.json), c.ok) << c.json;
    EXPECT_EQ(cfg.pageSize, c.pageSize) << c.json;
    EXPECT_EQ(cfg.log, c.log) << c.json;
  }
}

TEST(ConfigJsonReader, TextNestedAndListRules) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Text members refuse numbers, booleans and objects, and a section must not be a string or an
  // array. List elements must be objects, so even null is refused there. Half a surrogate pair and
  // a string without its closing quote fail too.
  const Case failures[] = {
      {R"({"account": {"username": 5}})"},
      {R"({"account": {"username": true}})"},
      {R"({"account": "x"})"},
      {R"({"account": []})"},
      {R"({"params": {}})"},
      {R"({"params": [1]})"},
      {R"({"params": [null]})"},
      {R"({"params": "x"})"},
      {R"({"template": {"sms_template_code": {}}})"},
      {R"({"api": {"baseUri": "\ud800"}})"},
      {R"({"account": {"username": "abc)"},
  };
  for (const auto& c : failures) {
    TSMSConfig cfg = Filled();
    EXPECT_FALSE(cfg.ReadJsonText(c.json)) << c.json;
  }

  TSMSConfig cfg = Filled();
  // null empties a text member but leaves a whole section as it was.
  ASSERT_TRUE(cfg.ReadJsonText(R"({"account": {"username": null}, "api": null})"));
  EXPECT_EQ(cfg.account.username, "");
  EXPECT_EQ(cfg.api.baseUri, "http://old");

  // Elements keep what they had for members they do not mention; new ones start empty.
  cfg = Filled();
  ASSERT_TRUE(cfg.ReadJsonText(R"({"params": [{"name": "N"}, {}, {"demo": "\u4f60\ud83d\ude00"}]})"));
  ASSERT_EQ(cfg.params.size(), 3u);
  EXPECT_EQ(cfg.params[0], (TParam{"N", "d1", "f1", "t1", "x1"}));
  EXPECT_EQ(cfg.params[1], (TParam{"n2", "d2", "f2", "t2", "x2"}));
  EXPECT_EQ(cfg.params[2], (TParam{"", "", "", "", "你😀"}));

  // A shorter list cuts the old one down, here from three elements to one, and null below empties
  // it.
  ASSERT_TRUE(cfg.ReadJsonText(R"({"params": [{"name": "only"}]})"));
  EXPECT_EQ(cfg.params.size(), 1u);
  ASSERT_TRUE(cfg.ReadJsonText(R"({"params": null})"));
  EXPECT_TRUE(cfg.params.empty());
}

TEST(ConfigJsonReader, FailureKeepsMembersReadBeforeIt) {
  TSMSConfig cfg = Filled();
  // Reading stops at the bad pageSize, so the later log member is not reached and stays true.
  EXPECT_FALSE(cfg.ReadJsonText(R"({"account": {"username": "new"}, "pageSize": "bad", "log": false})"));
  EXPECT_EQ(cfg.account.username, "new");
  EXPECT_EQ(cfg.pageSize, 7);
  EXPECT_TRUE(cfg.log);
}

TEST(ConfigJsonReader, DeepNestingNeitherCrashesNorRecurses) {
  // Deep enough to exhaust the stack of a reader that calls itself for each bracket. Getting
  // pageSize 3 afterwards shows that the skipped value ended at the right bracket.
  const std::size_t depth = 2'000'000;
  std::string unknown = R"({"x": )" + std::string(depth, '[') + std::string(depth, ']') + R"(, "pageSize": 3})";
  TSMSConfig cfg = Filled();
  EXPECT_TRUE(cfg.ReadJsonText(unknown));
  EXPECT_EQ(cfg.pageSize, 3);

  // The same depth without closing braces must be reported as a failure.
  std::string unterminated = R"({"x": )" + std::string(depth, '{');
  EXPECT_FALSE(cfg.ReadJsonText(unterminated));
}

} // namespace
} // namespace plovex
