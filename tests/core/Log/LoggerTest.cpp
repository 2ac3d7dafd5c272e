#include "Base/Exceptions.h"
#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "Log/Logger.h"
#include "Platform/Paths.h"
#include "Service/AccountCheck.h"
#include "Service/DialogTables.h"
#include "ServiceFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <system_error>
#include <thread>

namespace plovex {
namespace {

namespace fs = std::filesystem;

TEST(LogFileName, ProgramStampAndNoTimeAtMidnight) {
  EXPECT_EQ(LogFileName("plovex", 2026, 12, 14, 8, 5, 9), "plovex 20261214 080509.log");
  // The time part is left out only at exactly 00:00:00; one second later it is back as 000001.
  EXPECT_EQ(LogFileName("plovex", 2026, 1, 2, 0, 0, 0), "plovex 20260102.log");
  EXPECT_EQ(LogFileName("plovex", 2026, 1, 2, 0, 0, 1), "plovex 20260102 000001.log");
}

class DiagnosticLog : public ::testing::Test {
protected:
  // The "&" gives the password two spellings, plain and with %26, and both have to be masked.
  void SetUp() override { SMSConfig().account.password = "s3cret&pw"; }
  void TearDown() override {
    // Runs also after a failed ASSERT has left the test early, and before the member dir is
    // destroyed. Tests that already finished the log call it a second time here, so a repeated
    // call must do no harm.
    TSMSLogger::Finish();
    SMSConfig() = TSMSConfig{};
  }
  // Joins all files of the log folder in whatever order the directory gives them. With the error
  // code a missing folder yields empty text instead of an exception, so a check that something is
  // absent proves little without another that finds an expected line.
  std::string LogText() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(test::U8Path(dir.File("log")), ec))
      all += test::ReadAll(test::Utf8Path(e.path()));
    return all;
  }
  int LogFiles() const {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(test::U8Path(dir.File("log")), ec)) n += e.path().extension() == ".log";
    return n;
  }
  test::TempDir dir;
};

TEST_F(DiagnosticLog, NothingLoggedLeavesNoFile) {
  TSMSLogger::InitForFolders(dir.File("log"), dir.File("archive"));
  try {
    // A std::system_error is one of the excluded kinds, so raising it must not bring a log file
    // into being, though the folder itself is there.
    throw std::system_error(std::make_error_code(std::errc::permission_denied), "open");
  } catch (const std::exception&) {
  }
  TSMSLogger::Finish();
  EXPECT_TRUE(fs::exists(test::U8Path(dir.File("log"))));
  EXPECT_EQ(LogFiles(), 0);
}

TEST_F(DiagnosticLog, HandledErrorsAreLoggedWhereRaisedExceptTheExcludedKinds) {
  TSMSLogger::InitForFolders(dir.File("log"), dir.File("archive"));
  // The parameter is auto so that the exception is thrown with its own type. Taken as a
  // std::exception it would be sliced, and the type name and the exclusion by kind could not be
  // tested.
  const auto raise = [](auto error) {
    try {
      throw error;
    } catch (const std::exception&) {
    }
  };
  raise(EConvertError("'x' is not a valid integer value"));
  raise(std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "os call"));
  raise(fs::filesystem_error("fs call", std::make_error_code(std::errc::io_error)));
  raise(EDatabaseError("database driver"));
  // Joined at once, so the exception has been raised and handled before Finish closes the log.
  std::thread([&] { raise(std::runtime_error("from another thread, password s3cret&pw and s3cret%26pw")); }).join();
  TSMSLogger::Finish();

  // Stops the test when there is no file, since the checks for absent text below would all pass on
  // an empty string.
  ASSERT_EQ(LogFiles(), 1);
  const std::string text = LogText();
  EXPECT_NE(text.find("EXC   plovex::EConvertError: 'x' is not a valid integer value"), std::string::npos) << text;
  EXPECT_NE(text.find("std::runtime_error: from another thread"), std::string::npos) << text;
  EXPECT_EQ(text.find("os call"), std::string::npos) << text;
  EXPECT_EQ(text.find("fs call"), std::string::npos) << text;
  EXPECT_EQ(text.find("database driver"), std::string::npos) << text;
  // Searches for the part that both spellings share, so one check covers the plain and the escaped
  // password.
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  // CR LF line ends only.
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    EXPECT_EQ(text[at - 1], '\r');
}

