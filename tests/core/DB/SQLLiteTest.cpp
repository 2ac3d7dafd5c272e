/*
 * Checks the SMS log store against real SQLite files in a temporary folder, mostly by writing
 * through the store and reading the file back through a second connection, the sqlite3 shell, so
 * that a mistake shared by the store's own writer and reader still shows. The tests cover the
 * schema and its upgrade, block commits, text forms of dates, selection, refused opens, locking
 * and two writing processes. A second group covers the duplicate lookup and the index it makes on
 * first use. The last group needs no file: it turns gateway answers into log rows and checks which
 * answers raise which exception.
 */
#include "Base/Exceptions.h"
#include "DB/Collations.h"
#include "DB/SQLLite.h"
#include "HTTP/SmsHttp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <fstream>
#include <functional>

#include <filesystem>

namespace plovex {
namespace {

using test::RunProcess;

// Returns only what the shell prints. Its exit code and error text are dropped, so a failed
// command looks like empty or short output. Tests in which the command itself must succeed call
// test::Sqlite3Shell directly and check exitCode.
std::string Sqlite3Shell(const std::string& file, const std::string& command) {
  return test::Sqlite3Shell({file, command}).out;
}

// Builds a row with every field set except ID and lastSendDate, which keep their defaults. The
// round trip test expects the amounts 100, 3 and 97 back, and the content is the same text as
// kGuardContent, so that rows made here are found by the duplicate lookup without further setting
// up.
std::unique_ptr<TSQLSMSLog> Row(const std::string& phone, CivilDateTime at, const std::string& state = "OK") {
  auto r = std::make_unique<TSQLSMSLog>();
  r->phone = phone;
  r->content = R"({"sms_template_code":"SMS_01","name":"张三"})";
  r->datetime = EncodeDateTime(at);
  r->state = state;
  r->msg = "正常:{}";
  r->totalAmount = 100;
  r->sendAmount = 3;
  r->amount = 97;
  return r;
}

// googletest makes a new fixture for each test, so each one gets its own folder and starts without
// a database file. The file appears only when a test opens a store, runs the shell on the path or
// writes the bytes itself.
class Store : public ::testing::Test {
protected:
  std::string File() const { return dir.File("sms.db3"); }
  test::TempDir dir;
};

// The statement the file format is defined by, written out here rather than
// taken from the code, so that a changed column type shows.
constexpr char kSMSLogSchema[] =
    "CREATE TABLE SMSLog(ID INTEGER PRIMARY KEY AUTOINCREMENT, phone TEXT COLLATE SYSTEMNOCASE, content TEXT COLLATE "
    "SYSTEMNOCASE, datetime TEXT COLLATE ISO8601, state TEXT COLLATE SYSTEMNOCASE, msg TEXT COLLATE SYSTEMNOCASE, "
    "totalAmount INTEGER, sendAmount INTEGER, amount INTEGER, lastSendDate TEXT COLLATE ISO8601);\n";

// The inner scopes close each store before the shell looks at the file. The second open must find
// nothing to add, so the schema text has to come out identical.
TEST_F(Store, NewFileHasExactlyTheTableAndReopensUnchanged) {
  { TSMSSqlLite store(File()); }
  const std::string schema = Sqlite3Shell(File(), ".schema SMSLog");
  EXPECT_EQ(schema, kSMSLogSchema);
  EXPECT_EQ(Sqlite3Shell(File(), "PRAGMA page_size"), "4096\n");
  { TSMSSqlLite again(File()); }
  EXPECT_EQ(Sqlite3Shell(File(), ".schema SMSLog"), schema);
}

TEST_F(Store, OpensByRelativeNameInTheCurrentDirectory) {
  // The current directory belongs to the whole process, so it is remembered here and put back for
  // the tests that follow. The final check uses the full path, which shows that the relative name
  // was resolved in the temporary folder.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(test::U8Path(dir.Path()));
  OpenSMSLogStore();
  ASSERT_NE(SMSLogStore(), nullptr);
  EXPECT_EQ(SMSLogStore()->AddSendSMSMessage(Row("1", {2024, 1, 1, 10})), kStoreWritten);
  // Closed while the temporary folder is still current, so the store's relative name keeps its
  // meaning for as long as the file is open.
  CloseSMSLogStore();
  std::filesystem::current_path(before);
  EXPECT_TRUE(std::filesystem::exists(test::U8Path(File())));
}

TEST_F(Store, OldTableGainsMissingColumnsAndOtherTablesAreLeftAlone) {
  // The table name is in lower case, which SQLite treats as the same table, and lastSendDate is
  // missing. The column called extra and the table Other are unknown to the store and must not get
  // in its way.
  Sqlite3Shell(File(),
               "CREATE TABLE smslog(ID INTEGER PRIMARY KEY AUTOINCREMENT, phone TEXT, content TEXT, datetime TEXT, "
               "state TEXT, msg TEXT, totalAmount INTEGER, sendAmount INTEGER, amount INTEGER, extra TEXT);"
               "INSERT INTO smslog(phone,datetime,state) VALUES('138','2019-05-01T08:30:15','OK');"
               "CREATE TABLE Other(x);");
  TSMSSqlLite store(File());
  const std::string schema = Sqlite3Shell(File(), ".schema smslog");
  EXPECT_NE(schema.find("lastSendDate TEXT COLLATE ISO8601"), std::string::npos) << schema;
  EXPECT_NE(Sqlite3Shell(File(), ".tables").find("Other"), std::string::npos);
  auto rows = store.GetSMSLogs(EncodeDateTime({2019, 5, 1}), EncodeDateTime({2019, 5, 2}), "");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The row was written before the column existed, so SQLite gives NULL for it, and the store
  // reads that as 0, meaning no date.
  EXPECT_EQ((*rows)[0].lastSendDate, 0);
  EXPECT_EQ((*rows)[0].phone, "138");
}

// Added columns go to the end of the table, so phone follows datetime here although it comes
// second in a new file. Code that reads this table by column position would mix up the fields.
TEST_F(Store, EveryMissingColumnIsAddedWithItsTypeAndCollation) {
  Sqlite3Shell(File(), "CREATE TABLE SMSLog(ID INTEGER PRIMARY KEY AUTOINCREMENT, content TEXT, datetime TEXT);");
  { TSMSSqlLite store(File()); }
  // What SQLite makes of "ALTER TABLE SMSLog ADD COLUMN <field> <type>;" for
  // each missing field in field order, with the types of the table statement.
  EXPECT_EQ(Sqlite3Shell(File(), ".schema SMSLog"),
            "CREATE TABLE SMSLog(ID INTEGER PRIMARY KEY AUTOINCREMENT, content TEXT, datetime TEXT, phone TEXT COLLATE "
            "SYSTEMNOCASE, state TEXT COLLATE SYSTEMNOCASE, msg TEXT COLLATE SYSTEMNOCASE, totalAmount INTEGER, "
            "sendAmount INTEGER, amount INTEGER, lastSendDate TEXT COLLATE ISO8601);\n");
}

// A flush commits after every 10000 rows: when a later row is refused, the
// blocks already committed stay and the rest is rolled back. Another
// connection (the sqlite3 shell) puts a trigger on the table that refuses a
// marked row, and afterwards counts what is in the file.
TEST_F(Store, LargeFlushKeepsTheBlocksCommittedBeforeAFailure) {
  struct Case {
    std::size_t rows;
    std::size_t refused; // 1-based position of the refused row, 0 for none
    int status;
    // The shell's output for the row count and the highest ID, separated by a bar.
    const char* countAndMaxId;
  };
  const Case cases[] = {
      {10001, 0, kStoreWritten, "10001|10001\n"},         // one block and one row
      {5, 3, kStoreWriteFailed, "0|0\n"},                 // a small flush is all or nothing
      {10002, 10000, kStoreWriteFailed, "0|0\n"},         // refused before the first commit
      {10002, 10001, kStoreWriteFailed, "10000|10000\n"}, // refused just after it
      {20001, 20001, kStoreWriteFailed, "20000|20000\n"}, // two blocks committed
  };
  for (const auto& c : cases) {
    // Each case starts from a new file, so AUTOINCREMENT begins at 1 again and the highest ID
    // equals the number of rows kept. The store of the previous case is already closed, because it
    // lives inside the loop body.
    std::filesystem::remove(test::U8Path(File()));
    TSMSSqlLite store(File());
    // The trigger is added after the store is opened, since the table has to exist first.
    // RAISE(ABORT) undoes only the refused statement and leaves the transaction open, so the loss
    // of the earlier rows of a block is the store's own rollback and not the trigger's doing.
    const auto trigger = test::Sqlite3Shell({File(),
                                             "CREATE TRIGGER refuse BEFORE INSERT ON SMSLog WHEN NEW.totalAmount = -1 "
                                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;"});
    ASSERT_EQ(trigger.exitCode, 0) << trigger.err;
    // The vector has its full size before pointers to its elements are taken. Growing it later
    // would move the rows and leave the pointers in raw dangling.
    std::vector<TSQLSMSLog> rows(c.rows);
    std::vector<TSQLSMSLog*> raw;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i].phone = std::to_string(i + 1);
      rows[i].datetime = EncodeDateTime({2024, 1, 1, 10});
      rows[i].state = "OK";
      // Positions count from 1: with refused at 10001 the row at index 10000 is marked, the first
      // one after the first commit. With refused at 0 no row matches.
      rows[i].totalAmount = i + 1 == c.refused ? -1 : 1;
      raw.push_back(&rows[i]);
    }
    EXPECT_EQ(store.AddSendSMSMessage(raw), c.status) << c.rows << " rows, refused " << c.refused;
    // max(ID) is NULL on an empty table, and coalesce turns it into 0, hence "0|0" when nothing
    // was kept.
    EXPECT_EQ(Sqlite3Shell(File(), "SELECT count(*), coalesce(max(ID), 0) FROM SMSLog"), c.countAndMaxId)
        << c.rows << " rows, refused " << c.refused;
  }
}

TEST_F(Store, RowsRoundTripWithTheStoredTextForms) {
  TSMSSqlLite store(File());
  // The time carries 600 milliseconds. They are cut off on writing and not rounded: 08:30:15.600
  // is stored and read back as 08:30:15.
  auto r = Row("13800138000", {2019, 5, 1, 8, 30, 15, 600});
  r->lastSendDate = EncodeDateTime({2019, 5, 1, 8, 30, 15, 0});
  EXPECT_EQ(store.AddSendSMSMessage(std::move(r)), kStoreWritten);
  EXPECT_EQ(store.AddSendSMSMessage(Row("13800138001", {2019, 5, 1, 0, 0, 0, 0})), kStoreWritten);
  // The brackets tell an empty text from NULL, because joining NULL to a text gives NULL and the
  // brackets would vanish too. The second row shows both short forms: midnight is stored as the
  // date alone, and a lastSendDate that was never set as an empty text.
  EXPECT_EQ(Sqlite3Shell(File(), "SELECT ID, datetime, '[' || lastSendDate || ']' FROM SMSLog"),
            "1|2019-05-01T08:30:15|[2019-05-01T08:30:15]\n2|2019-05-01|[]\n");

  auto rows = store.GetSMSLogs(EncodeDateTime({2019, 4, 30}), EncodeDateTime({2019, 5, 2}), "");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  const TSQLSMSLog& a = (*rows)[0];
  EXPECT_EQ(a.ID, 1);
  EXPECT_EQ((*rows)[1].ID, 2);
  EXPECT_EQ(a.content, R"({"sms_template_code":"SMS_01","name":"张三"})");
  EXPECT_EQ(a.msg, "正常:{}");
  EXPECT_EQ(std::tie(a.totalAmount, a.sendAmount, a.amount), std::make_tuple(100, 3, 97));
  EXPECT_DOUBLE_EQ(a.datetime, EncodeDateTime({2019, 5, 1, 8, 30, 15, 0}));
  EXPECT_DOUBLE_EQ(a.lastSendDate, EncodeDateTime({2019, 5, 1, 8, 30, 15, 0}));
  EXPECT_EQ((*rows)[1].lastSendDate, 0);
}

TEST_F(Store, WindowAndPhoneSelection) {
  TSMSSqlLite store(File());
  std::vector<std::unique_ptr<TSQLSMSLog>> rows;
  rows.push_back(Row("13800000001", {2019, 5, 1, 8, 30, 15}));
  rows.push_back(Row("13800000002", {2019, 5, 1, 8, 30, 16}));
  rows.push_back(Row("15913800000", {2019, 5, 1, 1, 0, 0}));
  rows.push_back(Row("1a8", {2019, 5, 1, 2, 0, 0}));
  rows.push_back(Row("13%x", {2019, 4, 30, 23, 59, 59}));
  // The store gets bare pointers here and rows stays the owner, unlike the calls that hand over a
  // unique_ptr.
  std::vector<TSQLSMSLog*> raw;
  for (auto& r : rows) raw.push_back(r.get());
  ASSERT_EQ(store.AddSendSMSMessage(raw), kStoreWritten);

  const TDateTime from = EncodeDateTime({2019, 5, 1});
  // Exactly the time of the first row and one second before the second. Adding 1.0 / 86400, one
  // second as a fraction of a day, is therefore just enough to bring the second row in.
  const TDateTime to = EncodeDateTime({2019, 5, 1, 8, 30, 15});
  struct Case {
    TDateTime start, end;
    const char* phone;
    std::vector<std::string> phones;
  };
  // The phone is matched from its start: "138" does not find 15913800000, which has those digits
  // in the middle, and "A" does not find 1a8. The expected phones stand in the order the rows were
  // added, not by time: 13800000001 at 08:30:15 comes before 15913800000 at 01:00:00.
  const Case cases[] = {
      {from, to, "", {"13800000001", "15913800000", "1a8"}}, // inclusive end
      {from, to + 1.0 / 86400, "138", {"13800000001", "13800000002"}},
      {from - 1, to, "13%", {"13800000001", "13%x"}}, // "%" is a wildcard
      {from, to, "1_8", {"13800000001", "1a8"}},      // and so is "_"
      {from, to, "A", {}},
      {to, from, "", {}}, // end before start
  };
  for (const auto& c : cases) {
    auto got = store.GetSMSLogs(c.start, c.end, c.phone);
    ASSERT_TRUE(got);
    std::vector<std::string> phones;
    for (const auto& r : *got) phones.push_back(r.phone);
    EXPECT_EQ(phones, c.phones) << c.phone;
  }
}

TEST_F(Store, BadFilesRaiseAClearDatabaseError) {
  struct Case {
    const char* what;
    // Puts the bad file in place and returns its path. It runs when its case is reached, not when
    // the table is built, so the cases can reuse the same file name one after another.
    std::function<std::string()> prepare;
  };
  const Case cases[] = {
      {"not sqlite",
       [&] {
         test::WriteAll(File(), std::string(4096, 'x'));
         return File();
       }},
      {"damaged header",
       [&] {
         { TSMSSqlLite s(File()); }
         std::string bytes = test::ReadAll(File());
         // An SQLite file begins with a header of 100 bytes that opens with a fixed text. All of
         // it is overwritten, starting with a zero byte, while the pages behind it stay as they
         // were.
         for (std::size_t i = 0; i < 100; ++i) bytes[i] = static_cast<char>(i * 7);
         test::WriteAll(File(), bytes);
         return File();
       }},
      {"a directory",
       [&] {
         std::filesystem::create_directory(test::U8Path(dir.File("dir.db3")));
         return dir.File("dir.db3");
       }},
      {"missing directory", [&] { return dir.File("no/such/sms.db3"); }},
  };
  for (const auto& c : cases) {
    const std::string path = c.prepare();
    try {
      TSMSSqlLite store(path);
      ADD_FAILURE() << "opened: " << c.what;
    } catch (const EDatabaseError& e) {
      // The message must name the file, so that staff can tell which database is meant. The cause
      // is compared word for word in OpenFailuresNameTheFileAndTheCauseForStaff.
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << c.what << ": " << e.what();
    }
    // Clears the way for the next case: the damaged header case first has to create a sound store
    // under this name, which the text file left by the first case would prevent. Removing a name
    // that does not exist is no error.
    std::filesystem::remove(test::U8Path(File()));
  }
}

#ifndef _WIN32
// Makes a file unwritable even for root (the immutable attribute); false
// where the file system does not have it.
bool SetImmutable(const std::string& path, bool on) {
  // Opened for reading only, which is enough for the attribute calls and still works once the file
  // is immutable. It also works on a folder, as ReadOnlyFolderIsRefused needs.
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Only this one bit changes. The other attributes are written back as they were read, and if
  // reading them failed nothing is written at all.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}
#endif

// Windows: the read-only attribute, which holds for every user.
TEST_F(Store, ReadOnlyFileIsRefused) {
  { TSMSSqlLite s(File()); }
  namespace fs = std::filesystem;
  fs::permissions(test::U8Path(File()), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#ifndef _WIN32
  // Permission bits do not stop root, so root needs the immutable attribute as well. For other
  // users the bits suffice, the call is skipped and immutable stays false, which also tells the
  // end of the test that there is nothing to undo.
  const bool immutable = ::geteuid() == 0 && SetImmutable(File(), true);
  if (::geteuid() == 0 && !immutable) GTEST_SKIP() << "no way to make a file read-only for root here";
#endif
  // Tries whether the protection works here before the store is judged by it. Append mode leaves
  // the content alone if the file does open.
  if (std::ofstream(test::U8Path(File()), std::ios::app).is_open())
    GTEST_SKIP() << "a read-only file still opens for writing here (Wine run by root keeps the attribute only)";
  try {
    TSMSSqlLite store(File());
    ADD_FAILURE() << "a read-only file was opened for writing";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "数据库 " + File() + ": 数据库文件只读, 无法写入");
  }
#ifndef _WIN32
  // Has to come before the permissions are restored, because not even root can change the mode of
  // an immutable file or delete it.
  if (immutable) SetImmutable(File(), false);
#endif
  fs::permissions(test::U8Path(File()), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(Store, OpenFailuresNameTheFileAndTheCauseForStaff) {
  const struct {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string cause;
  } cases[] = {
      {"a folder in its place", [](const std::string& path) { test::MakeFolder(path); }, "无法打开或创建数据库文件"},
      {"a text file", [](const std::string& path) { test::WriteAll(path, std::string(4096, 'x')); },
       "不是有效的数据库文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name becomes the file name, so the paths contain blanks and both cases can share
    // one folder without clearing up in between.
    const std::string path = dir.File(c.name + ".db3");
    c.make(path);
    try {
      TSMSSqlLite store(path);
      ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), "数据库 " + path + ": " + c.cause);
    }
  }
}

TEST_F(Store, ReadOnlyFolderIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps no one from writing in a folder marked read-only";
#else
  { TSMSSqlLite s(File()); }
  ::chmod(dir.Path().c_str(), 0555);
  // The database file itself stays writable; only its folder is locked. SQLite keeps its rollback
  // journal beside the database, so a store in such a folder could be opened but not written.
  const bool immutable = ::geteuid() == 0 && SetImmutable(dir.Path(), true);
  if (::geteuid() == 0 && !immutable) GTEST_SKIP() << "no way to make a folder read-only for root here";
  try {
    TSMSSqlLite store(File());
    ADD_FAILURE() << "a store in a read-only folder was opened";
  } catch (const EDatabaseError& e) {
    // The folder is named with a slash at its end, unlike the path that dir.Path() returns.
    EXPECT_EQ(std::string(e.what()), "数据库 " + File() + ": 所在文件夹 " + dir.Path() + "/ 不可写");
  }
  // The attribute goes first, then the mode, since chmod fails on an immutable folder. Without
  // both steps the files inside could not be deleted.
  if (immutable) SetImmutable(dir.Path(), false);
  ::chmod(dir.Path().c_str(), 0700);
#endif
}

TEST_F(Store, FailedWriteIsReportedByStatusAndRolledBack) {
  TSMSSqlLite store(File());
  ASSERT_EQ(store.AddSendSMSMessage(Row("1", {2024, 1, 1, 10})), kStoreWritten);
  // Another connection holds the write lock longer than this store waits.
  TSMSSqlLite impatient(File(), std::chrono::milliseconds(50));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The lock outlasts the 50 milliseconds this store is willing to wait, so the write gives up and
  // reports a status instead of raising an exception.
  EXPECT_EQ(impatient.AddSendSMSMessage(Row("2", {2024, 1, 1, 11})), kStoreWriteFailed);
  // A refused query gives a null result, which a caller can tell from a query that found no rows.
  EXPECT_FALSE(impatient.GetSMSLogs(0, EncodeDateTime({2100, 1, 1}), "")); // the query is refused too
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Shows that the failed write left no transaction open on this connection and that its row is
  // not carried along: afterwards the file holds phones 1 and 3, and 2 is gone.
  EXPECT_EQ(impatient.AddSendSMSMessage(Row("3", {2024, 1, 1, 12})), kStoreWritten);
  auto rows = store.GetSMSLogs(0, EncodeDateTime({2100, 1, 1}), "");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].phone, "3");
}

// The expected output of TwoProcessesWritingAtOnceKeepEveryRow spells this number out as 300, so
// the two have to change together.
constexpr int kRowsEach = 300;

// Writes kRowsEach rows of phone `tag` to `file`; true when every one was written.
bool WriteRowsAsOneProcess(const std::string& file, const std::string& tag) {
  // Counts the successful writes instead of stopping at the first failure. An exception ends the
  // loop early and is swallowed, so the count falls short and the result is false, which the
  // caller turns into an exit code.
  int written = 0;
  try {
    TSMSSqlLite store(file);
    for (int i = 0; i < kRowsEach; ++i)
      written += store.AddSendSMSMessage(Row(tag, {2024, 1, 1, 10, 0, i % 60})) == kStoreWritten;
  } catch (...) {
  }
  return written == kRowsEach;
}

#ifdef _WIN32
// Windows cannot fork: the writers are this program started again for this
// test alone, which the test below names (never run by itself: disabled).
TEST(StoreWriter, DISABLED_WritesItsRows) {
  const auto file = test::GetEnv("PLOVEX_TEST_STORE");
  const auto tag = test::GetEnv("PLOVEX_TEST_TAG");
  ASSERT_TRUE(file && tag);
  EXPECT_TRUE(WriteRowsAsOneProcess(*file, *tag));
}
#endif

TEST_F(Store, TwoProcessesWritingAtOnceKeepEveryRow) {
  { TSMSSqlLite create(File()); }
#ifdef _WIN32
  std::vector<std::unique_ptr<test::ChildProcess>> writers;
  for (int c = 0; c < 2; ++c) {
    test::ProcessOptions options;
    // The tags are p0 and p1, the same phones the forked writers use, so one check of the result
    // serves both platforms.
    options.env = {{"PLOVEX_TEST_STORE", File()}, {"PLOVEX_TEST_TAG", "p" + std::to_string(c)}};
    writers.push_back(std::make_unique<test::ChildProcess>(
        std::vector<std::string>{test::SelfExecutable(), "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=StoreWriter.DISABLED_WritesItsRows"},
        options));
  }
  // Both writers are started before either is waited for; otherwise they would run one after the
  // other and never compete for the file.
  for (auto& writer : writers) {
    const auto r = writer->Wait(100000);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
#else
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    // _exit ends the child at once, without running destructors or exit handlers. The child holds
    // a copy of the fixture and of the whole test run, and must neither clean up the parent's
    // folder nor go on with the tests.
    if (children[c] == 0) ::_exit(WriteRowsAsOneProcess(File(), "p" + std::to_string(c)) ? 0 : 1);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A writer killed by a signal fails here as well, because WIFEXITED is false for it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
#endif
  // The shell does not know the collation that phone is declared with, so the grouping names
  // BINARY; without it the statement would be refused.
  EXPECT_EQ(
      Sqlite3Shell(File(), "SELECT phone, count(*), count(DISTINCT ID) FROM SMSLog GROUP BY phone COLLATE BINARY"),
      "p0|300|300\np1|300|300\n");
}

// -- the duplicate lookup ----------------------------------------------------

constexpr char kGuardContent[] = R"({"sms_template_code":"SMS_01","name":"张三"})";

// Runs the lookup for tests that expect an answer. A refused lookup fails the test and returns a
// marker that is no phone, so it cannot pass for an empty result.
std::vector<std::string> Found(TSMSSqlLite& store, const std::vector<std::string>& phones, TDateTime since,
                               const std::string& content = kGuardContent) {
  auto got = store.AcceptedSince(content, phones, since);
  if (!got) ADD_FAILURE() << "the lookup was refused";
  return got ? *got : std::vector<std::string>{"<refused>"};
}

// The bound is noon on 1 June. The stored rows sit on both sides of it and include near misses in
// state, content and letter case, so each condition of the lookup has a row that only this
// condition keeps out.
TEST_F(Store, AcceptedSinceFindsOnlyAcceptedRowsOfTheSameContentSinceTheBound) {
  const TDateTime since = EncodeDateTime({2024, 6, 1, 12, 0, 0});
  struct Stored {
    const char* phone;
    CivilDateTime at;
    const char* state;
    std::string content;
  };
  const std::string other = R"({"sms_template_code":"SMS_02","name":"张三"})";
  const std::string otherCase = R"({"sms_template_code":"sms_01","name":"张三"})";
  const Stored stored[] = {
      {"13800000001", {2024, 6, 1, 13, 0, 0}, "OK", kGuardContent},
      {"13800000002", {2024, 6, 1, 13, 0, 0}, "FAIL", kGuardContent},
      {"13800000003", {2024, 6, 1, 13, 0, 0}, "OK", other},
      {"13800000004", {2024, 6, 1, 11, 59, 59}, "OK", kGuardContent}, // a second too old
      {"13800000005", {2024, 6, 1, 12, 0, 0}, "OK", kGuardContent},   // at the bound
      {"13800000006", {2024, 6, 1, 11, 0, 0}, "OK", kGuardContent},   // same day, earlier: 'T' > ' '
      {"13800000007", {2024, 6, 1, 0, 0, 0}, "OK", kGuardContent},    // stored as the date alone
      {"13800000008", {2024, 6, 2, 0, 0, 0}, "OK", kGuardContent},    // likewise, but later
      {"13800000009", {2024, 6, 1, 13, 0, 0}, "OK", otherCase},       // equal only without case
      {"13800000010", {2024, 6, 1, 13, 0, 0}, "ok", kGuardContent},
      {"13800000011", {2024, 5, 31, 13, 0, 0}, "OK", kGuardContent},  // yesterday ...
      {"13800000011", {2024, 6, 1, 13, 0, 0}, "FAIL", kGuardContent}, // ... and refused today
      {"", {2024, 6, 1, 13, 0, 0}, "OK", kGuardContent},
      {"13'8", {2024, 6, 1, 13, 0, 0}, "OK", kGuardContent},
      {"13%8", {2024, 6, 1, 13, 0, 0}, "OK", kGuardContent},
      {"1308", {2024, 6, 1, 13, 0, 0}, "OK", kGuardContent},
      {"abc", {2024, 6, 1, 13, 0, 0}, "OK", kGuardContent},
  };
  TSMSSqlLite store(File());
  for (const auto& r : stored) {
    auto row = Row(r.phone, r.at, r.state);
    row->content = r.content;
    ASSERT_EQ(store.AddSendSMSMessage(std::move(row)), kStoreWritten);
  }
  // IDs follow the order of insertion, so these are the two rows at midnight. Checking their
  // stored form first makes sure the cases below really meet a date without a time.
  ASSERT_EQ(Sqlite3Shell(File(), "SELECT datetime FROM SMSLog WHERE ID IN (7, 8)"), "2024-06-01\n2024-06-02\n");

  struct Case {
    const char* what;
    std::vector<std::string> phones;
    std::vector<std::string> found;
  };
  // Four near misses share the wildcard case: "13%" and "13_8" would match stored phones if they
  // were read as patterns, "13" is the start of many, and 138000000011 is the stored 13800000001
  // with one more digit.
  const Case cases[] = {
      {"accepted and recent", {"13800000001"}, {"13800000001"}},
      {"refused", {"13800000002"}, {}},
      {"other content", {"13800000003"}, {}},
      {"content differing in case only", {"13800000009"}, {}},
      {"state in other case", {"13800000010"}, {}},
      {"older than the bound", {"13800000004", "13800000006", "13800000007", "13800000011"}, {}},
      {"at the bound and at a later midnight", {"13800000005", "13800000008"}, {"13800000005", "13800000008"}},
      {"order of the phones kept",
       {"13800000008", "13800000002", "13800000001", "13800000005"},
       {"13800000008", "13800000001", "13800000005"}},
      {"a phone twice", {"13800000001", "13800000005", "13800000001"}, {"13800000001", "13800000005"}},
      {"an empty phone", {"", "13800009999"}, {""}},
      {"a quote", {"13'8", "13''8"}, {"13'8"}},
      {"no wildcards or prefixes", {"13%", "13_8", "13", "138000000011"}, {}},
      {"wildcard text itself", {"13%8"}, {"13%8"}},
      {"phones compare as bytes", {"ABC", "abc"}, {"abc"}},
      {"no phones", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Found(store, c.phones, since), c.found) << c.what;

  // The bound moves with `since`, to the second.
  EXPECT_EQ(Found(store, {"13800000004", "13800000006"}, EncodeDateTime({2024, 6, 1, 11, 59, 59})),
            std::vector<std::string>{"13800000004"});
  // With the bound a day earlier, yesterday's accepted row counts, and today's refused row for the
  // same phone does not hide it.
  EXPECT_EQ(Found(store, {"13800000011"}, EncodeDateTime({2024, 5, 31})), std::vector<std::string>{"13800000011"});
  // A bound at midnight takes a row stored as that date alone.
  EXPECT_EQ(Found(store, {"13800000001", "13800000008"}, EncodeDateTime({2024, 6, 2})),
            std::vector<std::string>{"13800000008"});
  EXPECT_EQ(Found(store, {"13800000003", "13800000001"}, since, other), std::vector<std::string>{"13800000003"});
}

// Rows another program wrote: the date and time joined by a blank, or with
// milliseconds. They count by the time they name, as GetSMSLogs reads them.
TEST_F(Store, AcceptedSinceReadsOtherDateTimeFormsAsPointsInTime) {
  { TSMSSqlLite create(File()); }
  // Compared as plain text, several of these would land on the wrong side of noon. A blank sorts
  // before T, so "2024-06-01 13:00:00" would seem too old, and a digit sorts after a hyphen, so
  // 20240531T130000 would seem newer than any June date written with hyphens.
  const auto insert =
      test::Sqlite3Shell({File(),
                          "INSERT INTO SMSLog(phone,content,datetime,state) VALUES"
                          "('1','c','2024-06-01 13:00:00','OK'),('2','c','2024-06-01 11:00:00','OK'),"
                          "('3','c','2024-06-01T12:00:00.500','OK'),('4','c','2024/06/01T13:00:00','OK'),"
                          "('5','c','20240531T130000','OK'),('6','c','','OK'),('7','c','20240601T130000','OK');"});
  ASSERT_EQ(insert.exitCode, 0) << insert.err;
  TSMSSqlLite store(File());
  // Phone 3 is half a second past the bound and counts. Phone 2 is an hour early, 5 is from the
  // day before, and the empty text of 6 names no time at all.
  EXPECT_EQ(Found(store, {"1", "2", "3", "4", "5", "6", "7"}, EncodeDateTime({2024, 6, 1, 12, 0, 0}), "c"),
            (std::vector<std::string>{"1", "3", "4", "7"}));
}

// Looks through a connection of its own, so it sees only what has been committed to the file. If
// the file cannot be opened or the query not prepared, the statement stays null and the answer is
// false.
bool HasIndex(const std::string& file, const std::string& name) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1", -1, &s, nullptr);
  sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  const bool found = s && sqlite3_step(s) == SQLITE_ROW;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return found;
}

// An empty log is answered without the index; the first lookup over rows makes it.
TEST_F(Store, AcceptedSinceRunsOnItsIndex) {
  TSMSSqlLite store(File());
  ASSERT_TRUE(store.AcceptedSince(kGuardContent, {"1"}, 0));
  EXPECT_FALSE(HasIndex(File(), "SMSLog_phone_datetime"));
  ASSERT_EQ(store.AddSendSMSMessage(Row("2", {2024, 1, 1, 10})), kStoreWritten);
  ASSERT_TRUE(store.AcceptedSince(kGuardContent, {"1"}, 0));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &db), SQLITE_OK);
  // Collations are registered on a connection and are not kept in the file, so this one needs them
  // before it prepares a query on the log.
  ASSERT_TRUE(RegisterLogCollations(db));
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + kAcceptedSinceQuery).c_str(), -1, &s, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  std::string plan;
  // The fourth column of EXPLAIN QUERY PLAN holds the readable description of a step. A single
  // line in the result means one indexed search with no separate sort.
  while (sqlite3_step(s) == SQLITE_ROW)
    plan += reinterpret_cast<const char*>(sqlite3_column_text(s, 3)) + std::string("\n");
  sqlite3_finalize(s);
  sqlite3_close(db);
  // Both columns narrow the search: the phone exactly, the date-time as a range.
  EXPECT_EQ(plan, "SEARCH SMSLog USING INDEX SMSLog_phone_datetime (phone=? AND datetime>?)\n");
}

