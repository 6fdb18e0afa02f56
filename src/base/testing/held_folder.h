#pragma once
// For tests only: makes a folder refuse renames of its entries with a
// permission error, as a folder held open by another program does on some
// systems. As root the folder is made immutable (root passes permission
// checks), otherwise read-only. False where neither can be done here.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/unique_fd.h"

namespace base {

inline bool HoldFolder(const std::string& dir, bool on) {
  if (::geteuid() != 0) return ::chmod(dir.c_str(), on ? 0555 : 0755) == 0;
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  int flags = 0;
  if (::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) == 0;
}

}  // namespace base
