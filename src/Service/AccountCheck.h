#pragma once

#include "SMS/PageResult.h"
#include "SMS/SendMessageInquiryDTO.h"
#include "Service/ServiceBase.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace plovex {

class EAccountCheckErr : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class IAccountCheck {
public:
  virtual ~IAccountCheck() = default;
  // Posts the configured account and fills the table from the answer.
  virtual void CheckAccount(IResponseAdapter& pvDataSet) = 0;
  // One page of the gateway's send record into the table and the summary.
  virtual void GetLastDetail(IResponseAdapter& pvDataSet, const TSendMessageInquiry& pvSendMessageInquiry,
                             TPageResult& pvPageResult) = 0;
  // The text of a gateway template.
  virtual std::string GetTemplateById(const std::string& pvTelmplateID) = 0;
};

// Account check, send records and template lookup.
class TAccountCheck final : public TServiceBase, public IAccountCheck {
public:
  explicit TAccountCheck(HttpLimits limits = {}) : TServiceBase(limits) {}

  void CheckAccount(IResponseAdapter& pvDataSet) override;
  void GetLastDetail(IResponseAdapter& pvDataSet, const TSendMessageInquiry& pvSendMessageInquiry,
                     TPageResult& pvPageResult) override;
  std::string GetTemplateById(const std::string& pvTelmplateID) override;
};

std::shared_ptr<IAccountCheck> CreateAccountCheck(HttpLimits limits = {});

// A record query for the configured account (read afresh).
TSendMessageInquiry AccountRecordInquiry(const std::string& phone, const std::string& type, int32_t page, int32_t size);

// Expands the "%" placeholders of the template endpoint: the first takes the
// user name, the second the template id, each percent-encoded as a URI
// component so that neither can reach another path or query; a third "%" is
// dropped and the rest copied as it stands.
std::string ExpandTemplateApi(const std::string& templateApi, const std::string& username,
                              const std::string& templateId);

} // namespace plovex
