/*
 * Builds the send request's JSON and reads the template code out of a message's content. ToJson is
 * assembled from ToJsonAroundPhone, so the whole body and the split one cannot drift apart.
 */
#include "SMS/SendDTO.h"

#include "Base/Exceptions.h"
#include "Base/JsonValue.h"
#include "Base/RecordJson.h"

namespace plovex {

std::string TSendDTO::ToJson() const {
  std::string body, tail;
  ToJsonAroundPhone(body, tail);
  AppendJsonString(body, telphone);
  return body + tail;
}

void TSendDTO::ToJsonAroundPhone(std::string& head, std::string& tail) const {
  TRecordJsonWriter w;
  w.BeginRecord();
  w.Text("account_name", account_name);
  w.Text("account_password", account_password);
  w.Text("telphone", "");
  // Must directly follow the telphone write, while its literal still ends the text: at 50
  // characters, phoneAt is 48 and the tail starts at 50.
  const std::size_t phoneAt = w.Result().size() - 2; // the empty literal ""
  w.Text("sms_template_code", sms_template_code);
  w.Text("sms_param", sms_param);
  w.EndRecord();
  head.assign(w.Result(), 0, phoneAt);
  tail.assign(w.Result(), phoneAt + 2);
}

std::string ContentTemplateCode(const TJsonValue& content) {
  if (!content.IsAssigned()) throw EInvalidOperation("短信内容不是有效的JSON对象");
  if (content.Json().is_array()) throw EInvalidOperation("短信内容是JSON数组, 找不到sms_template_code");
  const TJsonValue code = content.Member("sms_template_code");
  if (code.IsNull()) throw EConvertError("短信内容缺少sms_template_code");
  return JsonValueText(code.Json());
}

} // namespace plovex
