#include "Log/Logger.h"

#include "Base/JSONConfig.h"
#include "DB/SQLLite.h"
#include "HTTP/SmsHttp.h"
#include "HTTP/Url.h"
#include "Platform/DateTime.h"
#include "Platform/Files.h"
#include "Platform/FsPath.h"
#include "Platform/Paths.h"
#include "Platform/Process.h"
#include "Platform/ThrowHook.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cxxabi.h>
#include <lz4frame.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <typeinfo>
#include <vector>

namespace fs = std::filesystem;

namespace plovex {

namespace {

// Far beyond a run's log; a larger file is left where it is.
constexpr std::size_t kMaxArchivedBytes = std::size_t(1) << 30;

// Atomic because Log and LogThrow read it in any thread without the mutex. Start sets it last,
// once the logger is in place.
std::atomic<bool> g_enabled{false};
// Set while this thread logs: a throw inside the logging itself (an
// allocation failure) must not come back into it.
thread_local bool t_inHook = false;
// Guards the folders, file name, secrets and logger below. It is not recursive and the sink's Open
// takes it, so never log while holding it.
std::mutex g_stateMutex;
std::string g_logDir;      // with a trailing "/"
std::string g_archiveRoot; // with a trailing "/"
std::string g_fileName;    // set with the first line
std::vector<std::string> g_secrets;
std::shared_ptr<spdlog::logger> g_logger;

// Reads g_logDir without locking: the caller must hold g_stateMutex.
std::string NameForNow() {
  const std::tm tm = LocalCalendarTime(std::time(nullptr));
  return g_logDir +
         LogFileName(ExecutableName(), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Every password of the run, the one read at start-up and any saved or
// reloaded since, in its plain and its URL-encoded form.
void RememberPassword(const std::string& password) {
  // An empty secret would match at every position of a text.
  if (password.empty()) return;
  std::lock_guard lock(g_stateMutex);
  for (std::string secret : {password, url::EncodeUriComponent(password)})
    if (std::find(g_secrets.begin(), g_secrets.end(), secret) == g_secrets.end())
      g_secrets.push_back(std::move(secret));
}

// The account password (and its URL form) never reaches the file.
std::string WithoutSecrets(std::string text) {
  std::vector<std::string> secrets;
  {
    // Only the copying is done under the lock; sorting and searching work on the copy and hold up
    // no other thread.
    std::lock_guard lock(g_stateMutex);
    secrets = g_secrets;
  }
  // The longest first, so that a password containing another is masked whole.
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    // The search resumes after the six asterisks. Otherwise a password made of "*" would be found
    // in its own mask again and again.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 6))
      text.replace(at, secret.size(), "******");
  }
  return text;
}

// Opens its file with the run's first line and keeps it for the whole run.
// The name is opened without following a link and only as a plain file of
// the operator's own: a link put there for a coming run's name must not
// have the log appended to the file it leads to.
class TRunFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  ~TRunFileSink() override {
    if (FFd >= 0) CloseFd(FFd);
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (FFd < 0 && (FRefused || !Open())) return;
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    WriteAllToFd(FFd, std::string_view(formatted.data(), formatted.size()));
  }
  void flush_() override {}

private:
  bool Open() {
    std::string name;
    {
      std::lock_guard lock(g_stateMutex);
      if (g_fileName.empty()) g_fileName = NameForNow();
      name = g_fileName;
    }
    FFd = OpenForAppend(name,
                        TAppendOptions{.create = true, .followLinks = false, .newFileMode = 0600, .ownFileOnly = true});
    if (FFd < 0) {
      FRefused = true; // once is enough to say it
      std::fprintf(stderr, "plovex: 诊断日志 %s 无法打开(%s), 本次不写诊断日志\n", name.c_str(),
                   LastSystemErrorText().c_str());
      return false;
    }
    // The header: what ran, no environment.
    std::error_code ec;
    WriteAllToFd(FFd, ExecutableDir() + ExecutableName() + " pid " + std::to_string(CurrentProcessId()) + " cwd " +
                          PathToUtf8(fs::current_path(ec)) + "\r\n");
    return true;
  }

  int FFd = -1;
  bool FRefused = false;
};

// Makes the folder and those above it that are missing, for the operator
// only; false when it is not there afterwards.
bool MakeOwnFolders(const std::string& folder) {
  std::error_code ec;
  const fs::path path = PathFromUtf8(folder);
  if (fs::is_directory(path, ec)) return true;
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path && !MakeOwnFolders(PathToUtf8(parent))) return false;
  CreateFolder(PathToUtf8(path), 0700);
  return fs::is_directory(path, ec);
}

// Each mark is five characters wide, the fallback too, so that the texts line up.
const char* LevelMark(TLogLevel level) {
  switch (level) {
    case TLogLevel::Info: return "info ";
    case TLogLevel::Error: return "ERROR";
    case TLogLevel::Enter: return "  +  ";
    case TLogLevel::Leave: return "  -  ";
    case TLogLevel::Exception: return "EXC  ";
    case TLogLevel::OSException: return "EXCOS";
  }
  return "     ";
}

void LogThrow(void* object, std::type_info* type, void* site);

void Start(const std::string& logDir, const std::string& archiveRoot) {
  g_enabled = false;
  // A log folder others could change would let them put links in the way of
  // the files written and archived there: the log stays off.
  std::string folderProblem = MakeOwnFolders(logDir) ? FolderProblem(logDir, "诊断日志文件夹") : std::string();
  if (!folderProblem.empty()) {
    std::fprintf(stderr, "plovex: %s; 本次不写诊断日志\n", folderProblem.c_str());
    return;
  }
  {
    std::lock_guard lock(g_stateMutex);
    g_logDir = logDir.empty() || logDir.back() == '/' ? logDir : logDir + "/";
    g_archiveRoot = archiveRoot.empty() || archiveRoot.back() == '/' ? archiveRoot : archiveRoot + "/";
    g_fileName.clear();
    g_secrets.clear();
  }
  RememberPassword(GetSMSConfig().account.password);
  static std::once_flag observing;
  std::call_once(observing, [] {
    AddSMSConfigObserver([](const TSMSConfig& config) { RememberPassword(config.account.password); });
  });
  auto sink = std::make_shared<TRunFileSink>();
  sink->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%Y-%m-%d %H:%M:%S.%e %v", spdlog::pattern_time_type::local, "\r\n"));
  auto logger = std::make_shared<spdlog::logger>("plovex", std::move(sink));
  logger->set_level(spdlog::level::info);
  {
    std::lock_guard lock(g_stateMutex);
    g_logger = std::move(logger);
  }
  // Each throw is logged where it is raised.
  ObserveThrows(&LogThrow);
  g_enabled = true;
}

// Errors of these kinds are not logged: the database driver's (EDatabaseError,
// reported by the store's own status) and operating-system calls'
// (std::system_error and its filesystem_error).
bool IsExcluded(const std::type_info* thrown, void* object) {
  // As a catch clause asks: the handler's type, given the thrown one.
  void* adjusted = object;
  // This libstdc++ call matches derived types as a catch clause does. It may move the pointer to
  // the base part of the object, so adjusted is set back before the next test.
  if (typeid(EDatabaseError).__do_catch(thrown, &adjusted, 1)) return true;
  adjusted = object;
  return typeid(std::system_error).__do_catch(thrown, &adjusted, 1);
}

// Turns "N6plovex14ERESTExceptionE" into "plovex::ERESTException". If that fails, the raw name is
// used. The demangler's buffer comes from malloc, hence std::free, which accepts null.
std::string TypeName(const std::type_info* type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : type->name();
  std::free(name);
  return result;
}

// Builds a text such as "type: what [detail] (in module)", leaving out the parts that do not
// apply. Nothing may escape from here, since another exception is just being raised; the catch-all
// swallows failures and the flag is cleared afterwards on either path.
void LogThrow(void* object, std::type_info* type, void* site) {
  if (!g_enabled || t_inHook || IsExcluded(type, object)) return;
  t_inHook = true;
  try {
    std::string text = TypeName(type);
    // After a match, adjusted points to the std::exception part, which need not lie at the start
    // of the object; casting object itself could be wrong.
    void* adjusted = object;
    if (typeid(std::exception).__do_catch(type, &adjusted, 1))
      text += ": " + std::string(static_cast<std::exception*>(adjusted)->what());
    // The transport's own words, which the person at the window is spared.
    adjusted = object;
    if (typeid(ERESTException).__do_catch(type, &adjusted, 1)) {
      const std::string& detail = static_cast<ERESTException*>(adjusted)->Detail();
      if (!detail.empty()) text += " [" + detail + "]";
    }
    if (const std::optional<std::string> module = ModuleNameAt(site)) text += " (in " + *module + ")";
    TSMSLogger::Log(TLogLevel::Exception, text);
  } catch (...) {
  }
  t_inHook = false;
}

} // namespace

