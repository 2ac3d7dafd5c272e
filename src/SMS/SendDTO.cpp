#include "SMS/SendDTO.h"

#include "Base/Exceptions.h"
#include "Base/JsonValue.h"
#include "Base/RecordJson.h"

namespace plovex {

std::string TSendDTO::ToJson() const {
  TRecordJsonWriter w;
  w.BeginRecord();
  w.Text("account_name", account_name);
  w.Text("account_password", account_password);
  w.Text("telphone", telphone);
  w.Text("sms_template_code", sms_template_code);
  w.Text("sms_param", sms_param);
  w.EndRecord();
  return w.Result();
}

std::string ContentTemplateCode(const TJsonValue& content) {
  if (!content.IsAssigned()) throw EInvalidOperation("短信内容不是有效的JSON对象");
  if (content.Json().is_array()) throw EInvalidOperation("短信内容是JSON数组, 找不到sms_template_code");
  const TJsonValue code = content.Member("sms_template_code");
  if (code.IsNull()) throw EConvertError("短信内容缺少sms_template_code");
  return JsonValueText(code.Json());
}

} // namespace plovex
