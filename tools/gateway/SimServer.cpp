#include "SimServer.h"

#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "SimUtil.h"

namespace plovex::sim {

namespace {

// Headers httplib adds to a request itself; they never went over the wire.
const std::set<std::string> kInternalHeaders = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

Reply controlError(int status, const std::string& message, const std::string& path) {
  return errorReply(status, "sim.control.BadRequest", message, path);
}

Reply methodNotAllowed(const std::string& method, const std::string& allowed, const std::string& path) {
  Reply reply = errorReply(405, "org.springframework.web.HttpRequestMethodNotSupportedException",
                           "Request method '" + method + "' not supported", path);
  reply.headers.emplace_back("Allow", allowed);
  return reply;
}

Reply notFound(const std::string& path) { return errorReply(404, "", "No message available", path); }

// HEAD is answered like GET, as any web server does.
bool isGet(const std::string& method) { return method == "GET" || method == "HEAD"; }

template <class Check>
const Json& member(const Json& document, const char* name, Check check, const char* expected) {
  const Json& value = document.at(name);
  if (!check(value)) throw std::invalid_argument(std::string(name) + " must be " + expected);
  return value;
}

int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// Resets the connection between the two ports with a TCP RST once what was
// written has reached the peer. The server library hides the socket, so it
// is found among the process's descriptors by its two ends.
bool resetConnection(int localPort, int remotePort) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return false;
  int found = -1;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        portOf(local) != localPort)
      continue;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        portOf(peer) != remotePort)
      continue;
    found = static_cast<int>(fd);
    break;
  }
  ::closedir(dir);
  if (found < 0) return false;
  // Bytes still unacknowledged would be thrown away with the reset.
  for (int wait = 0; wait < 200; ++wait) {
    int unacknowledged = 0;
    if (::ioctl(found, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Disconnecting an established TCP socket sends RST; the library still
  // owns the descriptor and closes it as usual.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  return ::connect(found, &unspecified, sizeof unspecified) == 0;
}

const std::string kHtmlError =
    "<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head>"
    "<body><h1>Internal Server Error</h1><p>The server encountered an internal error.</p></body></html>";

} // namespace

const std::vector<std::string>& randomFaultKinds() {
  static const std::vector<std::string> kinds = {"html500", "notjson",       "null",  "gbk",
                                                 "reset",   "redirect-loop", "silent"};
  return kinds;
}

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
    fault.body = "null";
  } else if (kind == "gbk") {
    fault.charset = "GBK";
  } else if (kind == "reset") {
    fault.resetAfter = 16;
  } else if (kind == "redirect-loop") {
    fault.status = 302;
    fault.headers.emplace_back("Location", "/__sim/redirect-loop");
  } else if (kind == "silent") {
    fault.delayMs = 60000;
  } else {
    throw std::invalid_argument("unknown fault kind: " + kind);
  }
  return fault;
}

