// plovex itself, copied alone into a temporary folder beside SMS.json and a
// GBK sms.txt, against the test gateway.

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "GatewaySim.h"
#include "Platform/CodePage.h"
#include "Platform/Sha256.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

namespace plovex {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using nlohmann::json;

// Paths as the messages print them, "/" or "\\" alike: the separator is the
// system's affair, the folder and name are what a test checks.
std::string Slashed(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// A program folder set up for the test gateway: plovex copied alone, SMS.json.
class ProgramDir : public test::ProgramFolder {
public:
  explicit ProgramDir(const std::string& baseUri, bool withAccount = true, const std::string& folderName = "")
      : test::ProgramFolder(PLOVEX_PROGRAM_PATH, folderName), cfg(test::GatewayConfig(baseUri)) {
    if (!withAccount) cfg.account.username.clear();
    WriteConfig(cfg);
  }
  void Intake(const std::string& recipients, const std::string& message = test::kSampleMessage) {
    WriteIntake(Utf8ToLegacy(recipients + "发送内容\r\n" + message + "\r\n"));
  }
  test::ProcessResult Run(const std::vector<std::string>& args = {"auto"}, const std::string& cwd = "") {
    std::vector<std::string> argv{Program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunProcess(argv, "", cwd.empty() ? Path() : cwd, 90000); // one that hangs is killed and fails
  }
  // Something in the way of sms.db3 or smsLog.txt: a folder of that name.
  void Block(const std::string& name) const { fs::create_directory(test::U8Path(File(name))); }
  std::vector<TSQLSMSLog> Rows() const {
    TSMSSqlLite store(File("sms.db3"));
    return *store.GetSMSLogs(1, 1e6, "");
  }

  TSMSConfig cfg;
};

// Each test gets its own runtime directory (where the single-instance
// channel lives) and no display, as on a server where the host starts auto.
class ProgramEnvironment : public ::testing::Test {
protected:
  void SetUp() override { test::UseHeadlessRuntime(runtime); }
  test::TempDir runtime;
};

class ProgramAuto : public ProgramEnvironment {
protected:
  static void SetUpTestSuite() { sim = new test::GatewaySim(); }
  static void TearDownTestSuite() {
    delete sim;
    sim = nullptr;
  }
  void SetUp() override {
    ProgramEnvironment::SetUp();
    sim->ClearFaults();
    sim->ClearRequests();
  }
  static json Sent() {
    json sent = json::array();
    for (const auto& r : sim->Requests())
      if (r["path"] == "/sms/send") sent.push_back(r);
    return sent;
  }
  static inline test::GatewaySim* sim = nullptr;
};

#ifndef _WIN32
// Something listening on the single-instance channel in the test's stead:
// it answers one hand-off (recording it) or, with answer false, accepts
// nothing and never answers.
class FakeInstance {
public:
  FakeInstance(const std::string& path, bool answer) : FFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    listening = ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(FFd, 4) == 0;
    if (answer && listening) FThread = std::thread([this] { AnswerOne(); });
  }
  ~FakeInstance() {
    ::shutdown(FFd, SHUT_RDWR);
    if (FThread.joinable()) FThread.join();
    ::close(FFd);
  }
  bool listening = false;
  std::string received; // the bytes of the one hand-off answered

private:
  void AnswerOne() {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    const int c = ::accept(FFd, nullptr, nullptr);
    if (c < 0) return;
    char buf[64];
    for (int k = 0; k < 100 && received.size() < 28; ++k) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
    [[maybe_unused]] const ssize_t w = ::write(c, "\0\0\0\0", 4);
    ::close(c);
  }
  int FFd;
  std::thread FThread;
};

// The single-instance channel of the window for program folder dir (an
// absolute path without "." or ".." parts): one per folder.
std::string ChannelOf(const std::string& runtimeDir, const std::string& dir) {
  TSha256 sha;
  sha.Update(dir);
  return runtimeDir + "/PLOVEX_CLASS-" + sha.HexDigest().substr(0, 16);
}

// The hand-off payload as the receiving window reads it: "LoadMsg" or "AutoMsg".
std::string HandOffWord(const std::string& bytes) {
  std::string word;
  for (std::size_t k = 12; k + 1 < bytes.size() && bytes[k] != 0; k += 2) word += bytes[k];
  return word;
}
#endif

// The checks below that stand in for the window's channel (a Unix socket in
// the runtime folder) or use X11's DISPLAY have no Windows meaning: there the
// channel is another kind of object, and a session always has its desktop.
constexpr char kNoUnixChannel[] = "the window's channel is a Unix socket only on Linux";
constexpr char kNoX11[] = "DISPLAY and X11 are Linux's; a Windows session always has its desktop";

// The batch outcomes that are not acceptance all count against the exit
// status, a refusal as much as a failure: only "every recipient accepted" is 0.
TEST_F(ProgramAuto, ABatchWhoseOnlyBadOutcomeIsARefusalExitsOne) {
  const struct {
    const char* name;
    json fault;
    const char* refusedLine;
  } cases[] = {
      {"refused by the gateway",
       {{"path", "/sms/send"}, {"status", 400}, {"body", "null"}, {"times", 1}},
       "发送短信: (失败) 类型转换失败 13800000001"},
      {"refused with status OK",
       {{"path", "/sms/send"},
        {"status", 200},
        {"body", R"({"message":"短信余额不足","totalAmount":0,"sendAmount":0,"amount":0})"},
        {"times", 1}},
       "发送短信: (失败) 短信余额不足 13800000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim->ClearFaults();
    sim->Fault(c.fault);
    ProgramDir p(sim->BaseUrl());
    p.Intake("13800000001;13800000002\r\n");
    const auto r = p.Run();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const Lines journal = p.Journal();
    ASSERT_EQ(journal.size(), 3u) << testing::PrintToString(journal);
    EXPECT_EQ(journal[1], c.refusedLine);
    EXPECT_EQ(journal[2], "发送短信: (成功) 13800000002");
  }
}

// A DISPLAY naming a server nobody runs (a stale one in a service's
// environment) is no display at all for auto, and a clear refusal without it.
TEST_F(ProgramAuto, AnUnreachableDisplayIsLikeNone) {
#ifdef _WIN32
  GTEST_SKIP() << kNoX11;
#endif
  ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X9473"));
  test::ScopedEnv display("DISPLAY", ":9473");
  ProgramDir p(sim->BaseUrl());
  p.Intake("13800000001\r\n");
  const auto a = test::RunProcess({p.Program(), "auto"}, "", p.Path(), 20000);
  EXPECT_EQ(a.exitCode, 0) << a.err;
  EXPECT_EQ(p.Journal(), (Lines{"准备发送:13800000001", "发送短信: (成功) 13800000001"}));
  EXPECT_EQ(Sent().size(), 1u);

  sim->ClearRequests();
  const auto w = test::RunProcess({p.Program()}, "", p.Path(), 20000);
  EXPECT_EQ(w.exitCode, 2) << w.err;
  EXPECT_NE(w.err.find("无法打开图形显示 (DISPLAY=:9473)"), std::string::npos) << w.err;
  EXPECT_TRUE(Sent().empty());
}

// Something that accepts on the channel and never answers must not hold the
// start: after a few seconds the program says so and sends its batch itself.
TEST_F(ProgramAuto, AChannelThatNeverAnswersDoesNotHoldTheStart) {
#ifdef _WIN32
  GTEST_SKIP() << kNoUnixChannel;
#else
  ProgramDir p(sim->BaseUrl());
  FakeInstance silent(ChannelOf(runtime.Path(), p.Path()), /*answer=*/false);
  ASSERT_TRUE(silent.listening);
  p.Intake("13800000001\r\n");
  const auto started = std::chrono::steady_clock::now();
  const auto r = test::RunProcess({p.Program(), "auto"}, "", p.Path(), 60000);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // It gave up after its limit, not after a loaded machine's idea of a few
  // seconds: the limit it says, and ten times that as the bound.
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_NE(r.err.find("3秒内没有应答"), std::string::npos) << r.err;
  EXPECT_EQ(p.Journal(), (Lines{"准备发送:13800000001", "发送短信: (成功) 13800000001"}));
#endif
}

// Without XDG_RUNTIME_DIR the channel's folder lies under the shared
// temporary folder; one this user does not control exclusively is refused
// and the batch goes out without a hand-off.
TEST_F(ProgramAuto, AFallbackFolderNotOursAloneIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << kNoUnixChannel << ", in a folder of Unix modes and owners";
#else
  test::TempDir tmp;
  test::ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  std::optional<test::ScopedEnv> tmpdir;
  tmpdir.emplace("TMPDIR", tmp.Path());
  const std::string uid = std::to_string(::geteuid());
  // Every folder the program could fall back to: open to all, with a silent
  // listener inside that would hold every start.
  ProgramDir p(sim->BaseUrl());
  std::vector<std::unique_ptr<FakeInstance> > silent;
  const char* user = std::getenv("USER");
  const std::vector<std::string> names = {"runtime-" + std::string(user ? user : "root"), "runtime-root",
                                          "plovex-" + uid};
  for (const std::string& name : names) {
    const std::string folder = tmp.File(name);
    std::filesystem::create_directories(test::U8Path(folder));
    ::chmod(folder.c_str(), 0777);
    // Another user's, as a local user who got there first would leave it.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    silent.push_back(std::make_unique<FakeInstance>(ChannelOf(folder, p.Path()), false));
  }
  p.Intake("13800000001\r\n");
  const auto r = test::RunProcess({p.Program(), "auto"}, "", p.Path(), 60000);
  tmpdir.reset();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("不是本用户专用的"), std::string::npos) << r.err;
  // Refused at once: no listener inside was asked and waited for.
  EXPECT_EQ(r.err.find("没有应答"), std::string::npos) << r.err;
  EXPECT_EQ(p.Journal(), (Lines{"准备发送:13800000001", "发送短信: (成功) 13800000001"}));
#endif
}

TEST_F(ProgramAuto, AcceptedBatchIsSentRecordedAndJournalled) {
  ProgramDir p(sim->BaseUrl());
  p.Intake("13800000001\r\n  13800000002;13800000003\r\n\r\n");
  const auto r = p.Run({"AUTO"});
  EXPECT_EQ(r.exitCode, 0) << r.err;

  const json sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["body"],
            "{\r\n"
            "\t\"account_name\": \"demo\",\r\n"
            "\t\"account_password\": \"demo123\",\r\n"
            "\t\"telphone\": \"13800000001\",\r\n"
            "\t\"sms_template_code\": \"SMS_01\",\r\n"
            "\t\"sms_param\": \"{\\\"sms_template_code\\\":\\\"SMS_01\\\",\\\"name\\\":\\\"张三\\\",\\\"amount\\\":"
            "\\\"10\\\",\\\"balance\\\":\\\"90\\\"}\"\r\n"
            "}");
  std::vector<int64_t> times;
  for (const auto& s : sent) times.push_back(s["time"].get<int64_t>());
  EXPECT_EQ(test::MissingPauses(times, 10), "") << "the pause after each recipient";

  EXPECT_EQ(p.Journal(),
            (Lines{"准备发送:13800000001", "准备发送:13800000002;13800000003", "发送短信: (成功) 13800000001",
                   "发送短信: (成功) 13800000002", "发送短信: (成功) 13800000003"}));
  const auto rows = p.Rows();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.state, "OK");
    EXPECT_EQ(row.content, test::kSampleMessage);
  }
  EXPECT_EQ(rows[2].phone, "13800000003");
}