// An sms.db3 from before the lookup: opening leaves it as it is; the first
// lookup adds the index and nothing else, every row reads back byte for byte,
// and a program without our collations can still check and write the file.
TEST_F(Store, OldFileGainsTheIndexAtTheFirstLookupWithItsRowsUnchanged) {
  {
    // Rows are written but nothing is looked up, so the file is left without the index. The rows
    // bring in quotes, a percent sign, an empty phone, a date without a time and both forms of
    // lastSendDate.
    TSMSSqlLite create(File());
    auto a = Row("13800000001", {2024, 6, 1, 13, 0, 0});
    a->msg = "正常:{\"message\":\"\",\"amount\":97}";
    a->lastSendDate = EncodeDateTime({2024, 6, 1, 13, 0, 1});
    ASSERT_EQ(create.AddSendSMSMessage(std::move(a)), kStoreWritten);
    ASSERT_EQ(create.AddSendSMSMessage(Row("13'8%", {2024, 5, 1}, "FAIL")), kStoreWritten);
    ASSERT_EQ(create.AddSendSMSMessage(Row("", {2024, 6, 1, 14, 0, 0})), kStoreWritten);
  }
  // hex shows the stored bytes whatever the shell would make of them, and typeof tells an empty
  // text from NULL. The order by ID lets the two dumps be compared as whole texts.
  const char* dump =
      "SELECT ID, hex(phone), hex(content), hex(datetime), hex(state), hex(msg), totalAmount, sendAmount, amount, "
      "hex(lastSendDate), typeof(lastSendDate) FROM SMSLog ORDER BY ID";
  const std::string rows = Sqlite3Shell(File(), dump);
  // Makes sure the third row is in the dump; if the query had failed, two empty dumps would
  // compare equal later and prove nothing.
  ASSERT_NE(rows.find("\n3|"), std::string::npos) << rows;
  const char* indexes = "SELECT name, sql FROM sqlite_master WHERE type = 'index'";
  ASSERT_EQ(Sqlite3Shell(File(), indexes), "");

  TSMSSqlLite store(File());
  EXPECT_EQ(Sqlite3Shell(File(), indexes), "") << "opening made the index";
  EXPECT_EQ(Found(store, {"13800000001", "13'8%", ""}, EncodeDateTime({2024, 6, 1})),
            (std::vector<std::string>{"13800000001", ""}));
  // Both index columns name BINARY in place of the collations of the table. This is what lets a
  // program without those collations insert rows and check the file.
  EXPECT_EQ(Sqlite3Shell(File(), indexes),
            "SMSLog_phone_datetime|CREATE INDEX SMSLog_phone_datetime ON SMSLog(phone COLLATE BINARY, datetime "
            "COLLATE BINARY)\n");
  EXPECT_EQ(Sqlite3Shell(File(), ".schema SMSLog"),
            kSMSLogSchema + std::string("CREATE INDEX SMSLog_phone_datetime ON SMSLog(phone COLLATE BINARY, "
                                        "datetime COLLATE BINARY);\n"));
  EXPECT_EQ(Sqlite3Shell(File(), dump), rows);
  EXPECT_EQ(Sqlite3Shell(File(), "PRAGMA integrity_check"), "ok\n");

  // The shell knows neither collation, yet its insert keeps the index up.
  const auto insert =
      test::Sqlite3Shell({File(), "INSERT INTO SMSLog(phone,content,datetime,state) VALUES('13900000009','" +
                                      std::string(kGuardContent) + "','2024-06-01T15:00:00','OK')"});
  ASSERT_EQ(insert.exitCode, 0) << insert.err;
  EXPECT_EQ(Sqlite3Shell(File(), "PRAGMA integrity_check"), "ok\n");
  // The row came from the shell, so finding it shows that the index was kept up by that insert
  // too.
  EXPECT_EQ(Found(store, {"13900000009"}, EncodeDateTime({2024, 6, 1})), std::vector<std::string>{"13900000009"});
  // A later start finds the index there and leaves the file alone.
  TSMSSqlLite again(File());
  EXPECT_EQ(Found(again, {"13900000009", "13800000001"}, EncodeDateTime({2024, 6, 1})),
            (std::vector<std::string>{"13900000009", "13800000001"}));
  EXPECT_EQ(Sqlite3Shell(File(), "SELECT count(*) FROM sqlite_master WHERE type = 'index'"), "1\n");
}

