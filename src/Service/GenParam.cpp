/*
 * Builds the parameter rows of a template text and writes such rows out as one flat JSON object
 * whose values are all strings. The row links the two steps: the first fills it from placeholders
 * and configured parameters, the second reads just its name and field.
 */
#include "Service/GenParam.h"

#include "Base/JSONConfig.h"
#include "Base/JsonValue.h"
#include "Base/RecordJson.h"
#include "Base/Text.h"
#include "Service/Preview.h"

#include <algorithm>

namespace plovex {

std::vector<TParamRow> TemplateParamRows(const std::string& templateText, const std::vector<TParam>& params) {
  std::vector<TParamRow> rows;
  for (std::string& name : TPlovexPreview::PlaceholderNames(templateText)) {
    const auto found = std::find_if(params.begin(), params.end(), [&](const TParam& p) { return p.name == name; });
    // The lookup above compares against name, so it has to finish before the string is moved into
    // the row.
    TParamRow row{std::move(name), {}, {}, {}};
    if (found != params.end()) {
      row.description = found->description;
      row.field = found->field;
      row.qorin_sms_type = found->qorin_sms_type;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string ParamBlockJson(const std::string& templateId, const std::vector<TParamRow>& rows) {
  // The JSON library's object lookup is case-sensitive; merge by hand.
  std::vector<std::pair<std::string, std::string>> members{{"sms_template_code", templateId}};
  for (const TParamRow& row : rows) {
    // The id is already in the list, so a row named SMS_TEMPLATE_CODE replaces its value instead
    // of adding a second key. Rows Name=a and name=b leave one member, Name with b.
    const auto same = std::find_if(members.begin(), members.end(),
                                   [&](const auto& m) { return SameNameIgnoringAsciiCase(m.first, row.paramName); });
    if (same != members.end())
      same->second = row.field;
    else
      members.emplace_back(row.paramName, row.field);
  }
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    AppendJsonString(out, members[i].first);
    out += ':';
    AppendJsonString(out, members[i].second);
  }
  out += '}';
  return out;
}

bool IsBlankText(std::string_view text) { return TrimLow(text).empty(); }

} // namespace plovex