// Zero padding fixes the width: 9:05:03 gives "090503".
std::string LogFileName(const std::string& program, int year, int month, int day, int hour, int minute, int second) {
  char stamp[32];
  if (hour == 0 && minute == 0 && second == 0)
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d", year, month, day);
  else
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d %02d%02d%02d", year, month, day, hour, minute, second);
  return program + " " + stamp + ".log";
}

// The current directory is read once and made part of the path, so changing directory later does
// not move the log.
void TSMSLogger::InitSynLog() {
  std::error_code ec;
  const std::string cwd = PathToUtf8(fs::current_path(ec));
  Start(cwd + "/log/plovex/", ExecutableDir() + "log/");
}

void TSMSLogger::InitForFolders(const std::string& logDir, const std::string& archiveRoot) {
  Start(logDir, archiveRoot);
}

// Before the first line the name comes from the current second and is not stored; the sink fixes
// it on opening.
std::string TSMSLogger::GetCurLogFileName() {
  std::lock_guard lock(g_stateMutex);
  return g_fileName.empty() ? NameForNow() : g_fileName;
}

bool TSMSLogger::Enabled() { return g_enabled; }

void TSMSLogger::Log(TLogLevel level, const std::string& text) {
  if (!g_enabled) return;
  // The local copy keeps the logger and its file alive even if Finish drops the global one
  // meanwhile, and lets the mutex go before the sink needs it.
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(g_stateMutex);
    logger = g_logger;
  }
  if (!logger) return;
  // LogThrow calls with the flag already set. Restoring the earlier value, not false, keeps its
  // guard up until it is done.
  const bool nested = t_inHook;
  t_inHook = true;
  try {
    logger->info(std::string(LevelMark(level)) + " " + WithoutSecrets(text));
  } catch (...) {
  }
  t_inHook = nested;
}

