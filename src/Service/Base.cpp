/*
 * Turns gateway errors into exceptions. CheckResponse returns quietly when the result carries no
 * error, while RaiseResponseError parses raw text and ends in a throw whatever it finds. Both
 * compose their message through ErrorMessage.
 */
#include "Service/Base.h"

#include "Base/Exceptions.h"
#include "Base/JSONConfig.h"
#include "Base/JsonValue.h"
#include "HTTP/SmsHttp.h"
#include "Service/Reconcile.h"

namespace plovex {

namespace {

// A gateway may quote the request in its error answer, and a query carries
// the password: it never reaches a box, a terminal or the journal.
std::string ErrorMessage(bool withHeading, const std::string& path, const std::string& error,
                         const std::string& exception, const std::string& message) {
  std::string text = withHeading ? "请求时发生异常:\r\n" : "";
  text += "请求路径: " + path + "\r\n错误: " + error + " \r\n异常: " + exception + " \r\n信息: " + message + " ";
  // Runs on the joined text, so the password is removed from whichever of the four parts quotes
  // it.
  return WithoutPassword(std::move(text), GetSMSConfig().account.password);
}

} // namespace

void TPlovexBase::RaiseResponseError(const std::string& text) {
  const TJsonValue doc = ParseJsonDocument(text);
  std::string values[4];
  // An unassigned or empty document skips the lookup and still throws below, with all four values
  // blank.
  if (doc.IsAssigned() && !doc.Json().empty()) {
    if (doc.Json().is_array()) throw EConvertError("Could not convert variant of type (Array) into type (String)");
    const char* names[] = {"path", "error", "exception", "message"};
    for (int k = 0; k < 4; ++k) {
      const json* member = FindMemberIgnoringCase(doc.Json(), names[k]);
      // The first missing or null member ends the loop with EConvertError, so no partly filled
      // message is raised.
      if (!member || member->is_null())
        throw EConvertError(std::string("Could not convert variant of type (Null) into type (String): member ") +
                            names[k]);
      values[k] = JsonValueText(*member);
    }
  }
  throw EPlovexHTTPException(ErrorMessage(false, values[0], values[1], values[2], values[3]));
}

void TPlovexBase::CheckResponse(const THTTPResult& result) {
  if (!result.Error()) return;
  throw EPlovexHTTPException(
      ErrorMessage(true, result.S("path"), result.S("error"), result.S("exception"), result.S("message")));
}

} // namespace plovex