Fault parseFault(const Json& document) {
  if (!document.is_object()) throw std::invalid_argument("the fault must be a JSON object");
  static const std::set<std::string> known = {"path",    "method",  "status", "body",       "bodyBase64", "contentType",
                                              "headers", "delayMs", "times",  "resetAfter", "charset"};
  for (const auto& [name, value] : document.items())
    if (!known.count(name)) throw std::invalid_argument("unknown fault member: " + name);

  auto isString = [](const Json& v) { return v.is_string(); };
  auto isInteger = [](const Json& v) { return v.is_number_integer(); };
  auto present = [&](const char* name) { return document.contains(name) && !document[name].is_null(); };

  Fault fault;
  if (!present("path")) throw std::invalid_argument("path is required");
  fault.path = member(document, "path", isString, "a string").get<std::string>();
  if (fault.path.empty() || fault.path.front() != '/') throw std::invalid_argument("path must begin with /");
  if (present("method")) fault.method = upper(member(document, "method", isString, "a string").get<std::string>());
  if (present("status")) {
    const int status = member(document, "status", isInteger, "an integer").get<int>();
    if (status < 200 || status > 599) throw std::invalid_argument("status must be within 200..599");
    fault.status = status;
  }
  if (present("body") && present("bodyBase64")) throw std::invalid_argument("give body or bodyBase64, not both");
  if (present("body")) fault.body = member(document, "body", isString, "a string").get<std::string>();
  if (present("bodyBase64")) {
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
  if (present("times")) {
    fault.times = member(document, "times", isInteger, "an integer").get<long long>();
    if (fault.times == 0 || fault.times < -1) throw std::invalid_argument("times must be -1 or at least 1");
  }
  if (present("resetAfter")) {
    fault.resetAfter = member(document, "resetAfter", isInteger, "an integer").get<long long>();
    if (*fault.resetAfter < 0) throw std::invalid_argument("resetAfter must be 0 or more");
    if (fault.status && fault.body.empty()) throw std::invalid_argument("resetAfter needs a body to cut");
  }
  if (present("charset")) {
    fault.charset = member(document, "charset", isString, "a string").get<std::string>();
    if (!isKnownCharset(*fault.charset)) throw std::invalid_argument("unknown charset: " + *fault.charset);
  }
  if (!fault.status && fault.delayMs == 0 && !fault.resetAfter && !fault.charset)
    throw std::invalid_argument("a fault needs a status, a delayMs, a resetAfter or a charset");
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
              {"times", fault.times},
              {"resetAfter", fault.resetAfter ? Json(*fault.resetAfter) : Json(nullptr)},
              {"charset", fault.charset ? Json(*fault.charset) : Json(nullptr)}};
}

SimServer::SimServer(Gateway& gateway, const std::string& recordFile) : gateway_(gateway) {
  if (!recordFile.empty()) {
    recordStream_.open(recordFile, std::ios::binary | std::ios::app);
    if (!recordStream_) throw std::runtime_error("cannot open the record file " + recordFile);
  }

  // Without these a kept-alive client waits ~44 ms per exchange (Nagle) or
  // reconnects every few requests.
  server_.set_tcp_nodelay(true);
  server_.set_keep_alive_max_count(100000);
  server_.set_keep_alive_timeout(5);
  // Kept-alive and delayed connections each hold a worker thread.
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };

  // One catch-all route per method: routing, recording and faults are ours.
  const std::string any = R"([\s\S]*)";
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_.Get(any, handler);
  server_.Post(any, handler);
  server_.Put(any, handler);
  server_.Patch(any, handler);
  server_.Delete(any, handler);
  server_.Options(any, handler);

  server_.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    const Reply reply = errorReply(500, "java.lang.IllegalStateException", what, std::string(targetPath(req.target)));
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType.c_str());
  });
}

void SimServer::setRandomFaults(const RandomFaults& plan) {
  std::lock_guard lock(faultMutex_);
  random_ = plan;
  randomEngine_.seed(plan.seed);
  randomSeen_ = 0;
  randomInjected_.clear();
}

int SimServer::bind(int port) {
  if (port == 0) return server_.bind_to_any_port("127.0.0.1");
  return server_.bind_to_port("127.0.0.1", port) ? port : -1;
}

bool SimServer::run() { return server_.listen_after_bind(); }

void SimServer::stop() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  server_.stop();
}

