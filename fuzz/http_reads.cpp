// A gateway answer read through the reads of THTTPResult (S, I, B, C, V and
// the document reads), as the services read every answer.
//
// Input: "<path>\0<body>". Without a NUL byte the whole input is the body.
// Besides the given path, a few fixed ones and some made from the body's own
// member names are read. A path field that begins with "@" names the status
// in its next byte (2: 200, 4: 401, anything else: 500); the path follows.
//
// Checked, for each path, against the conversion table applied here to the
// parsed document (absent and null, strings, integers in and beyond 32 bits,
// fractions, true/false, objects and arrays) and against the empty-body
// column; V against a direct member look-up; the document reads against the
// status flags. A currency read out of range must be refused, never wrapped.

#include "FuzzSupport.h"

#include "Base/Exceptions.h"
#include "HTTP/HTTPResult.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using plovex::json;
using plovex::THTTPResult;
using plovex::fuzz::Show;

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

const json* MemberIgnoringCase(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const std::string wanted = AsciiLower(name);
  for (auto it = object.begin(); it != object.end(); ++it)
    if (AsciiLower(it.key()) == wanted) return &it.value();
  return nullptr;
}

// The dotted path through objects; a step into anything else is absent.
const json* ValueAt(const plovex::TJsonValue& doc, std::string_view path) {
  if (!doc.IsAssigned() || !doc.Json().is_object()) return nullptr;
  const json* cur = &doc.Json();
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = path.find('.', from);
    cur = MemberIgnoringCase(*cur, path.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (!cur || dot == std::string_view::npos) return cur;
    from = dot + 1;
  }
}

bool WithinInt32(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= uint64_t(std::numeric_limits<int32_t>::max());
  const int64_t i = v.get<int64_t>();
  return i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
}

