/*
 * Builds the JSON body of a send and posts it to the configured address. Post is the shared path
 * of both Send forms: it reuses the prepared request while the content stays the same, and records
 * the outcome, which one form returns and the other raises.
 */
#include "Service/SendMessage.h"

#include "Base/JSONConfig.h"
#include "Base/RecordJson.h"

namespace plovex {

TSendRequest::TSendRequest(std::string content) : FContent(std::move(content)) {
  try {
    const TJsonValue doc = ParseJsonDocument(FContent);
    FDto.sms_template_code = ContentTemplateCode(doc);
    FDto.sms_param = doc.ToCompactJson();
  } catch (...) {
    // Raised again for every recipient, as reading the content each time would.
    FUnusable = std::current_exception();
  }
}

const std::string& TSendRequest::Body(const std::string& phone, const TSMSConfigAccount& account) {
  if (FUnusable) std::rethrow_exception(FUnusable);
  // FHaveAccount forces the first build, since an empty account would equal the fresh FDto and
  // leave FHead and FTail unset.
  if (!FHaveAccount || FDto.account_name != account.username || FDto.account_password != account.password) {
    FDto.account_name = account.username;
    FDto.account_password = account.password;
    FDto.ToJsonAroundPhone(FHead, FTail);
    FHaveAccount = true;
  }
  FBody.assign(FHead);
  AppendJsonString(FBody, phone);
  FBody += FTail;
  return FBody;
}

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
  // Of this exchange only: one that fails before an answer says nothing.
  FAccountRefused = false;
  FNoSuchAddress = false;
  // The account is read for every send; the content only when it changes.
  const TSMSConfig& cfg = SMSConfig();
  if (!FRequest || FRequest->Content() != pvMsg.Content) FRequest.emplace(pvMsg.Content);
  // Body runs before PostSync is entered, so an unusable content raises with nothing sent.
  FSmsHttp->PostSync(cfg.api.sendApi, FRequest->Body(pvMsg.PhoneNum, cfg.account), FhttpResult);
  FAccountRefused = FhttpResult.IfAuthIssue;
  FNoSuchAddress = FhttpResult.NoSuchAddress();
}

bool TSendMessage::Send(const TSMSMessage& pvMsg, TJsonValue& v) {
  // Cleared first, so that a Post that throws does not leave the caller an earlier answer.
  v = TJsonValue();
  Post(pvMsg);
  const bool ok = FhttpResult.IfOk;
  v = FhttpResult.V("");
  return ok;
}

void TSendMessage::Send(const TSMSMessage& pvMsg) {
  Post(pvMsg);
  // Raises only after Post has set both flags, so a caller that catches the error can still ask
  // them.
  CheckLastResult();
}

std::shared_ptr<ISendMessage> CreateSendMessage(HttpLimits limits) { return std::make_shared<TSendMessage>(limits); }

} // namespace plovex
