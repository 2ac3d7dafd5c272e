#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plovex {

class IShellView;

// sms.txt as the host software writes it: recipient lines, the marker line
// "发送内容", message lines.
struct TIntakeContent {
  std::vector<std::string> recipientLines;
  std::vector<std::string> messageLines;
};

// sms.txt in the program directory.
std::string IntakePath();

// Splits decoded (UTF-8) intake text into its parts.
TIntakeContent ParseIntakeText(std::string_view text);

// Reads sms.txt (legacy code page) into the view: each recipient line goes to
// the phone box and gets a "准备发送:" journal line; the message lines, joined
// with CR LF, become the message box's text. A missing file does nothing.
// Throws EInOutError when the file cannot be read or the journal written.
void LoadIntakeFile(IShellView& view);

// The auto rule: the first argument, with ASCII letters lowered, is "auto".
bool IsAutoArgument(int argc, const char* const* argv);

} // namespace plovex
