/*
 * Writes the user name and password, in that order, as one JSON record.
 */
#include "SMS/AccountUserDTO.h"

#include "Base/RecordJson.h"

namespace plovex {

std::string TAccountUserDTO::ToJson() const {
  TRecordJsonWriter w;
  w.BeginRecord();
  w.Text("username", username);
  w.Text("password", password);
  w.EndRecord();
  return w.Result();
}

} // namespace plovex