// A password saved or reloaded after the log started is as secret as the one
// read at start-up, and so is the one it replaced.
TEST_F(DiagnosticLog, PasswordsSavedOrReloadedLaterNeverReachTheFile) {
  TSMSLogger::InitForFolders(dir.File("log"), dir.File("archive"));
  const auto raise = [](const std::string& text) {
    try {
      throw std::runtime_error(text);
    } catch (const std::exception&) {
    }
  };
  const std::string file = dir.File("SMS.json");
  // The "#" is written as %23 when escaped, which again gives two spellings to mask.
  SMSConfig().account = {"demo", "saved#pw1"};
  ASSERT_TRUE(SMSConfig().SaveAccountToFile(file));
  raise("after save: saved#pw1 saved%23pw1 old s3cret&pw");

  TSMSConfig other = SMSConfig();
  other.account.password = "reload+pw2";
  ASSERT_TRUE(other.SaveToFile(file + ".other"));
  // The new password gets into SMSConfig() only through this load; nothing assigns it there
  // directly.
  SMSConfig().LoadFromFile(file + ".other");
  ASSERT_EQ(SMSConfig().account.password, "reload+pw2");
  raise("after reload: reload+pw2 reload%2Bpw2");
  TSMSLogger::Finish();

  const std::string text = LogText();
  // Each spelling is replaced by six asterisks: the new password plain, the same escaped, then the
  // old one that is no longer in the configuration.
  EXPECT_NE(text.find("after save: ****** ****** old ******"), std::string::npos) << text;
  EXPECT_NE(text.find("after reload: ****** ******"), std::string::npos) << text;
  // "reload" alone would not do as a search text, because the message itself says "after reload".
  // The "+" and "%" pick out the plain and the escaped password.
  for (const char* secret : {"saved", "reload+", "reload%", "s3cret"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
}

class DiagnosticLogOfGatewayErrors : public test::ServiceTest {
protected:
  void TearDown() override {
    // The log is closed before the base fixture is torn down and before dir goes away.
    TSMSLogger::Finish();
    ServiceTest::TearDown();
  }
  test::TempDir dir;
};

TEST_F(DiagnosticLogOfGatewayErrors, NeverHoldsThePassword) {
  SMSConfig().account.password = "s3cret&pw";
  TSMSLogger::InitForFolders(dir.File("log"), dir.File("archive"));
  // The record query carries the password in its URL; the gateway fails it.
  sim->Fault({{"path", "/sms/listDetail"}, {"status", 503}, {"times", 1}});
  TSendMessageInquiry inquiry;
  inquiry.setPhone("138");
  inquiry.setUsername("demo");
  inquiry.setPassword(SMSConfig().account.password);
  inquiry.setPage(1);
  inquiry.setSize(20);
  TResultTable records(SMSRecordTableColumns());
  TResultTableAdapter recordAdapter(records, kSMSRecordRootElement, SMSRecordAdapterColumns());
  TPageResult page;
  EXPECT_ANY_THROW(CreateAccountCheck()->GetLastDetail(recordAdapter, inquiry, page));
  // A check that fails on the wire.
  SMSConfig().api.baseUri = "http://127.0.0.1:1";
  TResultTable info(AccountInfoTableColumns());
  TResultTableAdapter infoAdapter(info, "", AccountInfoAdapterColumns());
  EXPECT_ANY_THROW(CreateAccountCheck()->CheckAccount(infoAdapter));
  TSMSLogger::Finish();

  std::string text;
  for (const auto& e : fs::directory_iterator(test::U8Path(dir.File("log"))))
    text += test::ReadAll(test::Utf8Path(e.path()));
  // These two texts prove that the failures did reach the log; otherwise the missing password
  // would say nothing.
  EXPECT_NE(text.find("503"), std::string::npos) << text;
  EXPECT_NE(text.find("REST request failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

// A file dated `days` days back.
void Age(const std::string& path, int days) { test::SetModifiedTime(path, std::time(nullptr) - days * 86400L); }

TEST(LogArchive, OldFilesAreCompressedIntoTheMonthFolderAndRemoved) {
  test::TempDir dir;
  const std::string logs = dir.File("logs") + "/";
  fs::create_directories(test::U8Path(logs));
  test::WriteAll(logs + "plovex 20200101 101010.log", "old line one\r\n");
  // Equal bytes shrink to very little, so reading this file back shows that the full length is
  // restored too.
  test::WriteAll(logs + "plovex 20200102 101010.log", std::string(100000, 'x'));
  test::WriteAll(logs + "plovex today.log", "new\r\n");
  test::WriteAll(logs + "old.txt", "not a log");
  fs::create_directories(test::U8Path(logs + "unreadable.log")); // cannot be read as a file: stays
  for (const char* name : {"plovex 20200101 101010.log", "plovex 20200102 101010.log", "old.txt", "unreadable.log"})
    Age(logs + name, 8);
  Age(logs + "plovex today.log", 6);

  // Two of the five entries count: "plovex today.log" is only 6 days old, old.txt has another
  // extension and unreadable.log is a folder.
  EXPECT_EQ(ArchiveOldLogFiles(logs, dir.File("archive")), 2);

  // The month folder follows the modification time in local time, not the date in the name: the
  // names say January 2020, the folder is the month of 8 days ago. tm_year counts from 1900 and
  // tm_mon from 0, hence the additions below.
  const std::tm tm = test::LocalParts(std::time(nullptr) - 8 * 86400L);
  char month[32];
  std::snprintf(month, sizeof month, "%04d%02d", tm.tm_year + 1900, tm.tm_mon + 1);
  const std::string folder = dir.File("archive") + "/" + month + "/";
  EXPECT_FALSE(fs::exists(test::U8Path(logs + "plovex 20200101 101010.log")));
  EXPECT_TRUE(fs::exists(test::U8Path(logs + "plovex today.log")));
  EXPECT_TRUE(fs::exists(test::U8Path(logs + "old.txt")));
  EXPECT_TRUE(fs::exists(test::U8Path(logs + "unreadable.log")));

  // The archives are LZ4 frames the standard tool reads back.
  const auto r = test::RunProcess({test::kLz4Tool, "-d", "-c", folder + "plovex 20200101 101010.log.synlz"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "old line one\r\n");
  const auto big = test::RunProcess({test::kLz4Tool, "-d", "-c", folder + "plovex 20200102 101010.log.synlz"});
  EXPECT_EQ(big.out, std::string(100000, 'x'));
}

// "7 days old or older are compressed": a minute past the seven days goes,
// an hour short of them stays, with the default age of the archive.
TEST(LogArchive, SevenDaysIsTheBoundary) {
  test::TempDir dir;
  const std::string logs = dir.File("logs") + "/";
  fs::create_directories(test::U8Path(logs));
  const struct {
    const char* name;
    long ageSeconds;
    bool archived;
  } cases[] = {{"plovex 20200101 000001.log", 7 * 86400L + 60, true},
               {"plovex 20200101 000002.log", 7 * 86400L - 3600, false},
               {"plovex 20200101 000003.log", 30 * 86400L, true},
               {"plovex 20200101 000004.log", 6 * 86400L, false}};
  const std::time_t now = std::time(nullptr);
  for (const auto& c : cases) {
    test::WriteAll(logs + c.name, "line\r\n");
    test::SetModifiedTime(logs + c.name, now - c.ageSeconds);
  }
  EXPECT_EQ(ArchiveOldLogFiles(logs, dir.File("archive")), 2);
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(test::U8Path(logs + c.name)), c.archived) << c.name;
}

// The log and its archive live in the current folder and beside the program,
// where another user may once have been able to put names. A name in the way
// (a link or a second name of the operator's own file, a pipe) is never read,
// written or archived through, and whatever the log writes is the operator's
// alone.
#ifndef _WIN32
// Permission bits of a file or folder.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
}

// What an archive folder holds, every month together.
std::vector<std::string> Archived(const std::string& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec))
    if (!e.is_directory()) names.push_back(e.path().string());
  return names;
}
#endif

// Makes the name a link (hard: a second name) to target; false where the
// system makes none here (links need a privilege on Windows, Wine makes none).
bool Link(const std::string& target, const std::string& name, bool hard) {
  std::error_code ec;
  if (hard)
    fs::create_hard_link(test::U8Path(target), test::U8Path(name), ec);
  else
    fs::create_symlink(test::U8Path(target), test::U8Path(name), ec);
  return !ec && fs::exists(fs::symlink_status(test::U8Path(name)));
}

TEST(LogArchive, ANameInTheWayOfTheOperatorsFileIsNeitherReadNorWrittenThrough) {
  const std::string secret = "{\"account\": {\"password\": \"s3cret&pw\"}}";
  struct Case {
    const char* what;
    // Puts the name in logs (the file to archive) or in the archive's month
    // folder; false when the system cannot make it.
    std::function<bool(const std::string& logs, const std::string& month, const std::string& own)> stage;
  };
  const std::string name = "old.log";
  const Case cases[] = {
      {"a symbolic link to the operator's file", [&](const std::string& logs, const std::string&,
                                                     const std::string& own) { return Link(own, logs + name, false); }},
      {"a second name (hard link) of the operator's file",
       [&](const std::string& logs, const std::string&, const std::string& own) {
         return Link(own, logs + name, true);
       }},
#ifndef _WIN32
      {"a pipe, which would hold the program at its end",
       [&](const std::string& logs, const std::string&, const std::string&) {
         return ::mkfifo((logs + name).c_str(), 0600) == 0;
       }},
#endif
      {"a link where the archive goes, to the operator's file",
       [&](const std::string& logs, const std::string& month, const std::string& own) {
         test::WriteAll(logs + name, "a real old log line\r\n");
         fs::create_directories(test::U8Path(month));
#ifndef _WIN32
         ::chmod(month.c_str(), 0700);
#endif
         return Link(own, month + name + ".synlz", false);
       }},
  };
  int staged = 0;
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string logs = dir.File("logs") + "/", archive = dir.File("archive"), own = dir.File("SMS.json");
    fs::create_directories(test::U8Path(logs));
    test::WriteAll(own, secret);
    const std::tm tm = test::LocalParts(std::time(nullptr) - 8 * 86400L);
    char month[32];
    std::snprintf(month, sizeof month, "/%04d%02d/", tm.tm_year + 1900, tm.tm_mon + 1);
    if (!c.stage(logs, archive + month, own)) continue;
    ++staged;
    Age(logs + name, 8);
    Age(own, 8);

    auto archived = std::async(std::launch::async, [&] { return ArchiveOldLogFiles(logs, archive); });
    if (archived.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": the archiving waits on the pipe";
#ifndef _WIN32
      // A writer that comes and goes lets it read to the end.
      const int w = ::open((logs + name).c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
#endif
    }
    EXPECT_EQ(archived.get(), 0) << c.what;
    EXPECT_EQ(test::ReadAll(own), secret) << c.what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(test::U8Path(logs + name)))) << c.what << ": the name stays";
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(test::U8Path(archive), ec))
      EXPECT_TRUE(e.is_directory() || e.is_symlink()) << c.what << ": archived " << test::Utf8Path(e.path());
  }
  if (staged == 0) GTEST_SKIP() << "no link of any kind can be made here";
}

