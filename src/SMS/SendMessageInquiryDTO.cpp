/*
 * Puts the record query's own four pairs ahead of the paging pairs taken from the base class.
 */
#include "SMS/SendMessageInquiryDTO.h"

namespace plovex {

TPropertyList TSendMessageInquiry::Properties() const {
  TPropertyList list{{"phone", Fphone}, {"smsType", FsmsType}, {"username", Fusername}, {"password", Fpassword}};
  for (auto& p : TInquiryDTO::Properties()) list.push_back(std::move(p));
  return list;
}

} // namespace plovex
