#include "Base/JsonValue.h"
#include "Service/Preview.h"
#include "Service/ResultTable.h"
#include "Service/SendMessage.h"
#include "Base/JSONConfig.h"
#include "Base/Exceptions.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

std::string Nested(std::size_t depth, const std::string& open = "[", const std::string& close = "]",
                   const std::string& core = "1") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += core;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// Outside JSON nested tens of thousands of levels deep once overflowed the
// stack when written back as text; now it is refused when read.
TEST(JsonValueDepth, DeepDocumentsAreRefusedAtAnyDepth) {
  struct Case {
    std::string name;
    std::string text;
    bool assigned;
  };
  const Case cases[] = {
      {"arrays at the limit", Nested(kMaxJsonDepth), true},
      {"arrays one past the limit", Nested(kMaxJsonDepth + 1), false},
      {"30,000 arrays", Nested(30000), false},
      {"30,000 objects", Nested(30000, R"({"a":)", "}"), false},
      {"unclosed 100,000", std::string(100000, '['), false},
      {"mixed past the limit", R"({"x":)" + Nested(kMaxJsonDepth, "[{\"y\":", "}]") + "}", false},
      {"brackets inside strings do not count", R"(["\"[)" + std::string(5000, '[') + R"("])", true},
      {"escaped backslash ends the string", R"({"a":"\\",")" + std::string(3, '[') + R"(":1})", true},
  };
  for (const auto& c : cases) {
    const TJsonValue v = ParseJsonDocument(c.text);
    EXPECT_EQ(v.IsAssigned(), c.assigned) << c.name;
    if (v.IsAssigned()) {
      // Written back and read again, the document is the same.
      EXPECT_EQ(ParseJsonDocument(v.ToCompactJson()).Json(), v.Json()) << c.name;
    }
  }
}

TEST(JsonValueDepth, EveryReaderOfOutsideJsonSurvivesDeepInput) {
  const std::string deep = R"({"sms_template_code":"T1","a":)" + Nested(30000) + "}";

  // The request body of a send: refused as any content that is not JSON is.
  TSMSConfig cfg;
  TSMSMessage msg;
  msg.PhoneNum = "13800000000";
  msg.Content = deep;
  try {
    TSendMessage::BuildRequestBody(msg, cfg);
    ADD_FAILURE() << "deep content sent";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "短信内容不是有效的JSON对象");
  }

  // The preview's fill: the content counts as invalid.
  try {
    TPlovexPreview::Fill("${a}", deep);
    ADD_FAILURE() << "deep content accepted";
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "信息无效");
  }

  // The result table: a clear error, the table left as it was.
  TResultTable table;
  TResultTableAdapter adapter(table, "", {{"a", TFieldType::String, 10}});
  adapter.Fill(R"([{"a":"kept"}])");
  try {
    adapter.Fill("[" + deep + "]");
    ADD_FAILURE() << "deep answer accepted";
  } catch (const ETableFillError& e) {
    EXPECT_NE(std::string(e.what()).find("nested deeper than 512"), std::string::npos) << e.what();
  }
  ASSERT_EQ(table.RowCount(), 1u);
}

} // namespace
} // namespace plovex