// The host runs a batch again (after exit 1, or any other reason): only who
// did not get it is sent to, whichever folder the runs had as current
// folder; the set-up person's window of 0 sends everyone again.
TEST_F(ProgramAuto, ABatchRunAgainGoesOnlyToWhoDidNotGetIt) {
  const struct {
    const char* name;
    bool refuseFirst;
    bool firstElsewhere;
    bool guardOff;
    int firstExit;
    std::size_t resent;
  } cases[] = {
      {"finished", false, false, false, 0, 0},
      {"one refused, exit 1", true, false, false, 1, 1},
      {"first run from another current folder", false, true, false, 0, 0},
      {"refused, from another current folder", true, true, false, 1, 1},
      {"guard off", false, false, true, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim->ClearRequests();
    ProgramDir p(sim->BaseUrl());
    if (c.guardOff) {
      auto doc = json::parse(test::ReadAll(p.File("SMS.json")));
      doc["repeatGuardHours"] = 0;
      test::WriteAll(p.File("SMS.json"), doc.dump());
    }
    p.Intake("13810000001\r\n13810000002\r\n13810000003\r\n");
    if (c.refuseFirst) sim->Fault({{"path", "/sms/send"}, {"status", 400}, {"body", "null"}, {"times", 1}});
    test::TempDir elsewhere;
    const auto first = p.Run({"auto"}, c.firstElsewhere ? elsewhere.Path() : "");
    EXPECT_EQ(first.exitCode, c.firstExit) << first.err;
    ASSERT_EQ(Sent().size(), 3u);

    sim->ClearRequests();
    const auto again = p.Run();
    EXPECT_EQ(again.exitCode, 0) << again.err;
    const json sent = Sent();
    ASSERT_EQ(sent.size(), c.resent);
    if (c.resent == 1) EXPECT_NE(sent[0]["body"].get<std::string>().find("13810000001"), std::string::npos);
    const Lines journal = p.Journal();
    const auto skipped = std::count_if(journal.begin(), journal.end(), [](const std::string& line) {
      return line.rfind("发送短信: (跳过) 24小时内已发送相同内容 1381000000", 0) == 0;
    });
    EXPECT_EQ(std::size_t(skipped), c.guardOff ? 0u : 3u - c.resent) << testing::PrintToString(journal);
  }
}

// A shop's folder with a Chinese name, and sms.txt in GBK as the host
// software writes it: the same batch, journal and rows as anywhere else. On
// Windows the folder's name reaches the program only through the wide
// calls, and sms.txt is read in the ANSI code page (936 under the runner).
TEST_F(ProgramAuto, AChineseFolderNameAndAGbkIntake) {
  ProgramDir p(sim->BaseUrl(), /*withAccount=*/true, "门店一号");
  // GBK bytes as they are, not made by the program's own conversion:
  // 发送内容 and 张三.
  const std::string gbkMessage =
      "{\"sms_template_code\":\"SMS_01\",\"name\":\"\xD5\xC5\xC8\xFD\",\"amount\":\"10\",\"balance\":\"90\"}";
  p.WriteIntake("13800000001\r\n13800000002;13800000003\r\n\xB7\xA2\xCB\xCD\xC4\xDA\xC8\xDD\r\n" + gbkMessage + "\r\n");
  const auto r = p.Run();
  EXPECT_EQ(r.exitCode, 0) << r.err;

  EXPECT_EQ(p.Journal(),
            (Lines{"准备发送:13800000001", "准备发送:13800000002;13800000003", "发送短信: (成功) 13800000001",
                   "发送短信: (成功) 13800000002", "发送短信: (成功) 13800000003"}));
  const auto rows = p.Rows();
  ASSERT_EQ(rows.size(), 3u);
  const char* phones[] = {"13800000001", "13800000002", "13800000003"};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k].phone, phones[k]);
    EXPECT_EQ(rows[k].state, "OK");
    EXPECT_EQ(rows[k].content, test::kSampleMessage); // 张三 read from GBK
  }
  const json sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[0]["body"].get<std::string>().find("\\\"name\\\":\\\"张三\\\""), std::string::npos) << sent[0]["body"];
  // Everything in the folder of that name: none beside it under a garbled one.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(test::U8Path(p.Path()).parent_path()))
    beside.push_back(test::Utf8Path(e.path().filename()));
  EXPECT_EQ(beside, (Lines{"门店一号"}));
  EXPECT_TRUE(fs::is_regular_file(test::U8Path(p.File("smsLog.txt"))));
}

