/*
 * Renders query objects as URL text: Properties supplies the pairs and ToQueryString encodes and
 * joins them.
 */
#include "SMS/InquiryDTO.h"

#include "HTTP/Url.h"

namespace plovex {

std::string TTarvoList::ToStringA() const {
  std::string out;
  for (std::size_t i = 0; i < size(); ++i) {
    if (i) out.push_back(',');
    out += (*this)[i];
  }
  return out;
}

TPropertyList TInquiryDTO::Properties() const {
  return {{"page", std::to_string(Fpage)},
          {"sortExpression", FsortExpression},
          {"sortDirection", FsortDirection},
          {"size", std::to_string(Fsize)}};
}

std::string ToQueryString(const TInquiryDTO& object) {
  std::string out;
  // The call is virtual, so a derived query's own pairs are included; with no pairs the result
  // stays empty, without "?".
  for (const auto& [name, value] : object.Properties()) {
    out += out.empty() ? "?" : "&";
    out += name + "=" + url::EncodeUriComponent(value);
  }
  return out;
}

} // namespace plovex
