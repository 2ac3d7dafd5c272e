// Reads JSON text into a TSMSConfig in place, member by member as the parser
// streams, so that a failure keeps whatever was read before it.

#include "Base/JSONConfig.h"
#include "Base/JsonValue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

namespace plovex {

namespace {

// Fills a TSMSConfig from JSON text through the parser's event callbacks, without building a
// document tree. ReadJsonText skips leading blanks, settles null, empty and non-object texts
// itself, and gives the rest to ConfigSaxReader. There key() stores the index of the named member
// in the top Frame, and the value event that follows collects it through TakeMember and writes the
// matching config field. Values of unknown members are passed over by counting nesting depth. A
// callback that returns false ends the parse; its reason stays in FWhy, and ReadJsonText puts line
// and column before it when the parser reported a syntax error.
int32_t ClampToInt32(long double v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// An optional sign and the digits after it; reading stops at the first other
// character ("20.7" gives 20, "1e5" gives 1).
int32_t LeadingInteger(std::string_view raw) {
  std::size_t i = 0;
  bool negative = false;
  if (i < raw.size() && (raw[i] == '-' || raw[i] == '+')) negative = raw[i++] == '-';
  long double v = 0;
  for (; i < raw.size() && raw[i] >= '0' && raw[i] <= '9'; ++i) {
    v = v * 10 + (raw[i] - '0');
    if (v > 1e12L) v = 1e12L; // far beyond 32 bits already
  }
  // The clamp comes after the sign is applied, so "3000000000.5" gives 2147483647 and
  // "-3000000000.5" gives -2147483648. Text without leading digits gives 0.
  return ClampToInt32(negative ? -v : v);
}

// The kind of container a Frame stands for. Params is the array itself and Param one object inside
// it; the others are objects too.
enum class Ctx { Root, Account, Api, Template, Params, Param };

using sax_json = nlohmann::json;

constexpr char kNotObject[] = "文件内容应为一个JSON对象(以“{”开头)";
constexpr char kElementNotObject[] = "“params”的每一项都应为对象(“{...}”)";

std::string SyntaxErrorText(const std::string& what);

// Expects an object as the first event: start_object pushes the Root frame, and TakeMember reads
// FStack.back() without checking for an empty stack. ReadJsonText ensures this by refusing text
// that does not start with "{". The value callbacks test in a fixed order: skipped content first,
// then a bare value inside the list, and only then the pending member.
class ConfigSaxReader final : public nlohmann::json_sax<sax_json> {
public:
  explicit ConfigSaxReader(TSMSConfig& cfg) : FCfg(cfg) {}

  bool null() override {
    // While skipping, the top frame is still the enclosing record, so the event must not reach
    // TakeMember or the list check.
    if (FSkipDepth > 0) return true;
    if (InListElementPosition()) return Refuse(kElementNotObject);
    // Null resets texts, numbers, the flag and the list, but leaves a nested record's fields
    // alone.
    switch (TakeMember()) {
      case Target::Text: *FText = std::string(); return true;
      case Target::PageSize: FCfg.pageSize = 0; return true;
      case Target::Log: FCfg.log = false; return true;
      case Target::Nested: return true; // stays as it was
      case Target::List: FCfg.params.clear(); return true;
      case Target::Unknown: return true;
    }
    return false;
  }

  bool boolean(bool val) override {
    if (FSkipDepth > 0) return true;
    if (InListElementPosition()) return Refuse(kElementNotObject);
    switch (const Target t = TakeMember()) {
      case Target::PageSize: FCfg.pageSize = 0; return true; // no digits
      case Target::Log: FCfg.log = val; return true;
      case Target::Unknown: return true;
      default: return Mismatch(t);
    }
  }

  // Both integer callbacks clamp for pageSize, so 3000000000 is stored as 2147483647, while log
  // only looks at whether the value is zero.
  bool number_integer(number_integer_t val) override {
    return Number(static_cast<long double>(val), ClampToInt32(static_cast<long double>(val)));
  }
  bool number_unsigned(number_unsigned_t val) override {
    return Number(static_cast<long double>(val), ClampToInt32(static_cast<long double>(val)));
  }
  // Besides fractions and exponents, integers too large for 64 bits arrive here, so the page size
  // is taken from the raw digits instead of from val. 0.5 therefore gives pageSize 0 but turns log
  // on.
  bool number_float(number_float_t val, const string_t& raw) override {
    return Number(static_cast<long double>(val), LeadingInteger(raw));
  }

  bool string(string_t& val) override {
    if (FSkipDepth > 0) return true;
    if (InListElementPosition()) return Refuse(kElementNotObject);
    switch (const Target t = TakeMember()) {
      case Target::Text: *FText = std::move(val); return true;
      case Target::Unknown: return true;
      case Target::PageSize:
      case Target::Log: return Refuse("“" + FKey + "”的值不能是文字(不要加双引号)");
      default: return Mismatch(t);
    }
  }

  // JSON text has no binary values; the override exists because the base class declares it pure
  // virtual.
  bool binary(binary_t&) override { return Refuse("无法识别的内容"); }

  bool start_object(std::size_t) override {
    if (FSkipDepth > 0) return ++FSkipDepth, true;
    if (FStack.empty()) return FStack.push_back({Ctx::Root, -1}), true;
    if (InListElementPosition()) {
      // Elements already in the list are reused, so a member that the JSON object omits keeps its
      // earlier value. A new element is added only when the file has more objects than the list.
      if (FListCount >= FCfg.params.size()) FCfg.params.emplace_back();
      FStack.push_back({Ctx::Param, -1});
      FElement = FListCount++;
      return true;
    }
    const Target t = TakeMember();
    // Must come before the Nested test, otherwise an unknown member holding an object would be
    // refused. For {"x":{"y":[1]}} with x unknown, the depth goes 1 at the inner "{", 2 at "[",
    // then back to 1 and 0, after which normal reading resumes.
    if (SkipsAsScalar(t)) return FSkipDepth = 1, true;
    if (t != Target::Nested) return Mismatch(t);
    FStack.push_back({FNested, -1});
    return true;
  }

  bool end_object() override {
    if (FSkipDepth > 0) return --FSkipDepth, true;
    FStack.pop_back();
    return true;
  }

  bool start_array(std::size_t) override {
    if (FSkipDepth > 0) return ++FSkipDepth, true;
    if (FStack.empty()) return Refuse(kNotObject);
    if (InListElementPosition()) return Refuse(kElementNotObject);
    const Target t = TakeMember();
    if (SkipsAsScalar(t)) return FSkipDepth = 1, true;
    if (t != Target::List) return Mismatch(t);
    FStack.push_back({Ctx::Params, -1});
    // A second "params" in the same file starts again at the first element and overwrites what the
    // first one stored.
    FListCount = 0;
    return true;
  }

  bool end_array() override {
    if (FSkipDepth > 0) return --FSkipDepth, true;
    // Params is the only array that gets a frame, so an end seen outside skipping belongs to it.
    // Trimming drops leftovers: three old elements and two in the file leave two.
    FCfg.params.resize(FListCount);
    FStack.pop_back();
    return true;
  }

  bool key(string_t& name) override {
    if (FSkipDepth > 0) return true;
    // An unknown name stores -1, which TakeMember turns into Target::Unknown. FKey keeps the
    // spelling used in the file for the messages.
    FStack.back().member = Lookup(FStack.back().ctx, name);
    FKey = name;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    FErrorAt = position;
    FWhy = SyntaxErrorText(e.what());
    return false;
  }

  // Why the reading stopped; where, for a syntax error (bytes read then).
  const std::string& Why() const { return FWhy; }
  std::optional<std::size_t> ErrorAt() const { return FErrorAt; }

private:
  // What the pending member accepts; each value callback decides from this whether to store,
  // ignore or refuse.
  enum class Target { Unknown, Text, PageSize, Log, Nested, List };
  struct Frame {
    Ctx ctx;
    int member; // index of the member whose value comes next; -1 unknown
  };

  // The position of a name in these tables is its member index. TakeMember relies on the same
  // order in its switch and its fields arrays, so a reordered or inserted name must be changed in
  // both places.
  static constexpr std::array<std::string_view, 6> kRoot{"account", "pageSize", "log", "api", "params", "template"};
  static constexpr std::array<std::string_view, 2> kAccount{"username", "password"};
  static constexpr std::array<std::string_view, 6> kApi{"baseUri",      "sendApi",     "checkApi",
                                                        "templatesApi", "templateApi", "listDetail"};
  static constexpr std::array<std::string_view, 1> kTemplate{"sms_template_code"};
  static constexpr std::array<std::string_view, 5> kParam{"name", "description", "field", "qorin_sms_type", "demo"};

  template <std::size_t N>
  static int Find(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
      if (SameNameIgnoringAsciiCase(names[i], name)) return static_cast<int>(i);
    return -1;
  }

  static int Lookup(Ctx ctx, std::string_view name) {
    switch (ctx) {
      case Ctx::Root: return Find(kRoot, name);
      case Ctx::Account: return Find(kAccount, name);
      case Ctx::Api: return Find(kApi, name);
      case Ctx::Template: return Find(kTemplate, name);
      case Ctx::Param: return Find(kParam, name);
      case Ctx::Params: return -1;
    }
    return -1;
  }

  // An object or array where a number is read: it has no digits, so pageSize
  // is 0, and it is not exactly 0, so log is on. Unknown members are skipped.
  bool SkipsAsScalar(Target t) {
    switch (t) {
      case Target::Unknown: return true;
      case Target::PageSize: FCfg.pageSize = 0; return true;
      case Target::Log: FCfg.log = true; return true;
      default: return false;
    }
  }

  bool InListElementPosition() const { return !FStack.empty() && FStack.back().ctx == Ctx::Params; }

  // Resolves the pending member of the innermost record into a target and
  // clears it. Sets FText / FNested for the kinds that need them.
  Target TakeMember() {
    // Needs an open record on the stack. The reference f must not be used after a push to FStack,
    // which can move the frames.
    Frame& f = FStack.back();
    const int m = f.member;
    f.member = -1;
    if (m < 0) return Target::Unknown;
    switch (f.ctx) {
      case Ctx::Root:
        switch (m) {
          case 0: FNested = Ctx::Account; return Target::Nested;
          case 1: return Target::PageSize;
          case 2: return Target::Log;
          case 3: FNested = Ctx::Api; return Target::Nested;
          case 4: return Target::List;
          // Index 5, "template", is the one left over.
          default: FNested = Ctx::Template; return Target::Nested;
        }
      case Ctx::Account: FText = m == 0 ? &FCfg.account.username : &FCfg.account.password; return Target::Text;
      case Ctx::Api: {
        std::string* fields[] = {&FCfg.api.baseUri,      &FCfg.api.sendApi,     &FCfg.api.checkApi,
                                 &FCfg.api.templatesApi, &FCfg.api.templateApi, &FCfg.api.listDetail};
        FText = fields[m];
        return Target::Text;
      }
      case Ctx::Template: FText = &FCfg.template_.sms_template_code; return Target::Text;
      case Ctx::Param: {
        TParam& p = FCfg.params[FElement];
        // Addresses are taken anew for each value because emplace_back can move the elements; for
        // the same reason the current element is remembered as an index.
        std::string* fields[] = {&p.name, &p.description, &p.field, &p.qorin_sms_type, &p.demo};
        FText = fields[m];
        return Target::Text;
      }
      case Ctx::Params: break;
    }
    return Target::Unknown;
  }

  // Common end of the three number callbacks: value decides log, asPageSize is the already clamped
  // integer for pageSize.
  bool Number(long double value, int32_t asPageSize) {
    if (FSkipDepth > 0) return true;
    if (InListElementPosition()) return Refuse(kElementNotObject);
    switch (const Target t = TakeMember()) {
      case Target::PageSize: FCfg.pageSize = asPageSize; return true;
      case Target::Log: FCfg.log = value != 0; return true;
      case Target::Unknown: return true;
      default: return Mismatch(t);
    }
  }

  // Leaves FErrorAt empty, so ReadJsonText reports a refusal without a place; Mismatch names the
  // member instead.
  bool Refuse(std::string why) {
    FWhy = std::move(why);
    return false;
  }
  // A value of the wrong kind for the member just named.
  bool Mismatch(Target t) {
    switch (t) {
      case Target::Text: return Refuse("“" + FKey + "”的值应为文字(放在双引号中)");
      case Target::Nested: return Refuse("“" + FKey + "”的值应为对象(“{...}”)");
      case Target::List: return Refuse("“" + FKey + "”的值应为对象的列表(“[...]”)");
      default: return Refuse("“" + FKey + "”的值类型不对");
    }
  }

  TSMSConfig& FCfg;
  std::vector<Frame> FStack;
  // Number of containers open inside a skipped value; 0 means events are acted on.
  std::size_t FSkipDepth = 0;
  std::size_t FListCount = 0;
  std::size_t FElement = 0;
  // Set by TakeMember together with Target::Text and meant only for the callback that made that
  // call.
  std::string* FText = nullptr;
  Ctx FNested = Ctx::Root;
  std::string FKey; // the member name read last
  std::string FWhy;
  std::optional<std::size_t> FErrorAt;
};

// The parser's token names, as a person reads them.
std::string TokenText(std::string token) {
  while (!token.empty() && token.back() == ' ') token.pop_back();
  static const std::pair<const char*, const char*> kNames[] = {
      {"end of input", "文件结尾"},
      {"string literal", "文字"},
      {"number literal", "数字"},
      {"true literal", "true"},
      {"false literal", "false"},
      {"null literal", "null"},
      {"'[', '{', or a literal", "一个值"},
      {"'['", "“[”"},
      {"'{'", "“{”"},
      {"']'", "“]”"},
      {"'}'", "“}”"},
      {"':'", "“:”"},
      {"','", "“,”"},
  };
  // Whole tokens are matched first, since "'[', '{', or a literal" would also pass the test for
  // alternatives below.
  for (const auto& [from, to] : kNames)
    if (token == from) return to;
  if (token.find("or ") != std::string::npos || token.find(',') != std::string::npos) {
    // "'}' or ','" and the like
    std::string out;
    // Collects each quoted character: in "'}' or ','" the quotes open at 0 and 7, giving “}”或“,”.
    // Moving on by 3 passes the closing quote.
    std::size_t at = 0;
    while (at < token.size()) {
      const std::size_t open = token.find('\'', at);
      if (open == std::string::npos || open + 2 >= token.size()) break;
      if (!out.empty()) out += "或";
      out += "“" + token.substr(open + 1, 1) + "”";
      at = open + 3;
    }
    if (!out.empty()) return out;
  }
  return token;
}

// The parser's English reason in plain Chinese; the place says where.
std::string SyntaxErrorText(const std::string& what) {
  // The order matters. The parser reports bad UTF-8 and raw control characters as kinds of
  // "invalid string", and the end of input as a kind of "unexpected", so the narrower tests go
  // first.
  if (what.find("UTF-8") != std::string::npos) return "文字不是有效的UTF-8编码(文件可能以其他编码保存)";
  if (what.find("control character") != std::string::npos) return "文字中有未转义的控制字符(如换行或TAB应写作\\n、\\t)";
  if (what.find("invalid string") != std::string::npos) return "文字中的转义写法不对";
  if (what.find("invalid number") != std::string::npos) return "数字写法不对";
  if (what.find("invalid literal") != std::string::npos) return "无法识别的内容";
  if (what.find("unexpected end of input") != std::string::npos) return "文件提前结束(缺少结尾的括号或引号)";
  const std::size_t unexpected = what.find("unexpected ");
  if (unexpected != std::string::npos) {
    const std::size_t from = unexpected + 11;
    const std::size_t semicolon = what.find(';', from);
    const std::string got = what.substr(from, semicolon == std::string::npos ? std::string::npos : semicolon - from);
    std::string text = "此处不应是" + TokenText(got);
    // The search starts at the semicolon because "unexpected " itself contains "expected ". The
    // offsets 11 and 9 are the lengths of those two words with their space. For {"a":1 "b":2} got
    // is a string literal and wanted is '}', so the missing comma hint is added.
    const std::size_t expected = semicolon == std::string::npos ? semicolon : what.find("expected ", semicolon);
    if (expected != std::string::npos) {
      const std::string wanted = what.substr(expected + 9);
      text += ", 应为" + TokenText(wanted);
      // A value where the object or list should end: the usual slip.
      if ((wanted.rfind("'}'", 0) == 0 || wanted.rfind("']'", 0) == 0) && got.find("literal") != std::string::npos)
        text += "(可能缺少“,”)";
    }
    return text;
  }
  return "JSON格式不对";
}

// Line and column (in characters) of a byte offset, both from 1.
std::string PlaceText(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t k = 0; k < offset; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80 && c != '\r') {
      ++column;
    }
  }
  return "第" + std::to_string(line) + "行第" + std::to_string(column) + "列";
}

} // namespace

