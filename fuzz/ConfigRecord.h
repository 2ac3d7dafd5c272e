#pragma once

// Shared by the two configuration targets: a record with every member set,
// to read into (so that "not mentioned keeps its value" is visible), the
// file-form test written from the rules, and the round trips every record
// read successfully must survive.

#include "FuzzSupport.h"

#include "Base/JSONConfig.h"

#include <string>
#include <string_view>

namespace plovex::fuzz {

inline TSMSConfig FilledConfig() {
  TSMSConfig c;
  c.account = {"olduser", "oldpass"};
  c.pageSize = 7;
  c.log = true;
  c.api = {"http://old/", "send", "check", "templates", "template/%/%", "list"};
  c.params = {{"n1", "d1", "f1", "t1", "x1"}, {"n2", "d2", "f2", "t2", "x2"}};
  c.template_.sms_template_code = "OLD";
  return c;
}

// The encoded test: a non-empty length that is a multiple of 4, the Base64
// alphabet, "=" allowed among the last four characters only.
inline bool LooksEncoded(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '/';
    if (!alphabet && !(c == '=' && i + 4 >= text.size())) return false;
  }
  return true;
}

// The JSON writer ends a text at U+0000: what a record reads back from its
// own JSON text.
inline TSMSConfig CutAtNul(TSMSConfig c) {
  auto cut = [](std::string& s) {
    const auto nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
  };
  for (std::string* s : {&c.account.username, &c.account.password, &c.api.baseUri, &c.api.sendApi, &c.api.checkApi,
                         &c.api.templatesApi, &c.api.templateApi, &c.api.listDetail, &c.template_.sms_template_code})
    cut(*s);
  for (TParam& p : c.params)
    for (std::string* s : {&p.name, &p.description, &p.field, &p.qorin_sms_type, &p.demo}) cut(*s);
  return c;
}

inline std::string Describe(const TSMSConfig& c) { return Show(c.ToJsonText(), 2000); }

// A record that was read must come back unchanged through both file forms,
// and each form must be recognised as what it is.
inline void CheckRoundTrips(const TSMSConfig& c, std::string_view source) {
  const std::string jsonText = c.ToJsonText();
  FUZZ_CHECK(!LooksEncoded(jsonText), "JSON form taken for the encoded form, from " + Show(source));
  TSMSConfig fromJson; // zero-filled: every member must come from the text
  FUZZ_CHECK(fromJson.ReadJsonText(jsonText), "own JSON text does not read back: " + Show(jsonText, 2000));
  FUZZ_CHECK(fromJson == CutAtNul(c), "JSON round trip changed the record, from " + Show(source) + "\nwrote " +
                                          Show(jsonText, 2000) + "\nread " + Describe(fromJson));

  const std::string encodedText = c.ToEncodedText();
  FUZZ_CHECK(LooksEncoded(encodedText), "encoded form fails the encoded test: " + Show(encodedText));
  TSMSConfig fromEncoded;
  FUZZ_CHECK(fromEncoded.ReadEncodedText(encodedText), "own encoded text does not read back: " + Show(encodedText));
  FUZZ_CHECK(fromEncoded == c, "encoded round trip changed the record, from " + Show(source) + "\nread " +
                                   Describe(fromEncoded));
  FUZZ_CHECK(fromEncoded.ToEncodedText() == encodedText, "encoding is not stable, from " + Show(source));
}

} // namespace plovex::fuzz