// Refused like the other queries: while another connection holds the file,
// first when the index is still to be made, then when reading on it. Each
// time the next lookup after the lock is gone works.
TEST_F(Store, AcceptedSinceIsRefusedWhileTheFileIsLocked) {
  { TSMSSqlLite create(File()); }
  TSMSSqlLite store(File(), std::chrono::milliseconds(50));
  ASSERT_EQ(store.AddSendSMSMessage(Row("1", {2024, 6, 1, 13})), kStoreWritten);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &other), SQLITE_OK);
  for (const char* stage : {"making the index", "reading"}) {
    SCOPED_TRACE(stage);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(store.AcceptedSince(kGuardContent, {"1"}, EncodeDateTime({2024, 6, 1})));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    // In the first round this lookup makes the index, so the second round meets the lock while
    // reading and not while creating it.
    EXPECT_EQ(Found(store, {"1"}, EncodeDateTime({2024, 6, 1})), std::vector<std::string>{"1"});
  }
  sqlite3_close(other);
  // The lookup leaves no transaction open: a write right after it commits.
  EXPECT_EQ(store.AddSendSMSMessage(Row("2", {2024, 6, 1, 14})), kStoreWritten);
  // The shell is another connection and sees committed rows only, so a write stuck in an open
  // transaction would be missing from the count.
  EXPECT_EQ(Sqlite3Shell(File(), "SELECT count(*) FROM SMSLog"), "2\n");
}

