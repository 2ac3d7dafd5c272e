#include "Service/SendMessage.h"

#include "Base/Exceptions.h"
#include "Base/JSONConfig.h"

namespace plovex {

std::string TSendMessage::BuildRequestBody(const TSMSMessage& pvMsg) {
  const TSMSMessage msg = pvMsg;
  const TJsonValue doc = ParseJsonDocument(msg.Content);
  const TSMSConfig cfg = GetSMSConfig();

  TSendDTO dto;
  dto.account_name = cfg.account.username;
  dto.account_password = cfg.account.password;
  if (!doc.IsAssigned()) throw EInvalidOperation("短信内容不是有效的JSON对象");
  if (doc.Json().is_array()) throw EInvalidOperation("短信内容是JSON数组, 找不到sms_template_code");
  const TJsonValue code = doc.Member("sms_template_code");
  if (code.IsNull()) throw EConvertError("短信内容缺少sms_template_code");
  dto.sms_template_code = JsonValueText(code.Json());
  dto.sms_param = doc.ToCompactJson();
  dto.telphone = msg.PhoneNum;
  return dto.ToJson();
}

void TSendMessage::Post(const TSMSMessage& pvMsg) {
  const std::string body = BuildRequestBody(pvMsg);
  FSmsHttp->PostSync(GetSMSConfig().api.sendApi, body, FhttpResult);
}

bool TSendMessage::Send(const TSMSMessage& pvMsg, TJsonValue& v) {
  v = TJsonValue();
  Post(pvMsg);
  const bool ok = FhttpResult.IfOk;
  v = FhttpResult.V("");
  return ok;
}

void TSendMessage::Send(const TSMSMessage& pvMsg) {
  Post(pvMsg);
  CheckLastResult();
}

std::shared_ptr<ISendMessage> CreateSendMessage(HttpLimits limits) { return std::make_shared<TSendMessage>(limits); }

} // namespace plovex
