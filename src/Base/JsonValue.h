#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace plovex {

using json = nlohmann::ordered_json;

// The JSON document value: either unassigned (no document) or a JSON value
// (null, a scalar, an object, an array). Objects keep their member order.
class TJsonValue {
public:
  TJsonValue() = default; // unassigned
  explicit TJsonValue(json value) : FAssigned(true), FValue(std::move(value)) {}

  bool IsAssigned() const { return FAssigned; }
  bool IsNull() const { return FAssigned && FValue.is_null(); }
  const json& Json() const { return FValue; }

  // The member of an object, found without regard to ASCII letter case;
  // null when the member is missing or this is not an object.
  TJsonValue Member(std::string_view name) const;

  // Compact JSON text; the empty text when unassigned.
  std::string ToCompactJson() const;

private:
  bool FAssigned = false;
  json FValue;
};

// Documents nested deeper than this are refused when read: writing a value
// back as text recurses once per level, and outside input must not be able to
// exhaust the stack. Real gateway answers and message contents nest a few levels.
constexpr std::size_t kMaxJsonDepth = 512;

// Whether the arrays and objects of a JSON text nest at most `limit` deep.
// Brackets inside strings do not count. Linear in the text's length.
bool JsonDepthWithin(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Only an object or array (after leading white space) makes a document; the
// bare word null makes an empty object; anything else, or a document nested
// deeper than kMaxJsonDepth, is unassigned.
TJsonValue ParseJsonDocument(std::string_view text);

bool SameNameIgnoringAsciiCase(std::string_view a, std::string_view b);
// The first member whose name matches without regard to ASCII case.
const json* FindMemberIgnoringCase(const json& object, std::string_view name);

// Compact JSON: no blanks or line breaks added; strings escaped as by
// AppendJsonString (non-ASCII as UTF-8, "/" not escaped, a NUL ends it).
void AppendCompactJson(std::string& out, const json& value);
std::string ToCompactJson(const json& value);

// The text form of a scalar as the reads give it: strings as they are,
// numbers in decimal, true/false; objects and arrays as compact JSON.
std::string JsonValueText(const json& value);

} // namespace plovex
