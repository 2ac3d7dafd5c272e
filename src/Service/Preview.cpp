#include "Service/Preview.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "Base/Exceptions.h"
#include "Base/JsonValue.h"
#include "SMS/SendDTO.h"
#include "Service/AccountCheck.h"

#include <memory>
#include <unordered_map>
#include <stdexcept>

namespace plovex {

namespace {

constexpr char kPlaceholderPattern[] = R"((?<=\$\{)([a-z]+)(?=\}))";

// Compiled once; PCRE2 code is read-only after compiling.
const pcre2_code* PlaceholderRegex() {
  static const std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPlaceholderPattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF,
                                  &error, &offset, nullptr);
    if (!c) throw std::logic_error("placeholder pattern does not compile");
    return std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)>(c, &pcre2_code_free);
  }();
  return code.get();
}

// The document of a content; "信息无效" when there is none or it is empty.
TJsonValue ContentDocument(const std::string& content) {
  TJsonValue doc = ParseJsonDocument(content);
  if (!doc.IsAssigned() || doc.Json().empty()) throw EInvalidOperation("信息无效");
  return doc;
}

// A preview is one short message; a fill that grows past this has run away
// (a placeholder whose value brings it back, doubled on every pass).
constexpr std::size_t kMaxPreviewBytes = 1u << 20;
// The most text the step-by-step fill may go through before it gives up.
constexpr std::size_t kMaxPreviewWork = 64 * kMaxPreviewBytes;

[[noreturn]] void TooLong() { throw EInvalidOperation("预览内容过长"); }

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// Calls f(begin, end) for each "${name}" of a text, left to right: "${",
// lower-case ASCII letters, "}". These never overlap, and in valid UTF-8 they
// are exactly the placeholder pattern's matches (with the braces around).
template <typename F>
void ForEachPlaceholder(const std::string& text, F f) {
  for (std::size_t at = text.find("${"); at != std::string::npos; at = text.find("${", at + 1)) {
    std::size_t end = at + 2;
    while (end < text.size() && IsLower(text[end])) ++end;
    if (end > at + 2 && end < text.size() && text[end] == '}') {
      f(at, end + 1);
      at = end;
    }
  }
}

// One left-to-right replacement of every "${name}", continuing after each
// inserted value, as a single copy of the text.
std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
    out.append(text, from, at - from);
    out += with;
    if (out.size() > kMaxPreviewBytes) TooLong();
    from = at + what.size();
  }
  out.append(text, from);
  return out;
}

std::unordered_map<std::string, std::size_t> CountPlaceholders(const std::string& text) {
  std::unordered_map<std::string, std::size_t> counts;
  ForEachPlaceholder(text, [&](std::size_t b, std::size_t e) { ++counts[text.substr(b + 2, e - b - 3)]; });
  return counts;
}

std::string FillFrom(const std::string& templateText, const TJsonValue& doc) {
  const std::vector<std::string> names = TPlovexPreview::PlaceholderNames(templateText);
  if (names.empty()) return templateText;

  std::unordered_map<std::string, std::string> values;
  bool valuesPlain = true;
  for (const std::string& name : names) {
    auto [it, added] = values.try_emplace(name);
    if (!added) continue;
    it->second = JsonValueText(doc.Member(name).Json());
    valuesPlain = valuesPlain && it->second.find_first_of("${}") == std::string::npos;
  }

  // The fill is one replacement pass per placeholder found, each over the text
  // the previous passes left. A new placeholder can only appear when a value
  // holds "$", "{" or "}", when the template has "${" and letters straight
  // before another "${", or a "$" straight before a placeholder (an empty value
  // joins it to what follows). Otherwise every pass after a name's first finds
  // nothing, and one copy of the template gives the same text.
  bool nested = false;
  for (std::size_t at = templateText.find("${"); at != std::string::npos && !nested;
       at = templateText.find("${", at + 1)) {
    std::size_t end = at + 2;
    while (end < templateText.size() && IsLower(templateText[end])) ++end;
    nested = end < templateText.size() && templateText[end] == '$';
  }
  ForEachPlaceholder(templateText, [&](std::size_t b, std::size_t) { nested = nested || (b > 0 && templateText[b - 1] == '$'); });
  if (valuesPlain && !nested) {
    std::string out;
    std::size_t from = 0;
    ForEachPlaceholder(templateText, [&](std::size_t b, std::size_t e) {
      out.append(templateText, from, b - from);
      out += values.at(templateText.substr(b + 2, e - b - 3));
      if (out.size() > kMaxPreviewBytes) TooLong();
      from = e;
    });
    out.append(templateText, from);
    return out;
  }

  // Step by step: a pass whose name is not in the text changes nothing, so it
  // is skipped; the counts are taken again after each pass that changed it.
  std::string running = templateText;
  std::unordered_map<std::string, std::size_t> counts = CountPlaceholders(running);
  std::size_t work = running.size();
  for (const std::string& name : names) {
    if (counts[name] == 0) continue;
    running = ReplaceAll(running, "${" + name + "}", values.at(name));
    counts = CountPlaceholders(running);
    work += 2 * running.size();
    if (work > kMaxPreviewWork) TooLong();
  }
  return running;
}

} // namespace

std::vector<std::string> TPlovexPreview::PlaceholderNames(const std::string& templateText) {
  std::vector<std::string> names;
  const pcre2_code* re = PlaceholderRegex();
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(re, nullptr), &pcre2_match_data_free);
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(templateText.data());
  PCRE2_SIZE start = 0;
  while (start <= templateText.size()) {
    // The first call checks the whole text's UTF-8 once; later calls need not.
    const int rc =
        pcre2_match(re, subject, templateText.size(), start, start == 0 ? 0 : PCRE2_NO_UTF_CHECK, md.get(), nullptr);
    if (rc < 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    names.emplace_back(templateText.substr(ov[0], ov[1] - ov[0]));
    start = ov[1]; // matches are never empty
  }
  return names;
}

std::string TPlovexPreview::Fill(const std::string& templateText, const std::string& content) {
  return FillFrom(templateText, ContentDocument(content));
}

std::string TPlovexPreview::GetPreviewStr(const std::string& content, HttpLimits limits) {
  const TJsonValue doc = ContentDocument(content);
  const std::shared_ptr<IAccountCheck> service = CreateAccountCheck(limits);
  const std::string templateText = service->GetTemplateById(ContentTemplateCode(doc));
  return FillFrom(templateText, doc);
}

} // namespace plovex
