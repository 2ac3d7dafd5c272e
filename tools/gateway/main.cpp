// plovex-gateway-sim: a stand-in SMS gateway on 127.0.0.1 for tests and the demo.

#include <pthread.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Gateway.h"
#include "SimServer.h"
#include "SimUtil.h"

namespace {

// The text is a raw string literal printed as it stands, so its quotes need no escaping. A closing
// parenthesis directly followed by a double quote would end the literal early, so edits to the
// text must avoid that pair.
constexpr const char* kHelp = R"(Usage: plovex-gateway-sim [options]

A test SMS gateway: a real HTTP server on 127.0.0.1 that speaks the gateway's
side of the send, account-check, record-list and template operations, with an
account, templates and send records in memory.

Options:
  --port N              port to listen on; 0 (the default) picks a free one
  --seed FILE           JSON file with the starting state (see below)
  --record FILE         append one JSON line per received request to FILE
  --exit-on-stdin-eof   also stop when standard input reaches end of file
  --record-lag MS       a send shows in the record list (listDetail) only MS
                        milliseconds after it was taken; the start-up
                        state's behaviour.recordLagMs (see below)
  --random-faults RATE  fault this share (0..1) of the requests to the
                        gateway operations (paths under /sms/) at random;
                        a request that a queued fault matches is not drawn
                        for
  --fault-seed N        seed of the random faults (default 1): the same
                        seed faults the same requests of the same sequence
  --random-fault-kinds LIST
                        comma-separated kinds to draw from, each equally
                        likely (default all): html500 (500 with an HTML
                        page), notjson (200 "OK" as text/plain), null (200
                        null), gbk (the normal answer in GBK), reset (the
                        normal answer cut after 16 bytes of its body and
                        the connection reset), redirect-loop (302 to
                        /__sim/redirect-loop), silent (the normal answer
                        after 60 s)
  --help                show this text

On start it prints exactly one line "PORT <n>" on standard output, then serves
until SIGTERM or SIGINT (or end of standard input, with --exit-on-stdin-eof).
Exit status: 0 after a normal stop, 1 when the port cannot be bound, 2 on a
usage error or an unreadable seed or record file.

Gateway operations (bodies and answers are UTF-8 JSON):
  POST /sms/send        {account_name, account_password, telphone,
                        sms_template_code, sms_param (compact JSON text)}
      200 {"message":"","totalAmount","sendAmount","amount","lastSendDate"}
          amount -1, sendAmount +1, lastSendDate = now (Unix ms); a send
          record is added, its "date" the time in UTC+8 as
          "YYYY-MM-DDTHH:MM:SS" (whole seconds, no offset; another form
          with behaviour.recordDates). With amount 0 the answer is still 200 but message
          is "短信余额不足", the counters stay and the record is a failure.
      400 body not a JSON object; telphone not 1..20 ASCII digits; unknown
          template code; sms_param not a JSON object (checked in that order
          after the account)
      401 wrong account_name or account_password
  POST /sms/check       {username, password}
      200 {"success":true,"msg":"查询成功","amount","sendAmount",
          "totalAmount","lastSendDate"}
      200 {"success":false,"msg":"用户名或密码错误", counters 0,
          "lastSendDate":null} for a wrong account, as the gateway does
      400 body not a JSON object
  GET /sms/listDetail?phone=&smsType=&username=&password=&page=&sortExpression=
                      &sortDirection=&size=
      page counts from 1 (missing, empty or below 1: 1); size defaults to 20
      (below 1: 20, above 1000: 1000). Records whose recNum begins with phone
      and whose type equals smsType (empty: any); newest first, or by the
      record member sortExpression, ascending unless sortDirection is desc.
      With behaviour.listEnds false, "last" is always false, totalElements
      and totalPages are left out and pages past the end start over.
      200 {"remainingAmount","totalSendMessageAmount","sendMessageDTOS":
          {"content":[records],"first","last","number" (from 0),
          "numberOfElements","size","totalElements","totalPages"}}
      400 page or size not an integer; 401 wrong username or password
  GET /sms/template/<username>/<id>
      200 {"id","type","content"}; 404 unknown user or template id
  Query values and path segments are percent-decoded as UTF-8 ("+" is a
  space in queries only; "%2F" stays inside its path segment).

Errors use the gateway's JSON shape: {"timestamp" (Unix ms),"status",
"error" (reason phrase),"exception","message","path" (raw request path)}.
An unknown path answers 404 without "exception"; a wrong method 405.
Every answer carries a Date header ("Sun, 06 Nov 1994 08:49:37 GMT") read
from the gateway's clock, unless behaviour.dateHeader is false or a canned
answer gives its own. "now" is the gateway's clock: the true time plus
behaviour.clockOffsetMs.

