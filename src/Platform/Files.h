#pragma once

#include <cstddef>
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
// Returns false on any failure (the target is then unchanged).
bool WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned newFileMode);

// Writes all bytes to a descriptor, going on after interrupted writes.
bool WriteAllToFd(int fd, std::string_view bytes);

// Makes a new, renamed or removed name in the path's folder durable.
void SyncFolderOf(const std::string& path);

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
