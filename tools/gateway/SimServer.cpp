#include "SimServer.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>

#include "SimConnection.h"
#include "SimUtil.h"

namespace plovex::sim {

namespace {

// Headers httplib adds to a request itself; they never went over the wire.
const std::set<std::string> kInternalHeaders = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

// How often a held request looks whether its client is still there.
constexpr long long kClientCheckMs = 10;

} // namespace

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

void SimServer::setRandomFaults(const RandomFaults& plan) { faults_.setRandom(plan); }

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

SimServer::Wait SimServer::holdFor(const httplib::Request& req, long long ms) {
  using Clock = std::chrono::steady_clock;
  const int fd = findConnection(req.local_port, req.remote_port);
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    const long long left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return Wait::Elapsed;
    if (!sleepFor(std::min(left, kClientCheckMs))) return Wait::Stopped;
    if (fd >= 0 && peerHasLeft(fd)) return Wait::ClientLeft;
  }
}

void SimServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  const std::string rawPath(targetPath(req.target));
  const std::vector<std::string> segments = pathSegments(rawPath);
  const std::string path = percentDecode(rawPath, false);

  std::optional<Reply> reply;
  std::optional<Fault> fault;
  // The control endpoints are never faulted or recorded, so a test can always recover.
  if (isControl(segments)) {
    reply = control(req, rawPath, segments);
  } else {
    record(describeRequest(req, path));
    fault = faults_.take(req.method, path);
    if (!fault) fault = faults_.draw(path);
    if (fault) {
      bool waited = true;
      if (fault->hold == Hold::After) {
        // The gateway does its work at once; only the answer waits.
        reply = route(req, rawPath, segments);
        waited = holdFor(req, fault->delayMs) == Wait::Elapsed;
      } else if (fault->hold == Hold::Before) {
        // A client that gave up takes its request with it.
        waited = holdFor(req, fault->delayMs) == Wait::Elapsed;
      } else if (fault->delayMs > 0) {
        waited = sleepFor(fault->delayMs);
      }
      if (!waited) {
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
    if (fault && fault->dropFirst) {
      Json document = Json::parse(reply->body, nullptr, false);
      if (document.is_object() && document.contains("sendMessageDTOS") && document["sendMessageDTOS"].is_object()) {
        Json& content = document["sendMessageDTOS"]["content"];
        if (content.is_array() && !content.empty()) {
          content.erase(content.begin());
          reply->body = document.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
      }
    }
    if (fault && fault->charset) {
      if (auto encoded = fromUtf8(reply->body, *fault->charset)) reply->body = std::move(*encoded);
      if (!fault->contentType) reply->contentType = "application/json;charset=" + *fault->charset;
    }
  }

  // As any web server does, unless a canned answer brings its own.
  const bool hasDate = std::any_of(reply->headers.begin(), reply->headers.end(),
                                   [](const auto& header) { return upper(header.first) == "DATE"; });
  if (!hasDate)
    if (auto date = gateway_.dateHeader()) reply->headers.emplace_back("Date", std::move(*date));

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

} // namespace plovex::sim