Test control endpoints (never faulted; only these six are not recorded):
  POST /__sim/fault     {"path":"/sms/send","method":"POST","status":500,
                        "body":"...","bodyBase64":"...","contentType":"...",
                        "headers":{...},"delayMs":0,"hold":"after","times":1,
                        "resetAfter":16,"charset":"GBK","dropFirst":true}
      The next `times` matching requests (-1: until cleared) get this answer
      instead. path is the decoded request path; a trailing "*" matches a
      prefix. method is optional. Without status the request is answered
      normally after delayMs; hold says when it is handled (its send record
      added, its balance charged):
        (absent)  when delayMs ends, whether the client is still there or not
        "before"  when delayMs ends; a client that closes the connection
                  during the delay takes the request with it: never handled
        "after"   at once; only the answer waits delayMs, and the send stays
                  done when the client closes the connection meanwhile
      hold needs delayMs and cannot go with status. The request log
      (/__sim/requests) shows every request on arrival. bodyBase64 gives raw bytes (e.g. GBK text with
      contentType "text/plain; charset=GBK"). contentType defaults to
      application/json when there is a body and to no header when there is
      none; "" sends the header with an empty value (a non-empty body cannot
      go without the header). resetAfter: the status line, the headers (with
      the whole body's Content-Length) and at most that many bytes of the
      body go out, always fewer than the whole body, then the connection is
      reset (TCP RST); a canned answer needs a body for it. charset: the
      answer's body, canned or normal, is re-encoded from UTF-8 into that
      charset (an iconv name) and, without contentType, typed
      "application/json;charset=<charset>". dropFirst: the normal answer's
      first record-list entry (sendMessageDTOS.content[0]) is left out and
      every other member kept (numberOfElements, totalElements still count
      it): a page that lost its first entry; it cannot go with status. A 200
      answer with an error body ({"code":500,"msg":"系统繁忙",...}) is a
      canned answer: status 200 and that body. A fault needs at least one of
      status, delayMs, resetAfter, charset and dropFirst. Faults queue: the first
      matching one is used. Delays end early when the server stops (the
      held request then gets 503).
  GET /__sim/fault      pending faults; DELETE /__sim/fault clears them all
  GET /__sim/random-faults
      {"rate","seed","kinds","seen" (requests drawn for),"injectedTotal",
      "injected":{kind: count}} of --random-faults
  GET /__sim/redirect/<n>[?status=302]
      answers status (301/302/303/307/308, default 302) with Location
      /__sim/redirect/<n-1>; /__sim/redirect/0 answers 200
      {"redirected":true,"method","target"}. Any method.
  GET /__sim/redirect-loop[?status=302]
      answers status (301/302/303/307/308, default 302) with Location set
      to its own target, query included: a client that follows redirects
      never gets anywhere. Any method.
  GET /__sim/set-cookie?name=&value=
      200 with "Set-Cookie: name=value; Path=/"
  GET|POST /__sim/echo  200 {"time","method","path","target","headers","body",
                        "params","cookies"} of the request as received
  GET /__sim/requests   recorded requests (the --record line shape):
                        {"time","method","path" (decoded),"target" (raw, with
                        query),"headers","body"[,"bodyBase64" when the body
                        is not UTF-8]}; DELETE /__sim/requests clears them
  GET /__sim/records[?phone=P][&since=MS]
      the send records whose recNum is P exactly (all without phone) and
      whose time is at or after MS (Unix ms; records without a time are
      then left out), oldest first, each as the record list shows it plus
      "unixMs": its time (a send's exact time on the gateway's clock; a
      seeded record's "date" read as UTC+8; null when it has no such date).
      400 when since is not an integer.
  POST /__sim/templates {"SMS_01":"…","T9":{"content":"…","type":"…"}}
      adds or replaces these templates (the seed's form) and keeps
      everything else, records included: a template edited after sends.
      Answers the templates now held; 400 (nothing changed) when malformed.
  GET /__sim/state      {"account":{...},"templates":{...},"records":[...]}
  POST /__sim/state     back to the start-up state, then the posted seed on top

Seed file (every section optional; a section given replaces the default one,
account members not given keep their default values):
  {"account":{"username":"demo","password":"demo123","shopName":"演示门店",
              "amount":976,"sendAmount":24,"totalAmount":1000,
              "lastSendDate":1716170400000},
   "templates":{"SMS_01":"尊敬的${name}…",
                "SMS_02":{"content":"…","type":"验证码"}},
   "records":[{"id":1,"date":"2024-05-20T10:00:00","type":"通知",
               "recNum":"13800138000",...}],
   "behaviour":{"clockOffsetMs":0,"recordDates":"iso","dateHeader":true,
                "listEnds":true,"recordLagMs":0}}
  Seeded records are kept exactly as given (an "id" is added when missing).
  behaviour (members not given keep these defaults): clockOffsetMs runs
  the gateway's clock ahead (behind when negative) of the true time;
  recordDates is the form of a send record's "date": iso, space
  ("YYYY-MM-DD HH:MM:SS"), slash ("YYYY/MM/DD HH:MM:SS"), offset (iso with
  "+08:00"), unixMs or unixS (JSON numbers), unixMsText (the digits as a
  string); dateHeader false leaves the Date header out; listEnds false
  makes a record list without end (see listDetail); recordLagMs keeps a
  send out of the record list until that many milliseconds after it was
  taken (the account's counters and lastSendDate change at once).
  Record dates without a zone and no Date header: recordDates iso (or
  space, slash) with dateHeader false.
  Without --seed: account demo / demo123 with 976 of 1000 left, templates
  SMS_01 (${name} ${amount} ${balance}), SMS_02 (${code}, 验证码), SMS_03
  (${shop} ${name}, 营销), SMS_04 (${cardid} ${date} ${money} ${balance}
  ${shop}) and 1001 (${name} ${points}), and 25 records for 13800138000,
  13912345678 and 18600001111.
)";

// What the command line asked for. parseArguments fills it in and main reads it afterwards, so the
// defaults here are what a run without arguments gets.
struct Options {
  int port = 0;
  // Empty means the option was not given, for this name and the next one; parseArguments refuses
  // an empty file name so that the two cases cannot be mixed up.
  std::string seedFile;
  std::string recordFile;
  bool exitOnStdinEof = false;
  // Optional rather than 0 by default, so that an explicit --record-lag 0 can override a lag from
  // the seed file while a missing option leaves that lag alone.
  std::optional<long long> recordLagMs;
  plovex::sim::RandomFaults randomFaults;
};

// Accepts the text when the whole of it is one number within 0..1, both ends included. "0.25"
// gives 0.25; "0.5x" is refused because strtod stops before the x, and "1.5" because it is out of
// range.
std::optional<double> parseRate(const std::string& text) {
  // strtod would skip leading white space and accept " 0.5", so that is ruled out first. The cast
  // is needed because isspace is undefined for negative char values.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would look like a failure here.
  errno = 0;
  const double rate = std::strtod(text.c_str(), &end);
  // The range test is written as a negated "within" so that NaN fails it too: strtod accepts
  // "nan", and every comparison with NaN is false.
  if (errno != 0 || end != text.c_str() + text.size() || !(rate >= 0 && rate <= 1)) return std::nullopt;
  return rate;
}

// Splits at commas and looks up each piece exactly as written, without trimming, so one unknown
// piece rejects the whole list. Order and duplicates are kept: "reset,reset,null" gives three
// entries.
std::optional<std::vector<std::string>> parseKinds(const std::string& text) {
  const auto& known = plovex::sim::randomFaultKinds();
  std::vector<std::string> kinds;
  std::size_t at = 0;
  while (true) {
    const auto comma = text.find(',', at);
    // For "reset,null" the first pass has at 0 and comma 5 and takes "reset"; the second has at 6
    // and no comma and takes the rest, "null". After a trailing comma, at equals the text's
    // length, which substr allows, and the piece is empty.
    const std::string kind = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (std::find(known.begin(), known.end(), kind) == known.end()) return std::nullopt;
    kinds.push_back(kind);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return kinds;
}

// Prints to standard error, which keeps standard output free for the PORT line, and returns the
// exit status so that a caller can report and leave in one return statement. main also uses it for
// seed and record file problems.
int usageError(const std::string& message) {
  std::cerr << "plovex-gateway-sim: " << message << "\nTry --help.\n";
  return 2;
}

// Returns an exit status when the program should end at once.
std::optional<int> parseArguments(int argc, char** argv, Options& options) {
  // Starts at 1 to skip the program name. Arguments are applied from left to right, so a repeated
  // option keeps its last value, and options may be partly filled in when an error ends the loop.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    // Splits "--port=8080" into "--port" and "8080". The first "=" counts, so "--seed=a=b.json"
    // names the file "a=b.json". Arguments without the leading "--" are left whole.
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    // Gives the option's value, from after the "=" or else from the next argument. The second form
    // advances i, so a branch may call this once at most. The next argument is taken whatever it
    // looks like: "--seed --port" reads "--port" as the file name.
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };

    if (arg == "--help" || arg == "-h") {
      // Ends parsing at once with status 0, so arguments after --help are not checked, while a bad
      // one before it has already been reported.
      std::cout << kHelp;
      return 0;
    } else if (arg == "--exit-on-stdin-eof" && !inlineValue) {
      // This flag takes no value: written with "=", it fails the condition above and ends up as an
      // unknown argument.
      options.exitOnStdinEof = true;
    } else if (arg == "--port") {
      const auto text = value();
      const auto port = text ? plovex::sim::parseInteger(*text) : std::nullopt;
      if (!port || *port < 0 || *port > 65535) return usageError("--port needs a number within 0..65535");
      // The range check above makes this narrowing from long long lossless.
      options.port = static_cast<int>(*port);
    } else if (arg == "--record-lag") {
      const auto text = value();
      const auto lag = text ? plovex::sim::parseInteger(*text) : std::nullopt;
      if (!lag || *lag < 0) return usageError("--record-lag needs a number of milliseconds, 0 or more");
      // Held back here because the gateway's data does not exist yet; main applies it after the
      // seed.
      options.recordLagMs = *lag;
    } else if (arg == "--random-faults") {
      const auto text = value();
      const auto rate = text ? parseRate(*text) : std::nullopt;
      if (!rate) return usageError("--random-faults needs a number within 0..1");
      options.randomFaults.rate = *rate;
    } else if (arg == "--fault-seed") {
      const auto text = value();
      const auto seed = text ? plovex::sim::parseInteger(*text) : std::nullopt;
      if (!seed || *seed < 0) return usageError("--fault-seed needs a number of 0 or more");
      // Negative numbers were refused above, so the conversion to unsigned keeps the value.
      options.randomFaults.seed = static_cast<unsigned long long>(*seed);
    } else if (arg == "--random-fault-kinds") {
      const auto text = value();
      const auto kinds = text ? parseKinds(*text) : std::nullopt;
      if (!kinds) return usageError("--random-fault-kinds needs a comma-separated list of known kinds");
      // Replaces the full list that main stored before parsing, rather than adding to it.
      options.randomFaults.kinds = *kinds;
    } else if (arg == "--seed" || arg == "--record") {
      const auto file = value();
      if (!file || file->empty()) return usageError(arg + " needs a file name");
      (arg == "--seed" ? options.seedFile : options.recordFile) = *file;
    } else {
      // Uses argv[i] instead of arg so that the message shows the argument as typed, including any
      // "=value" that was split off.
      return usageError("unknown argument " + std::string(argv[i]));
    }
  }
  // No status means that the arguments were accepted and main should carry on.
  return std::nullopt;
}

// A one-way flag that threads can wait for.
struct Latch {
  std::mutex mutex;
  std::condition_variable signal;
  // Guarded by mutex. Nothing sets it back to false, so a release that comes before the wait is
  // not lost and repeated releases do no harm.
  bool open = false;

  void release() {
    {
      // The lock ends before the notification, so a woken thread does not immediately block on a
      // mutex that the releasing thread still holds.
      std::lock_guard lock(mutex);
      open = true;
    }
    signal.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping and after each wake-up, which covers both a latch
    // that is already open and spurious wake-ups.
    signal.wait(lock, [this] { return open; });
  }
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // Returns the predicate's last result: true when the latch is open, even if it opened right at
    // the limit, and false when it is still closed after that time.
    return signal.wait_for(lock, limit, [this] { return open; });
  }
};

// Released by whichever of signal, end of input or server failure comes first;
// static so that it outlives the detached watcher threads.
Latch stopRequest;

} // namespace

