// The Windows side of Platform/Files.h. Every name goes to the wide API
// (UTF-8 turned to UTF-16), so folder names in any script work; the narrow
// API would read them in the system's code page.
#ifdef _WIN32

#include "Platform/Files.h"
#include "Platform/FsPath.h"
#include "Platform/Paths.h"
#include "Platform/Wide_win.h"

#include <windows.h>

#include <aclapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace plovex {

namespace {

// Others may read, append to, rename and remove a file while it is open
// here, as on Linux.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ERROR_STOPPED_ON_SYMLINK, which MinGW's headers lack.
constexpr DWORD kStoppedOnLink = 681;

// Owns a handle; closing it keeps the thread's last error, which still
// describes the failure being reported.
class THandle {
public:
  explicit THandle(HANDLE handle) : FHandle(handle) {}
  ~THandle() {
    if (Valid()) {
      const DWORD kept = GetLastError();
      CloseHandle(FHandle);
      SetLastError(kept);
    }
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE && FHandle != nullptr; }
  HANDLE Get() const { return FHandle; }
  HANDLE Release() {
    const HANDLE handle = FHandle;
    FHandle = INVALID_HANDLE_VALUE;
    return handle;
  }
  bool Close() { return CloseHandle(Release()) != 0; }

private:
  HANDLE FHandle;
};

bool IsReparsePoint(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A C runtime descriptor that owns the handle from now on; -1 (the handle
// closed) when the runtime has none left.
int DescriptorOf(HANDLE handle, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  }
  return fd;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool WriteAllToHandle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t(1) << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// The file a symbolic link leads to, so that new content replaces that file
// and the link stays. A name that is no link is itself; empty when the link
// leads nowhere.
std::wstring FinalFileOf(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  THandle target(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!target.Valid()) return {};
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(target.Get(), name.data(), static_cast<DWORD>(name.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return WithoutLongPrefix(name);
    }
    name.resize(n + 1);
  }
}

// Six characters for a temporary name, different in every call of every
// process.
std::wstring UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  unsigned long long mix = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ GetTickCount64() ^
                           (static_cast<unsigned long long>(++counter) * 0x9E3779B97F4A7C15ull);
  mix ^= mix >> 29;
  std::wstring suffix;
  for (int i = 0; i < 6; ++i, mix /= 36) suffix.push_back(L"0123456789abcdefghijklmnopqrstuvwxyz"[mix % 36]);
  return suffix;
}

} // namespace

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// The rest of an open file; nothing when it is larger than maxBytes or
// cannot be read.
std::optional<std::string> ReadWholeHandle(HANDLE handle, std::size_t maxBytes) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size) || static_cast<unsigned long long>(size.QuadPart) > maxBytes) return std::nullopt;
  std::string data;
  data.reserve(static_cast<std::size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle, buf, sizeof buf, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    if (data.size() + n > maxBytes) return std::nullopt; // grew while reading
    data.append(buf, n);
  }
  return data;
}

// A plain file on disk with this one name: no link or other reparse point,
// no folder, no pipe, no second name. Windows guards a user's files by
// access lists, not by owners: the owner is not asked.
bool IsSingleDiskFile(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
         !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
         info.nNumberOfLinks == 1;
}

} // namespace

