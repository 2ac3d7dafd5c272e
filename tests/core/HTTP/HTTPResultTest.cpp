/*
 * Pins down how an HTTP result is read as typed values and how the service base turns a bad answer
 * into an exception message. No gateway runs here: Answer builds each result by hand from a status
 * and a body. The read tests cover conversions, the currency range, bodies that are no object, and
 * a body replaced between reads. The last two tests compare whole messages through MessageOf,
 * which returns the text of the exception raised.
 */
#include "Base/Exceptions.h"
#include "HTTP/SmsHttp.h"
#include "Service/Base.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

THTTPResult Answer(uint32_t status, std::string body) {
  THTTPResult r;
  r.StatusCode = status;
  // Only 200 counts as ok, so a 204 is not. A body of nothing but whitespace counts as empty, and
  // this has to be worked out before the body is moved away.
  r.IfOk = status == 200;
  r.IfAuthIssue = status == 401;
  r.IfResponseEmpty = body.find_first_not_of(" \t\r\n") == std::string::npos;
  r.Response = std::move(body);
  return r;
}

TEST(HTTPResultReads, ConversionTable) {
  const THTTPResult r = Answer(200, R"({
    "Str": "5", "int": 42, "neg": -7, "big": 4294967296, "frac": 5.5, "exp": 1.5e-7, "four": 1.2345,
    "five": 1.23456, "t": true, "f": false, "nul": null, "obj": {"B": {"c": 1}}, "arr": [{"b": 1}], "one": 1})");
  struct Case {
    const char* path;
    std::string s;
    int32_t i;
    bool b;
    int64_t c; // ten-thousandths
  };
  const Case cases[] = {
      {"missing", "", 0, false, 0},
      {"nul", "", 0, false, 0},
      {"str", "5", -1, false, -10000},
      {"INT", "42", 42, false, 420000},
      {"neg", "-7", -7, false, -70000},
      {"one", "1", 1, true, 10000},
      {"big", "4294967296", -1, false, 42949672960000},
      {"frac", "5.5", -1, false, 55000},
      {"four", "1.2345", -1, false, 12345},
      {"five", "1.23456", -1, false, -10000},
      {"exp", "1.5e-07", -1, false, -10000},
      {"t", "true", 1, true, 10000},
      {"f", "false", 0, false, 0},
      {"obj", R"({"B":{"c":1}})", -1, false, -10000},
      {"obj.b.C", "1", 1, true, 10000},
      {"OBJ.B", R"({"c":1})", -1, false, -10000},
      {"arr.b", "", 0, false, 0}, // a step into an array is absent
      {"obj.x.y", "", 0, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.S(c.path), c.s) << c.path;
    EXPECT_EQ(r.I(c.path), c.i) << c.path;
    EXPECT_EQ(r.B(c.path), c.b) << c.path;
    EXPECT_EQ(r.C(c.path).Scaled, c.c) << c.path;
  }
}

// The fixed-point type holds ten-thousandths in 64 bits: its range is
// -922337203685477.5808 .. 922337203685477.5807; anything beyond is refused.
TEST(HTTPResultReads, CurrencyRange) {
  struct Case {
    const char* value;
    bool ok;
    int64_t scaled;
  };
  // 922337203685477 times 10000 is 9223372036854770000, which still fits 64 bits; one more whole
  // unit gives 9223372036854780000, which does not. "-0.5" checks that the sign survives a whole
  // part of zero.
  const Case cases[] = {
      {"922337203685477", true, 9223372036854770000},
      {"-922337203685477", true, -9223372036854770000},
      {"922337203685478", false, 0},
      {"-922337203685478", false, 0},
      {"-666888888888888888", false, 0},
      {"18446744073709551615", false, 0}, // beyond int64: must not wrap to -1
      {"-9223372036854775808", false, 0},
      {"123456789012345.5", true, 1234567890123455000},
      {"999999999999999.5", false, 0},
      {"-999999999999999.5", false, 0},
      {"-0.5", true, -5000},
  };
  for (const auto& c : cases) {
    // The value is pasted in unquoted, so the reader gets a JSON number with exactly these digits.
    const THTTPResult r = Answer(200, std::string(R"({"amount":)") + c.value + "}");
    if (c.ok) {
      EXPECT_EQ(r.C("amount").Scaled, c.scaled) << c.value;
    } else {
      EXPECT_THROW(r.C("amount"), EConvertError) << c.value;
    }
  }
}