TEST(LogArchive, ArchivesAndTheirFolderAreForTheOperatorOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no permission bits: a file takes its folder's access rules";
#else
  test::TempDir dir;
  const std::string logs = dir.File("logs") + "/", archive = dir.File("archive");
  fs::create_directories(logs);
  test::WriteAll(logs + "plovex 20200101 101010.log", "customer 13800000001\r\n");
  Age(logs + "plovex 20200101 101010.log", 8);
  const mode_t previous = ::umask(022); // the usual one, which leaves files readable to all
  const int n = ArchiveOldLogFiles(logs, archive);
  ::umask(previous);
  ASSERT_EQ(n, 1);
  const std::vector<std::string> files = Archived(archive);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ModeOf(files.front()), 0600u) << files.front();
  EXPECT_EQ(ModeOf(fs::path(files.front()).parent_path().string()), 0700u);
#endif
}

// The attack on a run's own file: links named for the coming seconds' log
// files, leading to the operator's file. The log writes through none of
// them; in a folder with no such name, the run's file is the operator's only.
TEST_F(DiagnosticLog, LinksNamedForComingLogFilesAreNotWrittenThrough) {
  const std::string logs = dir.File("log") + "/", own = dir.File("notes.txt");
  fs::create_directories(test::U8Path(logs));
  test::WriteAll(own, "the operator's own notes\n");
  const auto clear = [&] {
    for (const auto& e : fs::directory_iterator(test::U8Path(logs))) fs::remove(e.path());
  };
  const auto logALine = [&] {
    TSMSLogger::InitForFolders(logs, dir.File("archive"));
    try {
      throw std::runtime_error("a line for the log");
    } catch (const std::exception&) {
    }
    TSMSLogger::Finish();
  };
  int staged = 0;
  for (const bool hard : {false, true}) {
    const char* what = hard ? "second names of the operator's file" : "symbolic links";
    clear();
    const std::time_t now = std::time(nullptr);
    bool made = true;
    for (std::time_t t = now - 2; t <= now + 60 && made; ++t) {
      const std::tm tm = test::LocalParts(t);
      made = Link(own,
                  logs + LogFileName(ExecutableName(), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                     tm.tm_min, tm.tm_sec),
                  hard);
    }
    if (!made) continue;
    ++staged;
    logALine();
    EXPECT_EQ(test::ReadAll(own), "the operator's own notes\n") << what;
  }
  if (staged == 0) GTEST_SKIP() << "no link of any kind can be made here";

  // Without the links the run has its file, and only the operator reads it.
  clear();
#ifndef _WIN32
  const mode_t previous = ::umask(022);
#endif
  logALine();
#ifndef _WIN32
  ::umask(previous);
#endif
  int files = 0;
  for (const auto& e : fs::directory_iterator(test::U8Path(logs))) {
    ++files;
    EXPECT_NE(test::ReadAll(test::Utf8Path(e.path())).find("a line for the log"), std::string::npos);
#ifndef _WIN32
    EXPECT_EQ(ModeOf(e.path().string()), 0600u) << e.path();
#endif
  }
  EXPECT_EQ(files, 1);
}

// A log folder another user can add names to is a folder for such links:
// the log stays off rather than write there.
TEST_F(DiagnosticLog, ALogFolderOthersCanChangeKeepsTheLogOff) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows side asks the folder's access list; the cross-build covers it";
#else
  const std::string logs = dir.File("log");
  fs::create_directories(logs);
  ::chmod(logs.c_str(), 0777);
  TSMSLogger::InitForFolders(logs, dir.File("archive"));
  EXPECT_FALSE(TSMSLogger::Enabled());
  try {
    throw std::runtime_error("a line for the log");
  } catch (const std::exception&) {
  }
  TSMSLogger::Finish();
  EXPECT_TRUE(fs::is_empty(logs));

  ::chmod(logs.c_str(), 0700);
  TSMSLogger::InitForFolders(logs, dir.File("archive"));
  EXPECT_TRUE(TSMSLogger::Enabled());
#endif
}

} // namespace
} // namespace plovex