// -- building rows from send outcomes ----------------------------------------

const TSMSMessage kMsg{"13800138000", R"({"sms_template_code":"SMS_01"})"};

TEST(GenBySMSMessage, FailRows) {
  // The answer is logged as compact JSON after the label and a colon. An empty message counts as
  // no error, so a row is built, and the amounts stay 0 because the answer has none.
  auto row = TSQLSMSLog::GenBySMSMessage(kMsg, "FAIL", "处理失败", ParseJsonDocument(R"({"message":"","b":"x/短"})"));
  EXPECT_EQ(row->msg, R"(处理失败:{"message":"","b":"x/短"})");
  EXPECT_EQ(row->state, "FAIL");
  EXPECT_EQ(row->phone, kMsg.PhoneNum);
  EXPECT_EQ(row->content, kMsg.Content);
  EXPECT_EQ(std::tie(row->totalAmount, row->amount), std::make_tuple(0, 0));
  EXPECT_EQ(row->lastSendDate, 0);
  // The row carries the present local time. Dates are counted in days, so the tolerance of 5.0 /
  // 86400 is five seconds.
  EXPECT_NEAR(row->datetime, NowLocal(), 5.0 / 86400);

  // A missing document and a JSON null are different inputs: the first leaves nothing after the
  // colon, the second logs a conversion failure.
  EXPECT_EQ(TSQLSMSLog::GenBySMSMessage(kMsg, "FAIL", "处理失败", TJsonValue())->msg, "处理失败:");
  EXPECT_EQ(TSQLSMSLog::GenBySMSMessage(kMsg, "FAIL", "处理失败", TJsonValue(json()))->msg, "处理失败:类型转换失败");
  try {
    // The key is found although its case differs, and a message that is not empty becomes the text
    // of the exception, so no row is built.
    TSQLSMSLog::GenBySMSMessage(kMsg, "FAIL", "处理失败", ParseJsonDocument(R"({"Message":"余额不足"})"));
    FAIL() << "no exception";
  } catch (const EPlovexHTTPException& e) {
    EXPECT_STREQ(e.what(), "余额不足");
  }
  EXPECT_THROW(TSQLSMSLog::GenBySMSMessage(kMsg, "FAIL", "x", ParseJsonDocument(R"({"message":5})")), EConvertError);
}

