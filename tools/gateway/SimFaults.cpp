/*
 * Builds Fault values from a JSON document or a kind name, and decides which request gets one.
 * Queued faults wait in order until take() matches them by method and path, while draw() makes one
 * up through faultOfKind when its random number falls under the rate. The server calls take()
 * first and draw() only when nothing matched, so a request served from the queue does not advance
 * the random sequence. One mutex guards queue, engine and counters, and both calls return copies,
 * so a long delay is served without holding the lock.
 */
#include "SimFaults.h"

#include <set>
#include <stdexcept>

#include "SimUtil.h"

namespace plovex::sim {

namespace {

// The returned reference points into the document. A missing member makes at() throw the JSON
// library's own exception rather than std::invalid_argument, so callers test present() or contains
// first.
template <class Check>
const Json& member(const Json& document, const char* name, Check check, const char* expected) {
  const Json& value = document.at(name);
  if (!check(value)) throw std::invalid_argument(std::string(name) + " must be " + expected);
  return value;
}

const std::string kHtmlError =
    "<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head>"
    "<body><h1>Internal Server Error</h1><p>The server encountered an internal error.</p></body></html>";

} // namespace

// Keep this list in step with the branches of faultOfKind: a kind listed here without a branch
// there would make draw() throw.
const std::vector<std::string>& randomFaultKinds() {
  static const std::vector<std::string> kinds = {"html500", "notjson",       "null",  "gbk",
                                                 "reset",   "redirect-loop", "silent"};
  return kinds;
}

// The path and the default times of 1 matter only if the fault is queued; draw() hands it straight
// to one request without looking at either.
Fault faultOfKind(const std::string& kind) {
  Fault fault;
  fault.path = "/sms/*";
  if (kind == "html500") {
    fault.status = 500;
    fault.body = kHtmlError;
    fault.contentType = "text/html;charset=UTF-8";
  } else if (kind == "notjson") {
    fault.status = 200;
    fault.body = "OK";
    fault.contentType = "text/plain;charset=UTF-8";
  } else if (kind == "null") {
    fault.status = 200;
    // With no content type set, the server labels this non-empty canned body application/json, so
    // the client gets valid JSON that is not an object.
    fault.body = "null";
  } else if (kind == "gbk") {
    // No status is set, so the request is handled normally and only its answer is re-encoded.
    fault.charset = "GBK";
  } else if (kind == "reset") {
    // A longer answer stops after 16 bytes; one of 10 bytes still loses its last, since the server
    // keeps at most the size minus one.
    fault.resetAfter = 16;
  } else if (kind == "redirect-loop") {
    fault.status = 302;
    fault.headers.emplace_back("Location", "/__sim/redirect-loop");
  } else if (kind == "silent") {
    // Without a status or hold, the request is handled normally once the 60 seconds are over, even
    // if the client has gone by then.
    fault.delayMs = 60000;
  } else {
    throw std::invalid_argument("unknown fault kind: " + kind);
  }
  return fault;
}

Fault parseFault(const Json& document) {
  if (!document.is_object()) throw std::invalid_argument("the fault must be a JSON object");
  static const std::set<std::string> known = {"path",        "method",  "status",   "body", "bodyBase64",
                                              "contentType", "headers", "delayMs",  "hold", "times",
                                              "resetAfter",  "charset", "dropFirst"};
  // Rejecting unknown names turns a misspelt member into an error instead of a fault that quietly
  // lacks it; a new member must be added to the set too.
  for (const auto& [name, value] : document.items())
    if (!known.count(name)) throw std::invalid_argument("unknown fault member: " + name);

  auto isString = [](const Json& v) { return v.is_string(); };
  auto isInteger = [](const Json& v) { return v.is_number_integer(); };
  // An explicit null counts as absent, so the nulls faultToJson writes for unset members are
  // accepted here.
  auto present = [&](const char* name) { return document.contains(name) && !document[name].is_null(); };

  Fault fault;
  if (!present("path")) throw std::invalid_argument("path is required");
  fault.path = member(document, "path", isString, "a string").get<std::string>();
  // take() calls back() on the path, which needs at least one character.
  if (fault.path.empty() || fault.path.front() != '/') throw std::invalid_argument("path must begin with /");
  // take() compares methods exactly, so "post" has to be stored as "POST" to match.
  if (present("method")) fault.method = upper(member(document, "method", isString, "a string").get<std::string>());
  if (present("status")) {
    const int status = member(document, "status", isInteger, "an integer").get<int>();
    if (status < 200 || status > 599) throw std::invalid_argument("status must be within 200..599");
    fault.status = status;
  }
  if (present("body") && present("bodyBase64")) throw std::invalid_argument("give body or bodyBase64, not both");
  if (present("body")) fault.body = member(document, "body", isString, "a string").get<std::string>();
  if (present("bodyBase64")) {
    // Base64 can carry bytes that are not UTF-8, which a JSON string cannot.
    const auto decoded = base64Decode(member(document, "bodyBase64", isString, "a string").get<std::string>());
    if (!decoded) throw std::invalid_argument("bodyBase64 is not valid base64");
    fault.body = *decoded;
  }
  if (present("contentType"))
    fault.contentType = member(document, "contentType", isString, "a string").get<std::string>();
  if (present("headers")) {
    const Json& headers = member(
        document, "headers", [](const Json& v) { return v.is_object(); }, "an object");
    for (const auto& [name, value] : headers.items()) {
      if (!value.is_string()) throw std::invalid_argument("header values must be strings");
      fault.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (present("delayMs")) {
    fault.delayMs = member(document, "delayMs", isInteger, "an integer").get<long long>();
    if (fault.delayMs < 0 || fault.delayMs > 600000) throw std::invalid_argument("delayMs must be within 0..600000");
  }
  if (present("hold")) {
    const std::string hold = member(document, "hold", isString, "a string").get<std::string>();
    if (hold == "before")
      fault.hold = Hold::Before;
    else if (hold == "after")
      fault.hold = Hold::After;
    else
      throw std::invalid_argument("hold must be \"before\" or \"after\"");
    // This check and the next read delayMs and status, so hold has to be parsed after both.
    if (fault.delayMs == 0) throw std::invalid_argument("hold needs a delayMs");
    // A canned answer never reaches the gateway, so there is nothing to hold it against.
    if (fault.status) throw std::invalid_argument("hold cannot go with a status");
  }
  if (present("times")) {
    fault.times = member(document, "times", isInteger, "an integer").get<long long>();
    // Zero is refused because take() counts down positive values only, so a 0 would stay queued
    // just as -1 does.
    if (fault.times == 0 || fault.times < -1) throw std::invalid_argument("times must be -1 or at least 1");
  }
  if (present("resetAfter")) {
    fault.resetAfter = member(document, "resetAfter", isInteger, "an integer").get<long long>();
    if (*fault.resetAfter < 0) throw std::invalid_argument("resetAfter must be 0 or more");
    // The body is known this early only for a canned answer. A resetAfter of 0 is allowed: the
    // headers go out and no byte of the body follows.
    if (fault.status && fault.body.empty()) throw std::invalid_argument("resetAfter needs a body to cut");
  }
  if (present("charset")) {
    fault.charset = member(document, "charset", isString, "a string").get<std::string>();
    if (!isKnownCharset(*fault.charset)) throw std::invalid_argument("unknown charset: " + *fault.charset);
  }
  if (present("dropFirst")) {
    fault.dropFirst = member(
                          document, "dropFirst", [](const Json& v) { return v.is_boolean(); }, "true or false")
                          .get<bool>();
    if (fault.dropFirst && fault.status) throw std::invalid_argument("dropFirst cannot go with a status");
  }
  // Body, contentType and headers are sent only along with a status, so by themselves they would
  // leave the normal answer as it was.
  if (!fault.status && fault.delayMs == 0 && !fault.resetAfter && !fault.charset && !fault.dropFirst)
    throw std::invalid_argument("a fault needs a status, a delayMs, a resetAfter, a charset or dropFirst");
  return fault;
}

Json faultToJson(const Fault& fault) {
  Json headers = Json::object();
  for (const auto& [name, value] : fault.headers) headers[name] = value;
  return Json{{"path", fault.path},
              {"method", fault.method ? Json(*fault.method) : Json(nullptr)},
              {"status", fault.status ? Json(*fault.status) : Json(nullptr)},
              {"bodyBase64", base64Encode(fault.body)},
              {"contentType", fault.contentType ? Json(*fault.contentType) : Json(nullptr)},
              {"headers", headers},
              {"delayMs", fault.delayMs},
              {"hold", fault.hold ? Json(*fault.hold == Hold::Before ? "before" : "after") : Json(nullptr)},
              {"times", fault.times},
              {"resetAfter", fault.resetAfter ? Json(*fault.resetAfter) : Json(nullptr)},
              {"charset", fault.charset ? Json(*fault.charset) : Json(nullptr)},
              {"dropFirst", fault.dropFirst}};
}

// Reseeding and zeroing the counters together makes each plan start afresh, so setting the same
// plan again repeats its sequence.
void FaultPlan::setRandom(const RandomFaults& plan) {
  std::lock_guard lock(mutex_);
  random_ = plan;
  engine_.seed(plan.seed);
  seen_ = 0;
  injected_.clear();
}

std::size_t FaultPlan::add(Fault fault) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(fault));
  return queued_.size();
}

// Only the queue is emptied; the random plan and its counters stay.
std::size_t FaultPlan::clear() {
  std::lock_guard lock(mutex_);
  const std::size_t cleared = queued_.size();
  queued_.clear();
  return cleared;
}

// The times shown is what remains: a fault added with 3 and matched twice is listed with 1.
Json FaultPlan::pending() {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const Fault& fault : queued_) list.push_back(faultToJson(fault));
  return list;
}

