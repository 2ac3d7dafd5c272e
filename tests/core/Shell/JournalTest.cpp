#include "Platform/CodePage.h"
#include "Platform/Paths.h"
#include "Shell/Journal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

namespace plovex {
namespace {

class Journal : public ::testing::Test {
protected:
  void SetUp() override { SetProgramDir(dir.Path()); }
  void TearDown() override {
    SetProgramDir("");
    // Without this the slash formats set by one test could reach another whose pattern expects
    // dashes.
    SetJournalFormats({});
  }
  test::TempDir dir;
};

TEST_F(Journal, AppendsCrLfLinesInGbkWithAQuestionMarkForWhatGbkLacks) {
  WriteJournal("发送短信: (成功) 13800000001");
  WriteJournal("emoji 😀 ₩");
  const std::string bytes = test::ReadAll(dir.File("smsLog.txt"));
  const std::string text = LegacyToUtf8(bytes);
  // The time group is optional because a line written exactly at midnight has none. The dot does
  // not match a line break, so the greedy text group cannot run into the next entry.
  const std::regex line(R"(\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})? Log: \[(.*)\]\r\n)");
  std::smatch m;
  std::string rest = text;
  std::vector<std::string> texts;
  while (std::regex_search(rest, m, line, std::regex_constants::match_continuous)) {
    // The match points into rest, so the text must be copied out before rest is replaced.
    texts.push_back(m[2]);
    rest = m.suffix();
  }
  EXPECT_TRUE(rest.empty()) << text;
  EXPECT_EQ(texts, (std::vector<std::string>{"发送短信: (成功) 13800000001", "emoji ? ?"}));
  // GBK bytes on disk, not UTF-8.
  EXPECT_NE(bytes.find("\xB7\xA2\xCB\xCD"), std::string::npos); // 发送
}

TEST_F(Journal, LineUsesTheRegionalFormatsAndDropsTheTimeAtMidnight) {
  CivilDateTime c{2024, 5, 6, 7, 8, 9, 0};
  EXPECT_EQ(JournalLine(EncodeDateTime(c), "x"), "2024-05-06 07:08:09 Log: [x]");
  SetJournalFormats({"yyyy/M/d", "H:mm:ss"});
  EXPECT_EQ(JournalLine(EncodeDateTime(c), "x"), "2024/5/6 7:08:09 Log: [x]");
  // At midnight the blank before the time goes too, leaving a single one before Log.
  c.hour = c.minute = c.second = 0;
  EXPECT_EQ(JournalLine(EncodeDateTime(c), "x"), "2024/5/6 Log: [x]");
}

// A full disk takes a line whole or not at all: the next line never ends up
// glued to the part of one that did not fit.
TEST_F(Journal, AWriteCutShortLeavesNoPartOfItsLine) {
#ifdef _WIN32
  GTEST_SKIP() << "no file-size limit for a process on Windows";
#else
  WriteJournal("发送短信: (成功) 13800000001");
  const std::string before = test::ReadAll(dir.File("smsLog.txt"));
  // A file-size limit a few bytes past the end makes the next write short.
  rlimit kept{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &kept), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = kept;
  small.rlim_cur = before.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(WriteJournal("发送短信: (已发送, 未记录) 发送记录写入sms.db3失败(500) 13800000002"), EInOutError);
  ::setrlimit(RLIMIT_FSIZE, &kept);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(test::ReadAll(dir.File("smsLog.txt")), before);
  WriteJournal("发送短信: (成功) 13800000003");
  EXPECT_EQ(test::JournalTexts(dir.File("smsLog.txt")),
            (std::vector<std::string>{"发送短信: (成功) 13800000001", "发送短信: (成功) 13800000003"}));
#endif
}

// A line torn by a crash (no CR LF at the end) stays as it is; the next one
// starts on a line of its own. An empty journal gets no blank first line.
TEST_F(Journal, ALineTornByACrashIsNotGluedToTheNext) {
  const std::string torn = Utf8ToLegacy("2024-05-06 07:08:09 Log: [发送短信: (成功) 1380");
  for (const std::string& start : {std::string(), torn, torn + "\r"}) {
    SCOPED_TRACE(LegacyToUtf8(start));
    test::WriteAll(dir.File("smsLog.txt"), start);
    WriteJournal("发送短信: (成功) 13800000002");
    const std::string bytes = test::ReadAll(dir.File("smsLog.txt"));
    const std::string expected = start + (start.empty() ? "" : "\r\n");
    ASSERT_GE(bytes.size(), expected.size());
    EXPECT_EQ(bytes.substr(0, expected.size()), expected);
    const std::string own = LegacyToUtf8(bytes.substr(expected.size()));
    EXPECT_TRUE(own.ends_with(" Log: [发送短信: (成功) 13800000002]\r\n")) << own;
    EXPECT_EQ(own.find("\r\n"), own.size() - 2) << own;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(own.front()))) << own;
  }
}

TEST_F(Journal, AnUnwritableJournalRaises) {
  test::MakeFolder(dir.File("smsLog.txt"));
  EXPECT_THROW(WriteJournal("x"), EInOutError);
}

// smsLog.txt is appended to by name in the program folder: a link put there
// would lead the lines into another of this user's files.
TEST_F(Journal, ALinkInPlaceOfTheJournalIsNotWrittenThrough) {
#ifdef _WIN32
  GTEST_SKIP() << "links need a privilege on Windows";
#else
  const std::string privateFile = dir.File("operator-private");
  test::WriteAll(privateFile, "keys");
  ASSERT_EQ(::symlink(privateFile.c_str(), dir.File("smsLog.txt").c_str()), 0);
  EXPECT_THROW(WriteJournal("x"), EInOutError);
  EXPECT_EQ(test::ReadAll(privateFile), "keys");
#endif
}

} // namespace
} // namespace plovex
