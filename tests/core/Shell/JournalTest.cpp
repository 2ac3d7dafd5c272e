/*
 * Checks the lines of smsLog.txt: their layout, their GBK encoding and what happens when the file
 * cannot be written. WriteJournal is tested through the bytes it leaves in a temporary program
 * folder, JournalLine directly with a fixed time. Both the program folder and the journal formats
 * outlast a test, so the fixture puts them back.
 */
#include "Platform/CodePage.h"
#include "Platform/Paths.h"
#include "Shell/Journal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <regex>

#ifndef _WIN32
#include <unistd.h>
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
