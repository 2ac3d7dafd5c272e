/*
 * Checks how the text of sms.txt is split into recipients and message, and what reaches the two
 * boxes and the journal on the way. The parameterized cases hand text straight to ParseIntakeText.
 * The file tests write sms.txt into a temporary program folder, run LoadIntakeFile against a
 * recording view, then read back the view and smsLog.txt. That folder has to be set before the
 * load, because LoadIntakeFile is given nothing but the view. A separate table covers the
 * command-line word that IsAutoArgument accepts.
 */
#include "Platform/CodePage.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Shell/Intake.h"
#include "Shell/Journal.h"
#include "ShellTestView.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

using Lines = std::vector<std::string>;

struct ParseCase {
  const char* name;
  std::string text;
  Lines recipients;
  Lines message;
};

class IntakeParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(IntakeParse, SplitsRecipientsMarkerAndMessage) {
  const auto& c = GetParam();
  const TIntakeContent got = ParseIntakeText(c.text);
  EXPECT_EQ(got.recipientLines, c.recipients);
  EXPECT_EQ(got.messageLines, c.message);
}

// The first line equal to 发送内容, once low blanks around it are ignored, ends the recipients, and
// later ones are message text. Leading blanks go and trailing ones stay: "  \t138 \t" is kept as
// "138 \t". The lambda takes the test name from the case, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeParse,
    ::testing::Values(
        ParseCase{"Plain",
                  "13800000001\r\n13800000002;13800000003\r\n发送内容\r\n{\"a\":1}\r\n",
                  {"13800000001", "13800000002;13800000003"},
                  {"{\"a\":1}"}},
        ParseCase{"LfOnlyAndNoFinalBreak", "1\n发送内容\nx", {"1"}, {"x"}},
        ParseCase{"BlankLinesVanishEverywhere",
                  "\r\n1\r\n\r\n  \t\r\n2\r\n发送内容\r\n\r\npara1\r\n\r\npara2\r\n\r\n",
                  {"1", "2"},
                  {"para1", "para2"}},
        ParseCase{"IndentDroppedTrailingBlanksKept", "  \t138 \t\r\n发送内容\r\n   msg  \r\n", {"138 \t"}, {"msg  "}},
        ParseCase{"MarkerWithBlanksAndTabs", "1\r\n \t发送内容\t  \r\nm\r\n", {"1"}, {"m"}},
        // U+3000 is not a low character: the line is a recipient.
        ParseCase{
            "MarkerWithIdeographicSpaceIsARecipient", "1\r\n\u3000发送内容\r\nm\r\n", {"1", "\u3000发送内容", "m"}, {}},
        ParseCase{
            "SecondMarkerBelongsToTheMessage", "1\r\n发送内容\r\na\r\n发送内容\r\nb", {"1"}, {"a", "发送内容", "b"}},
        ParseCase{"NoMarker", "1\r\n2\r\n", {"1", "2"}, {}},
        ParseCase{"MarkerFirst", "发送内容\r\nm1\r\nm2", {}, {"m1", "m2"}}, ParseCase{"Empty", "", {}, {}},
        ParseCase{"OnlyBlanks", " \r\n\t\r\n", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

class IntakeFile : public ::testing::Test {
protected:
  void SetUp() override { SetProgramDir(dir.Path()); }
  // The program folder is set outside the fixture object and would outlive it, so the next test
  // must not inherit this one's temporary folder.
  void TearDown() override { SetProgramDir(""); }
  std::string Journal() const { return LegacyToUtf8(test::ReadAll(dir.File("smsLog.txt"))); }

  test::TempDir dir;
  test::RecordingShellView view;
};

TEST_F(IntakeFile, FillsTheBoxesFromGbkAndJournalsEachRecipientLine) {
  test::WriteAll(
      dir.File("sms.txt"),
      Utf8ToLegacy("13800000001\r\n  13800000002;13800000003 \r\n发送内容\r\n{\"sms_template_code\":\"SMS_01\","
                   "\"name\":\"张三\"}\r\n第二行\r\n"));
  LoadIntakeFile(view);
  // Recipient lines each end in a break, while message lines are joined with breaks between them
  // and none at the end. The blank after 13800000003 survives here and in the journal entry.
  EXPECT_EQ(view.phone, "13800000001\r\n13800000002;13800000003 \r\n");
  EXPECT_EQ(view.message, "{\"sms_template_code\":\"SMS_01\",\"name\":\"张三\"}\r\n第二行");
  const std::string journal = Journal();
  EXPECT_NE(journal.find(" Log: [准备发送:13800000001]\r\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find(" Log: [准备发送:13800000002;13800000003 ]\r\n"), std::string::npos) << journal;
  // One journal line per recipient line, not per number: three numbers on two lines give two
  // entries, and the message lines add none.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 2);
}

TEST_F(IntakeFile, AUtf8FileIsReadAsGbkSoItsMarkerIsNotFound) {
  for (const std::string bom : {"", "\xEF\xBB\xBF"}) {
    // The view collects what is put into it, so it is reset before the second pass.
    view = {};
    test::WriteAll(dir.File("sms.txt"), bom + "138\r\n发送内容\r\nmsg\r\n");
    LoadIntakeFile(view);
    EXPECT_TRUE(view.message.empty());
    // With no marker recognized, all three lines, the message included, land in the phone box.
    EXPECT_EQ(std::count(view.phone.begin(), view.phone.end(), '\n'), 3) << view.phone;
    EXPECT_EQ(view.phone.find("发送内容"), std::string::npos);
  }
}

TEST_F(IntakeFile, MissingFileChangesNothingAndWritesNoJournal) {
  view.phone = "kept\r\n";
  LoadIntakeFile(view);
  EXPECT_EQ(view.phone, "kept\r\n");
  EXPECT_FALSE(FileExists(dir.File("smsLog.txt")));
}

TEST_F(IntakeFile, MarkerFirstWritesNoJournalLine) {
  test::WriteAll(dir.File("sms.txt"), Utf8ToLegacy("发送内容\r\nonly line"));
  LoadIntakeFile(view);
  EXPECT_EQ(view.phone, "");
  EXPECT_EQ(view.message, "only line");
  EXPECT_FALSE(FileExists(dir.File("smsLog.txt")));
}

TEST_F(IntakeFile, AnUnwritableJournalRaisesAfterWhatWasDone) {
  test::WriteAll(dir.File("sms.txt"), "1\r\n2\r\n");
  // A directory where the journal should be: the first journal write fails
  // after the first line reached the phone box.
  test::MakeFolder(dir.File("smsLog.txt"));
  EXPECT_THROW(LoadIntakeFile(view), EInOutError);
  // The phone box holds the first line and not the second, which shows that a line is shown before
  // it is journaled and that the failure stops the loop.
  EXPECT_EQ(view.phone, "1\r\n");
}

TEST(AutoRule, OnlyTheFirstArgumentInAnyAsciiCase) {
  struct Case {
    // As in main, argv[0] is the program, so {"plovex", "x", "auto"} is refused while a further
    // argument after auto does no harm. Full-width letters are not folded to ASCII.
    std::vector<const char*> argv;
    bool expected;
  };
  const Case cases[] = {
      {{"plovex"}, false},
      {{"plovex", "auto"}, true},
      {{"plovex", "AUTO"}, true},
      {{"plovex", "aUtO"}, true},
      {{"plovex", "auto "}, false},
      {{"plovex", "/auto"}, false},
      {{"plovex", "-auto"}, false},
      {{"plovex", "autox"}, false},
      {{"plovex", "x", "auto"}, false},
      {{"plovex", "auto", "x"}, true},
      {{"plovex", ""}, false},
      {{"plovex", "ＡＵＴＯ"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAutoArgument(static_cast<int>(c.argv.size()), c.argv.data()), c.expected)
        << (c.argv.size() > 1 ? c.argv[1] : "(none)");
  }
}

} // namespace
} // namespace plovex
