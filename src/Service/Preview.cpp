#include "Service/Preview.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "Base/Exceptions.h"
#include "Base/JsonValue.h"
#include "SMS/SendDTO.h"
#include "Service/AccountCheck.h"

#include <memory>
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

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::string FillFrom(const std::string& templateText, const TJsonValue& doc) {
  std::string running = templateText;
  for (const std::string& name : TPlovexPreview::PlaceholderNames(templateText))
    ReplaceAll(running, "${" + name + "}", JsonValueText(doc.Member(name).Json()));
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
    const int rc = pcre2_match(re, subject, templateText.size(), start, 0, md.get(), nullptr);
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
