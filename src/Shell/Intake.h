#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovex {

class IShellView;

// sms.txt as the host software writes it: recipient lines, the marker line
// "发送内容", message lines.
struct TIntakeContent {
  std::vector<std::string> recipientLines;
  std::vector<std::size_t> recipientLineNumbers; // 1-based lines of the file
  std::vector<std::string> messageLines;

  // The message lines joined with CR LF, as the message box holds them.
  std::string MessageText() const;
};

// sms.txt in the program directory.
std::string IntakePath();

// For a door that sends without a window when there is no sms.txt: the host
// wrote its batch somewhere else, and the full path says where it was looked for.
std::string MissingIntakeText();

// Splits decoded (UTF-8) intake text into its parts.
TIntakeContent ParseIntakeText(std::string_view text);

// sms.txt decoded and split; nothing when there is no such file. Throws
// EInOutError when it cannot be read.
std::optional<TIntakeContent> ReadIntakeFile();

// The host writes sms.txt in the legacy code page (GBK). When the marker
// line is not found that way but the bytes are UTF-8 with the marker in
// them, the file was written in the wrong encoding: what to tell the
// person. Nothing otherwise; the file is still read as GBK.
std::optional<std::string> IntakeEncodingProblem(const std::string& bytes);

// sms.txt's bytes as they are on disk; nothing when there is no such file.
// Throws EInOutError when it cannot be read.
std::optional<std::string> ReadIntakeBytes();

// Reads sms.txt (legacy code page) into the view: each recipient line goes to
// the phone box and gets a "准备发送:" journal line; the message lines, joined
// with CR LF, become the message box's text. A missing file does nothing.
// A file in UTF-8 (IntakeEncodingProblem) is said through the notifier.
// Returns the bytes it read (nothing when there was no file), so that a
// later change of the file can be told. Throws EInOutError when the file
// cannot be read or the journal written.
std::optional<std::string> LoadIntakeFile(IShellView& view);

// Intake bytes already read (a window loading the batch a hand-off told it
// of) into the view, each recipient line with its "准备发送:" journal line,
// as LoadIntakeFile. Throws EInOutError when the journal cannot be written.
void PutIntakeIntoView(IShellView& view, const std::string& bytes);

// The auto rule: the first argument, with ASCII letters lowered, is "auto".
bool IsAutoArgument(int argc, const char* const* argv);

} // namespace plovex
