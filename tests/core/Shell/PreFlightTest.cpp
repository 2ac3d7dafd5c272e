/*
 * Checks the report made before sending: how many billed parts a message has, which recipients
 * look wrong and which placeholders stay unfilled. Recipients go from ParseIntakeText through
 * IntakeRecipients, which attaches file line numbers, to CheckRecipients; CheckMessage fills in
 * the text and the counts. Both checks write into the same TPreFlightReport.
 */
#include "Shell/Intake.h"
#include "Shell/PreFlight.h"

#include <gtest/gtest.h>

namespace plovex {
namespace {

TEST(PreFlight, PartsAtTheBillingBoundaries) {
  // Up to 70 characters make one part; a longer text is cut into parts of 67, so 134 gives 2, 135
  // gives 3 and 202 gives 4. An empty text still counts as one.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 1},   {1, 1},   {70, 1},  {71, 2}, {134, 2},
                                                       {135, 3}, {160, 3}, {201, 3}, {202, 4}};
  for (const auto& [characters, parts] : cases) EXPECT_EQ(MessageParts(characters), parts) << characters;
}

TEST(PreFlight, EveryCharacterCountsOneWhateverItsWidth) {
  EXPECT_EQ(CountCharacters("abc123"), 6u);
  EXPECT_EQ(CountCharacters("尊敬的，！【】"), 7u);
  EXPECT_EQ(CountCharacters("ＡＢ ,."), 5u);
  // One character, although it takes four bytes in UTF-8 and two units in UTF-16.
  EXPECT_EQ(CountCharacters("😀"), 1u);
}

TEST(PreFlight, RecipientsKeepTheirLinesOfTheFile) {
  const TIntakeContent intake =
      ParseIntakeText("\r\n13800000001\r\n  13800000002;;abc\r\n\r\n\r\n13800000001\n发送内容\r\n{}\r\n");
  const std::vector<TRecipientRef> refs = IntakeRecipients(intake);
  const std::vector<TRecipientRef> expected = {
      {"13800000001", 2}, {"13800000002", 3}, {"", 3}, {"abc", 3}, {"13800000001", 6}};
  EXPECT_EQ(refs, expected);

  TPreFlightReport report;
  CheckRecipients(refs, report);
  EXPECT_EQ(report.recipients, 5u);
  EXPECT_EQ(report.empty, (std::vector<TRecipientRef>{{"", 3}}));
  EXPECT_EQ(report.malformed, (std::vector<TRecipientRef>{{"abc", 3}}));
  EXPECT_EQ(report.duplicates, (std::vector<TRecipientRef>{{"13800000001", 6}}));
}

// The request's JSON text ends at a NUL: the number is judged as it goes out.
TEST(PreFlight, ANulEndsTheNumberAsOnTheWire) {
  using namespace std::string_literals;
  // The s suffix keeps the whole literal; as a plain C string it would end at the first NUL.
  const TIntakeContent intake = ParseIntakeText("13800000001\0x;13800000001\0y\r\n1\0abc\r\n发送内容\r\n{}\r\n"s);
  const std::vector<TRecipientRef> expected = {{"13800000001", 1}, {"13800000001", 1}, {"1", 2}};
  EXPECT_EQ(IntakeRecipients(intake), expected);
  TPreFlightReport report;
  CheckRecipients(IntakeRecipients(intake), report);
  EXPECT_EQ(report.duplicates, (std::vector<TRecipientRef>{{"13800000001", 1}}));
  EXPECT_EQ(report.malformed, (std::vector<TRecipientRef>{{"1", 2}}));
}

// A mobile number is 11 digits beginning with 1; anything else is flagged.
TEST(PreFlight, MalformedNumbersAreThoseNotElevenDigitsBeginningWithOne) {
  const struct {
    const char* phone;
    bool malformed;
  } cases[] = {{"13800000001", false}, {"19912345678", false}, {"23800000001", true}, {"03800000001", true},
               {"12345", true},        {"abc", true},          {"1380000000", true},  {"138000000012", true},
               {"1380000000a", true},  {"+8613800000", true}};
  for (const auto& c : cases) {
    // A fresh report for each number, since findings would otherwise add up across cases.
    TPreFlightReport report;
    CheckRecipients({{c.phone, 1}}, report);
    EXPECT_EQ(report.malformed.size(), c.malformed ? 1u : 0u) << c.phone;
  }
}

TEST(PreFlight, PlaceholdersWithoutValueAndContentNobodyUses) {
  TPreFlightReport report;
  // CheckRecipients is not run here, so the count that multiplies the parts is set by hand.
  report.recipients = 3;
  CheckMessage(R"({"sms_template_code":"T","Name":"张三","code":"","shop":null,"spare":1})",
               "${name}您好${code}${shop}${gone}${name}", "【店】", report);
  // Empty, null and absent values all count as unfilled, in the order of the template. Name fills
  // ${name} despite the capital, and sms_template_code is not reported as unused.
  EXPECT_EQ(report.unfilled, (std::vector<std::string>{"code", "shop", "gone"}));
  EXPECT_EQ(report.unused, (std::vector<std::string>{"spare"}));
  EXPECT_EQ(report.text, "张三您好张三【店】");
  EXPECT_EQ(report.characters, 9u);
  // Nine characters, signature included, are one part, times three recipients.
  EXPECT_EQ(report.messages, 3u);
}

} // namespace
} // namespace plovex
