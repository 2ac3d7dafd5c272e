#include "SMS/SendDTO.h"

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

} // namespace plovex