TEST_F(ProgramAuto, RefusedAndFailedRecipientsLeaveTracesAndExitOne) {
  ProgramDir p(sim->BaseUrl());
  sim->Fault({{"path", "/sms/send"}, {"status", 400}, {"body", "null"}, {"times", 1}});
  sim->Fault(
      {{"path", "/sms/send"}, {"status", 400}, {"body", "<html>x</html>"}, {"contentType", "text/html"}, {"times", 1}});
  // The third is not digits: the gateway answers its JSON error, N > 1.
  p.Intake("13800000001;13800000002;abc;13800000004\r\n");
  const auto r = p.Run();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const Lines journal = p.Journal();
  ASSERT_EQ(journal.size(), 5u) << testing::PrintToString(journal);
  EXPECT_EQ(journal[1], "发送短信: (失败) 类型转换失败 13800000001");
  EXPECT_EQ(journal[2], "发送短信: (失败) 类型转换失败 13800000002");
  EXPECT_EQ(journal[3], "发送短信: (失败) 手机号码格式不正确: abc"); // the phone once
  EXPECT_EQ(journal[4], "发送短信: (成功) 13800000004");
  const auto rows = p.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].msg, "处理失败:{}");
  EXPECT_EQ(rows[1].msg, "处理失败:");
  EXPECT_EQ(rows[2].state, "OK");
  EXPECT_TRUE(r.err.empty()) << r.err; // no message box for a batch of several
}

