/*
 * Extends the paged query with the recipient and account fields of a send-record request. The
 * setters store text as given; encoding waits until ToQueryString walks the pairs.
 */
#pragma once

#include "SMS/InquiryDTO.h"

namespace plovex {

// The query of the gateway's send record.
class TSendMessageInquiry : public TInquiryDTO {
public:
  const std::string& phone() const { return Fphone; }
  void setPhone(const std::string& v) { Fphone = v; }
  const std::string& smsType() const { return FsmsType; }
  void setSmsType(const std::string& v) { FsmsType = v; }
  const std::string& username() const { return Fusername; }
  void setUsername(const std::string& v) { Fusername = v; }
  const std::string& password() const { return Fpassword; }
  void setPassword(const std::string& v) { Fpassword = v; }

  // ToQueryString reaches this through a TInquiryDTO reference, so a new field needs its pair
  // here.
  TPropertyList Properties() const override;

private:
  std::string Fphone;
  std::string FsmsType;
  std::string Fusername;
  std::string Fpassword;
};

} // namespace plovex