TEST(HTTPResultReads, EmptyAndNonObjectBodies) {
  // A blank body is neither an error nor a success, and its reads give the -1 of a failed
  // conversion, not the 0 of an absent name.
  const THTTPResult blank = Answer(200, " \r\n\t ");
  EXPECT_FALSE(blank.Error());
  EXPECT_FALSE(blank.Success());
  EXPECT_EQ(blank.I("a"), -1);
  EXPECT_EQ(blank.S("a"), "");
  EXPECT_FALSE(blank.B("a"));
  EXPECT_EQ(blank.C("a").Scaled, -10000);
  EXPECT_TRUE(blank.GetJsonObject().IsNull());

  // A name finds nothing in an array, but a number in the path is a zero-based index: "1" is the
  // second element, and "7" is past the end and gives null.
  const THTTPResult array = Answer(200, R"([{"a": 1}, 2])");
  EXPECT_EQ(array.S("a"), "");
  EXPECT_EQ(array.I("a"), 0);
  EXPECT_EQ(array.V("1").Json(), 2);
  EXPECT_TRUE(array.V("7").IsNull());
  EXPECT_TRUE(array.Success());

  // A body that is not JSON gives an unassigned value for the empty path and throws for a named
  // one.
  const THTTPResult html = Answer(400, "<html>x</html>");
  EXPECT_TRUE(html.Error());
  EXPECT_FALSE(html.V("").IsAssigned());
  EXPECT_THROW(html.V("a"), EInvalidOperation);
  EXPECT_FALSE(html.GetJsonObject().IsAssigned());
  EXPECT_TRUE(html.GetJsonArray().IsNull());

  // A body of null reads as an empty object, whereas a bare string or number at the top is not
  // accepted as a document.
  const THTTPResult nullBody = Answer(200, "null");
  EXPECT_TRUE(nullBody.V("").Json().is_object());
  EXPECT_TRUE(nullBody.V("").Json().empty());
  EXPECT_FALSE(Answer(200, "\"text\"").V("").IsAssigned());
  EXPECT_FALSE(Answer(200, "42").V("").IsAssigned());
  EXPECT_TRUE(Answer(200, R"({"Message": "x"})").V("message").Json() == "x");
  // GetJsonArray depends on the status: null for this 401 although the body parses, yet for a 200
  // it hands back even an object.
  EXPECT_TRUE(Answer(401, R"({"a": 1})").GetJsonArray().IsNull());
  EXPECT_EQ(Answer(200, R"({"a": 1})").GetJsonArray().Json()["a"], 1);
}

TEST(HTTPResultReads, ReadsFollowAResponseChangedAfterAnEarlierRead) {
  THTTPResult r = Answer(200, R"({"a": 1, "message": ""})");
  EXPECT_EQ(r.I("a"), 1);
  THTTPResult copy = r;
  // Response is assigned directly, with no call that could announce the change, so a document
  // parsed for the earlier read must not be used again.
  r.Response = R"({"a": 2})";
  EXPECT_EQ(r.I("a"), 2);
  EXPECT_TRUE(r.V("message").IsNull());
  EXPECT_EQ(r.V("").Json().size(), 1u);
  r.Response = "<html>x</html>";
  EXPECT_FALSE(r.V("").IsAssigned());
  EXPECT_THROW(r.V("a"), EInvalidOperation);
  // A copy keeps what it was made from.
  EXPECT_EQ(copy.I("a"), 1);
  EXPECT_EQ(copy.S("message"), "");
}