std::optional<std::string> ReadFileBytes(const std::string& path, std::size_t maxBytes) {
  // A folder cannot be opened this way (that needs FILE_FLAG_BACKUP_SEMANTICS).
  THandle file(CreateFileW(WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return std::nullopt;
  return ReadWholeHandle(file.Get(), maxBytes);
}

std::optional<std::string> ReadOwnFileBytes(const std::string& path, std::size_t maxBytes) {
  THandle file(CreateFileW(WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid() || !IsSingleDiskFile(file.Get())) return std::nullopt;
  return ReadWholeHandle(file.Get(), maxBytes);
}

int OpenForAppend(const std::string& path, const TAppendOptions& options) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end,
  // as with O_APPEND. There are no permission bits to give a new file.
  const HANDLE handle =
      CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA | (options.readable ? FILE_READ_DATA : 0), kShareAll,
                  nullptr, options.create ? OPEN_ALWAYS : OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | (options.followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  if (!options.followLinks && IsReparsePoint(handle)) {
    CloseHandle(handle);
    SetLastError(kStoppedOnLink);
    return -1;
  }
  if (options.ownFileOnly && !IsSingleDiskFile(handle)) {
    CloseHandle(handle);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return DescriptorOf(handle, _O_APPEND | _O_BINARY);
}

bool WriteAllToFd(int fd, std::string_view bytes) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return WriteAllToHandle(handle, bytes);
}

bool AppendWholeToFd(int fd, std::string_view bytes) {
  const HANDLE handle = HandleOf(fd);
  LARGE_INTEGER before{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &before)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, std::size_t(1) << 30));
    DWORD n = 0;
    const BOOL ok = WriteFile(handle, bytes.data() + written, chunk, &n, nullptr);
    if (ok && n > 0) {
      written += n;
      continue;
    }
    const DWORD error = ok ? ERROR_DISK_FULL : GetLastError();
    LARGE_INTEGER now{};
    // The append-only handle cannot cut the file: a second one on the same
    // file can, when nobody has appended since.
    if (written > 0 && GetFileSizeEx(handle, &now) &&
        now.QuadPart == before.QuadPart + static_cast<LONGLONG>(written)) {
      const HANDLE cutter = ReOpenFile(handle, FILE_WRITE_DATA, kShareAll, 0);
      if (cutter != INVALID_HANDLE_VALUE) {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile = before;
        SetFileInformationByHandle(cutter, FileEndOfFileInfo, &end, sizeof end);
        CloseHandle(cutter);
      }
    }
    SetLastError(error);
    return false;
  }
  return true;
}

std::optional<std::string> ReadFdTail(int fd, std::size_t count) {
  const HANDLE handle = HandleOf(fd);
  LARGE_INTEGER size{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &size)) return std::nullopt;
  const long long from =
      size.QuadPart > static_cast<long long>(count) ? size.QuadPart - static_cast<long long>(count) : 0;
  std::string tail(static_cast<std::size_t>(size.QuadPart - from), '\0');
  std::size_t got = 0;
  while (got < tail.size()) {
    // Read at an offset of their own: appends go to the end regardless.
    OVERLAPPED at{};
    const unsigned long long offset = static_cast<unsigned long long>(from) + got;
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!ReadFile(handle, tail.data() + got, static_cast<DWORD>(tail.size() - got), &n, &at) || n == 0)
      return std::nullopt;
    got += n;
  }
  return tail;
}

bool SyncFileData(int fd) { return FlushFileBuffers(HandleOf(fd)) != 0; }

bool CloseFd(int fd) { return _close(fd) == 0; }

bool WriteFileAtomically(const std::string& linkOrFile, std::string_view bytes, unsigned newFileMode) {
  return WriteFileAtomically(linkOrFile, bytes, TAtomicWriteOptions{.newFileMode = newFileMode});
}

bool WriteFileAtomically(const std::string& linkOrFile, std::string_view bytes, const TAtomicWriteOptions& options) {
  // There are no permission bits here: the new file takes the folder's
  // access rules, as any file made in it.
  const std::wstring path = options.followLinks ? FinalFileOf(WidePath(linkOrFile)) : WidePath(linkOrFile);
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  if (!options.followLinks && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetLastError(kStoppedOnLink);
    return false;
  }

  std::wstring tmp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; handle == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = path + L"." + UniqueSuffix();
    handle = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt >= 100)) return false;
  }
  THandle file(handle);
  bool ok = WriteAllToHandle(file.Get(), bytes) && FlushFileBuffers(file.Get());
  ok = file.Close() && ok;
  // With MOVEFILE_WRITE_THROUGH the call returns once the new name is on
  // disk, so nothing is left for SyncFolderOf to do. A move replaces a link
  // at the target name itself, never what it leads to.
  if (ok) ok = MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) {
    const DWORD error = GetLastError();
    DeleteFileW(tmp.c_str());
    SetLastError(error);
    return false;
  }
  return true;
}

bool WriteNewFile(const std::string& path, std::string_view bytes, unsigned /*newFileMode*/) {
  // CREATE_NEW never opens what a name already is, a link included.
  const std::wstring wide = WidePath(path);
  THandle file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  bool ok = WriteAllToHandle(file.Get(), bytes) && FlushFileBuffers(file.Get());
  ok = file.Close() && ok;
  if (!ok) {
    const DWORD error = GetLastError();
    DeleteFileW(wide.c_str());
    SetLastError(error);
  }
  return ok;
}

namespace {

// The user this process runs as; empty when it cannot be asked.
std::vector<unsigned char> ProcessUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  THandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<unsigned char> copy(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
  return copy;
}

// The system's own accounts, which may own a folder they installed.
bool IsSystemSid(PSID sid) {
  return IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid);
}

