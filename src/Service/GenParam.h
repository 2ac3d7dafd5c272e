#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plovex {

struct TParam;

// One row of the template dialog's parameter list.
struct TParamRow {
  std::string paramName;
  std::string description;
  std::string field;
  std::string qorin_sms_type;
  bool operator==(const TParamRow&) const = default;
};

// One row per ${name} placeholder of a template text, left to right, repeats
// kept; the other columns come from the first configured parameter of exactly
// that name, empty when there is none. No placeholder gives no rows.
std::vector<TParamRow> TemplateParamRows(const std::string& templateText, const std::vector<TParam>& params);

// The host software's parameter block as compact JSON: sms_template_code
// (the id as given), then each row's name with its field. A name already
// present (ASCII case ignored) keeps its place and takes the later field.
std::string ParamBlockJson(const std::string& templateId, const std::vector<TParamRow>& rows);

// Empty once characters of code 32 or below are removed from both ends.
bool IsBlankText(std::string_view text);

} // namespace plovex