int main(int argc, char** argv) {
  using namespace plovex::sim;

  Options options;
  // Must come before parseArguments, which overwrites this default when --random-fault-kinds is
  // given; afterwards it would discard the user's choice.
  options.randomFaults.kinds = randomFaultKinds();
  // Holds 0 after --help and 2 after a usage error.
  if (const auto status = parseArguments(argc, argv, options)) return *status;

  GatewayData data = defaultData();
  if (!options.seedFile.empty()) {
    std::ifstream in(options.seedFile, std::ios::binary);
    if (!in) return usageError("cannot read the seed file " + options.seedFile);
    // Reads the file to its end; the default-constructed iterator marks the end of the stream. The
    // braces keep this from being read as a function declaration.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The last argument turns exceptions off, so malformed JSON comes back as a discarded value
    // and gets its own message below, apart from well-formed JSON that applySeed rejects.
    const Json seed = Json::parse(text, nullptr, false);
    if (seed.is_discarded()) return usageError("the seed file is not JSON: " + options.seedFile);
    try {
      // Works on top of the default data. If it throws part way, the half-changed data does not
      // matter, because the program ends.
      applySeed(data, seed);
    } catch (const std::exception& e) {
      return usageError("bad seed file " + options.seedFile + ": " + e.what());
    }
  }

  // Comes after the seed so that the command line wins: a seed with recordLagMs 5000 and
  // --record-lag 0 gives 0.
  if (options.recordLagMs) data.behaviour.recordLagMs = *options.recordLagMs;

  // Signals are taken by one thread with sigwait; every other thread,
  // including the server's workers, inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Must run before the first thread is started, since a thread takes its mask from its creator. A
  // blocked signal stays pending, so one that arrives before the waiting thread reaches sigwait is
  // still picked up there.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // By default, writing to a connection that the client has closed would kill the process;
  // ignored, the write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);

  // Declared before the server so that it is destroyed after it. data is moved from here and must
  // not be used below.
  Gateway gateway(std::move(data));
  // Optional so that it can be constructed inside the try block and still be in scope for the rest
  // of main.
  std::optional<SimServer> server;
  try {
    server.emplace(gateway, options.recordFile);
  } catch (const std::exception& e) {
    return usageError(e.what());
  }

  // Set before the serving thread starts, so the first request already meets these settings.
  server->setRandomFaults(options.randomFaults);

  // Returns the port actually bound, which differs from the requested one when that is 0.
  const int port = server->bind(options.port);
  if (port <= 0) {
    std::cerr << "plovex-gateway-sim: cannot listen on 127.0.0.1:" << options.port << '\n';
    return 1;
  }
  // Printed after the bind succeeded, so a reader never gets a port that was not obtained. endl
  // flushes, which matters when standard output is a pipe and the parent process waits for this
  // line.
  std::cout << "PORT " << port << std::endl;

  // The signal set is captured by copy because the thread is detached and may outlast main's local
  // variables.
  std::thread([stopSignals] {
    int received = 0;
    // Takes one signal, after which the thread ends. Both signals stay blocked, so a second SIGINT
    // or SIGTERM during the stop has no effect.
    sigwait(&stopSignals, &received);
    stopRequest.release();
  }).detach();
  if (options.exitOnStdinEof) {
    std::thread([] {
      char buffer[512];
      while (true) {
        // The input itself is thrown away; just its end matters. An interrupted read is retried,
        // and another read error counts as the end, so the program also stops when standard input
        // is closed from the start.
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
      }
      stopRequest.release();
    }).detach();
  }

  // Written by the serving thread and read by main after the join, so it needs no lock.
  bool served = true;
  // Tells main that run() has returned, which stopRequest cannot do because signals and end of
  // input release it as well.
  Latch servingEnded;
  std::thread serving([&] {
    served = server->run();
    // Released before stopRequest so that when run() ends by itself, main wakes to find this latch
    // already open and goes straight on to the join.
    servingEnded.release();
    stopRequest.release();
  });
  // main sleeps here until the first release, whichever thread it comes from.
  stopRequest.wait();
  server->stop();
  // Workers idle on kept-alive connections only notice the stop when their
  // keep-alive time runs out; nothing is left to save, so do not wait for them.
  if (!servingEnded.waitFor(std::chrono::milliseconds(500))) std::_Exit(0);
  // Needed even though run() has returned: the thread uses main's local variables by reference and
  // may still be inside release().
  serving.join();
  // A false result from run() gives status 1, the same as a failed bind.
  return served ? 0 : 1;
}