// The oldest match wins, so a broad fault queued early hides a more specific one behind it until
// it is used up.
std::optional<Fault> FaultPlan::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = queued_.begin(); it != queued_.end(); ++it) {
    const bool prefix = it->path.back() == '*';
    const bool pathMatches = prefix ? path.rfind(it->path.substr(0, it->path.size() - 1), 0) == 0 : path == it->path;
    if (!pathMatches || (it->method && *it->method != method)) continue;
    // Copied before the countdown, because erase destroys the queued element.
    Fault taken = *it;
    // A times of 2 drops to 1 and stays; the next match makes it 0 and removes it. A -1 fails the
    // first test and is never decremented.
    if (it->times > 0 && --it->times == 0) queued_.erase(it);
    return taken;
  }
  return std::nullopt;
}

std::optional<Fault> FaultPlan::draw(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Leaving before the engine is touched keeps other paths from shifting the sequence; the empty
  // check also keeps size() - 1 below from wrapping.
  if (random_.rate <= 0 || random_.kinds.empty() || path.rfind("/sms/", 0) != 0) return std::nullopt;
  ++seen_;
  // Two draws per request whatever the outcome, so a seed gives the same
  // faults to the same sequence of requests.
  const double draw = std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
  const auto pick = std::uniform_int_distribution<std::size_t>(0, random_.kinds.size() - 1)(engine_);
  // At a rate of 0.25, a draw of 0.1 is faulted and one of 0.25 is not.
  if (draw >= random_.rate) return std::nullopt;
  const std::string& kind = random_.kinds[pick];
  ++injected_[kind];
  return faultOfKind(kind);
}

Json FaultPlan::randomReport() {
  std::lock_guard lock(mutex_);
  Json injected = Json::object();
  long long total = 0;
  // Walking the plan's kinds rather than the counters lists a kind not drawn yet as 0.
  for (const std::string& kind : random_.kinds) {
    const auto found = injected_.find(kind);
    const long long count = found == injected_.end() ? 0 : found->second;
    injected[kind] = count;
    total += count;
  }
  return Json{{"rate", random_.rate}, {"seed", random_.seed},   {"kinds", random_.kinds},
              {"seen", seen_},        {"injectedTotal", total}, {"injected", injected}};
}

} // namespace plovex::sim