void TSMSLogger::Finish() {
  // The exchange lets one call through per Start; a repeated call, or one without Start, does
  // nothing.
  if (!g_enabled.exchange(false)) return;
  std::string logDir, archiveRoot;
  {
    std::lock_guard lock(g_stateMutex);
    g_logger.reset();
    logDir = g_logDir;
    archiveRoot = g_archiveRoot;
  }
  ArchiveOldLogFiles(logDir, archiveRoot);
}

int ArchiveOldLogFiles(const std::string& logDir, const std::string& archiveRoot, int days) {
  std::error_code ec;
  std::vector<fs::path> old;
  const std::time_t now = std::time(nullptr);
  for (const auto& entry : fs::directory_iterator(PathFromUtf8(logDir), ec)) {
    const fs::path& path = entry.path();
    if (path.extension() != ".log") continue;
    const std::optional<int64_t> modified = FileModifiedUnixSeconds(PathToUtf8(path));
    if (!modified) continue;
    if (now - static_cast<std::time_t>(*modified) >= static_cast<std::time_t>(days) * 86400) old.push_back(path);
  }
  if (old.empty()) return 0;
  std::sort(old.begin(), old.end());

  const std::tm month =
      LocalCalendarTime(static_cast<std::time_t>(FileModifiedUnixSeconds(PathToUtf8(old.front())).value_or(0)));
  char folder[32];
  std::snprintf(folder, sizeof folder, "%04d%02d/", month.tm_year + 1900, month.tm_mon + 1);
  const std::string target =
      (archiveRoot.empty() || archiveRoot.back() == '/' ? archiveRoot : archiveRoot + "/") + folder;
  // The archives hold what the log held: for the operator's eyes only, in
  // a folder nobody else can put a link into.
  if (!MakeOwnFolders(target) || !FolderProblem(target, "诊断日志存档文件夹").empty()) return 0;

  int archived = 0;
  for (const fs::path& path : old) {
    // Never through a link (or a second name) to a file that is not a log.
    const auto read = ReadOwnFileBytes(PathToUtf8(path), kMaxArchivedBytes);
    if (!read) continue;
    const std::string& bytes = *read;
    std::string packed(LZ4F_compressFrameBound(bytes.size(), nullptr), '\0');
    const size_t size = LZ4F_compressFrame(packed.data(), packed.size(), bytes.data(), bytes.size(), nullptr);
    if (LZ4F_isError(size)) continue;
    packed.resize(size);
    const std::string archive = target + PathToUtf8(path.filename()) + ".synlz";
    if (!WriteFileAtomically(archive, packed, TAtomicWriteOptions{.followLinks = false, .mode = 0600})) continue;
    if (!fs::remove(path, ec) || ec) {
      fs::remove(archive, ec); // the original stays; so must nothing else
      continue;
    }
    ++archived;
  }
  return archived;
}

} // namespace plovex
