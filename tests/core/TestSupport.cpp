#include "TestSupport.h"

#include "Platform/CodePage.h"
#include "Platform/FsPath.h"

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
extern char** environ;
#endif

namespace plovex::test {

// The char8_t form makes the library read the bytes as UTF-8 on every platform. From a plain
// narrow string, Windows would take them in the active code page and non-ASCII names would go
// wrong.
std::filesystem::path U8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#ifdef _WIN32
namespace {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures and the second fills. The length is passed explicitly, so no
  // terminator is counted or written. Empty text returns earlier because the API treats a zero
  // length as an error.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

} // namespace
#endif

// ---------------------------------------------------------------- folders and files

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
#ifdef _WIN32
  // Random names, created until one is new: CreateDirectoryW fails on an existing one.
  std::random_device device;
  std::mt19937_64 random((static_cast<unsigned long long>(device()) << 32) ^ ::GetCurrentProcessId() ^
                         static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Any failure to create uses up an attempt, not just a name already taken, so an unwritable base
  // folder ends in the throw below after 100 rounds.
  for (int attempt = 0; attempt < 100 && FPath.empty(); ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "plovex-test-%08llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
    const std::filesystem::path candidate = base / name;
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) FPath = Utf8Path(candidate);
  }
  if (FPath.empty()) throw std::runtime_error("cannot create a temporary folder");
#else
  // mkdtemp overwrites the six X's in place and creates the folder in the same step, so it needs a
  // writable string and no other process can take the name in between.
  std::string tmpl = (base / "plovex-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FPath = tmpl;
#endif
  // Trailing separators go, so that File() can add exactly one. A root keeps its own: "/" is
  // stopped by the size check and "C:\" by the colon check.
  while (FPath.size() > 1 && (FPath.back() == '/' || FPath.back() == '\\') && FPath[FPath.size() - 2] != ':')
    FPath.pop_back();
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing when something cannot be removed.
  // Owner rights are added back first, because a test may have made the folder read-only and its
  // entries could then not be deleted.
  std::error_code ec;
  const std::filesystem::path path = U8Path(FPath);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

std::string TempDir::File(const std::string& name) const { return FPath + kSeparator + name; }

#ifndef _WIN32
bool AcceptsConnections(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::set<std::string> LiveChannels(const std::string& runtimeDir) {
  std::set<std::string> live;
  for (const auto& e : std::filesystem::directory_iterator(runtimeDir)) {
    const std::string name = e.path().filename().string();
    std::error_code ec;
    if (name.rfind("PLOVEX_CLASS", 0) == 0 && e.is_socket(ec) && AcceptsConnections(e.path().string()))
      live.insert(name);
  }
  return live;
}
#endif

// The round trip through the program's own path conversions gives the spelling the program itself
// would show, for comparing with its messages.
std::string ShownPath(const std::string& path) { return PathToUtf8(PathFromUtf8(path)); }

std::string DisplayedPath(const std::string& path) {
  std::string shown = ShownPath(path);
#ifdef _WIN32
  for (char& c : shown)
    if (c == '/') c = '\\';
#endif
  return shown;
}

// The destructor sets the notifier to null and does not bring back an earlier one, so after a
// nested recorder ends the outer one no longer receives anything.
ScopedRecorder::ScopedRecorder() : FRecorder(std::make_shared<RecordingNotifier>()) { SetUserNotifier(FRecorder); }
ScopedRecorder::~ScopedRecorder() { SetUserNotifier(nullptr); }

// Text with a character GBK lacks throws instead of being replaced, so a test never works on bytes
// other than those it spelled out.
std::string ToGbk(const std::string& utf8) {
#ifdef _WIN32
  const std::wstring wide = Wide(utf8);
  if (wide.empty()) return {};
  BOOL lossy = FALSE;
  // WC_NO_BEST_FIT_CHARS stops Windows from swapping in a lookalike character. What cannot be
  // mapped then sets the lossy flag, which is checked after the second call.
  const int n = ::WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, &lossy);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        &lossy);
  if (n <= 0 || lossy) throw std::runtime_error("not convertible to GBK: " + utf8);
  return out;
#else
  const iconv_t cd = ::iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no GBK");
  // GBK takes at most two bytes per character and UTF-8 at least one, so this is always room
  // enough. Two Chinese characters are 6 bytes here, giving a buffer of 20; 4 are written, toLeft
  // ends at 16 and the resize below leaves 4.
  std::string out(utf8.size() * 2 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* to = out.data();
  std::size_t toLeft = out.size();
  const std::size_t rc = ::iconv(cd, &in, &inLeft, &to, &toLeft);
  ::iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("not convertible to GBK: " + utf8);
  out.resize(out.size() - toLeft);
  return out;
#endif
}

// A file that is missing or cannot be opened reads as an empty string. Binary mode keeps "\r\n" as
// it is stored, which JournalTexts relies on.
std::string ReadAll(const std::string& path) {
  std::ifstream in(U8Path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> JournalTexts(const std::string& path) {
  std::vector<std::string> texts;
  const std::string text = LegacyToUtf8(ReadAll(path));
  constexpr std::string_view kOpen = " Log: [";
  // An entry ends at "]" followed by a line end, so a "]" inside the text does not cut it short.
  // In "x Log: [hi]\r\n" the opening is at 1 and 7 long, the end is at 10, and the text is 10 - 1
  // - 7 = 2 characters. An entry without its end gives the rest of the file and stops the loop,
  // since the next search starts at npos.
  for (std::size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at)) {
    const std::size_t end = text.find("]\r\n", at);
    texts.push_back(text.substr(at + kOpen.size(), end - at - kOpen.size()));
    at = end;
  }
  return texts;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(U8Path(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The reentrant forms fill the caller's struct instead of a buffer shared by the whole process.
// The zone used is the one last read, which ScopedZone can change.
std::tm LocalParts(std::time_t when) {
  std::tm parts{};
#ifdef _WIN32
  ::localtime_s(&parts, &when);
#else
  ::localtime_r(&when, &parts);
#endif
  return parts;
}

std::tm UtcParts(std::time_t when) {
  std::tm parts{};
#ifdef _WIN32
  ::gmtime_s(&parts, &when);
#else
  ::gmtime_r(&when, &parts);
#endif
  return parts;
}

// Makes one level only: an existing folder is left alone without an error, while a missing parent
// throws.
void MakeFolder(const std::string& path) { std::filesystem::create_directory(U8Path(path)); }

void SetModifiedTime(const std::string& path, std::time_t when) {
#ifdef _WIN32
  // Through a handle, which folders need (FILE_FLAG_BACKUP_SEMANTICS).
  const HANDLE file =
      ::CreateFileW(U8Path(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open to set its time: " + path);
  // 100 ns steps since 1601-01-01.
  const unsigned long long ticks = (static_cast<unsigned long long>(when) + 11644473600ULL) * 10000000ULL;
  // FILETIME holds the 64-bit count as two 32-bit halves, low half first.
  FILETIME at{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The null is the creation time, which stays as it was; access and write time are both set.
  const BOOL set = ::SetFileTime(file, nullptr, &at, &at);
  ::CloseHandle(file);
  if (!set) throw std::runtime_error("cannot set the time of " + path);
#else
  const timeval at{when, 0};
  // utimes takes the access time first and the modification time second; both get the same whole
  // second.
  const timeval times[2] = {at, at};
  if (::utimes(path.c_str(), times) != 0) throw std::runtime_error("utimes failed: " + path);
#endif
}

// ---------------------------------------------------------------- the environment

std::optional<std::string> GetEnv(const std::string& name) {
#ifdef _WIN32
  const std::wstring wname = Wide(name);
  // With no buffer the call returns the size including the terminator, and the call with a buffer
  // returns the length without it. For "abc" that is 4 and then 3, so the resize drops the extra
  // null.
  const DWORD size = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  // Zero can also come from a variable that exists, so the error code decides between unset and
  // empty.
  if (size == 0) return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
  std::wstring value(size, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), size);
  value.resize(n);
  return Narrow(value);
#else
  const char* value = std::getenv(name.c_str());
  // Unset and empty stay distinct, so that a later SetEnv with this value can remove the variable
  // again rather than leave it empty.
  return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

// No value removes the variable. The change holds for the whole process and for children started
// afterwards without their own change to that name.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // Both copies: the system's (what CreateProcessW passes on) and the C
  // runtime's (what getenv reads).
  const std::wstring wname = Wide(name);
  const std::wstring wvalue = value ? Wide(*value) : std::wstring();
  ::SetEnvironmentVariableW(wname.c_str(), value ? wvalue.c_str() : nullptr);
  ::_wputenv_s(wname.c_str(), wvalue.c_str()); // an empty value removes it
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}

// The old value is looked up through FName because the parameter has been moved from by then.
// Members initialise in declaration order, so FName has to be declared before FOld.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : FName(std::move(name)), FOld(GetEnv(FName)) {
  SetEnv(FName, value);
}

// A variable that was unset before is removed again, not left empty. Nested scopes for one name
// restore correctly as long as they end in reverse order.
ScopedEnv::~ScopedEnv() { SetEnv(FName, FOld); }

namespace {
// Changing TZ alone is not enough: the C library keeps the zone it has already read, and
// localtime_r need not look at the variable again.
void ReadZone() {
#ifdef _WIN32
  ::_tzset();
#else
  ::tzset();
#endif
}
} // namespace

namespace {
// The Windows C runtime reads TZ only in the old POSIX form, "EST5EDT" with
// the United States' daylight rules; the zones the tests name, in that form.
std::string RuntimeZone(const char* zone) {
#ifdef _WIN32
  // POSIX offsets count what is added to local time to reach UTC, so zones east of Greenwich are
  // negative: "CST-8" is eight hours ahead of UTC.
  static const std::map<std::string, std::string> forms = {
      {"UTC", "UTC0"}, {"Asia/Shanghai", "CST-8"}, {"America/New_York", "EST5EDT"}, {"Pacific/Kiritimati", "LNT-14"}};
  const auto form = forms.find(zone);
  // An unlisted zone throws, as the runtime would otherwise run the test in some other zone
  // without a word.
  if (form == forms.end()) throw std::invalid_argument(std::string("no Windows form for the zone ") + zone);
  return form->second;
#else
  return zone;
#endif
}
} // namespace

// The old value is saved before TZ is changed, and the zone is read after it; both orders matter.
ScopedZone::ScopedZone(const char* zone) : FOld(GetEnv("TZ")) {
  SetEnv("TZ", RuntimeZone(zone));
  ReadZone();
}

ScopedZone::~ScopedZone() {
  SetEnv("TZ", FOld);
  ReadZone();
}

// ---------------------------------------------------------------- processes

namespace {

// Appends to a shared text from a reader thread.
struct Collected {
  // Guards the text between the reader thread that appends and a test that calls Out() or Err()
  // while the child still runs. It is mutable so that the const Get can take it.
  mutable std::mutex lock;
  std::string text;
  void Append(const char* bytes, std::size_t n) {
    std::lock_guard<std::mutex> hold(lock);
    text.append(bytes, n);
  }
  std::string Get() const {
    std::lock_guard<std::mutex> hold(lock);
    return text;
  }
};

// What a program of others wrote to its standard output or error, as text:
// the C runtime's text mode on Windows writes each "\n" as "\r\n". (Ours
// write their bytes as they are, as on Linux.)
std::string ConsoleText(std::string bytes) {
#ifdef _WIN32
  std::string text;
  text.reserve(bytes.size());
  // Only a "\r" directly before "\n" is dropped, so "a\r\r\n" becomes "a\r\n" and a lone "\r"
  // stays.
  for (std::size_t k = 0; k < bytes.size(); ++k)
    if (!(bytes[k] == '\r' && k + 1 < bytes.size() && bytes[k + 1] == '\n')) text += bytes[k];
  return text;
#else
  return bytes;
#endif
}

} // namespace

#ifdef _WIN32

namespace {

// One argument quoted for CommandLineToArgvW and the C runtime's parser:
// backslashes are literal except before a quote, where they are doubled.
std::wstring Quote(const std::wstring& arg) {
  // An empty argument must be quoted, or it would vanish from the command line and shift those
  // after it.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (std::size_t k = 0;; ++k) {
    std::size_t slashes = 0;
    while (k < arg.size() && arg[k] == L'\\') {
      ++k;
      ++slashes;
    }
    if (k == arg.size()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    if (arg[k] == L'"') {
      // Doubled for the backslashes themselves, plus one to escape the quote: one backslash before
      // a quote becomes three and then the quote.
      out.append(slashes * 2 + 1, L'\\');
      out += L'"';
    } else {
      out.append(slashes, L'\\');
      out += arg[k];
    }
  }
  return out + L"\"";
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(::towupper(c));
  return text;
}

// This process's environment with the changes, as CreateProcessW takes it:
// "NAME=value\0" entries sorted without regard to case, then "\0".
std::wstring EnvironmentBlock(const EnvChanges& changes) {
  // The upper-cased key gives both the order the block needs and the case-blind match: a change to
  // "path" replaces an inherited "Path" instead of adding a second entry.
  std::map<std::wstring, std::wstring> entries; // by the upper-cased name
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    // Each step jumps past one entry and its null; the empty entry at the end of the block stops
    // the loop.
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
      const std::wstring entry = p;
      const std::size_t eq = entry.find(L'=', 1); // "=C:=C:\x" names start with "="
      if (eq == std::wstring::npos) continue;
      entries[Upper(entry.substr(0, eq))] = entry;
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : changes) {
    const std::wstring wname = Wide(name);
    if (value)
      entries[Upper(wname)] = wname + L"=" + Wide(*value);
    else
      entries.erase(Upper(wname));
  }
  std::wstring block;
  for (const auto& [key, entry] : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Handles are made inheritable only around CreateProcessW and under this
// lock, so that a child started by another thread at the same moment never
// inherits this child's pipe ends (and keeps them open).
std::mutex g_spawnLock;

} // namespace

// Under Wine a process the child starts without inheriting handles gets
// the child's standard handles all the same, and the first process to need
// the session's desktop starts explorer.exe with its standard error: that
// one can hold the pipe open for as long as the session lasts. So the
// output is read only while something is there (a read never blocks), and
// once the child has ended and the pipe stays empty but open a while, the
// rest is not waited for.
constexpr auto kOutputAfterExit = std::chrono::seconds(2);

struct ChildProcess::Impl {
  std::string program;
  HANDLE process = nullptr;
  DWORD id = 0;
  HANDLE input = nullptr;
  std::thread readers[2];
  Collected output[2];
  std::atomic<bool> ended{false};
  bool killed = false;
  bool done = false;
  ProcessResult result;

  void Read(HANDLE pipe, Collected& into) {
    char buffer[4096];
    std::optional<std::chrono::steady_clock::time_point> giveUpAt;
    for (;;) {
      DWORD ready = 0;
      // Fails once every writer has closed its end (and all was read).
      if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &ready, nullptr)) break;
      if (ready > 0) {
        DWORD n = 0;
        if (!::ReadFile(pipe, buffer, std::min<DWORD>(ready, sizeof buffer), &n, nullptr) || n == 0) break;
        into.Append(buffer, n);
        giveUpAt.reset();
        continue;
      }
      if (ended) {
        const auto now = std::chrono::steady_clock::now();
        if (!giveUpAt) {
          giveUpAt = now + kOutputAfterExit;
        } else if (now >= *giveUpAt) {
          std::fprintf(stderr, "test support: %s ended, another process holds its output open: not waited for\n",
                       program.c_str());
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::CloseHandle(pipe);
  }

  void Finish() {
    if (done) return;
    // Ended, or just terminated: a process Wine cannot take down is told
    // of rather than waited for past the test's own limit.
    if (::WaitForSingleObject(process, 60000) == WAIT_TIMEOUT)
      std::fprintf(stderr, "test support: %s did not end within 60 s of its end or kill\n", program.c_str());
    ended = true;
    for (auto& reader : readers)
      if (reader.joinable()) reader.join();
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    process = nullptr;
    done = true;
    result.killed = killed;
    // Exception codes (0xC0000005 ...) are crashes, not exit statuses.
    if (killed || code >= 0xC0000000u) {
      result.exitCode = -1;
      result.signal = killed ? 0 : static_cast<int>(code);
    } else {
      result.exitCode = static_cast<int>(code);
    }
    result.out = output[0].Get();
    result.err = output[1].Get();
  }
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options)
    : FImpl(std::make_unique<Impl>()) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  std::wstring commandLine;
  for (const std::string& arg : argv) {
    if (!commandLine.empty()) commandLine += L' ';
    commandLine += Quote(Wide(arg));
  }
  // A program named with a folder part is taken against the child's working
  // folder (CreateProcessW would take it against ours).
  std::wstring application;
  const std::filesystem::path program = U8Path(argv[0]);
  if (program.has_parent_path()) {
    std::filesystem::path resolved = program;
    if (!program.has_root_directory() && !program.has_root_name() && !options.workingDir.empty())
      resolved = U8Path(options.workingDir) / program;
    application = resolved.wstring();
  }
  const std::wstring workingDir = Wide(options.workingDir);
  std::wstring environment = EnvironmentBlock(options.env);

  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&inRead, &inWrite, nullptr, 0) || !::CreatePipe(&outRead, &outWrite, nullptr, 0) ||
      !::CreatePipe(&errRead, &errWrite, nullptr, 0))
    throw std::runtime_error("CreatePipe failed");

  // No console for the child (as the host starts it): a console's host
  // process would hold the pipes' ends past a kill.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION info{};
  BOOL started = FALSE;
  DWORD error = 0;
  {
    std::lock_guard<std::mutex> hold(g_spawnLock);
    for (HANDLE h : {inRead, outWrite, errWrite}) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // Wine now and then refuses a start right after a kill with an internal
    // error; a few more tries, a moment apart.
    for (int attempt = 1; attempt <= 5; ++attempt) {
      started = ::CreateProcessW(application.empty() ? nullptr : application.c_str(), commandLine.data(), nullptr,
                                 nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, environment.data(),
                                 workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info);
      error = ::GetLastError();
      if (started || error != ERROR_INTERNAL_ERROR) break;
      std::fprintf(stderr, "test support: start %d of %s refused (error %lu), tried again\n", attempt, argv[0].c_str(),
                   static_cast<unsigned long>(error));
      std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
    }
    for (HANDLE h : {inRead, outWrite, errWrite}) ::CloseHandle(h);
  }
  if (!started) {
    for (HANDLE h : {inWrite, outRead, errRead}) ::CloseHandle(h);
    throw std::runtime_error("cannot start " + argv[0] + " (error " + std::to_string(error) + ")");
  }
  ::CloseHandle(info.hThread);
  FImpl->program = argv[0];
  FImpl->process = info.hProcess;
  FImpl->id = info.dwProcessId;
  FImpl->input = inWrite;
  FImpl->readers[0] = std::thread([impl = FImpl.get(), outRead] { impl->Read(outRead, impl->output[0]); });
  FImpl->readers[1] = std::thread([impl = FImpl.get(), errRead] { impl->Read(errRead, impl->output[1]); });
  FeedInput(options);
}

// A zero timeout only asks. The done check comes first because the handle is closed by then.
bool ChildProcess::Running() { return !FImpl->done && ::WaitForSingleObject(FImpl->process, 0) == WAIT_TIMEOUT; }

long ChildProcess::Id() const { return static_cast<long>(FImpl->id); }

// Looks through top-level windows only. The callback returns FALSE at the first match, which ends
// the enumeration early; the class name must match exactly, including case.
bool HasWindowOfClass(long processId, const std::string& className) {
  struct Search {
    DWORD process;
    std::wstring className;
    bool found = false;
  } search{static_cast<DWORD>(processId), Wide(className)};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t name[256] = {};
        if (owner == s.process && ::GetClassNameW(window, name, 256) > 0 && s.className == name) s.found = true;
        return !s.found;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A pipe may take fewer bytes than offered, so the rest is offered again. With the input already
// closed the loop does not run and nothing is written.
void ChildProcess::Write(const std::string& bytes) {
  std::size_t at = 0;
  while (FImpl->input && at < bytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(FImpl->input, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &n, nullptr))
      throw std::runtime_error("writing to a child failed");
    at += n;
  }
}

// The null marks the input as closed, so a second call, such as the destructor's after Wait, does
// nothing.
void ChildProcess::CloseInput() {
  if (FImpl->input) ::CloseHandle(FImpl->input);
  FImpl->input = nullptr;
}

// Closes the input first, or a child that reads to the end of its input would never finish. A
// timeout of zero or less waits without limit; one that runs out kills the child and returns that
// result.
ProcessResult ChildProcess::Wait(int timeoutMs) {
  if (!FImpl->done) {
    CloseInput();
    if (::WaitForSingleObject(FImpl->process, timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : INFINITE) == WAIT_TIMEOUT)
      return Kill();
    FImpl->Finish();
  }
  return FImpl->result;
}

ProcessResult ChildProcess::Kill() {
  if (!FImpl->done) {
    if (::WaitForSingleObject(FImpl->process, 0) == WAIT_TIMEOUT) {
      // Fails for one that has just ended by itself: that one keeps its status.
      FImpl->killed = ::TerminateProcess(FImpl->process, 1) != 0;
    }
    FImpl->Finish();
  }
  return FImpl->result;
}

// There is no gentler signal here as there is on POSIX, so stopping is the same as killing.
ProcessResult ChildProcess::Stop() { return Kill(); }

#else // POSIX

// A process the child left behind may hold its output open: once the
// child has ended and the pipe stays quiet that long, the rest is not
// waited for.
constexpr auto kOutputAfterExit = std::chrono::seconds(2);

struct ChildProcess::Impl {
  std::string program;
  pid_t pid = -1;
  int input = -1;
  std::thread readers[2];
  Collected output[2];
  std::atomic<bool> ended{false};
  bool killed = false;
  bool reaped = false;
  bool done = false;
  int status = 0;
  ProcessResult result;

  void Read(int fd, Collected& into) {
    char buffer[4096];
    std::optional<std::chrono::steady_clock::time_point> giveUpAt;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 20);
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          into.Append(buffer, static_cast<std::size_t>(n));
          giveUpAt.reset();
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break; // every writer closed its end
      }
      if (ended) {
        const auto now = std::chrono::steady_clock::now();
        if (!giveUpAt) {
          giveUpAt = now + kOutputAfterExit;
        } else if (now >= *giveUpAt) {
          std::fprintf(stderr, "test support: %s ended, another process holds its output open: not waited for\n",
                       program.c_str());
          break;
        }
      }
    }
    ::close(fd);
  }

  // Once waitpid has returned the child, its pid may be given to another process. The flag
  // therefore keeps it from being waited for or signalled again, while status stays for Finish.
  bool Reap(bool block) {
    if (reaped) return true;
    const pid_t got = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (got == pid) reaped = true;
    return reaped;
  }

  void Finish() {
    if (done) return;
    Reap(true);
    ended = true;
    for (auto& reader : readers)
      if (reader.joinable()) reader.join();
    done = true;
    // One that ended by itself just before the kill keeps its status.
    result.killed = killed && !WIFEXITED(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = output[0].Get();
    result.err = output[1].Get();
  }

  // Signals only a child not yet collected, as its pid cannot have been reused. Finish then waits
  // without a limit, so a child that ignores SIGTERM holds up Stop until it ends by itself.
  void Signal(int sig) {
    if (!Reap(false)) {
      ::kill(pid, sig);
      killed = true;
    }
    Finish();
  }
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options)
    : FImpl(std::make_unique<Impl>()) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  // Everything the child needs is made before fork: only async-signal-safe
  // calls between fork and exec.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envEntries;
  std::vector<char*> envp;
  if (!options.env.empty()) {
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      const bool changed =
          std::any_of(options.env.begin(), options.env.end(), [&](const auto& change) { return change.first == name; });
      if (!changed) envEntries.push_back(entry);
    }
    for (const auto& [name, value] : options.env)
      if (value) envEntries.push_back(name + "=" + *value);
    for (auto& e : envEntries) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  char** const childEnv = options.env.empty() ? environ : envp.data();

  // Close-on-exec, so that children started by other threads at the same
  // time never hold these pipes open.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  const char* workingDir = options.workingDir.empty() ? nullptr : options.workingDir.c_str();
  const rlim_t sizeLimit = options.fileSizeLimit;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    if (sizeLimit > 0) {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      ::sigaction(SIGXFSZ, &ign, nullptr);
      const rlimit limit{sizeLimit, sizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    if (workingDir && ::chdir(workingDir) != 0) ::_exit(126);
    ::execve(args[0], args.data(), childEnv);
    ::_exit(127);
  }
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  if (pid < 0) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    throw std::runtime_error("fork failed");
  }
  // A child that ends before reading all its input must not end us.
  ::signal(SIGPIPE, SIG_IGN);
  FImpl->pid = pid;
  FImpl->input = in[1];
  FImpl->program = argv[0];
  FImpl->readers[0] = std::thread([impl = FImpl.get(), fd = out[0]] { impl->Read(fd, impl->output[0]); });
  FImpl->readers[1] = std::thread([impl = FImpl.get(), fd = err[0]] { impl->Read(fd, impl->output[1]); });
  FeedInput(options);
}

// Asking may collect the exit status; Reap keeps it, so a later Wait still reports it.
bool ChildProcess::Running() { return !FImpl->done && !FImpl->Reap(false); }

long ChildProcess::Id() const { return static_cast<long>(FImpl->pid); }

void ChildProcess::Write(const std::string& bytes) {
  std::size_t at = 0;
  while (FImpl->input >= 0 && at < bytes.size()) {
    const ssize_t n = ::write(FImpl->input, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // With SIGPIPE ignored, a child that has closed its input shows up here as an error and
    // becomes an exception.
    if (n <= 0) throw std::runtime_error("writing to a child failed");
    at += static_cast<std::size_t>(n);
  }
}

void ChildProcess::CloseInput() {
  if (FImpl->input >= 0) ::close(FImpl->input);
  FImpl->input = -1;
}

ProcessResult ChildProcess::Wait(int timeoutMs) {
  if (!FImpl->done) {
    CloseInput();
    if (timeoutMs > 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      // Polls every 5 ms, as waitpid has no timeout. The steady clock keeps a change of the system
      // time from stretching or cutting the wait.
      while (!FImpl->Reap(false) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // One more look after the deadline, so that a child which ended during the last pause is not
      // reported as killed.
      if (!FImpl->Reap(false)) return Kill();
    }
    FImpl->Finish();
  }
  return FImpl->result;
}

ProcessResult ChildProcess::Kill() {
  if (!FImpl->done) FImpl->Signal(SIGKILL);
  return FImpl->result;
}

ProcessResult ChildProcess::Stop() {
  if (!FImpl->done) FImpl->Signal(SIGTERM);
  return FImpl->result;
}

#endif

// No child outlives its object. Kill also joins the readers, which must happen because destroying
// a thread that is still joinable ends the whole program.
ChildProcess::~ChildProcess() {
  if (!FImpl->done) Kill();
  CloseInput();
}

void ChildProcess::FeedInput(const ProcessOptions& options) {
  if (!options.input.empty()) {
    // A child that ends without reading its input is its own business.
    try {
      Write(options.input);
    } catch (const std::runtime_error&) {
    }
  }
  // Closed even when there was no input to write, so that a child reading its input sees the end
  // at once. With keepInputOpen the test goes on with Write and ends it with CloseInput or Wait.
  if (!options.keepInputOpen) CloseInput();
}

// While the child runs this is only what has arrived so far; it is complete once Wait, Kill or
// Stop has returned.
std::string ChildProcess::Out() const { return FImpl->output[0].Get(); }
std::string ChildProcess::Err() const { return FImpl->output[1].Get(); }

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input, const std::string& workingDir,
                         int timeoutMs, const EnvChanges& env) {
  ProcessOptions options;
  options.workingDir = workingDir;
  options.env = env;
  options.input = input;
  ChildProcess child(argv, options);
  return child.Wait(timeoutMs);
}

// ---------------------------------------------------------------- sockets

#ifdef _WIN32
void StartSockets() {
  // The static runs the startup once, even with several threads calling; a failure is remembered
  // and every later call throws too.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

// The socket is bound but never listens: connections to the port are refused, and while the object
// lives no one else is given the port. Port 0 in the address lets the system choose, and
// getsockname tells which it was.
RefusingPort::RefusingPort() {
  StartSockets();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket failed");
  FSocket = static_cast<std::intptr_t>(s);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot reserve a port");
  FPort = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::closesocket(static_cast<SOCKET>(FSocket)); }
#else
void StartSockets() {}

// As on Windows, the binding without listen is what refuses. Close-on-exec keeps a child from
// holding the port after this object is gone.
RefusingPort::RefusingPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("socket failed");
  FSocket = s;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot reserve a port");
  FPort = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::close(static_cast<int>(FSocket)); }
#endif

// ---------------------------------------------------------------- the sqlite3 shell

ProcessResult Sqlite3Shell(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{PLOVEX_SQLITE3_SHELL};
  argv.insert(argv.end(), args.begin(), args.end());
  // A shell that hangs is killed after 60 seconds, and the result then has killed set.
  ProcessResult result = RunProcess(argv, input, "", 60000);
  result.out = ConsoleText(result.out);
  result.err = ConsoleText(result.err);
  return result;
}

const char kLz4Tool[] = PLOVEX_LZ4_TOOL;

std::string SelfExecutable() {
#ifdef _WIN32
  std::wstring path(32768, L'\0');
  // The call returns the length without the terminator, so the resize cuts the buffer to the path
  // itself.
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return Narrow(path);
#else
  return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

// ---------------------------------------------------------------- program folders

TSMSConfig GatewayConfig(const std::string& baseUri) {
  TSMSConfig cfg;
  cfg.account = {"demo", "demo123"};
  cfg.pageSize = 20;
  // The values are matched to the fields by position, so a field inserted or moved in the struct
  // shifts what follows.
  cfg.api = {baseUri, "sms/send", "sms/check", "", "sms/template/%/%", "sms/listDetail"};
  return cfg;
}

// With a folder name the program lies one level below the temporary folder, so a test can choose
// what its folder is called; either way it is removed together with FBase. Without a program only
// the folder is made.
ProgramFolder::ProgramFolder(const std::string& program, const std::string& folderName) {
  FPath = folderName.empty() ? FBase.Path() : FBase.File(folderName);
  if (!folderName.empty()) std::filesystem::create_directory(U8Path(FPath));
  if (program.empty()) return;
  std::filesystem::copy_file(U8Path(program), U8Path(Program()));
#ifdef _WIN32
  // The program opens libcurl.dll by its full name beside itself (never
  // through PATH), as the installer lays it out; Qt's DLLs come from PATH.
  const std::filesystem::path curl = U8Path(program).parent_path() / "libcurl.dll";
  if (std::filesystem::exists(curl)) std::filesystem::copy_file(curl, U8Path(File("libcurl.dll")));
#endif
}

std::string ProgramFolder::File(const std::string& name) const { return FPath + kSeparator + name; }

void ProgramFolder::WriteConfig(const TSMSConfig& cfg) const { WriteAll(File("SMS.json"), cfg.ToJsonText()); }
void ProgramFolder::WriteIntake(const std::string& bytes) const { WriteAll(File("sms.txt"), bytes); }

std::vector<std::string> ProgramFolder::Journal() const {
  // A program that has written no journal gives an empty list, not an error.
  if (!std::filesystem::is_regular_file(U8Path(File("smsLog.txt")))) return {};
  return JournalTexts(File("smsLog.txt"));
}

std::string MissingPauses(const std::vector<std::int64_t>& times, int pauseMs) {
  if (times.size() < 2) return "fewer than two requests";
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  const std::int64_t span = times.back() - times.front();
  const std::int64_t half = pauseMs / 2;
  std::vector<std::int64_t> sorted = gaps;
  std::sort(sorted.begin(), sorted.end());
  if (span >= static_cast<std::int64_t>(gaps.size()) * half && sorted[sorted.size() / 2] >= half) return "";
  std::string said =
      "pauses of " + std::to_string(pauseMs) + " ms missing: " + std::to_string(span) + " ms in all, gaps";
  for (const std::int64_t gap : gaps) said += " " + std::to_string(gap);
  return said;
}

void UseHeadlessRuntime(const TempDir& runtime) {
#ifdef _WIN32
  (void)runtime;
#else
  ::chmod(runtime.Path().c_str(), 0700);
  // Qt expects this folder to belong to the user with no access for others, hence the 0700 above.
  // The changes are not undone, so the folder must last as long as programs are started.
  SetEnv("XDG_RUNTIME_DIR", runtime.Path());
  // Without these two a program started by the tests cannot find the desktop of whoever runs them.
  SetEnv("DISPLAY", std::nullopt);
  SetEnv("WAYLAND_DISPLAY", std::nullopt);
#endif
  // Removed on both platforms, so that a platform plugin chosen in the caller's environment does
  // not reach the programs under test.
  SetEnv("QT_QPA_PLATFORM", std::nullopt);
}

} // namespace plovex::test