bool TSMSConfig::ReadJsonText(std::string_view text, std::string* pvWhy) {
  const std::string_view whole = text;
  std::size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= 0x20) ++start;
  text.remove_prefix(start);
  // Null as the whole content counts as success and leaves the configuration untouched.
  if (text.substr(0, 4) == "null") return true;
  const auto fail = [&](std::string why) {
    if (pvWhy) *pvWhy = std::move(why);
    return false;
  };
  if (text.empty()) return fail(whole.empty() ? "文件是空的" : "文件只有空白");
  if (text.front() != '{') {
    std::string_view trimmed = text;
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20) trimmed.remove_suffix(1);
    // Encoded text must match exactly, as a blank is not in the Base64 alphabet, so stray blanks
    // around it get their own message.
    if (IsEncodedConfigText(trimmed)) return fail("编码格式的内容前后不能有换行或空格");
    return fail(std::string(kNotObject) + ", 也不是编码格式");
  }
  // With strict off, parsing ends at the brace closing the root object and what follows is not
  // looked at. Error positions count from the trimmed text, so start is added back before
  // PlaceText walks the whole text.
  ConfigSaxReader reader(*this);
  if (sax_json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                          /*strict=*/false))
    return true;
  if (!pvWhy) return false;
  // The parser counts the bytes it read, the last one being where it stopped.
  if (const auto at = reader.ErrorAt())
    return fail(PlaceText(whole, start + (*at > 0 ? *at - 1 : 0)) + ": " + reader.Why());
  return fail(reader.Why().empty() ? std::string("JSON格式不对") : reader.Why());
}

} // namespace plovex