// Everybody, signed in or not: a folder that lets them add names is open.
bool IsAnybodySid(PSID sid) {
  return IsWellKnownSid(sid, WinWorldSid) || IsWellKnownSid(sid, WinAnonymousSid) ||
         IsWellKnownSid(sid, WinBuiltinGuestsSid);
}

} // namespace

// Links need a privilege here and are refused where the program opens its
// files by name, so the folder is checked for what remains: its owner, and
// whether anybody at all may add names to it. The rights a folder made
// directly under C:\ inherits for every signed-in user are not refused:
// shops install there.
namespace {

// The rule of ProgramFolderProblem for a folder the text calls `what`;
// `advice` ends the text.
std::string FolderProblemAs(const std::string& folder, const std::string& what, const std::string& advice) {
  const std::string shown = folder.empty() ? std::string(".") : DisplayPath(folder);
  const auto refused = [&](const std::string& why) {
    return what + " " + shown + " 不能使用: " + why + ", 他人可借此让程序改写本用户的文件。" + advice;
  };
  THandle dir(CreateFileW(WidePath(folder.empty() ? std::string(".") : folder).c_str(), READ_CONTROL, kShareAll,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir.Valid()) return what + " " + shown + " 无法打开: " + LastSystemErrorText();
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      GetSecurityInfo(dir.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                      nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return what + " " + shown + " 的权限无法查看: " + WindowsErrorText(status);
  std::string why;
  std::vector<unsigned char> me = ProcessUserSid();
  if (!owner || (!IsSystemSid(owner) && (me.empty() || !EqualSid(owner, me.data())))) {
    why = "它属于另一个用户";
  } else if (!dacl) {
    why = "它对所有人开放(没有访问控制表)";
  } else {
    constexpr ACCESS_MASK kAddsNames = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | WRITE_DAC |
                                       WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD k = 0; k < dacl->AceCount && why.empty(); ++k) {
      void* ace = nullptr;
      if (!GetAce(dacl, k, &ace)) continue;
      const auto* header = static_cast<ACE_HEADER*>(ace);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      if ((allowed->Mask & kAddsNames) && IsAnybodySid(reinterpret_cast<PSID>(&allowed->SidStart)))
        why = "所有人都可以在其中建立或改名文件";
    }
  }
  LocalFree(descriptor);
  return why.empty() ? std::string() : refused(why);
}

} // namespace

std::string ProgramFolderProblem(const std::string& folder) {
  return FolderProblemAs(folder, "程序文件夹", "请使用本用户自己的文件夹");
}

std::string FolderProblem(const std::string& folder, const std::string& what) {
  return FolderProblemAs(folder, what, "请使用本用户自己的文件夹");
}

std::string CurrentFolderProblem() {
  std::wstring here(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data());
    if (n == 0) return "当前文件夹无法打开: " + LastSystemErrorText();
    if (n < here.size()) {
      here.resize(n);
      break;
    }
    here.resize(n);
  }
  std::string shown = Utf8FromWide(here);
  std::replace(shown.begin(), shown.end(), '\\', '/');
  return FolderProblemAs(shown, "当前文件夹",
                         "发送日志 sms.db3 和诊断日志 log 都在当前文件夹中: 请在本用户自己的文件夹中运行");
}

