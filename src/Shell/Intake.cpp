#include "Shell/Intake.h"

#include "Base/Text.h"
#include "Base/UserNotifier.h"
#include "Platform/CodePage.h"
#include "Platform/Files.h"
#include "Platform/FsPath.h"
#include "Platform/Paths.h"
#include "Platform/Unicode.h"
#include "Shell/Journal.h"
#include "Shell/ShellView.h"

#include <algorithm>
#include <filesystem>

namespace plovex {

namespace {
constexpr char kMarker[] = "发送内容";
// The host software writes a few kilobytes; this only stops a wrong file
// from being read whole into memory.
constexpr std::size_t kMaxIntakeBytes = 64u * 1024 * 1024;

bool IsLowChar(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool HasMarkerLine(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", i), text.size());
    if (TrimLow(text.substr(i, end - i)) == kMarker) return true;
    i = end + 1;
  }
  return false;
}
} // namespace

std::string IntakePath() { return ProgramDir() + "sms.txt"; }

std::string MissingIntakeText() {
  // The folder may be given relative ("--dir ."): the host's set-up needs it whole.
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(PathFromUtf8(IntakePath()), ec);
  return "没有要发送的批次: " + DisplayPath(ec ? IntakePath() : PathToUtf8(whole.lexically_normal())) + " 不存在";
}

TIntakeContent ParseIntakeText(std::string_view text) {
  TIntakeContent content;
  bool inMessage = false;
  std::size_t i = 0;
  std::size_t lineNumber = 1; // of the character at i
  while (true) {
    // Blank lines and indentation are not part of any line.
    while (i < text.size() && IsLowChar(text[i])) lineNumber += text[i++] == '\n';
    if (i >= text.size()) break;
    const std::size_t end = text.find_first_of("\r\n", i);
    const std::string_view line = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    i = end == std::string_view::npos ? text.size() : end;
    // Only the first marker switches over; a later one is message text.
    if (inMessage) {
      content.messageLines.emplace_back(line);
    } else if (TrimLow(line) == kMarker) {
      inMessage = true;
    } else {
      content.recipientLines.emplace_back(line);
      content.recipientLineNumbers.push_back(lineNumber);
    }
  }
  return content;
}

std::string TIntakeContent::MessageText() const {
  std::string message;
  for (std::size_t k = 0; k < messageLines.size(); ++k) {
    if (k > 0) message += "\r\n";
    message += messageLines[k];
  }
  return message;
}

std::optional<std::string> IntakeEncodingProblem(const std::string& bytes) {
  if (HasMarkerLine(LegacyToUtf8(bytes)) || !IsValidUtf8(bytes) || !HasMarkerLine(bytes)) return std::nullopt;
  return IntakePath() +
         " 是按UTF-8编码写的, 本程序按GBK读取: 收件人和短信内容会是乱码, 发送会失败。"
         "请让主机软件按GBK编码写sms.txt";
}

std::optional<std::string> ReadIntakeBytes() {
  const std::string path = IntakePath();
  if (!FileExists(path)) return std::nullopt;
  std::optional<std::string> bytes = ReadFileBytes(path, kMaxIntakeBytes);
  if (!bytes) throw EInOutError("读取 " + DisplayPath(path) + " 失败");
  return bytes;
}

std::optional<TIntakeContent> ReadIntakeFile() {
  const std::optional<std::string> bytes = ReadIntakeBytes();
  if (!bytes) return std::nullopt;
  return ParseIntakeText(LegacyToUtf8(*bytes));
}

namespace {
void PutIntoView(IShellView& view, const TIntakeContent& content) {
  for (const std::string& line : content.recipientLines) {
    view.AppendPhoneLine(line);
    WriteJournal("准备发送:" + line);
  }
  if (!content.messageLines.empty()) view.SetMessageText(content.MessageText());
}
} // namespace

std::optional<std::string> LoadIntakeFile(IShellView& view) {
  std::optional<std::string> bytes = ReadIntakeBytes();
  if (bytes) PutIntoView(view, ParseIntakeText(LegacyToUtf8(*bytes)));
  if (bytes)
    if (const auto problem = IntakeEncodingProblem(*bytes)) ShowUserMessage(*problem);
  return bytes;
}

void PutIntakeIntoView(IShellView& view, const std::string& bytes) {
  PutIntoView(view, ParseIntakeText(LegacyToUtf8(bytes)));
  if (const auto problem = IntakeEncodingProblem(bytes)) ShowUserMessage(*problem);
}

bool IsAutoArgument(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) return false;
  std::string first = argv[1];
  for (char& c : first)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return first == "auto";
}

} // namespace plovex
