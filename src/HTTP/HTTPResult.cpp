/*
 * Reads typed values out of the JSON body of an HTTP answer. The reads get their document from
 * Document(), which keeps the parsed body until Response changes. S, I, B and C follow a dotted
 * path with Walk and convert the value they reach, whereas V takes one member name or array index.
 * Values that do not convert mostly give a marker such as -1 or false, but an amount beyond the
 * currency range throws. The flags IfOk, IfAuthIssue and IfResponseEmpty are used as they stand,
 * not derived here from StatusCode or Response.
 */
#include "HTTP/HTTPResult.h"

#include "Base/Exceptions.h"

#include <charconv>
#include <limits>

namespace plovex {

namespace {

// Follows a dotted path through objects; nullptr when any step is absent
// (a step into an array or a scalar counts as absent too).
const json* Walk(const TJsonValue& doc, std::string_view path) {
  if (!doc.IsAssigned() || !doc.Json().is_object()) return nullptr;
  const json* cur = &doc.Json();
  while (true) {
    const auto dot = path.find('.');
    // For "a.b" the first round looks up "a" and drops "a."; the second finds no dot, so substr
    // takes all of "b" and its result is returned.
    cur = FindMemberIgnoringCase(*cur, path.substr(0, dot));
    if (!cur || dot == std::string_view::npos) return cur;
    path.remove_prefix(dot + 1);
  }
}

// Needs an integer value. Unsigned numbers are compared unsigned, since 18446744073709551615 read
// as int64_t would become -1 and pass.
bool FitsInt32(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= uint64_t(std::numeric_limits<int32_t>::max());
  const int64_t i = v.get<int64_t>();
  return i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
}

// whole.frac as ten-thousandths; a value beyond the 64-bit range of the
// fixed-point type is refused rather than wrapped.
TCurrency ScaledCurrency(bool negative, uint64_t whole, uint64_t frac) {
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  // 12.5 arrives as whole 12, frac 5000 and gives 125000. The negative side reaches one further,
  // to 9223372036854775808.
  if (__builtin_mul_overflow(whole, uint64_t{10000}, &magnitude) ||
      __builtin_add_overflow(magnitude, frac, &magnitude) || magnitude > kMaxPositive + (negative ? 1 : 0))
    throw EConvertError(std::string(negative ? "-" : "") + std::to_string(whole) + " is out of the currency range");
  if (!negative) return {static_cast<int64_t>(magnitude)};
  // That extra magnitude has no positive int64_t counterpart, so it cannot be made by negation.
  return {magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude)};
}

} // namespace

// Copies of a result share one parsed document. It is const and gets replaced, not altered, so a
// changed Response in one copy leaves the others' document alone.
const TJsonValue& THTTPResult::Document() const {
  if (!FParsed || FParsed->text != Response)
    FParsed = std::make_shared<const TParsed>(TParsed{Response, ParseJsonDocument(Response)});
  return FParsed->doc;
}

bool THTTPResult::Error() const { return !IfResponseEmpty && !IfOk; }
bool THTTPResult::Success() const { return !IfResponseEmpty && IfOk; }

bool THTTPResult::NoSuchAddress() const {
  if (StatusCode != 404) return false;
  const TJsonValue& doc = Document();
  if (!doc.IsAssigned() || !doc.Json().is_object()) return true;
  const json* exception = FindMemberIgnoringCase(doc.Json(), "exception");
  if (exception && exception->is_string() && !exception->get_ref<const std::string&>().empty()) return false;
  const json* message = FindMemberIgnoringCase(doc.Json(), "message");
  if (!message || !message->is_string()) return true;
  const std::string& text = message->get_ref<const std::string&>();
  // A byte search, so these literals must be in UTF-8 like Response.
  return text.find("模板") == std::string::npos && text.find("用户") == std::string::npos;
}

TJsonValue THTTPResult::GetJsonObject() const {
  if (IfResponseEmpty) return TJsonValue(json());
  return Document();
}

TJsonValue THTTPResult::GetJsonArray() const {
  if (IfResponseEmpty || !IfOk || IfAuthIssue) return TJsonValue(json());
  return Document();
}

