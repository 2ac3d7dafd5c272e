// plovex-fault-proxy: an HTTP/1.1 proxy for the tests, in front of the test
// gateway, that misbehaves on chosen requests the way a network or a load
// balancer does. Each client connection is kept alive (libcurl reuses it, as
// with the real gateway); each request goes to the gateway on a connection
// of its own. A rule picks the n-th request whose path starts with a prefix
// (or every one) and what happens to it once the gateway has answered it:
//   close      the client's connection is closed without an answer
//   reset      the client's connection is reset (RST, SO_LINGER 0)
//   status=N   the client gets status N (502, 503, 504…) instead
//
//   plovex-fault-proxy --upstream PORT [--port N] [--exit-on-stdin-eof]
//                      [--fault PREFIX,WHICH,MODE]...
// WHICH: a number from 1 (the n-th matching request) or "*" (every one).
// Prints "PORT <n>" on its first line once it listens on 127.0.0.1, then one
// line on standard error per request. Ends with 0 on SIGTERM, SIGINT or, with
// --exit-on-stdin-eof, the end of its standard input.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kIoLimitMs = 30000; // a peer silent for longer is given up

// What a rule does once the gateway has answered; a mode that lags or holds
// back a request would act before forwarding it.
enum class Action { Close, Reset, Status };

struct Rule {
  std::string prefix;
  long which = 0; // 0: every match
  Action action = Action::Close;
  int status = 0;
  long seen = 0; // matching requests so far
};

struct Options {
  int port = 0;
  int upstream = 0;
  bool exitOnStdinEof = false;
  std::vector<Rule> rules;
};

std::mutex rulesMutex;
std::vector<Rule> rules;
std::atomic<long> requestCount{0};
int upstreamPort = 0;

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr,
               "plovex-fault-proxy: %s\n"
               "usage: plovex-fault-proxy --upstream PORT [--port N] [--exit-on-stdin-eof]\n"
               "                          [--fault PREFIX,WHICH,close|reset|status=N]...\n",
               why.c_str());
  std::exit(2);
}

Rule ParseRule(const std::string& text) {
  const auto c1 = text.find(',');
  const auto c2 = c1 == std::string::npos ? c1 : text.find(',', c1 + 1);
  if (c2 == std::string::npos) Usage("a fault is PREFIX,WHICH,MODE: " + text);
  Rule r;
  r.prefix = text.substr(0, c1);
  const std::string which = text.substr(c1 + 1, c2 - c1 - 1);
  const std::string mode = text.substr(c2 + 1);
  if (which != "*") {
    char* end = nullptr;
    r.which = std::strtol(which.c_str(), &end, 10);
    if (which.empty() || *end || r.which < 1) Usage("WHICH is a number from 1 or *: " + text);
  }
  if (mode == "close") {
    r.action = Action::Close;
  } else if (mode == "reset") {
    r.action = Action::Reset;
  } else if (mode.rfind("status=", 0) == 0) {
    r.action = Action::Status;
    r.status = std::atoi(mode.c_str() + 7);
    if (r.status < 100 || r.status > 599) Usage("status=N takes 100..599: " + text);
  } else {
    Usage("unknown mode: " + mode);
  }
  return r;
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    const auto value = [&]() -> std::string {
      if (k + 1 >= argc) Usage(a + " needs a value");
      return argv[++k];
    };
    if (a == "--port")
      o.port = std::atoi(value().c_str());
    else if (a == "--upstream")
      o.upstream = std::atoi(value().c_str());
    else if (a == "--exit-on-stdin-eof")
      o.exitOnStdinEof = true;
    else if (a == "--fault")
      o.rules.push_back(ParseRule(value()));
    else if (a == "--help") {
      std::printf(
          "plovex-fault-proxy --upstream PORT [--port N] [--exit-on-stdin-eof] "
          "[--fault PREFIX,WHICH,close|reset|status=N]...\n");
      std::exit(0);
    } else
      Usage("unknown argument " + a);
  }
  if (o.upstream <= 0) Usage("--upstream PORT is required");
  return o;
}