TEST(GenBySMSMessage, OkRows) {
  // 2019-05-01 00:30:15 UTC in milliseconds.
  const auto doc =
      ParseJsonDocument(R"({"message":"","totalAmount":100,"SENDAMOUNT":3,"amount":97,"lastSendDate":1556670615123})");
  auto row = TSQLSMSLog::GenBySMSMessage(kMsg, "OK", "正常", doc);
  EXPECT_EQ(std::tie(row->totalAmount, row->sendAmount, row->amount), std::make_tuple(100, 3, 97));
  // The milliseconds 1556670615123 name 00:30:15 UTC; the row holds local time eight hours ahead,
  // 08:30:15, with the 123 milliseconds dropped.
  EXPECT_DOUBLE_EQ(row->lastSendDate, EncodeDateTime({2019, 5, 1, 8, 30, 15, 0}));
  EXPECT_EQ(row->msg, "正常:" + doc.ToCompactJson());

  auto fromText = TSQLSMSLog::GenBySMSMessage(
      kMsg, "OK", "正常",
      ParseJsonDocument(R"({"totalAmount":"100","sendAmount":3,"amount":97,"lastSendDate":"1556670615"})"));
  // Numbers may also arrive as text. The date is given in seconds this time, 1556670615, and leads
  // to the same moment as the milliseconds above.
  EXPECT_EQ(fromText->totalAmount, 100);
  EXPECT_DOUBLE_EQ(fromText->lastSendDate, EncodeDateTime({2019, 5, 1, 8, 30, 15, 0}));

  auto noDate = TSQLSMSLog::GenBySMSMessage(
      kMsg, "OK", "正常", ParseJsonDocument(R"({"totalAmount":1,"sendAmount":1,"amount":1,"lastSendDate":null})"));
  // A null date is accepted and means none, whereas a null amount is refused below.
  EXPECT_EQ(noDate->lastSendDate, 0);

  struct Case {
    const char* doc;
  };
  // In turn: an amount that is missing, null, fractional or not a number, a date written as text
  // instead of a number, and a document that is not an object. An accepted send is not logged with
  // figures made up for it.
  for (const char* bad :
       {R"({"totalAmount":1,"sendAmount":1})", R"({"totalAmount":1,"sendAmount":1,"amount":null})",
        R"({"totalAmount":1,"sendAmount":1,"amount":1.5})", R"({"totalAmount":1,"sendAmount":1,"amount":"x"})",
        R"({"totalAmount":1,"sendAmount":1,"amount":1,"lastSendDate":"2019-05-01"})", "[1]"})
    EXPECT_THROW(TSQLSMSLog::GenBySMSMessage(kMsg, "OK", "正常", ParseJsonDocument(bad)), EConvertError) << bad;
  // A FAIL row can be built without a document, an OK row cannot, because its amounts come from
  // there.
  EXPECT_THROW(TSQLSMSLog::GenBySMSMessage(kMsg, "OK", "正常", TJsonValue()), EConvertError);
  try {
    TSQLSMSLog::GenBySMSMessage(kMsg, "OK", "正常", ParseJsonDocument(R"({"MESSAGE":"模板未审核"})"));
    FAIL() << "no exception";
  } catch (const EPlovexHTTPException&) {
    // The HTTP exception is caught first so that it cannot pass for the general error. The same
    // kind of answer raises it for FAIL but a plain runtime error for OK, and callers can tell the
    // two apart by type.
    FAIL() << "a general error was expected";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "模板未审核");
  }
}

} // namespace
} // namespace plovex
