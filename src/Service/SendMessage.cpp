#include "Service/SendMessage.h"

#include "Base/JSONConfig.h"

namespace plovex {

std::string TSendMessage::BuildRequestBody(const TSMSMessage& pvMsg, const TSMSConfig& cfg) {
  const TSMSMessage msg = pvMsg;
  const TJsonValue doc = ParseJsonDocument(msg.Content);

  TSendDTO dto;
  dto.account_name = cfg.account.username;
  dto.account_password = cfg.account.password;
  dto.sms_template_code = ContentTemplateCode(doc);
  dto.sms_param = doc.ToCompactJson();
  dto.telphone = msg.PhoneNum;
  return dto.ToJson();
}

void TSendMessage::Post(const TSMSMessage& pvMsg) {
  const TSMSConfig cfg = GetSMSConfig();
  FSmsHttp->PostSync(cfg.api.sendApi, BuildRequestBody(pvMsg, cfg), FhttpResult);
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