TEST(JsonValue, CompactWriterKeepsOrderAndEscapes) {
  const TJsonValue doc = ParseJsonDocument(
      "  {\n\t\"sms_template_code\": \"SMS_1\",\n\t\"name\": \"张三 \\\"x\\\" a/b\\u0001\",\n\t\"n\": [1, -2, true, "
      "null, {}]\n}");
  ASSERT_TRUE(doc.IsAssigned());
  EXPECT_EQ(doc.ToCompactJson(),
            R"({"sms_template_code":"SMS_1","name":"张三 \"x\" a/b\u0001","n":[1,-2,true,null,{}]})");
  // A string value ends at an embedded NUL, so the "y" after it is lost.
  EXPECT_EQ(ParseJsonDocument(R"({"a":"x\u0000y"})").ToCompactJson(), R"({"a":"x"})");
  EXPECT_FALSE(ParseJsonDocument("{\"a\": 1} trailing").IsAssigned());
  EXPECT_FALSE(ParseJsonDocument("").IsAssigned());
  EXPECT_EQ(TJsonValue().ToCompactJson(), "");
}

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EPlovexHTTPException& e) {
    return e.what();
  }
  return "<nothing raised>";
}

TEST(ServiceBaseErrors, CheckResponseMessages) {
  TPlovexBase base;
  struct Case {
    uint32_t status;
    std::string body;
    std::string message;
  };
  // Fields the body lacks stay blank in the message, and a body that is not JSON leaves all four
  // blank. Names match in any case and the number 500 is written as text. The 204 raises because
  // it has a body and is not 200.
  const Case cases[] = {
      {404, R"({"path": "/sms/x", "error": "Not Found", "message": "无此模板"})",
       "请求时发生异常:\r\n请求路径: /sms/x\r\n错误: Not Found \r\n异常:  \r\n信息: 无此模板 "},
      {400, "<html><body>Bad</body></html>", "请求时发生异常:\r\n请求路径: \r\n错误:  \r\n异常:  \r\n信息:  "},
      {401, R"({"PATH": "/p", "Error": 500, "EXCEPTION": "E", "Message": "m"})",
       "请求时发生异常:\r\n请求路径: /p\r\n错误: 500 \r\n异常: E \r\n信息: m "},
      {204, R"({"error": "x"})", "请求时发生异常:\r\n请求路径: \r\n错误: x \r\n异常:  \r\n信息:  "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf([&] { base.CheckResponse(Answer(c.status, c.body)); }), c.message) << c.body;

  // No error: a 200 whatever it says, and any status with an empty body.
  EXPECT_NO_THROW(base.CheckResponse(Answer(200, R"({"error": "x"})")));
  EXPECT_NO_THROW(base.CheckResponse(Answer(401, "")));
  EXPECT_NO_THROW(base.CheckResponse(Answer(404, "  \r\n")));
}

TEST(ServiceBaseErrors, RaiseResponseError) {
  TPlovexBase base;
  EXPECT_EQ(MessageOf([&] { base.RaiseResponseError(R"({"path":"/a","error":400,"exception":"E","message":"m"})"); }),
            "请求路径: /a\r\n错误: 400 \r\n异常: E \r\n信息: m ");
  // Empty or unreadable input gives blank fields, but once there is content all four fields must
  // be present and not null. One null or missing field is a conversion error, as the checks below
  // show.
  for (const char* empty : {"{}", "[]", "null", "not json", ""})
    EXPECT_EQ(MessageOf([&] { base.RaiseResponseError(empty); }), "请求路径: \r\n错误:  \r\n异常:  \r\n信息:  ")
        << empty;
  EXPECT_THROW(base.RaiseResponseError(R"({"path":"/a","error":null,"exception":"E","message":"m"})"), EConvertError);
  EXPECT_THROW(base.RaiseResponseError(R"({"path":"/a"})"), EConvertError);
  EXPECT_THROW(base.RaiseResponseError("[1]"), EConvertError);
}

} // namespace
} // namespace plovex
