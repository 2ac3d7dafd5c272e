#pragma once

#include "Base/JSONConfig.h"
#include "Base/UserNotifier.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plovex::test {

// The tests keep every path as UTF-8 text; these turn it into a path the
// system opens (wide on Windows, where the narrow APIs take the ANSI code
// page) and back.
std::filesystem::path U8Path(std::string_view utf8);
std::string Utf8Path(const std::filesystem::path& path);

// "" on Linux, ".exe" on Windows: a program copied into a folder.
#ifdef _WIN32
inline constexpr char kExeSuffix[] = ".exe";
#else
inline constexpr char kExeSuffix[] = "";
#endif

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const;

private:
  std::string FPath;
};

// A path in the core's form: with "/" between its parts on every system.
std::string ShownPath(const std::string& path);
// A path as people read it in what the program shows: "\\" between its
// parts on Windows.
std::string DisplayedPath(const std::string& path);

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

// This process's environment (UTF-8), which the programs it starts inherit.
std::optional<std::string> GetEnv(const std::string& name);
// Nothing: unset.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// Sets an environment variable for the object's life (nothing: unset); the
// value before comes back after.
class ScopedEnv {
public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string FName;
  std::optional<std::string> FOld;
};

// Sets TZ (and tzset) for the object's life; the zone before comes back after.
class ScopedZone {
public:
  explicit ScopedZone(const char* zone);
  ~ScopedZone();
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

private:
  std::optional<std::string> FOld;
};

// UTF-8 to GBK through the system (iconv, or code page 936 on Windows), apart
// from the program's own code-page layer; throws on a character GBK lacks.
std::string ToGbk(const std::string& utf8);

std::string ReadAll(const std::string& path);
// The texts of a GBK journal's lines, without their time stamps.
std::vector<std::string> JournalTexts(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);
// The calendar parts of a moment, in the local zone and in UTC.
std::tm LocalParts(std::time_t when);
std::tm UtcParts(std::time_t when);

// A folder of that name (where the program expects a file, say).
void MakeFolder(const std::string& path);
// Sets the file's modification (and, where it has one to set, access) time.
void SetModifiedTime(const std::string& path, std::time_t when);

// ---------------------------------------------------------------------------
// Processes. The only place that knows how the system starts, waits for and
// kills a program: fork/exec and signals on Linux, CreateProcessW and
// TerminateProcess on Windows.

struct ProcessResult {
  // The exit status; -1 when the process did not end by itself (killed by a
  // test or its deadline, a signal, a crash).
  int exitCode = -1;
  std::string out;
  std::string err;
  // Not ended by exit: the signal on Linux, the exception code on Windows.
  int signal = 0;
  bool killed = false; // by Kill(), Stop() or a deadline
};

// Environment changes for a child, on top of this process's environment: a
// name with nothing is removed.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ProcessOptions {
  std::string workingDir; // empty: this process's
  EnvChanges env;
  // Written to standard input, which is then closed unless keepInputOpen.
  std::string input;
  bool keepInputOpen = false;
  // Linux only: the file-size limit (RLIMIT_FSIZE) with SIGXFSZ ignored, so
  // that a write past it fails as on a full disk. 0: none.
  unsigned long long fileSizeLimit = 0;
};

// A program running in the background. Its standard output and error are
// read on threads as they come, so that it never blocks on a full pipe, and
// read as text: on Windows the console's "\r\n" line ends come as "\n".
// argv[0] is the program: a path with a folder part is taken against the
// working directory, as a shell started there would.
class ChildProcess {
public:
  ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  // Kills a process still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Running();
  // The system's process id.
  long Id() const;
  void Write(const std::string& bytes);
  void CloseInput();
  // What it wrote so far.
  std::string Out() const;
  std::string Err() const;

  // Waits until it ends and both its outputs are closed (or stay quiet for
  // 2 s after its end: a process it left behind may hold them); with
  // timeoutMs > 0 one still running then is killed.
  ProcessResult Wait(int timeoutMs = 0);
  // Ends it at once and without its say: SIGKILL, TerminateProcess.
  ProcessResult Kill();
  // Asks it to end (SIGTERM) and waits; Windows has no such request for a
  // console-less program: it is terminated.
  ProcessResult Stop();

private:
  // Writes options.input, then closes the input unless asked to keep it.
  void FeedInput(const ProcessOptions& options);

  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

#ifdef _WIN32
// Whether the process has a top-level window (shown or hidden) of that class.
bool HasWindowOfClass(long processId, const std::string& className);
#else
// Whether someone listens on the local socket at path.
bool AcceptsConnections(const std::string& path);
// The single-instance channels someone listens on in a runtime folder.
std::set<std::string> LiveChannels(const std::string& runtimeDir);
#endif

// Runs a program with the given standard input; collects standard output
// and standard error apart. With timeoutMs, a process still running then is
// killed (exit code -1), so that a program that hangs fails its test instead
// of holding the suite.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::string& workingDir = "", int timeoutMs = 0, const EnvChanges& env = {});

// Windows sockets need starting once per process, before the first socket;
// nothing to do on Linux.
void StartSockets();

// A port of 127.0.0.1 bound for the object's life and never listened on:
// every connection to it is refused.
class RefusingPort {
public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int Port() const { return FPort; }

private:
  std::intptr_t FSocket;
  int FPort = 0;
};

// The sqlite3 shell: a second, independent reader and writer of a store.
ProcessResult Sqlite3Shell(const std::vector<std::string>& args, const std::string& input = "");
// The lz4 command-line tool, an independent reader of the archived logs.
extern const char kLz4Tool[];

// This test program's own executable.
std::string SelfExecutable();

// A message naming the test gateway's template SMS_01 with its placeholder values.
constexpr char kSampleMessage[] =
    "{\"sms_template_code\":\"SMS_01\",\"name\":\"张三\",\"amount\":\"10\",\"balance\":\"90\"}";

// The settings of the test gateway's account "demo" at baseUri.
TSMSConfig GatewayConfig(const std::string& baseUri);

// A program folder: a fresh temp folder (or a folder of that name in one)
// that holds the executable copied alone (when one is named; on Windows with
// the libcurl.dll it opens beside itself), SMS.json, sms.txt and, after a
// run, smsLog.txt.
class ProgramFolder {
public:
  explicit ProgramFolder(const std::string& program = "", const std::string& folderName = "");
  virtual ~ProgramFolder() = default;

  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const;
  std::string Program() const { return File(std::string("plovex") + kExeSuffix); }
  void WriteConfig(const TSMSConfig& cfg) const;
  // sms.txt as given: the caller picks the code page.
  void WriteIntake(const std::string& bytes) const;
  // The journal's texts; none while there is no smsLog.txt.
  std::vector<std::string> Journal() const;

private:
  TempDir FBase;
  std::string FPath;
};

// The surroundings a host on a server gives the program: a runtime folder of
// its own (where the single-instance channel lives) and no display. On
// Windows neither exists: only the platform choice is cleared.
void UseHeadlessRuntime(const TempDir& runtime);

// Whether pauses of pauseMs happened between requests the test gateway
// stamped at times (ms, in order): the whole span and the middle gap each
// hold at least half the nominal pause. A loaded machine, or an emulator's
// timers, shorten or lengthen single gaps; a missing pause still shows.
// Empty when they did; else what the gaps were.
std::string MissingPauses(const std::vector<std::int64_t>& times, int pauseMs);

} // namespace plovex::test
