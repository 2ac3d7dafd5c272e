#pragma once

#include <string>

namespace plovex {
class TJsonValue;
}

namespace plovex {

// One message for one recipient.
struct TSMSMessage {
  std::string PhoneNum;
  std::string Content; // the text of a JSON object naming a gateway template
};

// The send request as the gateway receives it; field order is wire order.
struct TSendDTO {
  std::string account_name;
  std::string account_password;
  std::string telphone;
  std::string sms_template_code;
  std::string sms_param; // the content object as compact JSON

  // The seven-line indented request body.
  std::string ToJson() const;
  // The same body without the phone's string literal: head is everything
  // before it, tail everything after it (telphone is not used).
  void ToJsonAroundPhone(std::string& head, std::string& tail) const;
};

// The content's sms_template_code as text (a number in decimal).
// EInvalidOperation when the content is no document or an array,
// EConvertError when the member is missing or null.
std::string ContentTemplateCode(const TJsonValue& content);

} // namespace plovex