// A wrong password refuses every recipient alike: the run stops after the
// first, and the next run, with the account put right, takes all of them up.
TEST_F(ProgramAuto, ARefusedAccountStopsTheRunAndTheNextRunTakesEveryoneUp) {
  ProgramDir p(sim->BaseUrl());
  p.cfg.account.password = "wrong";
  p.WriteConfig(p.cfg);
  p.Intake("13800000001;13800000002;13800000003\r\n");
  auto r = p.Run();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(Sent().size(), 1u);
  const Lines journal = p.Journal();
  ASSERT_EQ(journal.size(), 5u) << testing::PrintToString(journal);
  EXPECT_EQ(journal[1], "发送短信: (失败) 用户名或密码错误 13800000001");
  EXPECT_EQ(journal[2], "发送短信: (失败) 已停止 13800000002");
  EXPECT_EQ(journal[3], "发送短信: (失败) 已停止 13800000003");
  EXPECT_EQ(journal[4].rfind("发送短信: 网关拒绝了短信账号(用户名或密码错误), 其余 2 个号码已停止", 0), 0u)
      << journal[4];
  EXPECT_TRUE(p.Rows().empty());

  p.cfg.account.password = test::GatewayConfig(sim->BaseUrl()).account.password;
  p.WriteConfig(p.cfg);
  sim->ClearRequests();
  r = p.Run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Lines phones;
  for (const auto& request : Sent())
    phones.push_back(json::parse(request["body"].get<std::string>())["telphone"].get<std::string>());
  EXPECT_EQ(phones, (Lines{"13800000001", "13800000002", "13800000003"}));
  EXPECT_EQ(p.Rows().size(), 3u);
}

