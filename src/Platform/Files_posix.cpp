// The POSIX side of Platform/Files.h.
#ifndef _WIN32

#include "Platform/Files.h"
#include "Platform/FsPath.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace plovex {

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

namespace {

// The rest of an open file, closing it; nothing when it is a folder, larger
// than maxBytes or cannot be read.
std::optional<std::string> ReadWholeFd(int fd, std::size_t maxBytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || static_cast<std::size_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > maxBytes) { // grew while reading
      ::close(fd);
      return std::nullopt;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// A plain file of this user's own with this one name.
bool IsOwnSingleFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

} // namespace

std::optional<std::string> ReadFileBytes(const std::string& path, std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return ReadWholeFd(fd, maxBytes);
}

int OpenForAppend(const std::string& path, const TAppendOptions& options) {
  const int flags = (options.readable ? O_RDWR : O_WRONLY) | O_APPEND | O_CLOEXEC | (options.create ? O_CREAT : 0) |
                    (options.followLinks ? 0 : O_NOFOLLOW) | (options.ownFileOnly ? O_NONBLOCK : 0);
  const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.newFileMode));
  if (fd < 0 || !options.ownFileOnly) return fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !IsOwnSingleFile(st)) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  // Writes wait for the disk as usual once the file is known to be plain.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool WriteAllToFd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool AppendWholeToFd(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = n < 0 ? errno : ENOSPC;
    if (written > 0) {
      // With O_APPEND the offset is where our last byte went: only when the
      // file still ends there is the part ours alone to take back.
      struct stat st {};
      const off_t end = ::lseek(fd, 0, SEEK_CUR);
      if (end >= 0 && ::fstat(fd, &st) == 0 && st.st_size == end)
        (void)::ftruncate(fd, end - static_cast<off_t>(written));
    }
    errno = error;
    return false;
  }
  return true;
}

std::optional<std::string> ReadFdTail(int fd, std::size_t count) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const off_t size = st.st_size;
  const off_t from = size > static_cast<off_t>(count) ? size - static_cast<off_t>(count) : 0;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  std::size_t got = 0;
  while (got < tail.size()) {
    const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return tail;
}

bool SyncFileData(int fd) { return ::fdatasync(fd) == 0; }

bool CloseFd(int fd) { return ::close(fd) == 0; }

bool RenameFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool CreateFolder(const std::string& path, unsigned newFolderMode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(newFolderMode)) == 0;
}

bool CreateFileLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

std::optional<int64_t> FileModifiedUnixSeconds(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return int64_t(st.st_mtim.tv_sec);
}

std::string FolderPartOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

bool FolderIsWritable(const std::string& folder) { return ::access(folder.c_str(), W_OK) == 0; }

std::string LastSystemErrorText() { return std::strerror(errno); }

std::FILE* OpenFileStream(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::filesystem::path PathFromUtf8(const std::string& path) { return std::filesystem::path(path); }

std::string PathToUtf8(const std::filesystem::path& path) { return path.string(); }

namespace {

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
// The file a path names once its symbolic links are followed, so that the
// new content lands where the link points instead of replacing the link. A
// link to a file that does not exist yet leads to that file. Empty after too
// many links (a loop).
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return {};
    target.resize(static_cast<std::size_t>(n));
    path = target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
  }
  return {};
}
} // namespace

bool WriteFileAtomically(const std::string& linkOrFile, std::string_view bytes, unsigned newFileMode) {
  return WriteFileAtomically(linkOrFile, bytes, TAtomicWriteOptions{.newFileMode = newFileMode});
}

bool WriteFileAtomically(const std::string& linkOrFile, std::string_view bytes, const TAtomicWriteOptions& options) {
  const std::string path = options.followLinks ? FollowLinks(linkOrFile) : linkOrFile;
  if (path.empty()) return false;
  mode_t mode = static_cast<mode_t>(options.newFileMode);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) { // only left when links are not to be followed
      errno = ELOOP;
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    mode = st.st_mode & 07777;
  }
  if (options.mode) mode = static_cast<mode_t>(*options.mode);

  // mkstemp makes a new name (never through a link) and rename replaces the
  // name itself: a link put there meanwhile is replaced, not written through.
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0 && WriteAllToFd(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    ::unlink(tmp.c_str());
    errno = error;
    return false;
  }
  SyncFolderOf(path); // the rename itself durable
  return true;
}

bool WriteNewFile(const std::string& path, std::string_view bytes, unsigned newFileMode) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(newFileMode));
  if (fd < 0) return false;
  // The umask may have taken bits away; none may be added by it either.
  bool ok = ::fchmod(fd, static_cast<mode_t>(newFileMode)) == 0 && WriteAllToFd(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    const int error = errno;
    ::unlink(path.c_str());
    errno = error;
    return false;
  }
  SyncFolderOf(path);
  return true;
}

