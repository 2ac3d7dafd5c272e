/*
 * Runs the account check, the send-record query and the template lookup against the configured
 * gateway. Each request leaves its answer in the shared FhttpResult, CheckLastResult then examines
 * it, and only afterwards are tables or return values filled. The next request on the same object
 * reuses FhttpResult, so values must be taken out before it.
 */
#include "Service/AccountCheck.h"

#include "Base/JSONConfig.h"
#include "HTTP/Url.h"
#include "SMS/AccountUserDTO.h"

namespace plovex {

void TAccountCheck::CheckAccount(IResponseAdapter& pvDataSet) {
  // One copy supplies both the credentials and the address, so they come from the same reading of
  // the configuration.
  const TSMSConfig cfg = GetSMSConfig();
  const TAccountUserDTO user{cfg.account.username, cfg.account.password};
  // Thrown before the request, so FhttpResult still holds the previous answer.
  if (!user.IsValid()) throw EAccountCheckErr("用户名/密码 为空!");
  FSmsHttp->PostSync(cfg.api.checkApi, user.ToJson(), FhttpResult);
  CheckLastResult();
  FSmsHttp->SetDataAdapter(pvDataSet);
}

void TAccountCheck::GetLastDetail(IResponseAdapter& pvDataSet, const TSendMessageInquiry& pvSendMessageInquiry,
                                  TPageResult& pvPageResult) {
  // The account comes from the inquiry as the caller filled it; only the endpoint is read from the
  // configuration here.
  const std::string query = ToQueryString(pvSendMessageInquiry);
  FSmsHttp->GetSync(GetSMSConfig().api.listDetail + query, FhttpResult);
  CheckLastResult();
  FSmsHttp->SetDataAdapter(pvDataSet);

  const THTTPResult& r = FhttpResult;
  // The two amounts sit at the top level of the answer, the paging fields under sendMessageDTOS.
  pvPageResult.remainingAmount = r.I("remainingAmount");
  pvPageResult.totalSendMessageAmount = r.I("totalSendMessageAmount");
  pvPageResult.page.first = r.B("sendMessageDTOS.first");
  pvPageResult.page.last = r.B("sendMessageDTOS.last");
  pvPageResult.page.number = r.I("sendMessageDTOS.number");
  pvPageResult.page.numberOfElements = r.I("sendMessageDTOS.numberOfElements");
  pvPageResult.page.size = r.I("sendMessageDTOS.size");
  pvPageResult.page.totalElements = r.I("sendMessageDTOS.totalElements");
  pvPageResult.page.totalPages = r.I("sendMessageDTOS.totalPages");
}

std::string TAccountCheck::GetTemplateById(const std::string& pvTelmplateID) {
  const TSMSConfig cfg = GetSMSConfig();
  FSmsHttp->GetSync(ExpandTemplateApi(cfg.api.templateApi, cfg.account.username, pvTelmplateID), FhttpResult);
  CheckLastResult();
  return FhttpResult.S("content");
}

std::shared_ptr<IAccountCheck> CreateAccountCheck(HttpLimits limits) { return std::make_shared<TAccountCheck>(limits); }

TSendMessageInquiry AccountRecordInquiry(const std::string& phone, const std::string& type, int32_t page,
                                         int32_t size) {
  const TSMSConfig cfg = GetSMSConfig();
  // The sort fields stay empty, yet their names still go out in the query string with empty
  // values.
  TSendMessageInquiry inquiry;
  inquiry.setPhone(phone);
  inquiry.setSmsType(type);
  inquiry.setUsername(cfg.account.username);
  inquiry.setPassword(cfg.account.password);
  inquiry.setPage(page);
  inquiry.setSize(size);
  return inquiry;
}

std::string ExpandTemplateApi(const std::string& templateApi, const std::string& username,
                              const std::string& templateId) {
  std::string out;
  int seen = 0;
  for (std::size_t i = 0; i < templateApi.size(); ++i) {
    // With user "ann" and id "7", "u/%/t/%?a=%&b=%" becomes "u/ann/t/7?a=&b=%": the fourth "%" is
    // copied because seen is already 3.
    if (templateApi[i] != '%' || seen >= 3) {
      out.push_back(templateApi[i]);
      continue;
    }
    ++seen;
    if (seen == 1) out += url::EncodeUriComponent(username);
    if (seen == 2) out += url::EncodeUriComponent(templateId);
    // the third "%" is dropped; everything after it is copied as it stands
  }
  return out;
}

} // namespace plovex