TEST_F(ProgramAuto, GatewayErrorOfALoneRecipientGoesToStandardErrorWithoutADisplay) {
  ProgramDir p(sim->BaseUrl());
  p.Intake("abc\r\n");
  const auto r = p.Run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "手机号码格式不正确: abc\n");
  EXPECT_EQ(p.Journal(), (Lines{"准备发送:abc", "发送短信: (失败) 手机号码格式不正确: abc"}));
  EXPECT_TRUE(p.Rows().empty());
}

TEST_F(ProgramAuto, RefusedConnectionIsJournalledPerRecipient) {
  ProgramDir p("http://127.0.0.1:1");
  p.Intake("13800000001\r\n");
  const auto r = p.Run();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const Lines journal = p.Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1], "发送短信: (失败) 无法连接短信网关 127.0.0.1:1 13800000001");
  EXPECT_TRUE(p.Rows().empty());
}

TEST_F(ProgramAuto, NothingIsSentWithoutAccountOrSendLog) {
  {
    ProgramDir p(sim->BaseUrl(), /*withAccount=*/false);
    p.Intake("13800000001\r\n");
    const auto r = p.Run();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "短信账号未配置\n");
    EXPECT_EQ(p.Journal(), (Lines{"准备发送:13800000001", "发送短信: (失败) 短信账号未配置"}));
  }
  {
    ProgramDir p(sim->BaseUrl());
    std::filesystem::remove(test::U8Path(p.File("SMS.json")));
    p.Intake("13800000001\r\n");
    const auto r = p.Run();
    EXPECT_EQ(r.exitCode, 2);
    // The folder looked in comes with it, in the program's own spelling.
    EXPECT_EQ(r.err.rfind("短信配置文件SMS.json不存在\n查找的文件夹: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(p.Path().substr(p.Path().find_last_of("/\\") + 1)), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n短信账号未配置\n")) << r.err;
  }
  {
    ProgramDir p(sim->BaseUrl());
    p.Block("sms.db3"); // the send log cannot be opened
    p.Intake("13800000001\r\n");
    const auto r = p.Run();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("sms.db3"), std::string::npos) << r.err;
    const Lines journal = p.Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1].rfind("发送短信: (失败) ", 0), 0u);
    EXPECT_NE(journal[1].find("sms.db3"), std::string::npos) << journal[1];
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ProgramAuto, AnEmptyBatchEndsAtOnceWithSuccess) {
  ProgramDir p(sim->BaseUrl());
  p.Intake("");
  const auto r = p.Run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(test::U8Path(p.File("smsLog.txt"))));
}

// A batch that names nobody is run without the window: every check it makes
// still speaks as the window's run of the same batch does.
TEST_F(ProgramAuto, AnEmptyBatchStillReportsAMissingAccountOrSendLog) {
  struct Case {
    const char* name;
    bool withAccount;
    bool storeBlocked;
    bool intake; // else no sms.txt at all
    int exitCode;
    const char* err;
    Lines journal; // empty: no smsLog.txt
  };
  const Case cases[] = {
      {"no account", false, false, true, 2, "短信账号未配置\n", {"发送短信: (失败) 短信账号未配置"}},
      {"no account, no sms.txt", false, false, false, 2, "短信账号未配置\n", {"发送短信: (失败) 短信账号未配置"}},
      {"no sms.txt", true, false, false, 2, "", {}},
      {"send log blocked", true, true, true, 2, nullptr, {}},
  };
  for (const Case& c : cases) {
    ProgramDir p(sim->BaseUrl(), c.withAccount);
    if (c.intake) p.Intake("");
    if (c.storeBlocked) p.Block("sms.db3");
    const auto r = p.Run();
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
    if (c.storeBlocked) {
      EXPECT_NE(r.err.find("sms.db3"), std::string::npos) << r.err;
      const Lines journal = p.Journal();
      ASSERT_EQ(journal.size(), 1u) << c.name;
      EXPECT_EQ(journal[0].rfind("发送短信: (失败) ", 0), 0u) << journal[0];
      EXPECT_NE(journal[0].find("sms.db3"), std::string::npos) << journal[0];
      continue;
    }
    // The host wrote its batch elsewhere: the path it was looked for at.
    const std::string missing = c.intake ? "" : "没有要发送的批次: " + p.File("sms.txt") + " 不存在\n";
    EXPECT_EQ(Slashed(r.err), Slashed(c.err + missing)) << c.name;
    if (c.journal.empty())
      EXPECT_FALSE(std::filesystem::exists(test::U8Path(p.File("smsLog.txt")))) << c.name;
    else
      EXPECT_EQ(p.Journal(), c.journal) << c.name;
  }
  EXPECT_TRUE(Sent().empty());
}

