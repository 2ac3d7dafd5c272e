// Reads JSON text into a TSMSConfig in place, member by member as the parser
// streams, so that a failure keeps whatever was read before it.

#include "Base/JSONConfig.h"
#include "Base/JsonValue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace plovex {

namespace {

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
  return ClampToInt32(negative ? -v : v);
}

enum class Ctx { Root, Account, Api, Template, Params, Param };

using sax_json = nlohmann::json;

class ConfigSaxReader final : public nlohmann::json_sax<sax_json> {
public:
  explicit ConfigSaxReader(TSMSConfig& cfg) : FCfg(cfg) {}

  bool null() override {
    if (FSkipDepth > 0) return true;
    if (InListElementPosition()) return false;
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
    if (InListElementPosition()) return false;
    switch (TakeMember()) {
      case Target::PageSize: FCfg.pageSize = 0; return true; // no digits
      case Target::Log: FCfg.log = val; return true;
      case Target::Unknown: return true;
      default: return false;
    }
  }

  bool number_integer(number_integer_t val) override {
    return Number(static_cast<long double>(val), ClampToInt32(static_cast<long double>(val)));
  }
  bool number_unsigned(number_unsigned_t val) override {
    return Number(static_cast<long double>(val), ClampToInt32(static_cast<long double>(val)));
  }
  bool number_float(number_float_t val, const string_t& raw) override {
    return Number(static_cast<long double>(val), LeadingInteger(raw));
  }

  bool string(string_t& val) override {
    if (FSkipDepth > 0) return true;
    if (InListElementPosition()) return false;
    switch (TakeMember()) {
      case Target::Text: *FText = std::move(val); return true;
      case Target::Unknown: return true;
      default: return false;
    }
  }

  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (FSkipDepth > 0) return ++FSkipDepth, true;
    if (FStack.empty()) return FStack.push_back({Ctx::Root, -1}), true;
    if (InListElementPosition()) {
      if (FListCount >= FCfg.params.size()) FCfg.params.emplace_back();
      FStack.push_back({Ctx::Param, -1});
      FElement = FListCount++;
      return true;
    }
    const Target t = TakeMember();
    if (SkipsAsScalar(t)) return FSkipDepth = 1, true;
    if (t != Target::Nested) return false;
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
    if (FStack.empty() || InListElementPosition()) return false;
    const Target t = TakeMember();
    if (SkipsAsScalar(t)) return FSkipDepth = 1, true;
    if (t != Target::List) return false;
    FStack.push_back({Ctx::Params, -1});
    FListCount = 0;
    return true;
  }

  bool end_array() override {
    if (FSkipDepth > 0) return --FSkipDepth, true;
    FCfg.params.resize(FListCount);
    FStack.pop_back();
    return true;
  }

  bool key(string_t& name) override {
    if (FSkipDepth > 0) return true;
    FStack.back().member = Lookup(FStack.back().ctx, name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  enum class Target { Unknown, Text, PageSize, Log, Nested, List };
  struct Frame {
    Ctx ctx;
    int member; // index of the member whose value comes next; -1 unknown
  };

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
        std::string* fields[] = {&p.name, &p.description, &p.field, &p.qorin_sms_type, &p.demo};
        FText = fields[m];
        return Target::Text;
      }
      case Ctx::Params: break;
    }
    return Target::Unknown;
  }

  bool Number(long double value, int32_t asPageSize) {
    if (FSkipDepth > 0) return true;
    if (InListElementPosition()) return false;
    switch (TakeMember()) {
      case Target::PageSize: FCfg.pageSize = asPageSize; return true;
      case Target::Log: FCfg.log = value != 0; return true;
      case Target::Unknown: return true;
      default: return false;
    }
  }

  TSMSConfig& FCfg;
  std::vector<Frame> FStack;
  std::size_t FSkipDepth = 0;
  std::size_t FListCount = 0;
  std::size_t FElement = 0;
  std::string* FText = nullptr;
  Ctx FNested = Ctx::Root;
};

} // namespace

bool TSMSConfig::ReadJsonText(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= 0x20) ++start;
  text.remove_prefix(start);
  if (text.substr(0, 4) == "null") return true;
  if (text.empty() || text.front() != '{') return false;
  ConfigSaxReader reader(*this);
  return sax_json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                             /*strict=*/false);
}

} // namespace plovex