bool WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, kIoLimitMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool SendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (!WaitFor(fd, POLLOUT)) return false;
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends what comes next; false at the end of the stream or an error.
bool ReadMore(int fd, std::string& into) {
  if (!WaitFor(fd, POLLIN)) return false;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Message {
  std::string startLine;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> Header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (Lower(n) == name) return v;
    return std::nullopt;
  }
};

// Splits a head ("line\r\nName: value\r\n...") into its parts.
Message ParseHead(const std::string& head) {
  Message m;
  std::size_t at = head.find("\r\n");
  m.startLine = head.substr(0, at);
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    at = next;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    m.headers.emplace_back(line.substr(0, colon), value);
  }
  return m;
}

// Decodes a chunked body that is all in `raw`; nothing when it is not whole.
std::optional<std::string> Dechunk(const std::string& raw) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const auto eol = raw.find("\r\n", at);
    if (eol == std::string::npos) return std::nullopt;
    const std::size_t size = std::strtoul(raw.substr(at, eol - at).c_str(), nullptr, 16);
    at = eol + 2;
    if (size == 0) return out;
    if (raw.size() < at + size + 2) return std::nullopt;
    out.append(raw, at, size);
    at += size + 2;
  }
}

// The head of one request on a client connection, with its body; `pending`
// keeps what came after it. Nothing when the client is gone.
std::optional<Message> ReadRequest(int fd, std::string& pending) {
  std::size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos)
    if (!ReadMore(fd, pending)) return std::nullopt;
  Message m = ParseHead(pending.substr(0, end + 2));
  pending.erase(0, end + 4);
  std::size_t length = 0;
  if (const auto cl = m.Header("content-length")) length = std::strtoul(cl->c_str(), nullptr, 10);
  if (m.Header("transfer-encoding")) {
    std::optional<std::string> body;
    while (!(body = Dechunk(pending)))
      if (!ReadMore(fd, pending)) return std::nullopt;
    // The chunks' end is where the next request starts: find it again.
    std::size_t at = 0;
    for (;;) {
      const auto eol = pending.find("\r\n", at);
      const std::size_t size = std::strtoul(pending.substr(at, eol - at).c_str(), nullptr, 16);
      at = eol + 2 + (size ? size + 2 : 0);
      if (size == 0) break;
    }
    at = pending.find("\r\n", at) + 2; // no trailers from the clients under test
    pending.erase(0, at);
    m.body = *body;
    return m;
  }
  while (pending.size() < length)
    if (!ReadMore(fd, pending)) return std::nullopt;
  m.body = pending.substr(0, length);
  pending.erase(0, length);
  return m;
}