// SMS.json with one comma missing: what was read before the slip (the
// account) must not send with what was not (the address); nobody is tried.
TEST_F(ProgramAuto, AnUnreadableConfigurationSendsNothingAndSaysWhy) {
  for (const bool withRecipients : {true, false}) {
    SCOPED_TRACE(withRecipients);
    ProgramDir p(sim->BaseUrl());
    std::string text = p.cfg.ToJsonText();
    const auto log = text.find("\"log\"");
    ASSERT_NE(log, std::string::npos);
    text.erase(text.rfind(',', log), 1);
    test::WriteAll(p.File("SMS.json"), text);
    p.Intake(withRecipients ? "13800000001\r\n13800000002\r\n" : "");
    const auto r = p.Run();
    EXPECT_EQ(r.exitCode, 2) << r.err;
    const std::string problem = Slashed("短信配置文件无法读取: " + p.File("SMS.json"));
    EXPECT_NE(Slashed(r.err).find(problem + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("可能缺少“,”"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("网关地址无效"), std::string::npos) << r.err;
    const Lines journal = p.Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(Slashed(journal.back()).rfind("发送短信: (失败) " + problem + " ", 0), 0u) << journal.back();
    EXPECT_EQ(journal.size(), withRecipients ? 3u : 1u);
  }
  EXPECT_TRUE(Sent().empty());
}

// The host writes GBK; a file it wrote in UTF-8 still reads as GBK (and
// fails), but the person learns why.
TEST_F(ProgramAuto, AnIntakeWrittenInUtf8IsNamedAsSuch) {
  ProgramDir p(sim->BaseUrl());
  p.WriteIntake(std::string("13800000001\r\n发送内容\r\n") + test::kSampleMessage + "\r\n");
  const auto r = p.Run();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(Slashed(r.err).find(Slashed(p.File("sms.txt")) + " 是按UTF-8编码写的"), std::string::npos) << r.err;

  // Read as the host writes it, the same text says nothing of the kind.
  p.Intake("13800000001\r\n");
  const auto good = p.Run();
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_EQ(good.err.find("UTF-8"), std::string::npos) << good.err;
}

// Killed while the gateway holds an answer it already took: started again,
// auto takes up the batch and settles the send instead of repeating it; the
// sms.resume that once turned this on is still accepted and changes nothing.
TEST_F(ProgramAuto, AKilledBatchIsTakenUpWithOrWithoutTheResumeFile) {
  const struct {
    const char* name;
    bool resumeFile;
    const char* phone;
  } cases[] = {{"default", false, "13500000001"}, {"sms.resume", true, "13500000002"}};
  for (const auto& c : cases) {
    ProgramDir p(sim->BaseUrl());
    p.Intake(std::string(c.phone) + "\r\n");
    if (c.resumeFile) test::WriteAll(p.File("sms.resume"), "");
    sim->ClearRequests();
    sim->Fault({{"path", "/sms/send"}, {"delayMs", 4000}, {"hold", "after"}, {"times", 1}});
    {
      // Killed once the gateway has taken the request (a start can be slow).
      test::ProcessOptions options;
      options.workingDir = p.Path();
      test::ChildProcess run({p.Program(), "auto"}, options);
      const auto sending = [&] {
        for (const auto& request : sim->Requests())
          if (request["path"] == "/sms/send") return true;
        return false;
      };
      for (int polls = 0; polls < 3000 && run.Running() && !sending(); ++polls)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(sending()) << c.name << ": " << run.Err();
      EXPECT_EQ(run.Kill().exitCode, -1) << c.name;
    }
    EXPECT_TRUE(std::filesystem::exists(test::U8Path(p.File("sms.progress"))))
        << c.name << ": the killed run leaves its record";
    const auto r = p.Run();
    EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    EXPECT_EQ(Sent().size(), 1u) << c.name;
    EXPECT_EQ(p.Rows().size(), 1u) << c.name;
    EXPECT_FALSE(std::filesystem::exists(test::U8Path(p.File("sms.progress")))) << c.name;
  }
}

TEST_F(ProgramAuto, AnUnwritableJournalStillEndsTheProgram) {
  ProgramDir p(sim->BaseUrl());
  p.Intake("");
  // No recipients but no account either: the journal line is written outside
  // any recipient, so its failure leaves the batch.
  p.cfg.account.username.clear();
  p.WriteConfig(p.cfg);
  p.Block("smsLog.txt");
  const auto r = p.Run();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("smsLog.txt"), std::string::npos) << r.err;
}

// Two starts of one folder's batch at once (the host clicking twice): the
// second sends nothing and says why; the first sends everyone once.
TEST_F(ProgramAuto, TwoAutoInstancesAtOnceNeverSendInParallel) {
  ProgramDir p(sim->BaseUrl());
  std::string phones;
  for (int k = 0; k < 40; ++k) phones += "139000000" + std::to_string(10 + k) + "\r\n";
  p.Intake(phones);
  // 40 answers of 100 ms: the first is still sending when the second,
  // started once the first send arrived, has started too.
  sim->Fault({{"path", "/sms/send"}, {"delayMs", 100}, {"times", -1}});
  test::ProcessResult a, b;
  std::thread first([&] { a = p.Run(); });
  for (int i = 0; i < 3000 && Sent().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::thread second([&] { b = p.Run(); });
  first.join();
  second.join();
  sim->ClearFaults();
  EXPECT_EQ(a.exitCode, 0) << a.err;
  EXPECT_EQ(b.exitCode, 2) << b.err;
  EXPECT_NE(b.err.find("另一个Plovex正在发送"), std::string::npos) << b.err;
  EXPECT_EQ(p.Rows().size(), 40u);
  EXPECT_EQ(Sent().size(), 40u);
}

TEST_F(ProgramAuto, DiagnosticLogUnderTheCurrentFolderArchivesUnderTheProgramsOnly) {
  ProgramDir p(sim->BaseUrl());
  p.Intake("abc;13800000001\r\n"); // the gateway refuses abc: an error is raised
  test::TempDir cwd;
  const auto run = [&] { return test::RunProcess({p.Program(), "auto"}, "", cwd.Path()); };

  // log false: no folder at all.
  EXPECT_EQ(run().exitCode, 1);
  EXPECT_FALSE(fs::exists(test::U8Path(cwd.File("log"))));
  EXPECT_FALSE(fs::exists(test::U8Path(p.File("log"))));

  p.cfg.log = true;
  p.WriteConfig(p.cfg);
  const std::string logs = cwd.File("log/plovex");
  fs::create_directories(test::U8Path(logs));
  const std::string old = logs + "/plovex 20200101 101010.log";
  test::WriteAll(old, "an old run\r\n");
  fs::last_write_time(test::U8Path(old), fs::file_time_type::clock::now() - std::chrono::hours(8 * 24));

  EXPECT_EQ(run().exitCode, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // the next second, the next name
  EXPECT_EQ(run().exitCode, 1);

  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(test::U8Path(logs))) files.push_back(test::Utf8Path(e.path().filename()));
  ASSERT_EQ(files.size(), 2u) << testing::PrintToString(files);
  for (const auto& name : files) {
    EXPECT_EQ(name.rfind("plovex 20", 0), 0u) << name;
    const std::string text = test::ReadAll(logs + "/" + name);
    EXPECT_NE(text.find("EXC"), std::string::npos) << text;
    EXPECT_NE(text.find("abc"), std::string::npos) << text;
    EXPECT_EQ(text.find("demo123"), std::string::npos) << text;
  }
  // The old file went to the program's folder, compressed.
  EXPECT_FALSE(fs::exists(test::U8Path(old)));
  bool archived = false;
  for (const auto& e : fs::recursive_directory_iterator(test::U8Path(p.File("log"))))
    archived |= e.path().filename() == "plovex 20200101 101010.log.synlz";
  EXPECT_TRUE(archived);
  EXPECT_FALSE(fs::exists(test::U8Path(cwd.File("log/plovex/plovex 20200101 101010.log.synlz"))));
}

// A running window and a second start. The window's channel: a Unix socket
// in the runtime folder on Linux; on Windows a hidden window of class
// PLOVEX_CLASS (the one the host software looks for).
class SecondInstance : public ProgramEnvironment {
protected:
  void SetUp() override {
    ProgramEnvironment::SetUp();
    offscreen.emplace("QT_QPA_PLATFORM", "offscreen");
  }
  void TearDown() override {
    if (first) first->Stop();
  }
  // Starts plovex without auto in the background; returns once its channel
  // accepts connections.
  void StartFirst(ProgramDir& p) {
    test::ProcessOptions options;
    options.workingDir = p.Path();
    first = std::make_unique<test::ChildProcess>(std::vector<std::string>{p.Program()}, options);
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (ChannelOpen(p)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    FAIL() << "the first instance never took the single-instance channel\n" << first->Err();
  }
  bool ChannelOpen(const ProgramDir& p) const {
#ifdef _WIN32
    (void)p;
    return first && test::HasWindowOfClass(first->Id(), "PLOVEX_CLASS");
#else
    return test::AcceptsConnections(ChannelOf(runtime.Path(), p.Path()));
#endif
  }
  bool FirstStillRuns() const { return first && first->Running(); }
  // What the first instance wrote on its standard error so far.
  std::string FirstSaid() const { return first ? first->Err() : std::string(); }

  std::optional<test::ScopedEnv> offscreen;
  std::unique_ptr<test::ChildProcess> first;
};

// A plain second start hands off and ends without loading the batch: the
// window loads it (and journals its lines) once it has asked, so the
// journal holds one line per recipient line for each load, whichever way
// the hand-off came (a start, or the host's own WM_COPYDATA).
TEST_F(SecondInstance, HandsOffWithoutLoadingAndEnds) {
  test::GatewaySim sim;
  ProgramDir p(sim.BaseUrl());
  p.Intake("13800000001\r\n");
  StartFirst(p);
  ASSERT_FALSE(HasFatalFailure());

  // A second start in the window's folder, the host having written a new batch.
  p.Intake("13800000002\r\n");
  const auto r = p.Run({});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(p.Journal(), (Lines{"准备发送:13800000001"}));
  EXPECT_TRUE(FirstStillRuns());

  // With auto the second one sends its own batch; the first only comes to
  // the front, and sends nothing.
  const auto a = p.Run({"auto"});
  EXPECT_EQ(a.exitCode, 0) << a.err;
  EXPECT_EQ(p.Rows().size(), 1u);
  EXPECT_TRUE(FirstStillRuns());
  const json received = sim.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0]["body"].get<std::string>().find("13800000002"), std::string::npos);
}

// The host replaces sms.txt in the running window's folder and starts the
// program again. A start with auto sends that batch itself, and the window
// must not offer it a second time; a plain start makes the window ask (with
// no display the question goes to standard error, answered No).
TEST_F(SecondInstance, AReplacedBatchIsOfferedOnlyWhenNoAutoInstanceSendsIt) {
  test::GatewaySim sim;
  ProgramDir p(sim.BaseUrl());
  p.Intake("13800000001\r\n");
  StartFirst(p);
  ASSERT_FALSE(HasFatalFailure());
  const auto firstSaid = [&] { return FirstSaid(); };

  p.Intake("13800000002\r\n");
  const auto a = p.Run({"auto"});
  EXPECT_EQ(a.exitCode, 0) << a.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(firstSaid().find("sms.txt"), std::string::npos) << firstSaid();

  p.Intake("13800000003\r\n");
  const auto b = p.Run({});
  EXPECT_EQ(b.exitCode, 0) << b.err;
  for (int attempt = 0; attempt < 100 && firstSaid().find("sms.txt") == std::string::npos; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(firstSaid().find("发送文件sms.txt已有新的号码和消息"), std::string::npos) << firstSaid();
  EXPECT_TRUE(FirstStillRuns());
  // Only the auto start sent anything.
  const json received = sim.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0]["body"].get<std::string>().find("13800000002"), std::string::npos);
}

