/*
 * Turns JSON text into document values, finds members in them by name and writes values back as
 * compact text. Parsing reports bad input as an unassigned value, not an exception, and bracketed
 * text passes the depth check before the parser builds a tree from it. Strings are escaped by
 * AppendJsonString, so compact text and the record layout agree on them.
 */
#include "Base/JsonValue.h"

#include "Base/RecordJson.h"

#include <algorithm>

namespace plovex {

bool SameNameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Folds A to Z only, so the bytes of multi-byte UTF-8 characters must match exactly.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  // Sizes first: this form of std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The result points into object and is good only while that object lives unchanged.
const json* FindMemberIgnoringCase(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (SameNameIgnoringAsciiCase(it.key(), name)) return &it.value();
  return nullptr;
}

TJsonValue TJsonValue::Member(std::string_view name) const {
  const json* m = FindMemberIgnoringCase(FValue, name);
  // A missing member comes back assigned but null, so its compact text is "null", not empty.
  return TJsonValue(m ? *m : json());
}

std::string TJsonValue::ToCompactJson() const { return FAssigned ? plovex::ToCompactJson(FValue) : std::string(); }

bool JsonDepthWithin(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Steps over the escaped character, so the quote in \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket must not wrap the unsigned count; judging syntax is left to the
      // parser.
      --depth;
    }
  }
  return true;
}

TJsonValue ParseJsonDocument(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() &&
         (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' || text[start] == '\n'))
    ++start;
  text.remove_prefix(start);
  if (text.empty()) return {};
  if (text.front() != '{' && text.front() != '[') {
    // Parsed, not compared, so that blanks after null are accepted; a scalar such as 12 parses too
    // but gives no document.
    json v = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!v.is_discarded() && v.is_null()) return TJsonValue(json::object());
    return {};
  }
  if (!JsonDepthWithin(text)) return {};
  json v = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return {};
  return TJsonValue(std::move(v));
}

void AppendCompactJson(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsonString(out, it.key());
        out.push_back(':');
        AppendCompactJson(out, it.value());
      }
      out.push_back('}');
      break;
    }
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : value) {
        if (!first) out.push_back(',');
        first = false;
        AppendCompactJson(out, e);
      }
      out.push_back(']');
      break;
    }
    case json::value_t::string: AppendJsonString(out, value.get_ref<const std::string&>()); break;
    default: out += value.dump(); break; // numbers, true, false, null
  }
}

std::string ToCompactJson(const json& value) {
  std::string out;
  AppendCompactJson(out, value);
  return out;
}

std::string JsonValueText(const json& value) {
  // Strings lose their quotes, so the string "12" and the number 12 both give 12.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return ToCompactJson(value);
}

} // namespace plovex
