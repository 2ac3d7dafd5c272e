/*
 * Answers simulator requests by matching path segments and method by hand, and returns a Reply
 * that SimServer::dispatch sends. dispatch asks isControl first: control paths go to control,
 * which reads or changes the fault plan, the request log and the gateway state that the worker
 * threads share, while other paths go to route. Segments arrive percent-decoded for matching,
 * while rawPath stays undecoded and serves the error replies. Exceptions thrown while a control
 * body is applied are caught here and become a 400 carrying their message, instead of reaching the
 * server's exception handler.
 */
#include "SimServer.h"

#include <set>

#include "SimUtil.h"

namespace plovex::sim {

namespace {

Reply controlError(int status, const std::string& message, const std::string& path) {
  return errorReply(status, "sim.control.BadRequest", message, path);
}

// HTTP requires a 405 to name the permitted methods, so allowed is sent verbatim as the Allow
// header; callers pass a comma-separated list.
Reply methodNotAllowed(const std::string& method, const std::string& allowed, const std::string& path) {
  Reply reply = errorReply(405, "org.springframework.web.HttpRequestMethodNotSupportedException",
                           "Request method '" + method + "' not supported", path);
  reply.headers.emplace_back("Allow", allowed);
  return reply;
}

Reply notFound(const std::string& path) { return errorReply(404, "", "No message available", path); }

// HEAD is answered like GET, as any web server does.
bool isGet(const std::string& method) { return method == "GET" || method == "HEAD"; }

} // namespace

// Segment counts are compared exactly, so a trailing slash matters: /sms/send/ has three segments,
// the last one empty, and ends in the 404.
Reply SimServer::route(const httplib::Request& req, const std::string& rawPath,
                       const std::vector<std::string>& segments) {
  const std::string& method = req.method;
  const std::size_t n = segments.size();

  if (n >= 2 && segments[0] == "sms") {
    if (n == 2 && segments[1] == "send")
      return method == "POST" ? gateway_.send(req.body, req.remote_addr, rawPath)
                              : methodNotAllowed(method, "POST", rawPath);
    if (n == 2 && segments[1] == "check")
      return method == "POST" ? gateway_.check(req.body, rawPath) : methodNotAllowed(method, "POST", rawPath);
    if (n == 2 && segments[1] == "listDetail")
      return isGet(method) ? gateway_.listDetail(parseQuery(targetQuery(req.target)), rawPath)
                           : methodNotAllowed(method, "GET", rawPath);
    // The path was split before it was decoded, so an encoded slash (%2F) inside either value
    // stays in its segment and does not change n.
    if (n == 4 && segments[1] == "template")
      return isGet(method) ? gateway_.templateOf(segments[2], segments[3], rawPath)
                           : methodNotAllowed(method, "GET", rawPath);
    return notFound(rawPath);
  }

  if (n >= 2 && segments[0] == "__sim") {
    const QueryPairs query = parseQuery(targetQuery(req.target));
    // The first pair with the name wins. An absent parameter and one with an empty value look the
    // same to the callers.
    auto param = [&](const std::string& name) {
      for (const auto& [key, value] : query)
        if (key == name) return value;
      return std::string{};
    };

    if (n == 3 && segments[1] == "redirect") {
      const auto hops = parseInteger(segments[2]);
      if (!hops || *hops < 0) return notFound(rawPath);
      // The chain ends here. The reply reports the method and target that arrived, which shows
      // whether the client kept a POST or turned it into a GET on the way.
      if (*hops == 0) return jsonReply(200, Json{{"redirected", true}, {"method", method}, {"target", req.target}});
      const std::string statusText = param("status");
      const auto status = statusText.empty() ? std::optional<long long>(302) : parseInteger(statusText);
      static const std::set<long long> redirectStatuses = {301, 302, 303, 307, 308};
      if (!status || !redirectStatuses.count(*status))
        return controlError(400, "status must be 301, 302, 303, 307 or 308", rawPath);
      // The raw query is passed on undecoded so that status holds for the following hops:
      // /__sim/redirect/2?status=307 points to /__sim/redirect/1?status=307, then to
      // /__sim/redirect/0?status=307, which answers 200.
      const std::string query = std::string(targetQuery(req.target));
      Reply reply = jsonReply(static_cast<int>(*status), Json{{"redirect", *hops}});
      reply.headers.emplace_back("Location",
                                 "/__sim/redirect/" + std::to_string(*hops - 1) + (query.empty() ? "" : "?" + query));
      return reply;
    }
    if (n == 2 && segments[1] == "redirect-loop") {
      const std::string statusText = param("status");
      const auto status = statusText.empty() ? std::optional<long long>(302) : parseInteger(statusText);
      static const std::set<long long> redirectStatuses = {301, 302, 303, 307, 308};
      if (!status || !redirectStatuses.count(*status))
        return controlError(400, "status must be 301, 302, 303, 307 or 308", rawPath);
      Reply reply = jsonReply(static_cast<int>(*status), Json{{"redirect", "loop"}});
      // The location is the request's own target, query included, so a client that follows it gets
      // the same answer until it gives up.
      reply.headers.emplace_back("Location", req.target);
      return reply;
    }
    if (n == 2 && segments[1] == "set-cookie") {
      const std::string name = param("name");
      const std::string value = param("value");
      if (name.empty()) return controlError(400, "name is required", rawPath);
      Reply reply = jsonReply(200, Json{{"name", name}, {"value", value}});
      reply.headers.emplace_back("Set-Cookie", name + "=" + value + "; Path=/");
      return reply;
    }
    if (n == 2 && segments[1] == "echo") {
      Json echo = describeRequest(req, percentDecode(rawPath, false));
      Json params = Json::object();
      // Of repeated parameters the first value is kept, in line with param above; of repeated
      // cookies parseCookies keeps the last.
      for (const auto& [key, value] : query)
        if (!params.contains(key)) params[key] = value;
      Json cookies = Json::object();
      for (const auto& [name, value] : parseCookies(req.get_header_value("Cookie"))) cookies[name] = value;
      echo["params"] = params;
      echo["cookies"] = cookies;
      return jsonReply(200, echo);
    }
  }
  return notFound(rawPath);
}

// Matches exactly two segments, which lets control read segments[1] without a check. A new control
// endpoint needs its name here as well as a branch in control, or its requests go to route and end
// in a 404.
bool SimServer::isControl(const std::vector<std::string>& segments) {
  static const std::set<std::string> names = {"fault", "requests", "state", "random-faults", "records", "templates"};
  return segments.size() == 2 && segments[0] == "__sim" && names.count(segments[1]);
}

Reply SimServer::control(const httplib::Request& req, const std::string& rawPath,
                         const std::vector<std::string>& segments) {
  const std::string& method = req.method;
  const std::string& what = segments[1];
  // An empty body counts as an empty object, so a POST without a body is accepted here. The false
  // argument makes the parser return a discarded value instead of throwing, which becomes nullopt
  // and then a 400.
  auto parseBody = [&]() -> std::optional<Json> {
    if (req.body.empty()) return Json::object();
    Json document = Json::parse(req.body, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    return document;
  };

  if (what == "fault") {
    if (method == "POST") {
      const auto document = parseBody();
      if (!document) return controlError(400, "the body is not JSON", rawPath);
      try {
        // parseFault runs before add, so a document it rejects leaves the queue as it was.
        return jsonReply(200, Json{{"pending", faults_.add(parseFault(*document))}});
      } catch (const std::exception& e) {
        return controlError(400, e.what(), rawPath);
      }
    }
    if (method == "DELETE") return jsonReply(200, Json{{"cleared", faults_.clear()}});
    if (isGet(method)) return jsonReply(200, faults_.pending());
    return methodNotAllowed(method, "GET, POST, DELETE", rawPath);
  }

  if (what == "random-faults") {
    if (isGet(method)) return jsonReply(200, faults_.randomReport());
    return methodNotAllowed(method, "GET", rawPath);
  }

  if (what == "requests") {
    // record appends to requests_ from other worker threads under the same mutex. Holding it for
    // the whole branch keeps the copy consistent and makes the cleared count match what was
    // removed.
    std::lock_guard lock(logMutex_);
    if (isGet(method)) return jsonReply(200, Json(requests_));
    if (method == "DELETE") {
      const std::size_t cleared = requests_.size();
      requests_.clear();
      return jsonReply(200, Json{{"cleared", cleared}});
    }
    return methodNotAllowed(method, "GET, DELETE", rawPath);
  }

  if (what == "records") {
    if (!isGet(method)) return methodNotAllowed(method, "GET", rawPath);
    const QueryPairs query = parseQuery(targetQuery(req.target));
    // An absent filter stays nullopt, whereas "phone=" passes an empty string. If a key is
    // repeated, the last value wins.
    std::optional<std::string> phone;
    std::optional<std::int64_t> since;
    for (const auto& [key, value] : query) {
      if (key == "phone") {
        phone = value;
      } else if (key == "since") {
        const auto parsed = parseInteger(value);
        if (!parsed) return controlError(400, "since must be an integer (Unix ms)", rawPath);
        since = *parsed;
      }
    }
    return jsonReply(200, gateway_.recordsOf(phone, since));
  }

  if (what == "templates") {
    if (method != "POST") return methodNotAllowed(method, "POST", rawPath);
    const auto document = parseBody();
    if (!document) return controlError(400, "the body is not JSON", rawPath);
    try {
      gateway_.putTemplates(*document);
    } catch (const std::exception& e) {
      return controlError(400, e.what(), rawPath);
    }
    // The answer is read back from the gateway after the change, not echoed from the request.
    return jsonReply(200, gateway_.snapshot()["templates"]);
  }

  // state
  if (isGet(method)) return jsonReply(200, gateway_.snapshot());
  // isControl admits a fixed set of names and the others have returned above, so what is left is
  // "state". A POST without a body resets the gateway with an empty object.
  if (method == "POST") {
    const auto document = parseBody();
    if (!document) return controlError(400, "the body is not JSON", rawPath);
    try {
      gateway_.reset(*document);
    } catch (const std::exception& e) {
      return controlError(400, e.what(), rawPath);
    }
    return jsonReply(200, gateway_.snapshot());
  }
  return methodNotAllowed(method, "GET, POST", rawPath);
}

} // namespace plovex::sim
