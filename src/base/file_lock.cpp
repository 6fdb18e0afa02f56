/*
 * Opens a lock file and takes a write lock on the whole of it. The public calls differ only in the
 * folder the name starts from and in whether lock waits; the lock then lives as long as the
 * descriptor inside the returned FileLock.
 */
#include "base/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"

namespace base {

Result<FileLock> FileLock::lock(int dirfd, const std::string& name, const std::string& path, bool wait) {
  // c_str() would stop at the zero byte and lock another file.
  if (name.find('\0') != std::string::npos) return Fail(SysError("open", path.substr(0, path.find('\0')), EINVAL));
  UniqueFd fd(::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!fd) return Fail(SysError("open", path, errno));
  // Zeroing also clears l_pid, which open-file-description locks require to be 0.
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file, however long
  while (::fcntl(fd.Get(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    int e = errno;
    if (e == EINTR) continue;
    // Either code can mean that another holder has the lock.
    if (!wait && (e == EAGAIN || e == EACCES)) return Fail(Error(fmt::format("lock {}: {}", path, ErrLockBusy.text), ErrLockBusy));
    return Fail(SysError("lock", path, e));
  }
  return FileLock(std::move(fd));
}

Result<FileLock> FileLock::Acquire(const std::string& path) { return lock(AT_FDCWD, path, path, true); }

Result<FileLock> FileLock::AcquireAt(int dirfd, const std::string& name, const std::string& path) {
  return lock(dirfd, name, path, true);
}

Result<FileLock> FileLock::TryAcquire(const std::string& path) { return lock(AT_FDCWD, path, path, false); }

}  // namespace base