std::string RealFolderPath(const std::string& folder) {
  THandle dir(CreateFileW(WidePath(folder.empty() ? std::string(".") : folder).c_str(), 0, kShareAll, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir.Valid()) return {};
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(dir.Get(), name.data(), static_cast<DWORD>(name.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(n + 1);
  }
  std::string real = Utf8FromWide(WithoutLongPrefix(name));
  std::replace(real.begin(), real.end(), '\\', '/');
  return real;
}

// Nothing to do: NTFS records a new, renamed or removed name in its own
// journal, the renames here are made with MOVEFILE_WRITE_THROUGH, and a
// folder has no data of its own that FlushFileBuffers could write.
void SyncFolderOf(const std::string& /*path*/) {}

bool RenameFile(const std::string& from, const std::string& to) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(WidePath(path).c_str()) != 0; }

// No permission bits: the folder takes its parent's access rules.
bool CreateFolder(const std::string& path, unsigned /*newFolderMode*/) {
  return CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
}

bool CreateFileLink(const std::string& target, const std::string& link) {
  // A link's target is kept as written and resolved later, where only "\"
  // separates the parts.
  std::wstring wideTarget = WidePath(target);
  std::replace(wideTarget.begin(), wideTarget.end(), L'/', L'\\');
  const std::wstring wideLink = WidePath(link);
  // Without administrator rights Windows makes links only in developer
  // mode, and only when asked with this flag, which older versions refuse.
  bool made = CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (!made && GetLastError() == ERROR_INVALID_PARAMETER)
    made = CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), 0);
  if (!made) return false;
  // Wine answers success without making anything.
  if (GetFileAttributesW(wideLink.c_str()) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

std::optional<int64_t> FileModifiedUnixSeconds(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const unsigned long long ticks =
      (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // 100 ns steps since 1601-01-01.
  return static_cast<int64_t>(ticks / 10000000ull) - 11644473600ll;
}

std::string FolderPartOf(const std::string& path) {
  const auto separator = path.find_last_of("/\\:");
  return separator == std::string::npos ? "." : path.substr(0, separator + 1);
}

bool FolderIsWritable(const std::string& folder) {
  // Folder rights are access lists no mode check can read: make a file and
  // see. It goes when its handle closes.
  std::string base = folder;
  if (!base.empty() && base.back() != '/' && base.back() != '\\' && base.back() != ':') base += '/';
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring probe = WidePath(base) + L".plovex-" + UniqueSuffix();
    THandle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (file.Valid()) return true;
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

std::string LastSystemErrorText() { return WindowsErrorText(GetLastError()); }

std::FILE* OpenFileStream(const std::string& path, const char* mode) {
  return _wfopen(WidePath(path).c_str(), Wide(mode).c_str());
}

std::filesystem::path PathFromUtf8(const std::string& path) { return std::filesystem::path(WidePath(path)); }

std::string PathToUtf8(const std::filesystem::path& path) { return Utf8FromWide(path.generic_wstring()); }

std::string BootId() {
  // The system counts its starts here (the prefetcher's boot id).
  DWORD count = 0, size = sizeof count;
  if (RegGetValueW(HKEY_LOCAL_MACHINE,
                   L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\PrefetchParameters",
                   L"BootId", RRF_RT_REG_DWORD, nullptr, &count, &size) == ERROR_SUCCESS)
    return "boot " + std::to_string(count);
  // Without it (older systems, Wine): when the machine started, the clock
  // less the time since the start, which runs on through sleep. Rounded to
  // 10 s against the two readings' jitter; no restart after a power cut is
  // that quick. A clock set meanwhile may move it to the next step, which
  // only makes a record of this start be trusted less.
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const unsigned long long nowMs =
      ((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000ull;
  const unsigned long long startedMs = nowMs - GetTickCount64();
  return "started " + std::to_string((startedMs + 5000) / 10000);
}

std::unique_ptr<TExclusiveLock> TExclusiveLock::TryTake(const std::string& path) {
  const std::wstring wide = WidePath(path);
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Open for everyone, so that the holder can mark it for removal while
    // others have it open; DELETE for that mark.
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      // A holder letting go has marked it for removal; it is gone once the
      // holder's handle is closed, an instant later.
      if (GetLastError() == ERROR_ACCESS_DENIED && attempt + 1 < kAttempts) {
        Sleep(1);
        continue;
      }
      throw std::runtime_error(path + ": " + LastSystemErrorText());
    }
    THandle file(handle);
    if (IsReparsePoint(file.Get())) throw std::runtime_error(path + ": " + WindowsErrorText(kStoppedOnLink));
    OVERLAPPED whole{};
    if (!LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
      return nullptr;
    // Taken on a file its holder removed meanwhile: that is on nobody's
    // path any more, take the lock again on a new one.
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(file.Get(), FileStandardInfo, &standard, sizeof standard) &&
        !standard.DeletePending) {
      const int fd = DescriptorOf(file.Release(), _O_BINARY);
      if (fd < 0) throw std::runtime_error(path + ": " + LastSystemErrorText());
      return std::unique_ptr<TExclusiveLock>(new TExclusiveLock(fd, path));
    }
  }
  throw std::runtime_error(path + ": 锁文件不断被替换");
}

// Marked for removal while still held, so that whoever opens it meanwhile
// finds it going; the system removes it with the last handle. A killed
// holder never marks it: the next taker opens the file left behind.
TExclusiveLock::~TExclusiveLock() {
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  SetFileInformationByHandle(HandleOf(FFd), FileDispositionInfo, &dispose, sizeof dispose);
  _close(FFd); // the lock goes with the handle
}

} // namespace plovex

#endif // _WIN32
