// The intake file sms.txt as the host software writes it.
//
// Input: the file's bytes, in the legacy code page. They are decoded as the
// program decodes them and split into recipient and message lines; the raw
// bytes are split as well, as if they had been UTF-8 already.
//
// Checked: the decoded text is well-formed UTF-8 and equals the input when the
// input is plain ASCII; the split agrees with a second reading of the file's
// rules written here (lines end at CR or LF, leading characters up to 0x20
// and blank lines dropped, the first line that trims to the marker switches
// to the message, line numbers count LF).

#include "FuzzSupport.h"

#include "Platform/CodePage.h"
#include "Shell/Intake.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

using plovex::fuzz::Show;

constexpr std::string_view kMarker = "发送内容";

bool Low(char c) { return static_cast<unsigned char>(c) <= 0x20; }

struct Expected {
  std::vector<std::string> recipients;
  std::vector<std::size_t> recipientLineNumbers;
  std::vector<std::string> message;
};

Expected ReadByTheRules(std::string_view text) {
  Expected e;
  bool inMessage = false;
  std::size_t segmentStart = 0;
  std::size_t linesBefore = 0; // LF bytes before segmentStart
  while (segmentStart <= text.size()) {
    std::size_t segmentEnd = segmentStart;
    while (segmentEnd < text.size() && text[segmentEnd] != '\r' && text[segmentEnd] != '\n') ++segmentEnd;
    std::string_view segment = text.substr(segmentStart, segmentEnd - segmentStart);
    while (!segment.empty() && Low(segment.front())) segment.remove_prefix(1);
    if (!segment.empty()) {
      std::string_view trimmed = segment;
      while (!trimmed.empty() && Low(trimmed.back())) trimmed.remove_suffix(1);
      if (inMessage) {
        e.message.emplace_back(segment);
      } else if (trimmed == kMarker) {
        inMessage = true;
      } else {
        e.recipients.emplace_back(segment);
        e.recipientLineNumbers.push_back(linesBefore + 1);
      }
    }
    if (segmentEnd >= text.size()) break;
    if (text[segmentEnd] == '\n') ++linesBefore;
    segmentStart = segmentEnd + 1;
  }
  return e;
}

void CheckSplit(std::string_view text) {
  const plovex::TIntakeContent got = plovex::ParseIntakeText(text);
  const Expected want = ReadByTheRules(text);
  FUZZ_CHECK(got.recipientLines == want.recipients, "recipient lines of " + Show(text));
  FUZZ_CHECK(got.recipientLineNumbers == want.recipientLineNumbers, "recipient line numbers of " + Show(text));
  FUZZ_CHECK(got.messageLines == want.message, "message lines of " + Show(text));

  std::string joined;
  for (std::size_t k = 0; k < want.message.size(); ++k) joined += (k ? "\r\n" : "") + want.message[k];
  FUZZ_CHECK(got.MessageText() == joined, "message text of " + Show(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string decoded = plovex::LegacyToUtf8(bytes);
  FUZZ_CHECK(plovex::fuzz::DecodeStrictUtf8(decoded), "decoded intake is not UTF-8: " + Show(decoded));
  bool ascii = true;
  for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) FUZZ_CHECK(decoded == bytes, "ASCII changed by decoding: " + Show(bytes) + " -> " + Show(decoded));

  CheckSplit(decoded);
  CheckSplit(bytes);
  return 0;
}
