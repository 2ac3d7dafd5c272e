// The preview: a template text filled from a message content.
//
// Input: "<template text>\0<content>". Without a NUL byte the whole input is
// the template and the content is {"sms_template_code":"T","a":"1"}.
//
// Checked, for templates that are well-formed UTF-8, against the preview rules
// applied here with a plain scan instead of the regular expression: the
// placeholder names ("${" letters a-z "}", left to right, repeats kept, all
// found before any replacement), and the filled text (each name in turn
// replaces every "${name}" of the running text from left to right without
// rescanning what it inserted). A content that is no document or an empty one
// must be refused. A fill may refuse only where the rules' running text grows
// past 64 KiB at some step; a text it gives must be the rules' text.

#include "FuzzSupport.h"

#include "Base/Exceptions.h"
#include "Base/JsonValue.h"
#include "Service/Preview.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using plovex::fuzz::Show;

constexpr std::size_t kRulesLimit = 4u << 20; // bytes of running text the rules here will build
constexpr std::size_t kRulesWork = 64u << 20;  // bytes all passes together may touch
constexpr std::size_t kSaneSize = 64u << 10;   // a preview no longer than this is never refused

std::vector<std::string> NamesByScan(const std::string& t) {
  std::vector<std::string> names;
  std::size_t i = 2;
  while (i < t.size()) {
    if (t[i - 2] == '$' && t[i - 1] == '{') {
      std::size_t j = i;
      while (j < t.size() && t[j] >= 'a' && t[j] <= 'z') ++j;
      if (j > i && j < t.size() && t[j] == '}') {
        names.push_back(t.substr(i, j - i));
        i = j + 1;
        continue;
      }
    }
    ++i;
  }
  return names;
}

// The rules' running text, built with bounded work: nothing when a pass
// would produce more than kRulesLimit bytes or all passes together would
// touch more than kRulesWork bytes. `peak` is the largest running text seen.
std::optional<std::string> FillByRules(const std::string& templ, const std::vector<std::string>& names,
                                       const plovex::TJsonValue& doc, std::size_t& peak) {
  std::string running = templ;
  std::size_t work = 0;
  peak = running.size();
  for (const std::string& name : names) {
    const std::string value = plovex::JsonValueText(doc.Member(name).Json());
    const std::string key = "${" + name + "}";
    std::string out;
    std::size_t from = 0;
    while (true) {
      const std::size_t at = running.find(key, from);
      out.append(running, from, at == std::string::npos ? std::string::npos : at - from);
      if (at == std::string::npos) break;
      out += value;
      from = at + key.size();
      if (out.size() > kRulesLimit) return std::nullopt;
    }
    running = std::move(out);
    peak = std::max(peak, running.size());
    work += running.size();
    if (work > kRulesWork) return std::nullopt;
  }
  return running;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string templ(input), content = R"({"sms_template_code":"T","a":"1"})";
  if (const auto nul = input.find('\0'); nul != std::string_view::npos) {
    templ = std::string(input.substr(0, nul));
    content = std::string(input.substr(nul + 1));
  }
  const bool utf8 = plovex::fuzz::DecodeStrictUtf8(templ);

  const std::vector<std::string> names = plovex::TPlovexPreview::PlaceholderNames(templ);
  const std::vector<std::string> scanned = NamesByScan(templ);
  if (utf8) FUZZ_CHECK(names == scanned, "placeholder names of " + Show(templ));

  const plovex::TJsonValue doc = plovex::ParseJsonDocument(content);
  const bool usable = doc.IsAssigned() && !doc.Json().empty();
  std::string got;
  bool refused = false;
  try {
    got = plovex::TPlovexPreview::Fill(templ, content);
  } catch (const std::runtime_error&) {
    refused = true;
  }
  if (!usable) {
    FUZZ_CHECK(refused, "content without a usable document was filled in: " + Show(content));
    return 0;
  }
  if (!utf8) return 0;

  std::size_t peak = 0;
  const std::optional<std::string> want = FillByRules(templ, scanned, doc, peak);
  if (refused) {
    FUZZ_CHECK(!want || peak > kSaneSize, "refused a preview whose running text stays at " + std::to_string(peak) +
                                              " bytes: template " + Show(templ) + " content " + Show(content));
    return 0;
  }
  if (want)
    FUZZ_CHECK(got == *want, "preview of template " + Show(templ) + " with content " + Show(content) + " is " +
                                 Show(got) + ", not " + Show(*want));
  return 0;
}
