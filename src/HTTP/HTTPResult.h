#pragma once

#include "Base/JsonValue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace plovex {

// A fixed-point decimal with four decimal places, kept as ten-thousandths.
struct TCurrency {
  int64_t Scaled = 0;
  static TCurrency FromInteger(int64_t v) { return {v * 10000}; }
  bool operator==(const TCurrency&) const = default;
};

// The outcome of one HTTP exchange, with the reads on its JSON body. The
// body is parsed once, at the first read, and again only when Response has
// changed since (the reads are therefore not safe across threads).
struct THTTPResult {
  std::string Response; // body as UTF-8 text
  uint32_t StatusCode = 0;
  std::string StatusText;
  bool IfOk = false;            // exactly 200
  bool IfAuthIssue = false;     // exactly 401
  bool IfResponseEmpty = false; // nothing but bytes <= 0x20
  std::string RequestUrl;
  std::string RequestMethod;

  // Both false for an empty body.
  bool Error() const;
  bool Success() const;

  // Null for an empty body; else the parsed document (unassigned when the
  // body is not an object or array).
  TJsonValue GetJsonObject() const;
  // As GetJsonObject, but null unless IfOk and not IfAuthIssue.
  TJsonValue GetJsonArray() const;

  // The value at a dotted path ("a.b"), converted; see the table of
  // conversions in HTTPResult.cpp. An empty body gives "", -1, false, -1.
  std::string S(std::string_view pvPath) const;
  int32_t I(std::string_view pvPath) const;
  bool B(std::string_view pvPath) const;
  TCurrency C(std::string_view pvPath) const;

  // Empty path: the whole document (unassigned when the body is not JSON).
  // Otherwise the top-level member (or array element by index) named
  // pvPath, null when absent; EInvalidOperation when there is no document.
  TJsonValue V(std::string_view pvPath) const;

  // Answered 404 by something that is not the gateway's operation: the
  // gateway's own 404 names what it lacks (an exception of its own, a user
  // or template in its message); a web server's ("No message available",
  // an HTML page) means the configured address leads nowhere.
  bool NoSuchAddress() const;

  // Response parsed (see ParseJsonDocument); valid until Response changes.
  const TJsonValue& Document() const;

private:
  struct TParsed {
    std::string text; // the Response it was parsed from
    TJsonValue doc;
  };
  mutable std::shared_ptr<const TParsed> FParsed;
};

} // namespace plovex