// A window killed without its say (a crash, the task manager) leaves its
// channel behind on Linux: a socket file; the next window takes it over. On
// Windows the system takes the dead one's window and claim away with it:
// the next window after a TerminateProcess gets the channel all the same.
TEST_F(SecondInstance, AChannelLeftByADeadInstanceIsTakenOver) {
  test::GatewaySim sim;
  ProgramDir p(sim.BaseUrl());
#ifdef _WIN32
  p.Intake("13800000001\r\n");
  StartFirst(p);
  ASSERT_FALSE(HasFatalFailure());
  first->Kill();
  StartFirst(p);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(FirstStillRuns());
  // The new window has the channel: a second start hands off to it and ends.
  const auto r = p.Run({});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(FirstStillRuns());
#else
  // A socket file nobody listens on, as a crash leaves it.
  const std::string socketPath = ChannelOf(runtime.Path(), p.Path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  p.Intake("13800000001\r\n");
  StartFirst(p);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(FirstStillRuns());
#endif
}

// Qt takes its own options (-reverse) out of the arguments; the auto rule
// is about the command line as typed, whose first argument here is not auto.
// (Windows: handed to a real window, which is not asked to send anything.)
TEST_F(SecondInstance, AutoAfterAQtOptionIsNotAuto) {
  test::GatewaySim sim;
  ProgramDir p(sim.BaseUrl());
#ifdef _WIN32
  p.Intake("13800000001\r\n");
  StartFirst(p);
  ASSERT_FALSE(HasFatalFailure());
  const auto r = test::RunProcess({p.Program(), "-reverse", "auto"}, "", p.Path(), 20000);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The batch is the one the window shows: nothing is loaded again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(p.Journal(), (Lines{"准备发送:13800000001"}));
  EXPECT_TRUE(FirstStillRuns());
  EXPECT_TRUE(sim.Requests().empty()) << sim.Requests().dump();
#else
  FakeInstance window(ChannelOf(runtime.Path(), p.Path()), /*answer=*/true);
  ASSERT_TRUE(window.listening);
  p.Intake("13800000001\r\n");
  const auto r = test::RunProcess({p.Program(), "-reverse", "auto"}, "", p.Path(), 20000);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(HandOffWord(window.received), "LoadMsg");
  EXPECT_EQ(p.Journal(), Lines{}) << "the window loads it, not the start that handed off";
  EXPECT_TRUE(sim.Requests().empty()) << sim.Requests().dump();
#endif
}

} // namespace
} // namespace plovex