bool SimServer::sleepFor(long long ms) {
  std::unique_lock lock(stopMutex_);
  return !stopSignal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void SimServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  const std::string rawPath(targetPath(req.target));
  const std::vector<std::string> segments = pathSegments(rawPath);
  const std::string path = percentDecode(rawPath, false);
  // The control endpoints are never faulted or recorded, so a test can always recover.
  const bool isControl =
      segments.size() == 2 && segments[0] == "__sim" &&
      (segments[1] == "fault" || segments[1] == "requests" || segments[1] == "state" || segments[1] == "random-faults");

  std::optional<Reply> reply;
  std::optional<Fault> fault;
  if (isControl) {
    reply = control(req, rawPath, segments);
  } else {
    record(describeRequest(req, path));
    fault = takeFault(req.method, path);
    if (!fault) fault = drawRandomFault(path);
    if (fault) {
      if (fault->delayMs > 0 && !sleepFor(fault->delayMs)) {
        res.status = 503;
        return;
      }
      if (fault->status) {
        reply.emplace();
        reply->status = *fault->status;
        reply->body = fault->body;
        reply->headers = fault->headers;
        // The server library types every non-empty body itself, so an
        // empty header value is the nearest thing to "no type".
        if (fault->contentType)
          reply->headers.emplace_back("Content-Type", *fault->contentType);
        else if (!fault->body.empty())
          reply->contentType = "application/json";
      }
    }
    if (!reply) reply = route(req, rawPath, segments);
    if (fault && fault->charset) {
      if (auto encoded = fromUtf8(reply->body, *fault->charset)) reply->body = std::move(*encoded);
      if (!fault->contentType) reply->contentType = "application/json;charset=" + *fault->charset;
    }
  }

  res.status = reply->status;
  if (fault && fault->resetAfter && !reply->body.empty()) {
    // Headers and the start of the body go out; the rest never comes.
    std::string type = reply->contentType;
    for (auto it = reply->headers.begin(); it != reply->headers.end();) {
      if (type.empty() && upper(it->first) == "CONTENT-TYPE") {
        type = it->second;
        it = reply->headers.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [name, value] : reply->headers) res.set_header(name.c_str(), value);
    auto body = std::make_shared<const std::string>(std::move(reply->body));
    const auto keep = std::min(static_cast<std::size_t>(*fault->resetAfter), body->size() - 1);
    res.set_content_provider(body->size(), type,
                             [body, keep, localPort = req.local_port, remotePort = req.remote_port](
                                 std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0 && keep > 0) sink.write(body->data(), keep);
                               resetConnection(localPort, remotePort);
                               return false;
                             });
    return;
  }
  for (const auto& [name, value] : reply->headers) res.set_header(name.c_str(), value);
  if (!reply->contentType.empty()) res.set_header("Content-Type", reply->contentType);
  res.body = std::move(reply->body);
}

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
    if (n == 4 && segments[1] == "template")
      return isGet(method) ? gateway_.templateOf(segments[2], segments[3], rawPath)
                           : methodNotAllowed(method, "GET", rawPath);
    return notFound(rawPath);
  }

  if (n >= 2 && segments[0] == "__sim") {
    const QueryPairs query = parseQuery(targetQuery(req.target));
    auto param = [&](const std::string& name) {
      for (const auto& [key, value] : query)
        if (key == name) return value;
      return std::string{};
    };

    if (n == 3 && segments[1] == "redirect") {
      const auto hops = parseInteger(segments[2]);
      if (!hops || *hops < 0) return notFound(rawPath);
      if (*hops == 0) return jsonReply(200, Json{{"redirected", true}, {"method", method}, {"target", req.target}});
      const std::string statusText = param("status");
      const auto status = statusText.empty() ? std::optional<long long>(302) : parseInteger(statusText);
      static const std::set<long long> redirectStatuses = {301, 302, 303, 307, 308};
      if (!status || !redirectStatuses.count(*status))
        return controlError(400, "status must be 301, 302, 303, 307 or 308", rawPath);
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

Reply SimServer::control(const httplib::Request& req, const std::string& rawPath,
                         const std::vector<std::string>& segments) {
  const std::string& method = req.method;
  const std::string& what = segments[1];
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
        Fault fault = parseFault(*document);
        std::lock_guard lock(faultMutex_);
        faults_.push_back(std::move(fault));
        return jsonReply(200, Json{{"pending", faults_.size()}});
      } catch (const std::exception& e) {
        return controlError(400, e.what(), rawPath);
      }
    }
    std::lock_guard lock(faultMutex_);
    if (method == "DELETE") {
      const std::size_t cleared = faults_.size();
      faults_.clear();
      return jsonReply(200, Json{{"cleared", cleared}});
    }
    if (isGet(method)) {
      Json list = Json::array();
      for (const Fault& fault : faults_) list.push_back(faultToJson(fault));
      return jsonReply(200, list);
    }
    return methodNotAllowed(method, "GET, POST, DELETE", rawPath);
  }

  if (what == "random-faults") {
    if (isGet(method)) return jsonReply(200, randomFaultReport());
    return methodNotAllowed(method, "GET", rawPath);
  }

  if (what == "requests") {
    std::lock_guard lock(logMutex_);
    if (isGet(method)) return jsonReply(200, Json(requests_));
    if (method == "DELETE") {
      const std::size_t cleared = requests_.size();
      requests_.clear();
      return jsonReply(200, Json{{"cleared", cleared}});
    }
    return methodNotAllowed(method, "GET, DELETE", rawPath);
  }

  // state
  if (isGet(method)) return jsonReply(200, gateway_.snapshot());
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