// The integer in ten-thousandths, or nothing when that leaves 64 bits.
std::optional<int64_t> Scaled(const json& v) {
  int64_t out = 0;
  if (v.is_number_unsigned()) {
    uint64_t u = 0;
    if (__builtin_mul_overflow(v.get<uint64_t>(), uint64_t{10000}, &u) ||
        u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (__builtin_mul_overflow(v.get<int64_t>(), int64_t{10000}, &out)) return std::nullopt;
  return out;
}

void CheckPath(const THTTPResult& r, const plovex::TJsonValue& doc, const std::string& path) {
  const std::string context = "path " + Show(path) + " of " + Show(r.Response, 1000);
  if (r.IfResponseEmpty) {
    FUZZ_CHECK(r.S(path).empty(), context);
    FUZZ_CHECK(r.I(path) == -1, context);
    FUZZ_CHECK(!r.B(path), context);
    FUZZ_CHECK(r.C(path).Scaled == -10000, context);
    return;
  }
  const json* v = ValueAt(doc, path);
  const std::string s = r.S(path);
  const int32_t i = r.I(path);
  const bool b = r.B(path);
  bool currencyRefused = false;
  int64_t c = 0;
  try {
    c = r.C(path).Scaled;
  } catch (const plovex::EConvertError&) {
    currencyRefused = true;
  }

  if (!v || v->is_null()) {
    FUZZ_CHECK(s.empty() && i == 0 && !b && !currencyRefused && c == 0, context);
  } else if (v->is_string()) {
    FUZZ_CHECK(s == v->get<std::string>() && i == -1 && !b && !currencyRefused && c == -10000, context);
  } else if (v->is_boolean()) {
    const bool t = v->get<bool>();
    FUZZ_CHECK(i == (t ? 1 : 0) && b == t && !currencyRefused && c == (t ? 10000 : 0), context);
  } else if (v->is_number_integer()) {
    const std::string digits =
        v->is_number_unsigned() ? std::to_string(v->get<uint64_t>()) : std::to_string(v->get<int64_t>());
    FUZZ_CHECK(s == digits, context + ": S gave " + Show(s));
    if (WithinInt32(*v)) {
      FUZZ_CHECK(i == static_cast<int32_t>(v->get<int64_t>()), context);
      FUZZ_CHECK(b == (v->get<int64_t>() == 1), context);
    } else {
      FUZZ_CHECK(i == -1 && !b, context);
    }
    const std::optional<int64_t> scaled = Scaled(*v);
    FUZZ_CHECK(scaled ? !currencyRefused && c == *scaled : currencyRefused,
               context + ": C gave " + (currencyRefused ? std::string("a refusal") : std::to_string(c)));
  } else if (v->is_number_float()) {
    const double d = v->get<double>();
    FUZZ_CHECK(i == -1 && !b, context);
    char* end = nullptr;
    const double back = std::strtod(s.c_str(), &end);
    FUZZ_CHECK(!s.empty() && *end == '\0' && back == d, context + ": S gave " + Show(s));
    if (!currencyRefused && c != -10000) {
      // Taken as the number: within half a ten-thousandth, give or take the
      // rounding of the double itself.
      const long double diff = std::fabs(static_cast<long double>(c) - static_cast<long double>(d) * 10000.0L);
      FUZZ_CHECK(diff <= 0.5L + std::fabs(static_cast<long double>(d)) * 10000.0L * 1e-15L,
                 context + ": C gave " + std::to_string(c));
    }
    if (currencyRefused) FUZZ_CHECK(std::fabs(d) * 10000.0 >= 9.2e18, context + ": C refused a number in range");
  } else { // object or array
    FUZZ_CHECK(i == -1 && !b && !currencyRefused && c == -10000, context);
    const json back = json::parse(s, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(!back.is_discarded() && back.type() == v->type(), context + ": S gave " + Show(s));
    if (v->is_array()) FUZZ_CHECK(back.size() == v->size(), context + ": S gave " + Show(s));
  }

  // V: the top-level member named by the whole path (or the array element).
  if (!doc.IsAssigned()) {
    bool refused = false;
    try {
      (void)r.V(path);
    } catch (const plovex::EInvalidOperation&) {
      refused = true;
    }
    FUZZ_CHECK(refused || path.empty(), context + ": V on no document");
    return;
  }
  if (path.empty()) return;
  const plovex::TJsonValue got = r.V(path);
  const json* want = nullptr;
  if (doc.Json().is_array()) {
    // An index spelt in decimal digits only; anything else finds nothing.
    std::size_t index = 0;
    bool digitsOnly = true;
    for (const char ch : path) {
      digitsOnly = digitsOnly && ch >= '0' && ch <= '9';
      if (digitsOnly) index = std::min<std::size_t>(index * 10 + std::size_t(ch - '0'), std::size_t{1} << 40);
    }
    if (digitsOnly && index < doc.Json().size()) want = &doc.Json()[index];
  } else {
    want = MemberIgnoringCase(doc.Json(), path);
  }
  FUZZ_CHECK(got.IsAssigned(), context + ": V gave no value");
  if (!want) {
    FUZZ_CHECK(got.IsNull(), context + ": V of an absent member");
  } else {
    FUZZ_CHECK(got.Json().type() == want->type(), context + ": V type");
    if (want->is_primitive()) FUZZ_CHECK(got.Json() == *want, context + ": V value");
    else FUZZ_CHECK(got.Json().size() == want->size(), context + ": V size");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string body(input), userPath;
  bool hasPath = false;
  if (const auto nul = input.find('\0'); nul != std::string_view::npos) {
    userPath = std::string(input.substr(0, nul));
    body = std::string(input.substr(nul + 1));
    hasPath = true;
  }
  uint32_t status = 200;
  if (userPath.size() >= 2 && userPath[0] == '@') {
    status = userPath[1] == '2' ? 200 : userPath[1] == '4' ? 401 : 500;
    userPath.erase(0, 2);
  }

  THTTPResult r;
  r.Response = body;
  r.StatusCode = status;
  r.IfOk = status == 200;
  r.IfAuthIssue = status == 401;
  r.IfResponseEmpty = true;
  for (const char ch : body) r.IfResponseEmpty = r.IfResponseEmpty && static_cast<unsigned char>(ch) <= 0x20;

  FUZZ_CHECK(r.Error() == (!r.IfResponseEmpty && !r.IfOk), "Error");
  FUZZ_CHECK(r.Success() == (!r.IfResponseEmpty && r.IfOk), "Success");
  const plovex::TJsonValue object = r.GetJsonObject();
  const plovex::TJsonValue array = r.GetJsonArray();
  const plovex::TJsonValue doc = plovex::ParseJsonDocument(body);
  if (r.IfResponseEmpty) {
    FUZZ_CHECK(object.IsNull() && array.IsNull(), "document reads of an empty body");
  } else {
    FUZZ_CHECK(!doc.IsAssigned() || doc.Json().is_object() || doc.Json().is_array(), "document of " + Show(body));
    FUZZ_CHECK(object.IsAssigned() == doc.IsAssigned(), "GetJsonObject of " + Show(body));
    if (!r.IfOk || r.IfAuthIssue) FUZZ_CHECK(array.IsNull(), "GetJsonArray of a failed answer");
    else FUZZ_CHECK(array.IsAssigned() == doc.IsAssigned(), "GetJsonArray of " + Show(body));
  }

  // A few fixed paths, and some made from the body's own member names (one
  // of them in upper case), so that the reads reach the values.
  std::vector<std::string> paths = {"", "message", "a.b", "0"};
  if (!r.IfResponseEmpty && doc.IsAssigned() && doc.Json().is_object()) {
    const json& root = doc.Json();
    std::size_t taken = 0;
    for (auto it = root.begin(); it != root.end() && taken < 2; ++it, ++taken) {
      paths.push_back(taken == 0 ? it.key() : AsciiUpper(it.key()));
      if (it.value().is_object() && !it.value().empty()) paths.push_back(it.key() + "." + it.value().begin().key());
    }
  }
  for (const std::string& path : paths) CheckPath(r, doc, path);
  if (hasPath) CheckPath(r, doc, userPath);
  return 0;
}