namespace {

// A group of one: this user's own private group, which gives nobody else
// any right.
bool IsOwnPrivateGroup(gid_t gid) {
  const passwd* me = ::getpwuid(::geteuid());
  if (!me || me->pw_gid != gid) return false;
  const std::string myName = me->pw_name ? me->pw_name : "";
  const group* g = ::getgrgid(gid);
  if (!g || !g->gr_name || myName != g->gr_name) return false;
  for (char** member = g->gr_mem; member && *member; ++member)
    if (myName != *member) return false;
  return true;
}

// Why one folder on the way to the program folder is not safe; empty when it
// is. A folder above it may be open to all when it is sticky (only an
// entry's owner can remove or rename it).
std::string FolderChainProblem(const std::string& realFolder, bool wholeFolder) {
  const uid_t me = ::geteuid();
  for (std::string at = realFolder;; at = DirectoryOf(at)) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return at + " 无法查看: " + std::strerror(errno);
    if (st.st_uid != me && st.st_uid != 0) return at + " 属于另一个用户(uid " + std::to_string(st.st_uid) + ")";
    const bool othersWrite = (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !IsOwnPrivateGroup(st.st_gid));
    const bool folderItself = wholeFolder && at == realFolder;
    if (othersWrite && (folderItself || !(st.st_mode & S_ISVTX)))
      return "其他用户可以在 " + at + " 中建立或改名文件(请去掉其写权限: chmod go-w " + at + ")";
    if (at == "/") return {};
  }
}

std::string RealPathOf(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string text = real;
  std::free(real);
  return text;
}

} // namespace

namespace {

// The rule of ProgramFolderProblem for a folder the text calls `what`;
// `advice` ends the text.
std::string FolderProblemAs(const std::string& folder, const std::string& what, const std::string& advice) {
  std::string shown = folder.empty() ? std::string(".") : folder;
  const auto refused = [&](const std::string& why) {
    return what + " " + shown + " 不能使用: " + why + ", 他人可借此让程序改写本用户的文件。" + advice;
  };
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(folder.empty() ? "." : folder, ec).lexically_normal();
  const std::string real = RealPathOf(absolute);
  if (ec || real.empty()) return what + " " + shown + " 无法打开: " + std::strerror(errno);
  if (std::string why = FolderChainProblem(real, true); !why.empty()) return refused(why);
  // A link on the way is as good as the folder that holds it and its owner.
  std::string prefix;
  for (const auto& part : std::filesystem::path(absolute)) {
    if (part.empty()) continue;
    prefix = prefix.empty() || prefix == "/" ? prefix + part.string() : prefix + "/" + part.string();
    if (prefix == "/") continue;
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
      return refused("路径中的链接 " + prefix + " 属于另一个用户(uid " + std::to_string(st.st_uid) + ")");
    const std::string holder = RealPathOf(DirectoryOf(prefix));
    if (holder.empty()) return what + " " + shown + " 无法打开: " + std::strerror(errno);
    if (std::string why = FolderChainProblem(holder, false); !why.empty()) return refused(why);
  }
  return {};
}

} // namespace

std::string ProgramFolderProblem(const std::string& folder) {
  return FolderProblemAs(folder, "程序文件夹", "请使用本用户自己的文件夹");
}

std::string FolderProblem(const std::string& folder, const std::string& what) {
  return FolderProblemAs(folder, what, "请使用本用户自己的文件夹");
}

std::string CurrentFolderProblem() {
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return "当前文件夹无法打开: " + ec.message();
  return FolderProblemAs(here.string(), "当前文件夹",
                         "发送日志 sms.db3 和诊断日志 log 都在当前文件夹中: 请在本用户自己的文件夹中运行");
}

std::string RealFolderPath(const std::string& folder) { return RealPathOf(folder.empty() ? "." : folder); }

std::optional<std::string> ReadOwnFileBytes(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK: a pipe put at the name must not hold the program; it is no
  // plain file and is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !IsOwnSingleFile(st)) {
    ::close(fd);
    return std::nullopt;
  }
  return ReadWholeFd(fd, maxBytes);
}

void SyncFolderOf(const std::string& path) {
  const int dfd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::string BootId() {
  const std::optional<std::string> id = ReadFileBytes("/proc/sys/kernel/random/boot_id", 128);
  if (!id) return {};
  std::string text = *id;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::unique_ptr<TExclusiveLock> TExclusiveLock::TryTake(const std::string& path) {
  // The holder removes the file when it lets go, so a lock taken on a file
  // that was removed meanwhile is on nobody's path: take it again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return nullptr;
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return std::unique_ptr<TExclusiveLock>(new TExclusiveLock(fd, path));
    ::close(fd);
  }
  throw std::runtime_error(path + ": 锁文件不断被替换");
}

// Removed while still held: whoever opened it meanwhile sees that it is gone.
TExclusiveLock::~TExclusiveLock() {
  ::unlink(FPath.c_str());
  ::close(FFd);
}

} // namespace plovex

#endif // !_WIN32