std::string THTTPResult::S(std::string_view pvPath) const {
  if (IfResponseEmpty) return {};
  const TJsonValue& doc = Document();
  const json* v = Walk(doc, pvPath);
  return v ? JsonValueText(*v) : std::string();
}

// Absent or null gives 0, while text, fractions and integers outside 32 bits give -1: both "7" in
// quotes and 3000000000 read as -1.
int32_t THTTPResult::I(std::string_view pvPath) const {
  if (IfResponseEmpty) return -1;
  const TJsonValue& doc = Document();
  const json* v = Walk(doc, pvPath);
  if (!v || v->is_null()) return 0;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number_integer() && FitsInt32(*v)) return static_cast<int32_t>(v->get<int64_t>());
  return -1;
}

bool THTTPResult::B(std::string_view pvPath) const {
  if (IfResponseEmpty) return false;
  const TJsonValue& doc = Document();
  const json* v = Walk(doc, pvPath);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  return v->is_number_integer() && FitsInt32(*v) && v->get<int64_t>() == 1;
}

TCurrency THTTPResult::C(std::string_view pvPath) const {
  if (IfResponseEmpty) return TCurrency::FromInteger(-1);
  const TJsonValue& doc = Document();
  const json* v = Walk(doc, pvPath);
  if (!v || v->is_null()) return {};
  if (v->is_boolean()) return TCurrency::FromInteger(v->get<bool>() ? 1 : 0);
  // Tested before is_number_integer, which is also true for unsigned values and would read the
  // large ones as negative.
  if (v->is_number_unsigned()) return ScaledCurrency(false, v->get<uint64_t>(), 0);
  if (v->is_number_integer()) {
    const int64_t i = v->get<int64_t>();
    // The magnitude of INT64_MIN does not fit in int64_t, so take it unsigned.
    const uint64_t magnitude = i < 0 ? uint64_t{0} - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
    return ScaledCurrency(i < 0, magnitude, 0);
  }
  if (v->is_number_float()) {
    // At most four decimals and no exponent, judged on the shortest text
    // that reads back as the same number.
    const std::string text = v->dump();
    // 0.12345 has five decimals and gives -1, as does 0.00001, whose text is 1e-05.
    const auto dot = text.find('.');
    if (text.find_first_of("eE") != std::string::npos || (dot != std::string::npos && text.size() - dot - 1 > 4))
      return TCurrency::FromInteger(-1);
    // The sign is kept apart because -0.5 has whole part 0, which cannot carry it.
    const bool negative = text.front() == '-';
    const std::string digits = text.substr(negative ? 1 : 0);
    const auto d = digits.find('.');
    uint64_t whole = 0, frac = 0;
    const char* wholeEnd = digits.data() + (d == std::string::npos ? digits.size() : d);
    if (std::from_chars(digits.data(), wholeEnd, whole).ec != std::errc())
      throw EConvertError("'" + text + "' is not a valid currency value");
    if (d != std::string::npos) {
      std::string f = digits.substr(d + 1);
      // Pads "5" to "5000", as 5 alone would count as 0.0005. The decimals check above ensures
      // nothing is cut off.
      f.resize(4, '0');
      std::from_chars(f.data(), f.data() + 4, frac);
    }
    return ScaledCurrency(negative, whole, frac);
  }
  return TCurrency::FromInteger(-1);
}

TJsonValue THTTPResult::V(std::string_view pvPath) const {
  const TJsonValue& doc = Document();
  if (pvPath.empty()) return doc;
  if (!doc.IsAssigned()) throw EInvalidOperation("Invalid variant operation: the answer is not a JSON document");
  const json& j = doc.Json();
  if (j.is_array()) {
    std::size_t index = 0;
    const auto [end, ec] = std::from_chars(pvPath.data(), pvPath.data() + pvPath.size(), index);
    // The whole text must be a number within the array: "1x", "-1" and an index past the end all
    // give null.
    if (ec != std::errc() || end != pvPath.data() + pvPath.size() || index >= j.size()) return TJsonValue(json());
    return TJsonValue(j[index]);
  }
  // The name goes in unsplit, so a dot in it does not lead into nested objects here.
  return doc.Member(pvPath);
}

} // namespace plovex
