// SMS.json in its JSON form, as the file holds it.
//
// Input: the file's bytes (a UTF-8 or UTF-16LE byte-order mark allowed). They
// are put in an in-memory file and loaded the way the program loads SMS.json.
//
// Checked:
// - the file text: a UTF-8 mark dropped, UTF-16LE converted, anything else
//   (and any file of three bytes or fewer) taken as it stands;
// - the load reads the form the encoded test picks and reports a failure once;
// - for every text that is complete JSON, not deeply nested, whose objects
//   have no two member names equal without regard to ASCII case, the reader's
//   outcome agrees with the reading rules applied here to the parsed
//   document: which value kinds fail, what each member becomes, that members
//   not mentioned keep their value, and that members read before a failure
//   keep their new value;
// - a record read successfully survives both file forms unchanged.

#include "ConfigRecord.h"

#include "Base/UserNotifier.h"

#include <nlohmann/json.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using plovex::TParam;
using plovex::TSMSConfig;
using plovex::fuzz::Show;
using Doc = nlohmann::ordered_json;

class Recorder final : public plovex::IUserNotifier {
public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

// An in-memory file standing for SMS.json.
const std::string& ConfigFile() {
  static const std::string path = [] {
    const int fd = ::memfd_create("SMS.json", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void WriteConfigFile(std::string_view bytes) {
  const int fd = std::stoi(ConfigFile().substr(std::string("/proc/self/fd/").size()));
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    std::abort();
}

// UTF-16LE without lone surrogates or an odd byte, as UTF-8; false otherwise.
bool Utf16LeToUtf8(std::string_view bytes, std::string& out) {
  if (bytes.size() % 2 != 0) return false;
  auto unit = [&](std::size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  const std::size_t n = bytes.size() / 2;
  for (std::size_t k = 0; k < n; ++k) {
    uint32_t cp = unit(k);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (k + 1 >= n || unit(k + 1) < 0xDC00 || unit(k + 1) > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
      ++k;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return true;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// True when some object of the text has two member names equal without
// regard to ASCII case (the reader would see both, a parsed document one).
bool HasCaselessDuplicateNames(std::string_view text) {
  std::vector<std::vector<std::string>> open;
  bool duplicate = false;
  const Doc::parser_callback_t cb = [&](int, Doc::parse_event_t event, Doc& parsed) {
    switch (event) {
      case Doc::parse_event_t::object_start: open.emplace_back(); break;
      case Doc::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Doc::parse_event_t::key: {
        if (open.empty()) break;
        std::string name = AsciiLower(parsed.get_ref<const std::string&>());
        for (const std::string& seen : open.back()) duplicate = duplicate || seen == name;
        open.back().push_back(std::move(name));
        break;
      }
      default: break;
    }
    return true;
  };
  const Doc parsed = Doc::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  return duplicate && !parsed.is_discarded();
}

// The reading rules, applied to a parsed document.
class RuleReader {
public:
  explicit RuleReader(TSMSConfig& cfg) : FCfg(cfg) {}

  bool pageSizeKnown = true; // false where the rules leave the exact value open
  bool paramsKnown = true;   // false after a failure inside the list

  bool Root(const Doc& doc) {
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      const std::string name = AsciiLower(it.key());
      const Doc& v = it.value();
      bool ok = true;
      if (name == "account") {
        ok = Nested(v, [&](const std::string& n, const Doc& m) {
          if (n == "username") return Text(m, FCfg.account.username);
          if (n == "password") return Text(m, FCfg.account.password);
          return true;
        });
      } else if (name == "pagesize") {
        ok = PageSize(v);
      } else if (name == "log") {
        ok = Log(v);
      } else if (name == "api") {
        ok = Nested(v, [&](const std::string& n, const Doc& m) {
          plovex::TSMSConfigApi& a = FCfg.api;
          if (n == "baseuri") return Text(m, a.baseUri);
          if (n == "sendapi") return Text(m, a.sendApi);
          if (n == "checkapi") return Text(m, a.checkApi);
          if (n == "templatesapi") return Text(m, a.templatesApi);
          if (n == "templateapi") return Text(m, a.templateApi);
          if (n == "listdetail") return Text(m, a.listDetail);
          return true;
        });
      } else if (name == "params") {
        ok = Params(v);
      } else if (name == "template") {
        ok = Nested(v, [&](const std::string& n, const Doc& m) {
          return n == "sms_template_code" ? Text(m, FCfg.template_.sms_template_code) : true;
        });
      }
      if (!ok) return false;
    }
    return true;
  }

private:
  static bool Text(const Doc& v, std::string& into) {
    if (v.is_null()) return into.clear(), true;
    if (!v.is_string()) return false;
    into = v.get<std::string>();
    return true;
  }

  template <typename Member>
  static bool Nested(const Doc& v, Member member) {
    if (v.is_null()) return true;
    if (!v.is_object()) return false;
    for (auto it = v.begin(); it != v.end(); ++it)
      if (!member(AsciiLower(it.key()), it.value())) return false;
    return true;
  }

  bool PageSize(const Doc& v) {
    if (v.is_string()) return false;
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      const int64_t i = v.get<int64_t>();
      if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) pageSizeKnown = false;
      FCfg.pageSize = static_cast<int32_t>(i);
    } else if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) pageSizeKnown = false;
      FCfg.pageSize = static_cast<int32_t>(u);
    } else if (v.is_number_float()) {
      pageSizeKnown = false; // the digits as written are not in the document
    } else {
      FCfg.pageSize = 0; // null, true, false, objects and arrays: no digits
    }
    return true;
  }

  bool Log(const Doc& v) {
    if (v.is_string()) return false;
    if (v.is_null()) {
      FCfg.log = false;
    } else if (v.is_boolean()) {
      FCfg.log = v.get<bool>();
    } else if (v.is_number()) {
      FCfg.log = v.get<double>() != 0;
    } else {
      FCfg.log = true; // an object or array is not exactly 0
    }
    return true;
  }

  bool Params(const Doc& v) {
    if (v.is_null()) return FCfg.params.clear(), true;
    if (!v.is_array()) return false;
    std::vector<TParam> list = FCfg.params;
    list.resize(v.size());
    for (std::size_t k = 0; k < v.size(); ++k) {
      TParam& p = list[k];
      const bool ok = v[k].is_object() && Nested(v[k], [&](const std::string& n, const Doc& m) {
                        if (n == "name") return Text(m, p.name);
                        if (n == "description") return Text(m, p.description);
                        if (n == "field") return Text(m, p.field);
                        if (n == "qorin_sms_type") return Text(m, p.qorin_sms_type);
                        if (n == "demo") return Text(m, p.demo);
                        return true;
                      });
      if (!ok) {
        paramsKnown = false;
        return false;
      }
    }
    FCfg.params = std::move(list);
    return true;
  }

  TSMSConfig& FCfg;
};

void CheckAgainstRules(const std::string& text) {
  std::string_view t = text;
  while (!t.empty() && static_cast<unsigned char>(t.front()) <= 0x20) t.remove_prefix(1);

  TSMSConfig got = plovex::fuzz::FilledConfig();
  const bool ok = got.ReadJsonText(text);

  TSMSConfig want = plovex::fuzz::FilledConfig();
  if (t == "null") {
    FUZZ_CHECK(ok && got == want, "null must succeed and change nothing: " + Show(text));
    return;
  }
  if (t.empty() || t.front() != '{' || plovex::fuzz::JsonNesting(t) > plovex::fuzz::kOwnParseDepth ||
      !Doc::accept(t.begin(), t.end()) || HasCaselessDuplicateNames(t)) {
    if (ok) plovex::fuzz::CheckRoundTrips(got, text);
    return;
  }
  const Doc doc = Doc::parse(t.begin(), t.end());
  RuleReader rules(want);
  const bool wantOk = rules.Root(doc);
  FUZZ_CHECK(ok == wantOk, std::string(wantOk ? "refused" : "accepted") + " against the rules: " + Show(text, 2000));
  if (!rules.pageSizeKnown) got.pageSize = want.pageSize;
  if (!rules.paramsKnown) got.params = want.params;
  FUZZ_CHECK(got == want, "record differs from the rules for " + Show(text, 2000) + "\nread " +
                              plovex::fuzz::Describe(got) + "\nrules " + plovex::fuzz::Describe(want));
  if (ok) plovex::fuzz::CheckRoundTrips(got, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const auto recorder = [] {
    auto r = std::make_shared<Recorder>();
    plovex::SetUserNotifier(r);
    return r;
  }();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  WriteConfigFile(bytes);

  std::string text;
  FUZZ_CHECK(plovex::ReadConfigFileText(ConfigFile(), text), "an existing file could not be read");
  std::string expected(bytes);
  if (bytes.size() > 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    expected = bytes.substr(3);
  } else if (bytes.size() > 3 && bytes.substr(0, 2) == "\xFF\xFE") {
    expected.clear();
    if (!Utf16LeToUtf8(bytes.substr(2), expected)) expected = text; // malformed UTF-16: conversion left open
  }
  FUZZ_CHECK(text == expected, "file text of " + Show(bytes) + " is " + Show(text) + ", not " + Show(expected));

  // The load: the form the encoded test picks, one message on failure.
  const bool encoded = plovex::fuzz::LooksEncoded(text);
  FUZZ_CHECK(plovex::IsEncodedConfigText(text) == encoded, "encoded test differs for " + Show(text));
  TSMSConfig direct = plovex::fuzz::FilledConfig();
  std::string why;
  const bool ok = encoded ? direct.ReadEncodedText(text, &why) : direct.ReadJsonText(text, &why);
  FUZZ_CHECK(ok || !why.empty(), "no reason given for refusing " + Show(text));
  TSMSConfig loaded = plovex::fuzz::FilledConfig();
  recorder->messages.clear();
  loaded.LoadFromFile(ConfigFile());
  FUZZ_CHECK(loaded == direct, "load differs from reading the text: " + Show(text));
  FUZZ_CHECK(recorder->messages.size() == (ok ? 0u : 1u), "messages on load of " + Show(text));
  // The fixed text, then which file and why.
  if (!ok)
    FUZZ_CHECK(recorder->messages[0] == "读取短信配置失败: " + ConfigFile() + "\n" + why,
               "load failure message: " + recorder->messages[0]);

  CheckAgainstRules(text);
  return 0;
}
