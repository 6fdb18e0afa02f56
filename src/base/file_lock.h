#pragma once
// Exclusive locks on a lock file that hold across threads and processes:
// open-file-description locks (fcntl F_OFD_SETLKW). Each FileLock opens the
// file itself, so two FileLocks exclude each other whether they live in one
// process or in two (the application and the developer tool, two windows);
// the lock ends when the FileLock is destroyed or its process dies. They
// also exclude classic POSIX record locks (lockf) of other programs.
//
// Lock a file that is never replaced: a file rewritten by rename gets a new
// inode on every write, and a lock on the old one guards nothing.
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace base {

inline const ErrorId ErrLockBusy{"lock is held"};

class FileLock {
 public:
  // Opens (creating, 0644, never through a link) the file at path and
  // waits until the lock is ours.
  static Result<FileLock> Acquire(const std::string& path);
  // The same for name in the folder open as dirfd; `path` names it in
  // errors.
  static Result<FileLock> AcquireAt(int dirfd, const std::string& name, const std::string& path);
  // Takes the lock only when it is free now; ErrLockBusy otherwise.
  static Result<FileLock> TryAcquire(const std::string& path);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock() = default;  // closing the description releases the lock

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  static Result<FileLock> lock(int dirfd, const std::string& name, const std::string& path, bool wait);
  UniqueFd fd_;
};

}  // namespace base
