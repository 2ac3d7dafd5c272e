#pragma once

#include "Base/JSONConfig.h"
#include "Base/UserNotifier.h"

#include <memory>
#include <string>
#include <vector>

namespace plovex::test {

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
  std::string FPath;
};

// Stands in for the message boxes: records what the core would show.
class RecordingNotifier final : public IUserNotifier {
public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

// Installs a RecordingNotifier for the lifetime of the object.
class ScopedRecorder {
public:
  ScopedRecorder();
  ~ScopedRecorder();
  const std::vector<std::string>& Messages() const { return FRecorder->messages; }

private:
  std::shared_ptr<RecordingNotifier> FRecorder;
};

// Sets TZ (and tzset) for the object's life; the zone before comes back after.
class ScopedZone {
public:
  explicit ScopedZone(const char* zone);
  ~ScopedZone();
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

private:
  bool FHadZone = false;
  std::string FOld;
};

std::string ReadAll(const std::string& path);
// The texts of a GBK journal's lines, without their time stamps.
std::vector<std::string> JournalTexts(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);

// Runs a command through the shell with the given standard input; collects
// standard output and standard error apart.
struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
// With timeoutMs, a process still running then is killed (exit code -1), so
// that a program that hangs fails its test instead of holding the suite.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::string& workingDir = "", int timeoutMs = 0);

// A message naming the test gateway's template SMS_01 with its placeholder values.
constexpr char kSampleMessage[] =
    "{\"sms_template_code\":\"SMS_01\",\"name\":\"张三\",\"amount\":\"10\",\"balance\":\"90\"}";

// The settings of the test gateway's account "demo" at baseUri.
TSMSConfig GatewayConfig(const std::string& baseUri);

// A program folder: a fresh temp folder that holds the executable copied
// alone (when one is named), SMS.json, sms.txt and, after a run, smsLog.txt.
class ProgramFolder : public TempDir {
public:
  explicit ProgramFolder(const std::string& program = "");

  std::string Program() const { return File("plovex"); }
  void WriteConfig(const TSMSConfig& cfg) const;
  // sms.txt as given: the caller picks the code page.
  void WriteIntake(const std::string& bytes) const;
  // The journal's texts; none while there is no smsLog.txt.
  std::vector<std::string> Journal() const;
};

// The surroundings a host on a server gives the program: a runtime folder of
// its own (where the single-instance channel lives) and no display.
void UseHeadlessRuntime(const TempDir& runtime);

} // namespace plovex::test