int ConnectUpstream(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The gateway's whole answer to the request, on a connection of its own.
std::optional<Message> Forward(const Message& request, int upstreamPort) {
  const int fd = ConnectUpstream(upstreamPort);
  if (fd < 0) return std::nullopt;
  std::string out = request.startLine + "\r\n";
  for (const auto& [n, v] : request.headers) {
    const std::string l = Lower(n);
    if (l == "connection" || l == "keep-alive" || l == "transfer-encoding" || l == "content-length") continue;
    out += n + ": " + v + "\r\n";
  }
  if (!request.body.empty() || request.Header("content-length"))
    out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n" + request.body;
  std::optional<Message> answer;
  if (SendAll(fd, out)) {
    std::string raw;
    while (ReadMore(fd, raw)) {
    }
    const auto end = raw.find("\r\n\r\n");
    if (end != std::string::npos) {
      Message m = ParseHead(raw.substr(0, end + 2));
      std::string rest = raw.substr(end + 4);
      if (m.Header("transfer-encoding")) {
        if (auto body = Dechunk(rest)) m.body = *body;
      } else if (const auto cl = m.Header("content-length")) {
        m.body = rest.substr(0, std::strtoul(cl->c_str(), nullptr, 10));
      } else {
        m.body = rest;
      }
      answer = std::move(m);
    }
  }
  ::close(fd);
  return answer;
}

std::string Path(const Message& request) {
  const auto sp1 = request.startLine.find(' ');
  const auto sp2 = request.startLine.find(' ', sp1 + 1);
  if (sp1 == std::string::npos) return {};
  return request.startLine.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
}

// The first rule that takes this request, counted.
std::optional<Rule> Match(const std::string& path) {
  std::lock_guard<std::mutex> lock(rulesMutex);
  for (Rule& r : rules) {
    if (path.rfind(r.prefix, 0) != 0) continue;
    ++r.seen;
    if (r.which == 0 || r.seen == r.which) return r;
  }
  return std::nullopt;
}

// An answer to the client, framed by its length so that the connection stays.
std::string Reply(const std::string& statusAndReason, const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string& body) {
  std::string out = "HTTP/1.1 " + statusAndReason + "\r\n";
  for (const auto& [n, v] : headers) {
    const std::string l = Lower(n);
    if (l == "connection" || l == "keep-alive" || l == "transfer-encoding" || l == "content-length") continue;
    out += n + ": " + v + "\r\n";
  }
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
  return out;
}

const char* ReasonOf(int status) {
  switch (status) {
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Proxy Fault";
  }
}

void Serve(int client) {
  const int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string pending;
  bool open = true;
  while (open) {
    const std::optional<Message> request = ReadRequest(client, pending);
    if (!request) break;
    const long n = ++requestCount;
    const std::string path = Path(*request);
    const std::optional<Rule> rule = Match(path);
    const std::optional<Message> answer = Forward(*request, upstreamPort);
    std::string what;
    if (!answer) {
      what = "no answer from the gateway: 502";
      open = SendAll(client, Reply("502 Bad Gateway", {}, "fault proxy: no answer from the gateway"));
    } else if (!rule) {
      const auto sp = answer->startLine.find(' ');
      const std::string statusAndReason =
          sp == std::string::npos ? "502 Bad Gateway" : answer->startLine.substr(sp + 1);
      what = statusAndReason.substr(0, 3);
      open = SendAll(client, Reply(statusAndReason, answer->headers, answer->body));
    } else if (rule->action == Action::Status) {
      what = "forwarded, answered " + std::to_string(rule->status) + " instead";
      const std::string body =
          "<html><body>" + std::to_string(rule->status) + " " + ReasonOf(rule->status) + " (fault proxy)</body></html>";
      open = SendAll(client, Reply(std::to_string(rule->status) + " " + ReasonOf(rule->status),
                                   {{"Content-Type", "text/html"}}, body));
    } else if (rule->action == Action::Reset) {
      what = "forwarded, connection reset";
      const linger l{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      open = false;
    } else {
      what = "forwarded, connection closed";
      open = false;
    }
    std::fprintf(stderr, "proxy: #%ld %s %s: %s\n", n,
                 request->startLine.substr(0, request->startLine.find(' ')).c_str(), path.c_str(), what.c_str());
  }
  ::close(client);
}

} // namespace

int main(int argc, char** argv) {
  const Options options = ParseArgs(argc, argv);
  rules = options.rules;
  upstreamPort = options.upstream;
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTERM, [](int) { std::_Exit(0); });
  std::signal(SIGINT, [](int) { std::_Exit(0); });

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(options.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 64) != 0) {
    std::fprintf(stderr, "plovex-fault-proxy: cannot listen on port %d: %s\n", options.port, std::strerror(errno));
    return 1;
  }
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::printf("PORT %d\n", ntohs(a.sin_port));
  std::fflush(stdout);

  if (options.exitOnStdinEof)
    std::thread([] {
      char buf[256];
      while (::read(0, buf, sizeof buf) > 0) {
      }
      std::_Exit(0);
    }).detach();

  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::fprintf(stderr, "plovex-fault-proxy: accept: %s\n", std::strerror(errno));
      return 1;
    }
    std::thread(Serve, client).detach();
  }
}
