// Faults of the gateway, the store and the disk against whole batches of
// plovex auto and plovex-cli send: the program ends by itself with the exit
// code of the design, and every recipient is accounted for, either by a row
// in sms.db3 or by a failure line in smsLog.txt.

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "GatewaySim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace plovex {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------ independent helpers

std::string Base64(const std::string& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

// The rows of a send log, read with SQLite itself rather than the program's reader.
struct StoredRow {
  std::string phone;
  std::string state;
  std::string msg;
  long long amount = 0;
};

std::vector<StoredRow> StoredRows(const std::string& file, std::string& error) {
  std::vector<StoredRow> rows;
  if (!std::filesystem::exists(test::U8Path(file))) return rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = "cannot open " + file;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT phone, state, msg, amount FROM SMSLog ORDER BY ID", -1, &s, nullptr) !=
      SQLITE_OK) {
    error = sqlite3_errmsg(db);
  } else {
    auto text = [&](int column) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
      return t ? std::string(t) : std::string();
    };
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      rows.push_back({text(0), text(1), text(2), sqlite3_column_int64(s, 3)});
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

// ------------------------------------------------------------ a child process with a deadline

struct Ending {
  bool exited = false; // by exit(), not by a signal or a crash
  int exitCode = -1;
  int signal = 0;
  bool killedAtDeadline = false;
  std::string out;
  std::string err;
};

// Collects the output until the child ends; kills it at the deadline.
Ending Finish(test::ChildProcess& child, Clock::duration limit) {
  const test::ProcessResult r =
      child.Wait(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
  Ending e;
  e.killedAtDeadline = r.killed;
  e.exited = !r.killed && r.signal == 0 && r.exitCode >= 0;
  e.exitCode = r.exitCode;
  e.signal = r.signal;
  e.out = r.out;
  e.err = r.err;
  return e;
}

// ------------------------------------------------------------ one batch under one fault

enum class Front { Auto, Cli };

std::string FrontName(Front f) { return f == Front::Auto ? "plovex auto" : "plovex-cli send"; }

// A content of 885 bytes: the contents of 40 rows alone need more than 32 KB.
std::string LongContent() {
  return "{\"sms_template_code\":\"SMS_01\",\"name\":\"张三\",\"amount\":\"10\",\"balance\":\"90\",\"note\":\"" +
         std::string(800, 'x') + "\"}";
}

// Everything one run needs; it lives until the checks are done.
struct Stage {
  // plovex is copied before any run starts: a child forked while the copy is
  // still open for writing would make exec fail with ETXTBSY.
  explicit Stage(Front f)
      : front(f),
        programDir(f == Front::Auto ? PLOVEX_PROGRAM_PATH : ""),
        workPath(workDir.Path()),
        cfg(test::GatewayConfig(sim.BaseUrl())) {}
  ~Stage() {
    if (lockHolder) sqlite3_close(lockHolder);
#ifndef _WIN32
    if (mounted) ::umount2(workPath.c_str(), MNT_DETACH);
#endif
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  std::string Phone(int k) const { return phones[static_cast<std::size_t>(k)]; }
  void PassThrough(int requests) {
    // Recipients before the faulted one are answered normally.
    if (requests > 0) sim.Fault({{"path", "/sms/send"}, {"delayMs", 1}, {"times", requests}});
  }

  Front front;
  test::GatewaySim sim;
  test::ProgramFolder programDir; // SMS.json, sms.txt, smsLog.txt (and plovex itself)
  test::TempDir workDir;          // the current directory: sms.db3
  std::string workPath;
  TSMSConfig cfg;
  std::vector<std::string> phones;
  std::string content = test::kSampleMessage;
  unsigned long long fileSizeLimit = 0;
  sqlite3* lockHolder = nullptr; // this process, holding the store's write lock
  std::function<void(Stage&)> whileRunning;
  std::unique_ptr<test::RefusingPort> refusingPort;
  bool mounted = false;
  std::string skipReason;
};

// What every recipient left behind.
struct Trace {
  int rows = 0;
  int okRows = 0;
  int okLines = 0;
  int failLines = 0;
  int sends = 0; // requests the gateway received for the number
  std::string failLine;
  std::string rowMsg;
  long long rowAmount = 0;
};

struct Observed {
  Ending ending;
  std::vector<Trace> traces;
  int rowsTotal = 0;
  int sendsTotal = 0;
  std::string storeError;
  std::vector<std::string> journal;
  std::string skipReason;
  std::string failure; // the run itself could not be done
  double seconds = 0;
};

enum class Expect {
  Accepted, // a row "OK" and the journal's success line
  Failed,   // no row; a failure line that ends with the number
  Either,   // one of the two
};

struct Row {
  const char* name;
  int recipients = 4;
  std::function<void(Stage&)> arrange;
  int exitCode = 0;
  std::vector<Expect> expect;     // per recipient; shorter: the rest Either
  const char* failurePrefix = ""; // the trace lines' text after "发送短信: ", when known
  std::chrono::seconds deadline = 20s;
  bool nothingSent = false; // the batch cannot start: no recipient may reach the gateway
  int minFailed = 0;
  int minStored = 0;
  // A row that cannot be written stops the batch: those before it were
  // accepted, it is sent but not recorded, every later one is stopped, unsent.
  bool stopsAtLostRow = false;
  std::function<void(const Stage&, const Observed&)> extraChecks;
  bool gatewayUnreachable = false; // no request can arrive at all
};

// Every line of a recipient that was not plainly sent: failed, uncertain, or
// sent but not recorded.
constexpr char kTracePrefix[] = "发送短信: ";
constexpr char kOkPrefix[] = "发送短信: (成功) ";
constexpr char kNotRecordedPrefix[] = "发送短信: (已发送, 未记录) ";
constexpr char kStoppedPrefix[] = "发送短信: (失败) 已停止";

std::string IntakeText(const Stage& s) {
  std::string text;
  for (const auto& phone : s.phones) text += phone + "\r\n";
  return test::ToGbk(text + "发送内容\r\n" + s.content + "\r\n");
}

Observed RunBatch(const Row& row, Stage& s) {
  Observed o;
  for (int k = 0; k < row.recipients; ++k) s.phones.push_back("1380000" + std::to_string(1001 + k));
  row.arrange(s);
  if (!s.skipReason.empty()) {
    o.skipReason = s.skipReason;
    return o;
  }
  const std::string programDir = s.programDir.Path();
  s.programDir.WriteConfig(s.cfg);
  s.programDir.WriteIntake(IntakeText(s));

  std::vector<std::string> argv;
  if (s.front == Front::Auto) {
    argv = {s.programDir.Program(), "auto"};
  } else {
    argv = {PLOVEX_CLI_PATH, "--dir", programDir, "send"};
  }
  const auto start = Clock::now();
  test::ProcessOptions options;
  options.workingDir = s.workPath;
  options.fileSizeLimit = s.fileSizeLimit;
  test::ChildProcess program(argv, options);
  if (s.whileRunning) s.whileRunning(s);
  o.ending = Finish(program, row.deadline);
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();

  const std::vector<StoredRow> rows = StoredRows(s.workPath + "/sms.db3", o.storeError);
  o.rowsTotal = static_cast<int>(rows.size());
  o.journal = s.programDir.Journal();
  const json received = s.sim.Requests();
  o.traces.resize(s.phones.size());
  for (std::size_t k = 0; k < s.phones.size(); ++k) {
    const std::string& phone = s.phones[k];
    Trace& t = o.traces[k];
    for (const auto& r : rows) {
      if (r.phone != phone) continue;
      ++t.rows;
      t.okRows += r.state == "OK";
      t.rowMsg = r.msg;
      t.rowAmount = r.amount;
    }
    for (const auto& line : o.journal) {
      if (line == kOkPrefix + phone) ++t.okLines;
      const std::string tail = " " + phone;
      if (line.rfind(kTracePrefix, 0) == 0 && line.rfind(kOkPrefix, 0) != 0 && line.size() >= tail.size() &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
        ++t.failLines;
        t.failLine = line;
      }
    }
    for (const auto& r : received) {
      if (r["path"] != "/sms/send") continue;
      const json body = json::parse(r["body"].get<std::string>(), nullptr, false);
      if (body.is_object() && body.value("telphone", "") == phone) ++t.sends;
    }
  }
  for (const auto& r : received) o.sendsTotal += r["path"] == "/sms/send";
  return o;
}

// ------------------------------------------------------------ the faults

// The second recipient's send is answered with this fault; the others normally.
std::function<void(Stage&)> SecondRecipientGets(json fault) {
  return [fault](Stage& s) {
    s.PassThrough(1);
    json f = fault;
    f["path"] = "/sms/send";
    f["times"] = 1;
    s.sim.Fault(f);
  };
}

void RefuseConnections(Stage& s) {
  s.refusingPort = std::make_unique<test::RefusingPort>();
  s.cfg.api.baseUri = "http://127.0.0.1:" + std::to_string(s.refusingPort->Port());
}

void AnswerInGbk(Stage& s) {
  s.PassThrough(1);
  const std::string answer = R"({"message":"","remark":"发送成功","totalAmount":1000,"sendAmount":25,"amount":975,)"
                             R"("lastSendDate":1716170400000})";
  s.sim.Fault({{"path", "/sms/send"},
               {"status", 200},
               {"bodyBase64", Base64(test::ToGbk(answer))},
               {"contentType", "application/json;charset=GBK"},
               {"times", 1}});
}

// Another process (this one) holds the store's write lock from before the
// batch until the program has given up on the first recipient's row (its
// 10 s wait; the journal says so), well inside the wait for the second one's.
void LockTheStore(Stage& s) {
  const std::string db = s.workPath + "/sms.db3";
  { TSMSSqlLite create(db); } // the table exists; only the lock is in the way
  if (sqlite3_open_v2(db.c_str(), &s.lockHolder, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_exec(s.lockHolder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot take the store's write lock");

  s.whileRunning = [](Stage& st) {
    bool sent = false;
    for (int k = 0; k < 2000 && !sent; ++k) {
      for (const auto& r : st.sim.Requests()) sent |= r["path"] == "/sms/send";
      if (!sent) std::this_thread::sleep_for(10ms);
    }
    const auto gaveUp = [&st] {
      for (const std::string& line : st.programDir.Journal())
        if (line.find("未记录") != std::string::npos) return true;
      return false;
    };
    for (int k = 0; k < 4000 && !gaveUp(); ++k) std::this_thread::sleep_for(10ms);
    sqlite3_exec(st.lockHolder, "COMMIT", nullptr, nullptr, nullptr);
  };
}

void UnwritableJournal(Stage& s) { std::filesystem::create_directory(test::U8Path(s.programDir.File("smsLog.txt"))); }

// A new sms.db3 takes three 4 KB pages and a write's rollback journal beside
// it up to four: room for the first rows of the long content, not for 40.
void FileSizeLimit(Stage& s) {
#ifdef _WIN32
  s.skipReason = "Windows has no file-size limit for a process";
  return;
#endif
  s.content = LongContent();
  s.fileSizeLimit = 20 * 1024;
}

void SmallFileSystem(Stage& s) {
#ifdef _WIN32
  s.skipReason = "no small file system to mount on Windows";
  return;
#else
  s.content = LongContent();
  const std::string mountPoint = s.workDir.File("small");
  ::mkdir(mountPoint.c_str(), 0755);
  // The operator's own, as the current folder must be (a tmpfs root is
  // otherwise open to all).
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=32k,mode=0700") != 0) {
    s.skipReason = std::string("no tmpfs mount here: ") + std::strerror(errno);
    return;
  }
  s.mounted = true;
  s.workPath = mountPoint;
#endif
}

const std::string kHtml500 = "<html><head><title>500</title></head><body><h1>Internal Server Error</h1></body></html>";
const std::vector<Expect> kSecondFails = {Expect::Accepted, Expect::Failed, Expect::Accepted, Expect::Accepted};
const std::vector<Expect> kFirstFails = {Expect::Failed, Expect::Accepted, Expect::Accepted, Expect::Accepted};
const std::vector<Expect> kAllAccepted = {Expect::Accepted, Expect::Accepted, Expect::Accepted, Expect::Accepted};
const std::vector<Expect> kAllFail = {Expect::Failed, Expect::Failed, Expect::Failed, Expect::Failed};

// Exit codes: 0 every recipient accepted, 1 any refused or failed, 2 nothing could be sent.
const std::vector<Row> kRows = {
    {.name = "connection refused",
     .arrange = RefuseConnections,
     .exitCode = 1,
     .expect = kAllFail,
     .failurePrefix = "(失败) 无法连接短信网关 127.0.0.1:",
     .gatewayUnreachable = true},
    {.name = "reset in the middle of an answer",
     .arrange = SecondRecipientGets({{"resetAfter", 20}}),
     .exitCode = 1,
     .expect = kSecondFails,
     .failurePrefix = "(可能已发送) 短信网关的应答中断"},
    {.name = "silent past the answer limit",
     .arrange = SecondRecipientGets({{"delayMs", 60000}}),
     .exitCode = 1,
     .expect = kSecondFails,
     .failurePrefix = "(可能已发送) 短信网关30秒内没有应答",
     .deadline = 50s}, // the program's answer limit is 30 s
    {.name = "500 with an HTML page",
     .arrange = SecondRecipientGets({{"status", 500}, {"body", kHtml500}, {"contentType", "text/html"}}),
     .exitCode = 1,
     .expect = kSecondFails,
     .failurePrefix = "(可能已发送) 短信网关应答出错(HTTP 500), 无法确定是否已发出"},
    {.name = "200 with a body that is not JSON",
     .arrange = SecondRecipientGets({{"status", 200}, {"body", "OK"}, {"contentType", "text/plain"}}),
     .exitCode = 1,
     .expect = kSecondFails,
     .failurePrefix = "(可能已发送) 网关应答无法识别"},
    {.name = "200 with null",
     .arrange = SecondRecipientGets({{"status", 200}, {"body", "null"}}),
     .exitCode = 1,
     .expect = kSecondFails,
     .failurePrefix = "(可能已发送) 网关应答无法识别"},
    {.name = "redirect loop",
     .arrange = SecondRecipientGets({{"status", 302}, {"headers", {{"Location", "/__sim/redirect-loop"}}}}),
     .exitCode = 1,
     .expect = kSecondFails,
     .failurePrefix = "(失败) 短信网关重定向次数过多"},
    {.name = "answer in GBK",
     .arrange = AnswerInGbk,
     .exitCode = 0,
     .expect = kAllAccepted,
     .extraChecks =
         [](const Stage&, const Observed& o) {
           // The row keeps the answer as read: decoded from GBK, not as raw bytes.
           EXPECT_NE(o.traces[1].rowMsg.find("\"remark\":\"发送成功\""), std::string::npos) << o.traces[1].rowMsg;
           EXPECT_EQ(o.traces[1].rowAmount, 975);
         }},
    {.name = "store locked longer than its wait",
     .arrange = LockTheStore,
     .exitCode = 1,
     .expect = {Expect::Failed},
     .failurePrefix = "(已发送, 未记录) 发送记录写入sms.db3失败",
     .deadline = 45s,
     .stopsAtLostRow = true,
     .extraChecks =
         [](const Stage&, const Observed& o) {
           EXPECT_NE(o.traces[0].failLine.find("sms.db3"), std::string::npos) << o.traces[0].failLine;
           EXPECT_EQ(o.traces[0].sends, 1) << "the message went out; only its row is missing";
         }},
    {.name = "journal not writable",
     .arrange = UnwritableJournal,
     .exitCode = 2,
     .nothingSent = true,
     .extraChecks =
         [](const Stage&, const Observed& o) {
           EXPECT_NE(o.ending.err.find("smsLog.txt"), std::string::npos) << o.ending.err;
         }},
    {.name = "disk full under sms.db3 (file size limit)",
     .recipients = 40,
     .arrange = FileSizeLimit,
     .exitCode = 1,
     .minFailed = 1,
     .minStored = 1,
     .stopsAtLostRow = true},
    {.name = "disk full under sms.db3 (small file system)",
     .recipients = 40,
     .arrange = SmallFileSystem,
     .exitCode = 1,
     .minFailed = 1,
     .minStored = 1,
     .stopsAtLostRow = true},
};

std::string Describe(const Observed& o) {
  std::string text = "exit " + std::to_string(o.ending.exitCode) + ", signal " + std::to_string(o.ending.signal) +
                     (o.ending.killedAtDeadline ? ", killed at the deadline" : "") + ", " + std::to_string(o.seconds) +
                     " s\nstderr: " + o.ending.err + "\njournal:\n";
  for (const auto& line : o.journal) text += "  " + line + "\n";
  return text;
}

// No display and a runtime folder of its own, as on a server where the host
// software starts plovex auto.
class FaultMatrix : public ::testing::Test {
protected:
  void SetUp() override { test::UseHeadlessRuntime(runtime); }
  test::TempDir runtime;
};

TEST_F(FaultMatrix, EveryRecipientLeavesARowOrAFailureLine) {
  // Each run has its own gateway and folders, so all of them run at once:
  // the whole table takes about as long as its slowest row.
  struct Run {
    const Row* row;
    Front front;
    std::unique_ptr<Stage> stage;
    std::future<Observed> result;
  };
  std::vector<Run> runs;
  for (const Row& row : kRows)
    for (Front front : {Front::Auto, Front::Cli}) runs.push_back({&row, front, std::make_unique<Stage>(front), {}});
  for (Run& run : runs)
    run.result = std::async(std::launch::async, [&row = *run.row, stage = run.stage.get()] {
      try {
        return RunBatch(row, *stage);
      } catch (const std::exception& e) {
        Observed o;
        o.failure = e.what();
        return o;
      }
    });

  int skipped = 0;
  for (Run& run : runs) {
    const Row& row = *run.row;
    const Observed o = run.result.get();
    SCOPED_TRACE(std::string(row.name) + " / " + FrontName(run.front));
    if (!o.skipReason.empty()) {
      ++skipped;
      std::cout << "[ SKIPPED  ] " << row.name << " / " << FrontName(run.front) << ": " << o.skipReason << "\n";
      continue;
    }
    if (!o.failure.empty()) {
      ADD_FAILURE() << "the run could not be done: " << o.failure;
      continue;
    }

    // It ended by itself, with the exit code of the design.
    EXPECT_TRUE(o.ending.exited && !o.ending.killedAtDeadline) << Describe(o);
    EXPECT_EQ(o.ending.exitCode, row.exitCode) << Describe(o);
    EXPECT_TRUE(o.storeError.empty()) << o.storeError;

    if (row.nothingSent) {
      EXPECT_EQ(o.sendsTotal, 0);
      EXPECT_EQ(o.rowsTotal, 0);
    }
    std::optional<std::size_t> lostAt; // the first recipient sent but not recorded
    for (std::size_t k = 0; k < o.traces.size() && !lostAt; ++k)
      if (o.traces[k].failLine.rfind(kNotRecordedPrefix, 0) == 0) lostAt = k;
    if (row.stopsAtLostRow) {
      EXPECT_TRUE(lostAt) << Describe(o);
      EXPECT_NE(o.ending.err.find("发送记录无法写入sms.db3"), std::string::npos) << o.ending.err;
    }
    int failed = 0;
    for (std::size_t k = 0; k < o.traces.size(); ++k) {
      const Trace& t = o.traces[k];
      const std::string phone = run.stage->Phone(static_cast<int>(k));
      SCOPED_TRACE("recipient " + std::to_string(k + 1) + " " + phone);
      failed += t.failLines > 0;
      if (row.stopsAtLostRow && lostAt && k > *lostAt) {
        EXPECT_EQ(t.sends, 0) << "sent after a row was lost";
        EXPECT_EQ(t.rows, 0);
        EXPECT_EQ(t.failLines, 1) << Describe(o);
        EXPECT_EQ(t.failLine.rfind(kStoppedPrefix, 0), 0u) << t.failLine;
        continue;
      }
      if (row.stopsAtLostRow && lostAt && k < *lostAt) EXPECT_EQ(t.okRows, 1) << Describe(o);
      if (row.nothingSent) {
        EXPECT_EQ(t.sends, 0);
        continue;
      }
      // Accounted for: one row or one failure line, never neither, never twice.
      EXPECT_EQ(t.sends, row.gatewayUnreachable ? 0 : 1) << "each recipient is sent once, none twice";
      EXPECT_EQ(t.rows + t.failLines, 1) << Describe(o);
      EXPECT_LE(t.okLines, t.okRows);
      const Expect expect = k < row.expect.size() ? row.expect[k] : Expect::Either;
      if (expect == Expect::Accepted || (expect == Expect::Either && t.rows > 0)) {
        EXPECT_EQ(t.okRows, 1) << Describe(o);
        EXPECT_EQ(t.okLines, 1) << Describe(o);
      }
      if (expect == Expect::Failed || (expect == Expect::Either && t.rows == 0)) {
        EXPECT_EQ(t.rows, 0) << Describe(o);
        EXPECT_EQ(t.failLines, 1) << Describe(o);
        EXPECT_EQ(t.failLine.rfind(kTracePrefix + std::string(row.failurePrefix), 0), 0u) << t.failLine;
      }
    }
    int withRow = 0;
    for (const Trace& t : o.traces) withRow += t.rows > 0;
    EXPECT_GE(failed, row.minFailed) << Describe(o);
    EXPECT_GE(withRow, row.minStored) << Describe(o);
    if (row.extraChecks) row.extraChecks(*run.stage, o);
    std::cout << "[ ROW      ] " << row.name << " / " << FrontName(run.front) << ": exit " << o.ending.exitCode
              << (o.ending.killedAtDeadline ? " (killed at the deadline)" : "") << ", " << o.traces.size()
              << " recipients: " << withRow << " with a row, " << failed << " with a failure line, " << o.seconds
              << " s\n";
  }
  std::cout << "[ MATRIX   ] " << runs.size() - static_cast<std::size_t>(skipped) << " runs, " << skipped
            << " skipped\n";
}

} // namespace
} // namespace plovex