Json SimServer::describeRequest(const httplib::Request& req, const std::string& path) const {
  Json headers = Json::object();
  for (const auto& [name, value] : req.headers) {
    if (kInternalHeaders.count(name)) continue;
    // Repeated headers are joined the way HTTP allows.
    auto seen = headers.end();
    for (auto it = headers.begin(); it != headers.end(); ++it)
      if (upper(it.key()) == upper(name)) seen = it;
    if (seen == headers.end())
      headers[name] = value;
    else
      *seen = seen->get<std::string>() + ", " + value;
  }
  Json entry{{"time", nowUnixMs()},  {"method", req.method}, {"path", path},
             {"target", req.target}, {"headers", headers},   {"body", req.body}};
  // Bytes that are not UTF-8 survive only in base64; "body" then holds a lossy copy.
  if (!isValidUtf8(req.body)) entry["bodyBase64"] = base64Encode(req.body);
  return entry;
}

void SimServer::record(const Json& entry) {
  std::lock_guard lock(logMutex_);
  requests_.push_back(entry);
  if (recordStream_.is_open()) {
    recordStream_ << entry.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    recordStream_.flush();
  }
}

std::optional<Fault> SimServer::takeFault(const std::string& method, const std::string& path) {
  std::lock_guard lock(faultMutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    const bool prefix = it->path.back() == '*';
    const bool pathMatches = prefix ? path.rfind(it->path.substr(0, it->path.size() - 1), 0) == 0 : path == it->path;
    if (!pathMatches || (it->method && *it->method != method)) continue;
    Fault taken = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

std::optional<Fault> SimServer::drawRandomFault(const std::string& path) {
  std::lock_guard lock(faultMutex_);
  if (random_.rate <= 0 || random_.kinds.empty() || path.rfind("/sms/", 0) != 0) return std::nullopt;
  ++randomSeen_;
  // Two draws per request whatever the outcome, so a seed gives the same
  // faults to the same sequence of requests.
  const double draw = std::uniform_real_distribution<double>(0.0, 1.0)(randomEngine_);
  const auto pick = std::uniform_int_distribution<std::size_t>(0, random_.kinds.size() - 1)(randomEngine_);
  if (draw >= random_.rate) return std::nullopt;
  const std::string& kind = random_.kinds[pick];
  ++randomInjected_[kind];
  return faultOfKind(kind);
}

Json SimServer::randomFaultReport() {
  std::lock_guard lock(faultMutex_);
  Json injected = Json::object();
  long long total = 0;
  for (const std::string& kind : random_.kinds) {
    const auto found = randomInjected_.find(kind);
    const long long count = found == randomInjected_.end() ? 0 : found->second;
    injected[kind] = count;
    total += count;
  }
  return Json{{"rate", random_.rate}, {"seed", random_.seed},   {"kinds", random_.kinds},
              {"seen", randomSeen_},  {"injectedTotal", total}, {"injected", injected}};
}

} // namespace plovex::sim
