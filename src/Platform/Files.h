#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace plovex {

bool FileExists(const std::string& path);

// The whole file, or nothing when it cannot be opened or is larger than
// maxBytes (a guard against reading an arbitrary file into memory).
std::optional<std::string> ReadFileBytes(const std::string& path, std::size_t maxBytes);

// Replaces the file's content so that a crash or a full disk leaves either
// the old or the new content, never a mix: the bytes go to a temporary file
// in the same directory, are flushed, and the temporary file is renamed over
// the target. An existing file keeps its permission bits; a new file gets
// newFileMode. A symbolic link is written through: the temporary file goes
// beside the link's final target and replaces that, so the link stays.
// Windows has no permission bits: there the file takes its folder's access
// rules, and a link that leads nowhere is a failure.
// Returns false on any failure (the target is then unchanged).
bool WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode);

// How WriteFileAtomically writes its file when the plain form will not do.
struct TAtomicWriteOptions {
  unsigned newFileMode = 0644;
  // false: a symbolic link (or other reparse point) at the path is refused,
  // never written through: a file written by name in the program folder.
  bool followLinks = true;
  // The file gets exactly these permission bits, new or not (a file that
  // holds a secret). Windows has none: ignored there.
  std::optional<unsigned> mode;
};
bool WriteFileAtomically(const std::string& path, std::string_view bytes, const TAtomicWriteOptions& options);

// Makes a file that was not there (never through a link, never over another
// file) holding the bytes, with newFileMode; false on any failure, leaving
// nothing behind.
bool WriteNewFile(const std::string& path, std::string_view bytes, unsigned newFileMode);

// A descriptor is a plain int on both sides: a POSIX file descriptor, or on
// Windows a C runtime descriptor over the file's handle.

// How OpenForAppend opens its file.
struct TAppendOptions {
  bool create = false;     // create a missing file (with newFileMode)
  bool followLinks = true; // false: refuse a symbolic link (or other reparse point)
  unsigned newFileMode = 0644;
  bool readable = false; // also for ReadFdTail
  // Refuse a file that is not this user's own plain file, or that has another
  // name (a hard link): a file in a folder others could once change.
  bool ownFileOnly = false;
};

// Opens a file so that every write lands at its end, also when other
// processes append to it; -1 on failure (see LastSystemErrorText).
int OpenForAppend(const std::string& path, const TAppendOptions& options);

// Writes all bytes to a descriptor, going on after interrupted writes.
bool WriteAllToFd(int fd, std::string_view bytes);

// Appends all bytes to a descriptor opened by OpenForAppend, or none: a
// write cut short (a full disk) is taken back, the file cut to where it
// ended before, unless another writer has appended since. False on failure
// (see LastSystemErrorText).
bool AppendWholeToFd(int fd, std::string_view bytes);

// The file's last `count` bytes (all of a shorter file); nothing when they cannot be read (a descriptor
// opened for appending must be readable).
std::optional<std::string> ReadFdTail(int fd, std::size_t count);

// The descriptor's data on disk (not necessarily its times).
bool SyncFileData(int fd);

bool CloseFd(int fd);

// Makes a new, renamed or removed name in the path's folder durable.
void SyncFolderOf(const std::string& path);

// Renames over an existing target, as rename(2) does.
bool RenameFile(const std::string& from, const std::string& to);

bool RemoveFile(const std::string& path);

// Creates one folder (its parent must exist); newFolderMode where the system
// has permission bits.
bool CreateFolder(const std::string& path, unsigned newFolderMode);

// A symbolic link at `link` to `target`.
bool CreateFileLink(const std::string& target, const std::string& link);

// When the file's content last changed, in seconds since 1970; nothing when
// it cannot be asked.
std::optional<int64_t> FileModifiedUnixSeconds(const std::string& path);

// The folder part of a file's path with its separator ("dir/"), or "."
// when the path names no folder.
std::string FolderPartOf(const std::string& path);

// Whether new files can be made in the folder.
bool FolderIsWritable(const std::string& folder);

// The program writes files by name in its folder (the progress record, the
// journal, SMS.json): another user who can add names there, or who owns the
// folder or a folder above it, could put a link in the way and have this
// user's own files overwritten. A text for the person (in Chinese, naming
// the folder) when the folder is not safe so; empty when it is. Safe: the
// folder and every folder above it belong to this user or the
// administrator, and nobody else may add names to them (a folder above may
// be shared when only an entry's owner can remove or rename it).
std::string ProgramFolderProblem(const std::string& folder);

// The current folder holds sms.db3 and the diagnostic log, both written by
// name as well: the same rule as for the program folder, and the same kind
// of text (naming the folder) when it is not safe; empty when it is.
std::string CurrentFolderProblem();

// The same rule for any other folder the program writes in by name (the
// diagnostic log's): `what` names it in the text ("诊断日志文件夹").
std::string FolderProblem(const std::string& folder, const std::string& what);

// The folder's path with every link on the way followed and "." and ".."
// resolved, as the system resolves them when it opens a file there: one
// folder reached by two paths has one real path. Empty when the folder
// cannot be found.
std::string RealFolderPath(const std::string& folder);

// The whole file, when it is a plain file of this user's own with no other
// name (no hard link): opened without following a symbolic link (or other
// reparse point) and without waiting on a pipe, so that a name another user
// put in the way never leads to the operator's own file. Nothing otherwise,
// or when it is larger than maxBytes.
std::optional<std::string> ReadOwnFileBytes(const std::string& path, std::size_t maxBytes);

// What the last failed system call of this thread said, in the system's
// words.
std::string LastSystemErrorText();

// Opens a C stream on a path given in UTF-8 (as std::fopen takes it on
// Linux); nothing on failure.
std::FILE* OpenFileStream(const std::string& path, const char* mode);

// A token that changes with every start of the machine. Data written but not
// synced survives the death of the process that wrote it, not a power cut:
// within one boot it is still there.
std::string BootId();

// An exclusive lock on a file (created 0600 when missing, never through a
// link), held while the object lives and released by the system when the
// process dies, however it dies. The file is removed when it is let go; one
// left by a killed holder is taken over.
class TExclusiveLock {
public:
  // Nothing when another process holds it; throws std::runtime_error when the
  // file cannot be opened.
  static std::unique_ptr<TExclusiveLock> TryTake(const std::string& path);
  ~TExclusiveLock();
  TExclusiveLock(const TExclusiveLock&) = delete;
  TExclusiveLock& operator=(const TExclusiveLock&) = delete;

private:
  TExclusiveLock(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {}
  int FFd;
  std::string FPath;
};

} // namespace plovex
