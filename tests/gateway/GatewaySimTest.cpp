/*
 * Runs a simulated SMS gateway as a child process and checks it from outside, through its exit
 * status, its standard output, HTTP answers, raw socket bytes and a record file. The command-line
 * and random-fault tests start their own simulators with chosen options, while the fixture tests
 * reach theirs through sim_ and client_ and the helpers seed, state, requests and addFault. A
 * typical test seeds the state or queues a fault, sends a gateway request, then reads the outcome
 * back from the answer and from the /__sim endpoints. Raw sockets take the place of the HTTP
 * client where exact header bytes or the way a connection ends matter. Because queued faults, the
 * request log and the gateway state outlive a request, the order of calls inside a test is part of
 * what it checks.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "SimFixture.h"
#include "SimProcess.h"

namespace plovex::sim::test {
namespace {

// The process id in the name keeps test programs that run at the same time apart. Within one
// process the directory is shared, so two files with the same name would replace each other.
std::filesystem::path tempDir() {
  return std::filesystem::temp_directory_path() / ("plovex-sim-test-" + std::to_string(::getpid()));
}

// Removes this process's files when the test program ends.
struct TempDirCleanup {
  // The error_code overload of remove_all reports failure through its argument. The throwing one
  // could let an exception leave a destructor, which ends the program. A directory that was not
  // created counts as nothing to remove.
  ~TempDirCleanup() {
    std::error_code ignored;
    std::filesystem::remove_all(tempDir(), ignored);
  }
} tempDirCleanup;

// Writing to an existing name replaces its content. Binary mode keeps the bytes as given, and the
// stream is a temporary that closes at the end of its statement, so the file is complete before
// the path is returned.
std::filesystem::path tempFile(const std::string& name, const std::string& content) {
  const auto dir = tempDir();
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// The gateway's error shape with the given status, error word and path.
void expectGatewayError(const json& body, int status, const std::string& error, const std::string& path) {
  // Reading with at() makes a missing member throw, which fails the test with the member's name;
  // operator[] on a const object has no defined result for an absent key.
  EXPECT_EQ(body.at("status"), status);
  EXPECT_EQ(body.at("error"), error);
  EXPECT_EQ(body.at("path"), path);
  // Only the kind of these two is checked: the time differs from run to run, and the message
  // wording is left free.
  EXPECT_TRUE(body.at("timestamp").is_number_integer());
  EXPECT_TRUE(body.at("message").is_string());
}

// One exchange on a plain socket, for what httplib's client would hide.
std::string rawExchange(int port, const std::string& request) {
  // A failed connection gives an empty string, the same as a server that closes without a word, so
  // callers have to check the status line before trusting the rest.
  const int sock = connectTo(port);
  if (sock < 0) return {};
  // The limit holds for each read, not for the whole exchange. Without it a server that keeps the
  // connection open would block the test for good; the callers also ask for Connection: close so
  // that the loop normally ends at once.
  timeval limit{5, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::send(sock, request.data(), request.size(), 0);
  std::string response;
  char buffer[4096];
  // An orderly close (0) and a failed read (-1) both end the loop, and the difference is lost.
  // Where it matters, rawAnswer is used.
  for (ssize_t got; (got = ::recv(sock, buffer, sizeof buffer, 0)) > 0;)
    response.append(buffer, static_cast<std::size_t>(got));
  ::close(sock);
  return response;
}

// What a plain socket got before the server ended the exchange, and how it ended.
struct RawAnswer {
  // Holds what arrived before the end even when the last read failed, which is how a cut body can
  // be compared.
  std::string bytes;
  int endError = 0; // errno of the failed read; 0 when the server closed in order
};

// Works like rawExchange but keeps the reason for the end. A failed connection returns no bytes
// with endError 0, so endError alone does not prove that an answer came.
RawAnswer rawAnswer(int port, const std::string& request) {
  RawAnswer answer;
  const int sock = connectTo(port);
  if (sock < 0) return answer;
  timeval limit{5, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::send(sock, request.data(), request.size(), 0);
  char buffer[4096];
  while (true) {
    const ssize_t got = ::recv(sock, buffer, sizeof buffer, 0);
    if (got > 0) {
      answer.bytes.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // The error is saved before close, which may change errno. Running into the five-second limit
    // shows up here as EAGAIN, so a test that expects 0 or ECONNRESET fails instead of hanging.
    if (got < 0) answer.endError = errno;
    break;
  }
  ::close(sock);
  return answer;
}

// The value of one header in a raw answer's head; empty when absent.
std::string rawHeader(const std::string& answer, const std::string& name) {
  // Cutting at the blank line keeps body text from being taken for a header. With no blank line
  // the whole answer is searched.
  const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  // The leading line break anchors the name at the start of a line, so "Type" would not match
  // inside "Content-Type". The match depends on letter case and on exactly one space after the
  // colon.
  const auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // Skips the two line-break bytes, the name, and the colon with its space. For "Location" (8
  // letters) the value begins at at + 12.
  const auto from = at + 4 + name.size();
  // The last header has no line break after it, because the head was cut there. find then gives
  // npos, and the huge length that results makes substr run to the end.
  return head.substr(from, head.find("\r\n", from) - from);
}

// Skips the four bytes of the blank line. An answer whose head did not end and one with a complete
// head but no body both give an empty string.
std::string rawBody(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string{} : answer.substr(end + 4);
}

// The body {} names no account, so the normal answer is the refusal. The request does not ask for
// the connection to be closed, which leaves it to the server how the exchange ends.
const std::string kWrongCheck =
    "POST /sms/check HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";

// ---------------------------------------------------------------- command line

TEST(GatewaySimCommandLine, HelpNamesEveryOptionAndControlEndpoint) {
  const RunResult run = runToEnd({"--help"});
  EXPECT_EQ(run.exitStatus, 0);
  // Plain substring search: each option, endpoint and keyword must appear somewhere in the help on
  // standard output, while order and wording stay free.
  for (const char* needle : {"--port",
                             "--seed",
                             "--record",
                             "--exit-on-stdin-eof",
                             "PORT <n>",
                             "/sms/send",
                             "/sms/check",
                             "/sms/listDetail",
                             "/sms/template/",
                             "/__sim/fault",
                             "/__sim/redirect/",
                             "/__sim/set-cookie",
                             "/__sim/echo",
                             "/__sim/requests",
                             "/__sim/state",
                             "demo123",
                             "--random-faults",
                             "--fault-seed",
                             "--random-fault-kinds",
                             "/__sim/random-faults",
                             "/__sim/redirect-loop",
                             "resetAfter",
                             "charset",
                             "\"hold\"",
                             "/__sim/records",
                             "/__sim/templates",
                             "behaviour",
                             "clockOffsetMs",
                             "recordDates",
                             "dateHeader",
                             "listEnds"})
    EXPECT_NE(run.out.find(needle), std::string::npos) << needle;
}

TEST(GatewaySimCommandLine, UsageErrorsExitWithTwoAndServeNothing) {
  // Two different failures: the first file does not parse as JSON, the second parses but has a
  // string where a number belongs.
  const auto notJson = tempFile("not-json.json", "{ account: ");
  const auto wrongType = tempFile("wrong-type.json", R"({"account":{"amount":"many"}})");
  // Each entry is one full argument list. 70000 lies above 65535, the highest TCP port; 1.5 and
  // -0.1 lie outside the range 0 to 1 of a probability; "html500," leaves an empty kind after the
  // comma; and the entries with a lone option lack its value.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--port", "abc"},
      {"--port", "70000"},
      {"--seed"},
      {"--seed", "/nonexistent/seed.json"},
      {"--seed", notJson.string()},
      {"--seed", wrongType.string()},
      {"--record", "/nonexistent/dir/record.jsonl"},
      {"--random-faults", "1.5"},
      {"--random-faults", "-0.1"},
      {"--random-faults", "often"},
      {"--random-faults"},
      {"--fault-seed", "-1"},
      {"--fault-seed", "x"},
      {"--random-fault-kinds", "html500,bogus"},
      {"--random-fault-kinds", "html500,"},
      {"--random-fault-kinds", ""},
  };
  for (const auto& args : cases) {
    const RunResult run = runToEnd(args);
    // The first and last arguments name the failing case, normally the option and its value; for a
    // lone option they are the same.
    EXPECT_EQ(run.exitStatus, 2) << args.front() << " " << args.back();
    // The PORT line is how a caller learns that the server is up, so a start that failed must not
    // print it. The reason belongs on stderr instead.
    EXPECT_EQ(run.out.find("PORT"), std::string::npos) << args.back();
    EXPECT_FALSE(run.err.empty()) << args.back();
  }
}

// Status 1 marks a failure while starting, as opposed to status 2 for a wrong command line: these
// arguments are valid and only the port is busy.
TEST(GatewaySimCommandLine, PortAlreadyTakenExitsWithOne) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so the system picks a free one; getsockname below
  // tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  // The holder has to stay open until the simulator has ended, otherwise the port would be free
  // again. runToEnd comes back only after that, so the close follows it.
  const RunResult run = runToEnd({"--port", std::to_string(port)});
  ::close(holder);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out.find("PORT"), std::string::npos);
}

TEST(GatewaySimCommandLine, GivenPortIsServedAndAnnounced) {
  // Find a free port, release it, and ask the simulator for exactly that one.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 again lets the system choose. The probe socket is only bound, without listening or
  // accepting, so closing it leaves no old connection state on the port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  ::close(probe);

  SimProcess process({"--port", std::to_string(port), "--exit-on-stdin-eof"});
  // Compares the whole line, newline included, and waits for it before connecting, so the client
  // does not run ahead of the server's start.
  EXPECT_EQ(process.readLine(10s), "PORT " + std::to_string(port) + "\n");
  httplib::Client client("127.0.0.1", port);
  const auto res = client.Get("/__sim/state");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

struct StopCase {
  const char* name;
  bool bySignal;
  // Used only when bySignal is true; the end-of-input case carries 0 as a filler.
  int sig;
};

// googletest finds this through the parameter's namespace and prints the case name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

// There is no shared simulator here, because every case ends the one it starts.
class GatewaySimStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(GatewaySimStop, StopsCleanlyAfterExactlyOnePortLine) {
  RunningSim sim;
  EXPECT_EQ(sim.portLine(), "PORT " + std::to_string(sim.port()) + "\n");
  httplib::Client client("127.0.0.1", sim.port());
  // Proves that the simulator was serving before it is told to stop, so the exit status below
  // belongs to a stop and not to a failed start.
  ASSERT_TRUE(client.Get("/__sim/state"));

  if (GetParam().bySignal)
    sim.process().signal(GetParam().sig);
  else
    sim.process().closeStdin();
  // A status of 0 needs the signal to be handled: the default action of SIGTERM and SIGINT would
  // end the process by the signal, without a normal exit.
  EXPECT_EQ(sim.process().waitExit(30s), 0);
  // The PORT line has been read already, so whatever is left on standard output is extra and would
  // upset a caller that parses it.
  EXPECT_EQ(sim.process().drainStdout(1s), "") << "only the PORT line belongs on stdout";
}

INSTANTIATE_TEST_SUITE_P(Triggers, GatewaySimStop,
                         ::testing::Values(StopCase{"SIGTERM", true, SIGTERM}, StopCase{"SIGINT", true, SIGINT},
                                           StopCase{"StdinEof", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GatewaySimCommandLine, WithoutStdinOptionEndOfInputDoesNotStopIt) {
  // Started directly with only a port, so --exit-on-stdin-eof is not set. Port 0 lets the system
  // choose, and the number is taken from the line printed.
  SimProcess process({"--port", "0"});
  const std::string line = process.readLine(10s);
  // rfind with position 0 looks only at the start of the string, so this means "begins with". The
  // same idiom is used for status lines further down.
  ASSERT_EQ(line.rfind("PORT ", 0), 0u);
  process.closeStdin();
  // Still running after 300 ms is the wanted result. The request below then shows that the process
  // not only lives but also serves.
  EXPECT_FALSE(process.waitExit(300ms));
  // Skips the five characters of "PORT "; stoi stops by itself at the newline.
  httplib::Client client("127.0.0.1", std::stoi(line.substr(5)));
  EXPECT_TRUE(client.Get("/__sim/state"));
}

TEST(GatewaySimCommandLine, StopCutsAnInjectedDelayShort) {
  RunningSim sim;
  httplib::Client control("127.0.0.1", sim.port());
  // The delay is a minute and the limit for the exit below is 30 seconds, so an exit within the
  // limit is possible only if the stop interrupts the wait.
  ASSERT_TRUE(
      control.Post("/__sim/fault", R"({"path":"/sms/check","status":200,"delayMs":60000})", "application/json"));

  // The delayed request runs on its own connection while the server stops.
  const int sock = connectTo(sim.port());
  ASSERT_GE(sock, 0);
  const std::string request = "POST /sms/check HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";
  ASSERT_EQ(::send(sock, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // Wait until the request is known to have arrived.
  for (int i = 0; i < 200; ++i) {
    const auto res = control.Get("/__sim/requests");
    if (res && json::parse(res->body).size() == 1) break;
    std::this_thread::sleep_for(10ms);
  }

  // Taken just before the signal, so the time spent polling does not count.
  const auto start = Clock::now();
  sim.process().signal(SIGTERM);
  EXPECT_EQ(sim.process().waitExit(30s), 0);
  EXPECT_LT(Clock::now() - start, 30s) << "not after the delay's minute";
  ::close(sock);
}

TEST(GatewaySimCommandLine, SeedFileReplacesDefaultSections) {
  // The two templates use the two accepted forms, a bare string and an object with content and
  // type. The user name and password hold non-ASCII letters and a space, to show that they pass
  // through the file unchanged.
  const auto seedFile = tempFile("seed.json", R"({
        "account": {"username": "店长", "password": "p@ss word", "amount": 7},
        "templates": {"T1": "你好${name}", "T2": {"content": "码${code}", "type": "验证码"}},
        "records": [{"id": 40, "recNum": "13500000000", "type": "通知", "date": 12345}]
    })");
  RunningSim sim({"--seed", seedFile.string()});
  httplib::Client client("127.0.0.1", sim.port());
  const auto res = client.Get("/__sim/state");
  ASSERT_TRUE(res);
  const json state = json::parse(res->body);
  EXPECT_EQ(state["account"]["username"], "店长");
  EXPECT_EQ(state["account"]["password"], "p@ss word");
  EXPECT_EQ(state["account"]["amount"], 7);
  EXPECT_EQ(state["account"]["totalAmount"], 1000) << "members not given keep their defaults";
  // Sections behave differently: the account is filled in member by member from the defaults,
  // while templates and records given in the file replace the default lists as a whole.
  EXPECT_EQ(state["templates"].size(), 2u);
  EXPECT_EQ(state["templates"]["T2"]["type"], "验证码");
  // A template given as a bare string gets this type, since it has no place to name one.
  EXPECT_EQ(state["templates"]["T1"]["type"], "通知");
  ASSERT_EQ(state["records"].size(), 1u);
  EXPECT_EQ(state["records"][0]["date"], 12345) << "seeded records are kept as given";
}

// ---------------------------------------------------------------- default state

TEST_F(GatewaySimTest, DefaultStateHasDemoAccountTemplatesAndRecords) {
  const json s = state();
  EXPECT_EQ(s["account"]["username"], "demo");
  EXPECT_EQ(s["account"]["password"], "demo123");
  // Every message is either left or sent, so the two counters add up to the total. A send moves
  // one from the first to the second and leaves the total alone.
  EXPECT_EQ(s["account"]["amount"].get<long long>() + s["account"]["sendAmount"].get<long long>(),
            s["account"]["totalAmount"].get<long long>());
  const std::string sms01 = s["templates"]["SMS_01"]["content"];
  EXPECT_NE(sms01.find("${name}"), std::string::npos);
  EXPECT_NE(sms01.find("${amount}"), std::string::npos);
  EXPECT_TRUE(s["templates"].contains("1001"));
  // More than the default page size of 20, so an unfiltered list has a second page without any
  // seeding.
  EXPECT_GT(s["records"].size(), 20u);
}

// ---------------------------------------------------------------- send

TEST_F(GatewaySimTest, SendAcceptsChargesAndRecords) {
  // Later checks compare with this snapshot instead of fixed numbers, so the test does not depend
  // on the default counters.
  const json before = state()["account"];
  // Together with the second nowMs() call below this brackets the send, so lastSendDate must fall
  // between the two. It works because both processes read the same machine's clock.
  const auto sentAt = nowMs();
  const json answer = postJson("/sms/send", sendBody("demo", "demo123", "13800138000", "SMS_01", kParam));

  EXPECT_EQ(answer["message"], "");
  EXPECT_EQ(answer["amount"], before["amount"].get<long long>() - 1);
  EXPECT_EQ(answer["sendAmount"], before["sendAmount"].get<long long>() + 1);
  EXPECT_EQ(answer["totalAmount"], before["totalAmount"]);
  EXPECT_GE(answer["lastSendDate"].get<std::int64_t>(), sentAt);
  EXPECT_LE(answer["lastSendDate"].get<std::int64_t>(), nowMs());

  const json after = state();
  EXPECT_EQ(after["account"]["amount"], answer["amount"]);
  // A send appends its record, so the newest is at the end of the state's list, although the list
  // endpoint shows it first.
  const json record = after["records"].back();
  EXPECT_EQ(record["recNum"], "13800138000");
  EXPECT_EQ(record["type"], "通知");
  EXPECT_EQ(record["success"], true);
  EXPECT_EQ(record["ip"], "127.0.0.1");
  EXPECT_EQ(record["content"], "尊敬的张三会员，您本次消费5元，卡内余额${balance}元，感谢您的光临！")
      << "given parameters are filled in, missing ones stay visible";
  // Only presence is checked for these members; their values are not this test's concern.
  for (const char* member : {"id", "date", "resultMsg", "shopName", "model", "totalAmount", "remark"})
    EXPECT_TRUE(record.contains(member)) << member;
}

struct SendRefusal {
  const char* name;
  std::string body;
  // Expected both as the HTTP status and as the status member inside the body.
  int status;
  const char* error;
  const char* exception;
};

void PrintTo(const SendRefusal& c, std::ostream* os) { *os << c.name; }

// The fixture already is a googletest Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class GatewaySimSendRefusal : public GatewaySimTest, public ::testing::WithParamInterface<SendRefusal> {};

TEST_P(GatewaySimSendRefusal, AnswersErrorShapeAndChargesNothing) {
  // The whole account is compared afterwards, lastSendDate included, so a refusal may not leave
  // any trace in it. For the records their number is enough.
  const json before = state();
  const json answer = postJson("/sms/send", GetParam().body, GetParam().status);
  expectGatewayError(answer, GetParam().status, GetParam().error, "/sms/send");
  EXPECT_EQ(answer["exception"], GetParam().exception);
  const json after = state();
  EXPECT_EQ(after["account"], before["account"]);
  EXPECT_EQ(after["records"].size(), before["records"].size());
}

// Each case breaks one thing in an otherwise valid send. "Demo" differs from the account name only
// in letter case, so names are compared exactly, and the plus sign shows that a phone number may
// hold digits only. An unparsable param inside a valid body and an unparsable body are told apart
// by their exception names.
INSTANTIATE_TEST_SUITE_P(
    Cases, GatewaySimSendRefusal,
    ::testing::Values(SendRefusal{"WrongPassword", sendBody("demo", "nope", "13800138000", "SMS_01", kParam), 401,
                                  "Unauthorized", "sim.gateway.AccountException"},
                      SendRefusal{"WrongUser", sendBody("Demo", "demo123", "13800138000", "SMS_01", kParam), 401,
                                  "Unauthorized", "sim.gateway.AccountException"},
                      SendRefusal{"LetterInPhone", sendBody("demo", "demo123", "1380013800a", "SMS_01", kParam), 400,
                                  "Bad Request", "sim.gateway.InvalidPhoneException"},
                      SendRefusal{"EmptyPhone", sendBody("demo", "demo123", "", "SMS_01", kParam), 400, "Bad Request",
                                  "sim.gateway.InvalidPhoneException"},
                      SendRefusal{"PlusInPhone", sendBody("demo", "demo123", "+8613800138000", "SMS_01", kParam), 400,
                                  "Bad Request", "sim.gateway.InvalidPhoneException"},
                      SendRefusal{"UnknownTemplate", sendBody("demo", "demo123", "13800138000", "SMS_99", kParam), 400,
                                  "Bad Request", "sim.gateway.TemplateNotFoundException"},
                      SendRefusal{"ParamNotJson", sendBody("demo", "demo123", "13800138000", "SMS_01", "name=x"), 400,
                                  "Bad Request", "sim.gateway.InvalidParamException"},
                      SendRefusal{"BodyNotJson", "account_name=demo", 400, "Bad Request",
                                  "org.springframework.http.converter.HttpMessageNotReadableException"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewaySimTest, SendWithoutBalanceIsA200WithMessage) {
  // With nothing left to spend, the date starts as null so that a refused send which set it anyway
  // would be noticed.
  seed({{"account", {{"amount", 0}, {"sendAmount", 1000}, {"lastSendDate", nullptr}}}});
  const json answer = postJson("/sms/send", sendBody("demo", "demo123", "13800138000", "SMS_02",
                                                     R"({"sms_template_code":"SMS_02","code":"1234"})"));
  EXPECT_EQ(answer["message"], "短信余额不足");
  EXPECT_EQ(answer["amount"], 0);
  EXPECT_EQ(answer["sendAmount"], 1000);
  EXPECT_TRUE(answer["lastSendDate"].is_null());
  // Unlike the error cases above, a send refused for lack of balance leaves a record, marked as
  // failed, with the template already filled in: code 1234 replaces its placeholder.
  const json record = state()["records"].back();
  EXPECT_EQ(record["success"], false);
  EXPECT_EQ(record["content"], "您的验证码是1234，5分钟内有效，请勿泄露给他人。");
  EXPECT_EQ(record["type"], "验证码");
}

// ---------------------------------------------------------------- account check

TEST_F(GatewaySimTest, CheckReportsCountersOrRefusalInA200) {
  // Round numbers that differ from each other, 97 left plus 3 sent making 100, so that swapped
  // members would show.
  seed({{"account", {{"amount", 97}, {"sendAmount", 3}, {"totalAmount", 100}, {"lastSendDate", 1556670615000}}}});
  // Line breaks and tabs between the JSON tokens must not matter to the parser.
  const json ok = postJson("/sms/check", "{\r\n\t\"username\": \"demo\",\r\n\t\"password\": \"demo123\"\r\n}");
  // Comparing the whole object also catches an additional or missing member.
  EXPECT_EQ(ok, json::parse(R"({"success":true,"msg":"查询成功","amount":97,"sendAmount":3,
                                  "totalAmount":100,"lastSendDate":1556670615000})"));

  // One character too many in the password. The refusal keeps status 200 and reports 0 rather than
  // the account's 97, so the counters are not given to a wrong login.
  const json wrong = postJson("/sms/check", R"({"username":"demo","password":"demo1234"})");
  EXPECT_EQ(wrong["success"], false);
  EXPECT_EQ(wrong["msg"], "用户名或密码错误");
  EXPECT_EQ(wrong["amount"], 0);

  // An empty body is not JSON and takes the error shape with status 400, unlike a wrong password.
  expectGatewayError(postJson("/sms/check", "", 400), 400, "Bad Request", "/sms/check");
}

// ---------------------------------------------------------------- record list

class GatewaySimList : public GatewaySimTest {
protected:
  void SetUp() override {
    // No record here has a date, and the tests expect the later seeded one first, so higher ids
    // lead in the default order.
    json records = json::array();
    // Ids 1..5 for 13800000001 (type 通知), then two others.
    for (int id = 1; id <= 5; ++id)
      records.push_back(
          {{"id", id}, {"recNum", "13800000001"}, {"type", "通知"}, {"content", "n" + std::to_string(id)}});
    records.push_back({{"id", 6}, {"recNum", "13800000002"}, {"type", "营销"}});
    // The space in this type lets the filter test tell "+" and "%20" from an encoded plus sign.
    records.push_back({{"id", 7}, {"recNum", "13900000000"}, {"type", "A B"}});
    // 50 and 7 come back in every list answer as remainingAmount and totalSendMessageAmount.
    seed({{"records", records}, {"account", {{"amount", 50}, {"sendAmount", 7}}}});
  }

  // The arguments go into the URL untouched, so callers must percent-encode them; that lets a test
  // choose the exact form on the wire. The empty sort members ask for the default order.
  static std::string query(const std::string& phone, const std::string& type, const std::string& page,
                           const std::string& size, const std::string& password = "demo123") {
    return "/sms/listDetail?phone=" + phone + "&smsType=" + type + "&username=demo&password=" + password +
           "&page=" + page + "&sortExpression=&sortDirection=&size=" + size;
  }

  // Keeps the order of the answer, since most callers check the order as well as the selection.
  static std::vector<int> ids(const json& answer) {
    std::vector<int> out;
    for (const auto& record : answer["sendMessageDTOS"]["content"]) out.push_back(record["id"]);
    return out;
  }
};

TEST_F(GatewaySimList, PagesCountFromOneNewestFirst) {
  struct Page {
    const char* page;
    std::vector<int> ids;
    bool first;
    bool last;
    int number;
  };
  const std::string tongzhi = "%E9%80%9A%E7%9F%A5"; // 通知
  // Five matches at two per page make three pages: 5 and 4, then 3 and 2, then 1 alone. Page 4
  // lies past the end and is still answered, empty and marked as last.
  for (const Page& p : {Page{"1", {5, 4}, true, false, 0}, Page{"2", {3, 2}, false, false, 1},
                        Page{"3", {1}, false, true, 2}, Page{"4", {}, false, true, 3}}) {
    const json answer = getJson(query("13800000001", tongzhi, p.page, "2"));
    const json& dtos = answer["sendMessageDTOS"];
    EXPECT_EQ(ids(answer), p.ids) << "page " << p.page;
    EXPECT_EQ(dtos["first"], p.first) << "page " << p.page;
    EXPECT_EQ(dtos["last"], p.last) << "page " << p.page;
    // The request counts pages from one, the answer from zero, so page "1" comes back as number 0.
    EXPECT_EQ(dtos["number"], p.number);
    EXPECT_EQ(dtos["numberOfElements"], p.ids.size());
    EXPECT_EQ(dtos["size"], 2);
    // The totals describe all matches and therefore stay the same on every page, the one past the
    // end included.
    EXPECT_EQ(dtos["totalElements"], 5);
    EXPECT_EQ(dtos["totalPages"], 3);
    EXPECT_EQ(answer["remainingAmount"], 50);
    EXPECT_EQ(answer["totalSendMessageAmount"], 7);
  }
}

TEST_F(GatewaySimList, FiltersByPhonePrefixAndDecodedType) {
  struct Filter {
    std::string phone;
    std::string type;
    std::vector<int> ids;
  };
  // An empty phone or type does not filter. The phone matches by prefix, so "138" finds ids 1 to
  // 6, while the type must match as a whole after decoding.
  for (const Filter& f : {Filter{"138", "", {6, 5, 4, 3, 2, 1}}, Filter{"138", "%E8%90%A5%E9%94%80", {6}}, // 营销
                          Filter{"", "", {7, 6, 5, 4, 3, 2, 1}}, Filter{"139", "A+B", {7}}, // "+" is a space in a query
                          Filter{"139", "A%20B", {7}}, Filter{"139", "A%2BB", {}}, // a literal plus is another type
                          Filter{"13800000001", "%E8%90%A5%E9%94%80", {}}}) {
    const json answer = getJson(query(f.phone, f.type, "1", "20"));
    EXPECT_EQ(ids(answer), f.ids) << f.phone << " " << f.type;
    // With no match at all there are 0 pages, and the single empty page counts as both first and
    // last. An empty page past the end of a real list, as in the paging test, is not first.
    if (f.ids.empty()) {
      EXPECT_EQ(answer["sendMessageDTOS"]["totalPages"], 0);
      EXPECT_EQ(answer["sendMessageDTOS"]["first"], true);
      EXPECT_EQ(answer["sendMessageDTOS"]["last"], true);
    }
  }
}

TEST_F(GatewaySimTest, PhoneFilterMatchesOnlyTheBeginningOfRecNum) {
  // Most numbers hold 138 or 800 somewhere; the filter is a prefix, so only
  // where they begin counts.
  json records = json::array();
  int id = 0;
  // Ids follow the order of this array, from 1 for "13800000001" to 7 for "80013800000".
  for (const char* recNum : {"13800000001", "15913800000", "86138000002", "138", "1", "99999990138", "80013800000"})
    records.push_back({{"id", ++id}, {"recNum", recNum}, {"type", "通知"}});
  seed({{"records", records}});
  struct Filter {
    std::string phone;
    std::vector<int> ids; // newest first
  };
  // "138" finds ids 1 and 4 but not 2, 3, 6 or 7, which hold it further in. "138000000012" is
  // longer than the number it resembles, and "5913800000" is id 2 without its first digit; neither
  // may match.
  for (const Filter& f : {Filter{"138", {4, 1}}, Filter{"1380", {1}}, Filter{"13800000001", {1}},
                          Filter{"138000000012", {}}, Filter{"0138", {}}, Filter{"000", {}}, Filter{"1", {5, 4, 2, 1}},
                          Filter{"800", {7}}, Filter{"99999990138", {6}}, Filter{"5913800000", {}}}) {
    // A size of 50 puts all matches on one page, so the ids and the total can be compared
    // directly.
    const json answer = getJson("/sms/listDetail?phone=" + f.phone + "&username=demo&password=demo123&size=50");
    std::vector<int> ids;
    for (const auto& record : answer["sendMessageDTOS"]["content"]) ids.push_back(record["id"]);
    EXPECT_EQ(ids, f.ids) << "phone=" << f.phone;
    EXPECT_EQ(answer["sendMessageDTOS"]["totalElements"], f.ids.size()) << "phone=" << f.phone;
  }
}

// Like the real gateway, the list is newest first by the send's time, not by
// the order records were seeded in; a client stops reading at the first
// page older than it needs.
TEST_F(GatewaySimTest, TheListIsNewestFirstByItsDates) {
  json records = json::array();
  // Seeded out of date order, with two ties: 2 and 6 as written, 1 and 4 only after the time zone
  // is applied. Ignoring the Z would put 4 at 02:00 and so behind 1.
  const std::pair<int, const char*> seeded[] = {{1, "2024-05-20T10:00:00"}, {2, "2024-05-22T09:00:00"},
                                                {3, "2024-05-19T23:59:59"}, {4, "2024-05-20T02:00:00Z"},
                                                {5, "2024-05-21T00:00:00"}, {6, "2024-05-22T09:00:00"}};
  for (const auto& [id, date] : seeded)
    records.push_back({{"id", id}, {"recNum", "13800000001"}, {"type", "通知"}, {"date", date}});
  seed({{"records", records}});
  std::vector<int> ids;
  // Reads the six records as three pages of two. The joined order is right only if sorting happens
  // before the list is cut into pages; sorting inside each page would not do.
  for (const char* page : {"1", "2", "3"}) {
    const json answer =
        getJson("/sms/listDetail?phone=13800000001&username=demo&password=demo123&size=2&page=" + std::string(page));
    for (const auto& record : answer["sendMessageDTOS"]["content"]) ids.push_back(record["id"]);
  }
  // 4 is 10:00 UTC+8 written in UTC; of two at one time the later seeded first.
  EXPECT_EQ(ids, (std::vector<int>{6, 2, 5, 4, 1, 3}));
}

TEST_F(GatewaySimList, SortsByAGivenMember) {
  const std::string base = "/sms/listDetail?phone=&smsType=&username=demo&password=demo123&page=1&size=3";
  // Five records share the lowest recNum, and the expected third entry is id 1: equal keys stay in
  // seeding order here, not newest first as in the default order.
  EXPECT_EQ(ids(getJson(base + "&sortExpression=recNum&sortDirection=desc")), (std::vector<int>{7, 6, 1}));
  EXPECT_EQ(ids(getJson(base + "&sortExpression=id&sortDirection=asc")), (std::vector<int>{1, 2, 3}));
}

TEST_F(GatewaySimList, RefusesWrongAccountAndBadNumbers) {
  // The second argument of getJson is the expected HTTP status, while expectGatewayError checks
  // the copy in the body. The path in the error leaves out the query string.
  expectGatewayError(getJson(query("138", "", "1", "20", "wrong"), 401), 401, "Unauthorized", "/sms/listDetail");
  expectGatewayError(getJson(query("138", "", "x", "20"), 400), 400, "Bad Request", "/sms/listDetail");
  expectGatewayError(getJson(query("138", "", "1", "2.5"), 400), 400, "Bad Request", "/sms/listDetail");
  // An empty size takes the default page size.
  EXPECT_EQ(getJson(query("138", "", "", ""))["sendMessageDTOS"]["size"], 20);
}

// ---------------------------------------------------------------- templates

TEST_F(GatewaySimTest, TemplateLookupDecodesPathSegments) {
  // The seed renames the account and replaces all templates, so "demo" and SMS_02, both present by
  // default, become the unknown names of the 404 cases.
  seed({{"account", {{"username", "演示 店"}}},
        {"templates", {{"模板一", "尊敬的${name}"}, {"a/b", "斜杠${x}"}, {"SMS_01", "普通${name}"}}}});
  struct Lookup {
    std::string target;
    int status;
    std::string content;
  };
  const std::string user = "%E6%BC%94%E7%A4%BA%20%E5%BA%97"; // "演示 店"
  // "a%2Fb" must reach the template named "a/b", which works only if the path is split at its
  // slashes before the parts are decoded. The last case has an empty template name after the final
  // slash.
  for (const Lookup& l :
       {Lookup{"/sms/template/" + user + "/SMS_01", 200, "普通${name}"},
        Lookup{"/sms/template/" + user + "/%E6%A8%A1%E6%9D%BF%E4%B8%80", 200, "尊敬的${name}"},
        Lookup{"/sms/template/" + user + "/a%2Fb", 200, "斜杠${x}"},
        Lookup{"/sms/template/" + user + "/SMS_02", 404, ""}, Lookup{"/sms/template/demo/SMS_01", 404, ""},
        Lookup{"/sms/template/" + user + "/", 404, ""}}) {
    const json answer = getJson(l.target, l.status);
    if (l.status == 200) {
      EXPECT_EQ(answer["content"], l.content) << l.target;
    } else {
      // The error repeats the path as it was sent, still percent-encoded, not the decoded form.
      expectGatewayError(answer, 404, "Not Found", l.target);
      EXPECT_TRUE(answer.contains("exception")) << l.target;
    }
  }
}

// ---------------------------------------------------------------- routing

TEST_F(GatewaySimTest, UnknownPathAndWrongMethodUseTheErrorShape) {
  // The query is dropped from the path reported in the error.
  const json missing = getJson("/sms/nothing?x=1", 404);
  expectGatewayError(missing, 404, "Not Found", "/sms/nothing");
  EXPECT_FALSE(missing.contains("exception")) << "an unmapped path carries no exception";

  // Uses the client directly because the Allow header is needed, and getJson hands back only the
  // body. HTTP requires that header on a 405 answer.
  const auto res = client_.Get("/sms/send");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);
  EXPECT_EQ(res->get_header_value("Allow"), "POST");
  expectGatewayError(json::parse(res->body), 405, "Method Not Allowed", "/sms/send");
}

// ---------------------------------------------------------------- fault injection

struct CannedAnswer {
  const char* name;
  // Everything the control endpoint needs except the path, which the test adds.
  json fault;
  int status;
  std::string body;
  std::optional<std::string> contentType; // absent: no Content-Type header
};

void PrintTo(const CannedAnswer& c, std::ostream* os) { *os << c.name; }

class GatewaySimFault : public GatewaySimTest, public ::testing::WithParamInterface<CannedAnswer> {};

TEST_P(GatewaySimFault, ReplacesTheNextAnswerOnly) {
  // The parameter is const and shared, so the path goes into a copy.
  json fault = GetParam().fault;
  fault["path"] = "/sms/check";
  addFault(fault);
  const std::string body = R"({"username":"demo","password":"demo123"})";

  const auto res = client_.Post("/sms/check", body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, GetParam().status);
  EXPECT_EQ(res->body, GetParam().body);
  // Presence is checked apart from the value, because get_header_value gives an empty string for a
  // missing header as well as for an empty one.
  EXPECT_EQ(res->has_header("Content-Type"), GetParam().contentType.has_value());
  EXPECT_EQ(res->get_header_value("Content-Type"), GetParam().contentType.value_or(""));
  // An empty body is announced with an explicit length of 0, so a client need not wait for the
  // connection to close to know that nothing follows.
  if (GetParam().body.empty()) {
    EXPECT_EQ(res->get_header_value("Content-Length"), "0");
  }

  // The fault gave no "times", so it is used up by one request and the same request now gets the
  // normal answer.
  const json normal = postJson("/sms/check", body);
  EXPECT_EQ(normal["success"], true);
}

// The cases fix how the type is chosen: a body without a given type is sent as application/json,
// no body and no type means no header, and a given type stays even without a body. Gbk200 uses
// base64 because its four bytes are not valid UTF-8 and could not stand in a JSON string.
INSTANTIATE_TEST_SUITE_P(
    Answers, GatewaySimFault,
    ::testing::Values(
        CannedAnswer{"Html500",
                     {{"status", 500}, {"body", "<html><body>oops</body></html>"}, {"contentType", "text/html"}},
                     500,
                     "<html><body>oops</body></html>",
                     "text/html"},
        CannedAnswer{"Json201",
                     {{"status", 201}, {"body", R"({"success":true})"}},
                     201,
                     R"({"success":true})",
                     "application/json"},
        CannedAnswer{"Empty204", {{"status", 204}}, 204, "", std::nullopt},
        CannedAnswer{"Empty401", {{"status", 401}, {"body", ""}}, 401, "", std::nullopt},
        CannedAnswer{"Json404",
                     {{"status", 404}, {"body", R"({"path":"/x","error":"Not Found"})"}},
                     404,
                     R"({"path":"/x","error":"Not Found"})",
                     "application/json"},
        CannedAnswer{"Gbk200",
                     {{"status", 200}, {"bodyBase64", "xOO6ww=="}, {"contentType", "text/plain; charset=GBK"}},
                     200,
                     "\xC4\xE3\xBA\xC3",
                     "text/plain; charset=GBK"},
        CannedAnswer{"TypeWithoutBody", {{"status", 200}, {"contentType", "text/html"}}, 200, "", "text/html"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewaySimTest, EmptyContentTypeIsSentAsAnEmptyHeader) {
  // An empty contentType is a request for an empty header, which differs from leaving the member
  // out. The fault names no method, so it also takes the GET below, which the route itself would
  // refuse.
  addFault({{"path", "/sms/check"}, {"status", 400}, {"body", "plain"}, {"contentType", ""}});
  const std::string response =
      rawExchange(sim_.port(), "GET /sms/check HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(response.rfind("HTTP/1.1 400 ", 0), 0u) << response;
  EXPECT_NE(response.find("\r\nContent-Type: \r\n"), std::string::npos) << response;
  EXPECT_EQ(response.find("text/plain"), std::string::npos) << response;
  // The body is exactly the last five bytes, so nothing may follow it.
  EXPECT_EQ(response.substr(response.size() - 5), "plain");
}

TEST_F(GatewaySimTest, FaultTimesCountDownAndMinusOneLastsUntilCleared) {
  // The first fault serves requests 1 and 2 and then leaves the queue; the second takes over for
  // 3, 4 and 5 and stays. That is why one fault is still listed and one is reported as cleared.
  addFault({{"path", "/sms/check"}, {"status", 503}, {"times", 2}});
  addFault({{"path", "/sms/check"}, {"status", 418}, {"times", -1}});
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) {
    const auto res = client_.Post("/sms/check", "{}", "application/json");
    ASSERT_TRUE(res);
    statuses.push_back(res->status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 418, 418, 418})) << "faults queue in order";
  EXPECT_EQ(getJson("/__sim/fault").size(), 1u);

  const auto cleared = client_.Delete("/__sim/fault");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(json::parse(cleared->body)["cleared"], 1);
  // success is false because {} names no account. What counts is that this is the normal answer
  // with status 200 and no longer the 418.
  EXPECT_EQ(postJson("/sms/check", "{}")["success"], false);
}

TEST_F(GatewaySimTest, FaultMatchesMethodAndPathPrefix) {
  // The trailing star makes the path a prefix, and the method is matched without regard to letter
  // case: "get" takes a GET.
  addFault({{"path", "/sms/template/*"}, {"method", "get"}, {"status", 500}, {"times", -1}});
  const auto templ = client_.Get("/sms/template/demo/SMS_01");
  ASSERT_TRUE(templ);
  EXPECT_EQ(templ->status, 500);
  // The POST does not match the fault and reaches normal routing, where this path has no POST,
  // hence 405.
  const auto post = client_.Post("/sms/template/demo/SMS_01", "", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405) << "another method goes through";
  EXPECT_EQ(postJson("/sms/check", R"({"username":"demo","password":"demo123"})")["success"], true);
}

TEST_F(GatewaySimTest, FaultHeadersAreSent) {
  addFault({{"path", "/sms/check"}, {"status", 302}, {"headers", {{"Location", "/elsewhere"}, {"X-Why", "test"}}}});
  // The client does not follow redirects here, so the 302 and its headers can be seen directly.
  const auto res = client_.Post("/sms/check", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/elsewhere");
  EXPECT_EQ(res->get_header_value("X-Why"), "test");
}

TEST_F(GatewaySimTest, ResetAfterCutsTheBodyAndResetsTheConnection) {
  // The normal answer to a wrong account carries no time stamp: the same bytes each time.
  const std::string normal = rawBody(rawExchange(
      sim_.port(), "POST /sms/check HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}"));
  ASSERT_EQ(normal.rfind("{\"success\":false", 0), 0u) << normal;

  struct Cut {
    const char* name;
    json fault;
    std::string received;    // the body bytes that arrive before the reset
    // Stays the full length although fewer bytes arrive; the gap between the two is what tells a
    // client that the body was cut.
    std::size_t announced;   // Content-Length
    std::string contentType; // the header as sent
  };
  const std::string canned = "0123456789abcdef";
  // The canned body has 16 bytes. resetAfter 5 lets "01234" through, 100 is held down to 15 so
  // that at least one byte is missing, and 0 sends the head alone. Without a status the fault cuts
  // the normal answer instead, here after the ten bytes of {"success".
  for (const Cut& c : {
           Cut{"canned", {{"status", 200}, {"body", canned}, {"resetAfter", 5}}, "01234", 16, "application/json"},
           Cut{"never the whole body",
               {{"status", 503}, {"body", canned}, {"contentType", "text/plain"}, {"resetAfter", 100}},
               canned.substr(0, 15),
               16,
               "text/plain"},
           Cut{"headers only", {{"status", 200}, {"body", canned}, {"resetAfter", 0}}, "", 16, "application/json"},
           Cut{"normal answer",
               {{"resetAfter", 10}},
               normal.substr(0, 10),
               normal.size(),
               "application/json;charset=UTF-8"},
       }) {
    json fault = c.fault;
    fault["path"] = "/sms/check";
    addFault(fault);
    // The same {} body as in the reference request, so the normal answer has the same bytes and
    // length.
    const RawAnswer answer = rawAnswer(sim_.port(), kWrongCheck);
    EXPECT_EQ(answer.endError, ECONNRESET) << c.name << ": " << std::strerror(answer.endError);
    // A fault without a status leaves the normal one in place, which is 200 for this request.
    const std::string status = fault.contains("status") ? std::to_string(fault["status"].get<int>()) : "200";
    EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 " + status + " ", 0), 0u) << c.name << ": " << answer.bytes;
    EXPECT_EQ(rawHeader(answer.bytes, "Content-Length"), std::to_string(c.announced)) << c.name;
    EXPECT_EQ(rawHeader(answer.bytes, "Content-Type"), c.contentType) << c.name;
    EXPECT_EQ(rawBody(answer.bytes), c.received) << c.name;
  }
  // The server goes on serving.
  EXPECT_EQ(postJson("/sms/check", R"({"username":"demo","password":"demo123"})")["success"], true);
}

TEST_F(GatewaySimTest, CharsetReencodesTheAnswerBody) {
  seed({{"templates", {{"T1", "您好${name}"}}}});
  // GBK bytes as `iconv -f UTF-8 -t GBK` gives them: 通知 CD A8 D6 AA, 您好 C4 FA BA C3.
  const std::string gbkTemplate =
      "{\"id\":\"T1\",\"type\":\"\xCD\xA8\xD6\xAA\",\"content\":\"\xC4\xFA\xBA\xC3${name}\"}";
  // A charset alone is enough for a fault: the normal answer is sent re-encoded, and its
  // Content-Type names the new charset.
  addFault({{"path", "/sms/template/*"}, {"charset", "GBK"}});
  const auto normalInGbk = client_.Get("/sms/template/demo/T1");
  ASSERT_TRUE(normalInGbk);
  EXPECT_EQ(normalInGbk->status, 200);
  EXPECT_EQ(normalInGbk->body, gbkTemplate);
  EXPECT_EQ(normalInGbk->get_header_value("Content-Type"), "application/json;charset=GBK");

  // Here the fault brings its own contentType, so the body is re-encoded but the header stays as
  // given, without a charset added.
  addFault(
      {{"path", "/sms/check"}, {"status", 400}, {"body", "余额"}, {"contentType", "text/plain"}, {"charset", "GBK"}});
  const auto cannedInGbk = client_.Post("/sms/check", "{}", "application/json");
  ASSERT_TRUE(cannedInGbk);
  EXPECT_EQ(cannedInGbk->status, 400);
  EXPECT_EQ(cannedInGbk->body, "\xD3\xE0\xB6\xEE");
  EXPECT_EQ(cannedInGbk->get_header_value("Content-Type"), "text/plain") << "a given type stays";

  const auto after = client_.Get("/sms/template/demo/T1");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, R"({"id":"T1","type":"通知","content":"您好${name}"})") << "one answer only";
}

TEST_F(GatewaySimTest, DelayOutlastsTheClientWhileOthersAreServed) {
  addFault({{"path", "/sms/check"}, {"status", 200}, {"body", "{}"}, {"delayMs", 20000}});
  httplib::Client impatient("127.0.0.1", sim_.port());
  // Seconds and microseconds: 0 s and 300000 µs, so the client gives up after 0.3 s of a 20 s
  // delay.
  impatient.set_read_timeout(0, 300000);

  const auto start = Clock::now();
  const auto res = impatient.Post("/sms/check", "{}", "application/json");
  const auto waited = Clock::now() - start;
  EXPECT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::Read);
  // The client's limit ended it, long before the delay.
  EXPECT_GE(waited, 150ms);
  // Half the delay, which leaves room for a slow machine and still excludes a client that waited
  // for the answer.
  EXPECT_LT(waited, 10s);

  // The server keeps answering others while that request is held: long
  // before the delay ends.
  EXPECT_EQ(postJson("/sms/check", R"({"username":"demo","password":"demo123"})")["success"], true);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(requests().size(), 2u) << "the held request was recorded on arrival";
}

TEST_F(GatewaySimTest, DelayWithoutStatusAnswersNormallyLate) {
  addFault({{"path", "/sms/check"}, {"delayMs", 400}});
  const auto start = Clock::now();
  const json answer = postJson("/sms/check", R"({"username":"demo","password":"demo123"})");
  // Half of the 400 ms, so a coarse timer does not fail the test; an answer without the delay
  // would be far quicker.
  EXPECT_GE(Clock::now() - start, 200ms) << "answered after the delay";
  EXPECT_EQ(answer["success"], true);
}

TEST_F(GatewaySimTest, MalformedFaultsAreRefused) {
  // Each entry breaks one rule. Among the less obvious ones, the misspelt "statuss" is refused
  // rather than ignored, a path alone asks for no effect, resetAfter with a status but no body has
  // nothing to cut, and hold "before" does not go with a canned status.
  const std::vector<std::string> bad = {
      R"({"status":500})",
      R"({"path":"sms/send","status":500})",
      R"({"path":"/sms/send","status":99})",
      R"({"path":"/sms/send","status":"500"})",
      R"({"path":"/sms/send","status":500,"times":0})",
      R"({"path":"/sms/send","status":500,"body":"a","bodyBase64":"YQ=="})",
      R"({"path":"/sms/send","status":500,"bodyBase64":"!!"})",
      R"({"path":"/sms/send","status":500,"statuss":1})",
      R"({"path":"/sms/send"})",
      R"({"path":"/sms/send","delayMs":-5})",
      R"({"path":"/sms/send","resetAfter":-1})",
      R"({"path":"/sms/send","resetAfter":"5"})",
      R"({"path":"/sms/send","status":200,"resetAfter":5})",
      R"({"path":"/sms/send","charset":"NO-SUCH-CHARSET"})",
      R"({"path":"/sms/send","charset":5})",
      R"({"path":"/sms/send","hold":"after"})",
      R"({"path":"/sms/send","delayMs":100,"hold":"later"})",
      R"({"path":"/sms/send","delayMs":100,"hold":1})",
      R"({"path":"/sms/send","delayMs":100,"hold":"before","status":200})",
      "not json",
  };
  for (const auto& body : bad) {
    const json answer = postJson("/__sim/fault", body, 400);
    EXPECT_EQ(answer["status"], 400) << body;
  }
  // A refused fault may not stay in the queue in part, or it would change later answers.
  EXPECT_EQ(getJson("/__sim/fault").size(), 0u);
}

TEST_F(GatewaySimTest, ControlEndpointsCannotBeFaulted) {
  // This fault covers every /__sim path and does not run out. If it also hit the control
  // endpoints, it could no longer be inspected or cleared.
  addFault({{"path", "/__sim/*"}, {"status", 500}, {"times", -1}});
  EXPECT_EQ(state()["account"]["username"], "demo");
  EXPECT_EQ(requests().size(), 0u);
  // The echo endpoint shares the prefix but stands in for a target server, so it takes faults like
  // a gateway path.
  const auto echo = client_.Get("/__sim/echo");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->status, 500) << "only the control endpoints are exempt";
}

// ---------------------------------------------------------------- redirects

TEST_F(GatewaySimTest, RedirectChainLeadsToZero) {
  const auto hop = client_.Get("/__sim/redirect/2");
  ASSERT_TRUE(hop);
  EXPECT_EQ(hop->status, 302);
  EXPECT_EQ(hop->get_header_value("Location"), "/__sim/redirect/1");

  // The status in the query is carried into Location, so all further hops of the chain use the
  // same code.
  const auto kept = client_.Get("/__sim/redirect/1?status=307");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 307);
  EXPECT_EQ(kept->get_header_value("Location"), "/__sim/redirect/0?status=307");

  client_.set_follow_location(true);
  // Empties the log after the single hops above, so that it holds nothing but the chain that
  // follows.
  ASSERT_TRUE(client_.Delete("/__sim/requests"));
  // Starting at 3 gives three redirects and a final answer at 0, so four requests are logged.
  const json end = getJson("/__sim/redirect/3");
  EXPECT_EQ(end["redirected"], true);
  EXPECT_EQ(end["target"], "/__sim/redirect/0");
  std::vector<std::string> targets;
  for (const auto& entry : requests()) targets.push_back(entry["target"]);
  EXPECT_EQ(targets, (std::vector<std::string>{"/__sim/redirect/3", "/__sim/redirect/2", "/__sim/redirect/1",
                                               "/__sim/redirect/0"}));

  // A counter that is not a number is an unknown path, while a status that is no redirect is a bad
  // request.
  getJson("/__sim/redirect/x", 404);
  getJson("/__sim/redirect/1?status=200", 400);
}

TEST_F(GatewaySimTest, RedirectLoopPointsAtItself) {
  struct Hop {
    std::string target;
    int status;
  };
  // On a plain socket: httplib's client decodes a Location header it reads.
  for (const Hop& h : {Hop{"/__sim/redirect-loop", 302}, Hop{"/__sim/redirect-loop?status=307", 307},
                       Hop{"/__sim/redirect-loop?status=301&x=%20", 301}}) {
    // Both methods send a Content-Length of 0, so the server has no body to wait for.
    for (const std::string method : {"GET", "POST"}) {
      const std::string answer =
          rawExchange(sim_.port(), method + " " + h.target +
                                       " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(h.status) + " ", 0), 0u) << method << " " << answer;
      EXPECT_EQ(rawHeader(answer, "Location"), h.target) << method;
    }
  }
  getJson("/__sim/redirect-loop?status=200", 400);

  // A client that follows it gives up; every hop came back to the same place.
  ASSERT_TRUE(client_.Delete("/__sim/requests"));
  // Turned on only after the log was cleared, so the log below holds just the hops of this one
  // call.
  client_.set_follow_location(true);
  const auto followed = client_.Get("/__sim/redirect-loop");
  EXPECT_FALSE(followed);
  EXPECT_EQ(followed.error(), httplib::Error::ExceedRedirectCount);
  const json hops = requests();
  // A loose lower bound, so the test does not depend on the exact redirect limit built into the
  // client library.
  EXPECT_GT(hops.size(), 5u);
  for (const auto& entry : hops) EXPECT_EQ(entry["target"], "/__sim/redirect-loop");
}

// ---------------------------------------------------------------- random faults

// A simulator that faults every gateway request with one kind.
struct RandomKind {
  // Given to --random-fault-kinds and used again as the key under "injected" in the report.
  const char* kind;
  int status;       // 0: no answer comes
  std::string body; // the whole body, or its start for "reset"
  std::string type; // Content-Type
  std::string location;
  int endError; // how the exchange ends: 0 orderly, else the errno
};

void PrintTo(const RandomKind& k, std::ostream* os) { *os << k.kind; }

// Each kind gets its own process, since the rate and the kinds are set on the command line.
class GatewaySimRandomKind : public ::testing::TestWithParam<RandomKind> {};

TEST_P(GatewaySimRandomKind, FaultsEveryGatewayRequestAndNothingElse) {
  const RandomKind& k = GetParam();
  // A rate of 1 with a single kind leaves nothing to chance, so each case has one certain outcome
  // although the feature is random.
  RunningSim sim({"--random-faults", "1", "--random-fault-kinds", k.kind});
  const std::string request =
      "POST /sms/check HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
      "Content-Length: 2\r\n\r\n{}";
  if (k.status == 0) {
    // Silent: nothing within a short wait, while other paths are served.
    const int sock = connectTo(sim.port());
    ASSERT_GE(sock, 0);
    // Waits 0.3 s, long enough to notice a prompt answer.
    timeval limit{0, 300000};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::send(sock, request.data(), request.size(), 0);
    char byte;
    // -1 with EAGAIN means that the time ran out with the connection still open. An orderly close
    // would give 0, and a reset would give ECONNRESET.
    EXPECT_EQ(::recv(sock, &byte, 1, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    ::close(sock);
  } else {
    const RawAnswer answer = rawAnswer(sim.port(), request);
    EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 " + std::to_string(k.status) + " ", 0), 0u) << answer.bytes;
    EXPECT_EQ(answer.endError, k.endError) << std::strerror(answer.endError);
    EXPECT_EQ(rawBody(answer.bytes), k.body);
    EXPECT_EQ(rawHeader(answer.bytes, "Content-Type"), k.type);
    EXPECT_EQ(rawHeader(answer.bytes, "Location"), k.location);
  }

  httplib::Client client("127.0.0.1", sim.port());
  const auto echo = client.Get("/__sim/echo");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->status, 200) << "paths outside /sms/ are not drawn for";
  const auto report = client.Get("/__sim/random-faults");
  ASSERT_TRUE(report);
  const json r = json::parse(report->body);
  EXPECT_EQ(r["rate"], 1.0);
  EXPECT_EQ(r["kinds"], json::array({k.kind}));
  // One gateway request was sent; the echo and report requests are not counted. A request that
  // gets no answer counts as injected too.
  EXPECT_EQ(r["seen"], 1);
  EXPECT_EQ(r["injectedTotal"], 1);
  EXPECT_EQ(r["injected"][k.kind], 1);
}

// The wrong-account check answer in GBK: all ASCII apart from 用户名或密码错误.
const std::string kWrongCheckGbk =
    "{\"success\":false,\"msg\":\"\xD3\xC3\xBB\xA7\xC3\xFB\xBB\xF2\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3\",\"amount\":0,"
    "\"sendAmount\":0,\"totalAmount\":0,\"lastSendDate\":null}";

// The reset case lists only the start of the normal answer, since the rest does not arrive. For
// redirect-loop the empty type means that no Content-Type value is expected.
INSTANTIATE_TEST_SUITE_P(
    Kinds, GatewaySimRandomKind,
    ::testing::Values(
        RandomKind{"html500", 500,
                   "<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head>"
                   "<body><h1>Internal Server Error</h1><p>The server encountered an internal error.</p></body></html>",
                   "text/html;charset=UTF-8", "", 0},
        RandomKind{"notjson", 200, "OK", "text/plain;charset=UTF-8", "", 0},
        RandomKind{"null", 200, "null", "application/json", "", 0},
        RandomKind{"gbk", 200, kWrongCheckGbk, "application/json;charset=GBK", "", 0},
        RandomKind{"reset", 200, "{\"success\":false", "application/json;charset=UTF-8", "", ECONNRESET},
        RandomKind{"redirect-loop", 302, "", "", "/__sim/redirect-loop", 0}, RandomKind{"silent", 0, "", "", "", 0}),
    [](const auto& info) {
      // googletest allows only letters, digits and underscores in these names, so "redirect-loop"
      // becomes "redirectloop".
      std::string name = info.param.kind;
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

// Which of n wrong-account checks came back as "OK" text.
std::vector<bool> faultedChecks(int port, int n) {
  // The checks go out one after another, so entry i of the result belongs to the i-th draw of the
  // simulator; two runs can then be compared position by position.
  httplib::Client client("127.0.0.1", port);
  std::vector<bool> faulted;
  for (int i = 0; i < n; ++i) {
    const auto res = client.Post("/sms/check", "{}", "application/json");
    // "OK" is the body of the notjson kind, so the result has meaning only where that is the one
    // kind in use. A request that fails counts as not faulted.
    faulted.push_back(res && res->body == "OK");
  }
  return faulted;
}

TEST(GatewaySimRandomFaults, ASeedFaultsTheSameRequestsAtAboutTheRate) {
  const std::vector<std::string> args = {"--random-faults", "0.3", "--random-fault-kinds", "notjson"};
  // Works on a copy of the common arguments, so each call adds just its own seed.
  auto withSeed = [&](const std::string& seed) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--fault-seed", seed});
    return all;
  };
  // Three separate processes, each beginning its sequence of draws afresh. Sending checks to one
  // of them does not move the others on.
  RunningSim first(withSeed("7")), again(withSeed("7")), other(withSeed("8"));
  constexpr int n = 200;
  const std::vector<bool> a = faultedChecks(first.port(), n);
  // The same seed must pick the same positions, not merely the same number of requests.
  EXPECT_EQ(faultedChecks(again.port(), n), a);
  EXPECT_NE(faultedChecks(other.port(), n), a);

  const long long hits = std::count(a.begin(), a.end(), true);
  // 200 draws at 0.3: mean 60, standard deviation 6.5; this band is 4.6 of them.
  EXPECT_GE(hits, 30);
  EXPECT_LE(hits, 90);
  httplib::Client client("127.0.0.1", first.port());
  const auto report = client.Get("/__sim/random-faults");
  ASSERT_TRUE(report);
  const json r = json::parse(report->body);
  // The report has to agree with what the client counted: the seed as given, one draw per request,
  // and as many injections as "OK" bodies.
  EXPECT_EQ(r["seed"], 7);
  EXPECT_EQ(r["seen"], n);
  EXPECT_EQ(r["injectedTotal"], hits);
}

TEST(GatewaySimRandomFaults, QueuedFaultsComeFirstAndEveryKindIsDrawn) {
  RunningSim sim({"--random-faults", "1", "--random-fault-kinds", "html500,notjson,null"});
  httplib::Client client("127.0.0.1", sim.port());
  // Queued before the loop starts, this fault takes the first two of the 60 requests and leaves 58
  // for the random draws.
  ASSERT_TRUE(client.Post("/__sim/fault", R"({"path":"/sms/check","status":418,"times":2})", "application/json"));
  std::vector<int> statuses;
  for (int i = 0; i < 60; ++i) {
    const auto res = client.Post("/sms/check", "{}", "application/json");
    ASSERT_TRUE(res);
    statuses.push_back(res->status);
  }
  EXPECT_EQ(statuses[0], 418);
  EXPECT_EQ(statuses[1], 418);
  const auto report = client.Get("/__sim/random-faults");
  ASSERT_TRUE(report);
  const json r = json::parse(report->body);
  EXPECT_EQ(r["seen"], 58) << "requests a queued fault took are not drawn for";
  EXPECT_EQ(r["injectedTotal"], 58);
  // 58 draws among three kinds: each is missed with probability (2/3)^58 < 1e-10.
  for (const char* kind : {"html500", "notjson", "null"}) EXPECT_GT(r["injected"][kind].get<int>(), 0) << kind;
  // Only html500 answers with status 500, the other two kinds use 200, so counting the 500s checks
  // the report against what really arrived.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 500), r["injected"]["html500"].get<int>());
}

TEST(GatewaySimRandomFaults, WithoutTheOptionNothingIsDrawn) {
  RunningSim sim;
  // faultedChecks looks for the "OK" body, which the normal refusal does not have, so one hit
  // would mean that a fault was injected without the option.
  const std::vector<bool> faulted = faultedChecks(sim.port(), 20);
  EXPECT_EQ(std::count(faulted.begin(), faulted.end(), true), 0);
  httplib::Client client("127.0.0.1", sim.port());
  const auto report = client.Get("/__sim/random-faults");
  ASSERT_TRUE(report);
  EXPECT_EQ(json::parse(report->body)["injectedTotal"], 0);
  EXPECT_EQ(json::parse(report->body)["rate"], 0.0);
}

// ---------------------------------------------------------------- cookies and echo

TEST_F(GatewaySimTest, SetCookieAndEchoShowTheWire) {
  // The encoded space in the value is decoded before it goes into the header, while name and value
  // come from the query and the path is fixed to the root.
  const auto set = client_.Get("/__sim/set-cookie?name=JSESSIONID&value=abc%20123");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_EQ(set->get_header_value("Set-Cookie"), "JSESSIONID=abc 123; Path=/");
  // The value alone is not enough: a cookie needs a name.
  getJson("/__sim/set-cookie?value=1", 400);

  httplib::Headers headers = {{"Cookie", "JSESSIONID=abc; theme=dark"}, {"X-Custom", "值"}};
  const auto res =
      client_.Post("/__sim/echo?q=%E4%B8%AD%E6%96%87&plus=a+b&raw=1%2B1", headers, "{\"a\":1}\r\n", "application/json");
  ASSERT_TRUE(res);
  const json echo = json::parse(res->body);
  EXPECT_EQ(echo["method"], "POST");
  // The target is kept exactly as sent, while params below holds the decoded form: "a+b" becomes
  // "a b" and "1%2B1" becomes "1+1". Seeing both lets a client's encoding be checked.
  EXPECT_EQ(echo["target"], "/__sim/echo?q=%E4%B8%AD%E6%96%87&plus=a+b&raw=1%2B1");
  EXPECT_EQ(echo["params"], json::parse(R"({"q":"中文","plus":"a b","raw":"1+1"})"));
  EXPECT_EQ(echo["cookies"], json::parse(R"({"JSESSIONID":"abc","theme":"dark"})"));
  EXPECT_EQ(echo["headers"]["X-Custom"], "值");
  EXPECT_EQ(echo["headers"]["Content-Type"], "application/json");
  // The line break at the end of the body must survive, so nothing may be trimmed.
  EXPECT_EQ(echo["body"], "{\"a\":1}\r\n");
  EXPECT_FALSE(echo["headers"].contains("REMOTE_ADDR")) << "only what came over the wire";
}

// ---------------------------------------------------------------- request record

TEST_F(GatewaySimTest, RequestLogHoldsWhatWasSent) {
  const std::string body = sendBody("demo", "demo123", "13800138000", "SMS_01", kParam);
  // The uneven spaces and the trailing comma are deliberate input: the log has to show header
  // values unchanged, not parsed and written anew.
  httplib::Headers headers = {{"Accept", "application/json, text/plain; q=0.9, text/html;q=0.8,"},
                              {"Accept-Charset", "UTF-8, *;q=0.8"}};
  ASSERT_TRUE(client_.Post("/sms/send", headers, body, "application/json"));
  ASSERT_TRUE(client_.Get("/sms/listDetail?smsType=%E9%80%9A%E7%9F%A5&username=demo&password=demo123"));
  state(); // control requests are not recorded

  const json log = requests();
  // Two entries in order of arrival; the state() call in between and the log request itself do not
  // appear.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/sms/send");
  EXPECT_EQ(log[0]["target"], "/sms/send");
  EXPECT_EQ(log[0]["body"], body);
  EXPECT_EQ(log[0]["headers"]["Accept"], "application/json, text/plain; q=0.9, text/html;q=0.8,");
  EXPECT_EQ(log[0]["headers"]["Accept-Charset"], "UTF-8, *;q=0.8");
  EXPECT_EQ(log[0]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(log[1]["method"], "GET");
  EXPECT_EQ(log[1]["target"], "/sms/listDetail?smsType=%E9%80%9A%E7%9F%A5&username=demo&password=demo123");
  EXPECT_EQ(log[1]["body"], "");

  const auto cleared = client_.Delete("/__sim/requests");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(requests().size(), 0u);
}

TEST_F(GatewaySimTest, BodyThatIsNotUtf8IsKeptInBase64) {
  // The length is given because these are raw bytes. They are not valid UTF-8, which JSON strings
  // have to be, so the log offers them under bodyBase64 instead of body.
  ASSERT_TRUE(client_.Post("/__sim/echo", std::string("\xC4\xE3\xBA\xC3", 4), "text/plain; charset=GBK"));
  EXPECT_EQ(requests()[0]["bodyBase64"], "xOO6ww==");
}

TEST(GatewaySimRecordFile, OneJsonLinePerRequestMatchesTheLog) {
  const auto file = tempFile("record.jsonl", "");
  // tempFile was called for its directory and path only. With the file gone, the simulator has to
  // create it itself.
  std::filesystem::remove(file);
  RunningSim sim({"--record", file.string()});
  httplib::Client client("127.0.0.1", sim.port());
  // The target goes out as written, so the %20 in the record can be compared with the source text.
  client.set_url_encode(false);
  ASSERT_TRUE(client.Post("/sms/check", R"({"username":"demo","password":"中文"})", "application/json"));
  ASSERT_TRUE(client.Get("/sms/template/demo/SMS_01?x=%20"));
  const auto logged = client.Get("/__sim/requests");
  ASSERT_TRUE(logged);

  // The simulator is still running here, so each line must have been written out by the time its
  // request shows in the log, not only at exit.
  std::ifstream in(file);
  std::vector<json> lines;
  // A half-written line would make parse throw and so fail the test.
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  // The vector becomes a JSON array, so this compares number, order and every member of the
  // entries with the log at once.
  EXPECT_EQ(json(lines), json::parse(logged->body));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["body"], R"({"username":"demo","password":"中文"})");
  EXPECT_EQ(lines[1]["target"], "/sms/template/demo/SMS_01?x=%20");
}

// ---------------------------------------------------------------- state control

TEST_F(GatewaySimTest, StateResetReturnsToStartUpThenAppliesSeed) {
  const json start = state();
  postJson("/sms/send", sendBody("demo", "demo123", "13800138000", "SMS_01", kParam));
  EXPECT_NE(state()["account"], start["account"]);

  // An empty seed changes nothing by itself, so what remains is the reset. Since each seed starts
  // from the start-up state, successive seeds do not add up.
  seed(json::object());
  EXPECT_EQ(state(), start);

  // The section is right but the value has the wrong type, so the request is answered with 400.
  postJson("/__sim/state", R"({"account":{"amount":"lots"}})", 400);
  EXPECT_EQ(state(), start) << "a refused seed leaves the state alone";
}

} // namespace
} // namespace plovex::sim::test
