/*
 * Open makes a non-blocking inotify descriptor, Add and Remove change its watches, and ReadQueued
 * drains it into FsEvent records until the kernel has no more. An event carries the wd that Add
 * returned, which is how a caller tells the folders apart.
 */
#include "lumarel/inotify.h"

#include <sys/inotify.h>

#include <cerrno>
#include <cstring>

#include "base/fd_io.h"
#include "base/gofmt.h"

namespace lumarel {

// Stops the build if the header's literals differ from the system's own values.
static_assert(Inotify::kMask == (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                 IN_DELETE));

base::Result<Inotify> Inotify::Open() {
  base::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return base::Fail(base::SysError("inotify_init1", "", errno));
  return Inotify(std::move(fd));
}

base::Result<int> Inotify::Add(int dirfd, const std::string& path) {
  // The kernel's own name of the open folder; not IN_DONT_FOLLOW, which
  // would refuse this very link.
  const std::string self = "/proc/self/fd/" + base::Itoa(dirfd);
  int wd = ::inotify_add_watch(fd_.Get(), self.c_str(), kMask | IN_ONLYDIR | IN_EXCL_UNLINK);
  if (wd < 0 && errno == ENOENT) {
    // No /proc: the path, refusing a link at its last element at least.
    wd = ::inotify_add_watch(fd_.Get(), path.c_str(), kMask | IN_ONLYDIR | IN_EXCL_UNLINK | IN_DONT_FOLLOW);
  }
  if (wd < 0) return base::Fail(base::SysError("inotify_add_watch", path, errno));
  return wd;
}

void Inotify::Remove(int wd) { ::inotify_rm_watch(fd_.Get(), wd); }

base::Result<std::vector<FsEvent>> Inotify::ReadQueued() {
  std::vector<FsEvent> out;
  alignas(struct inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t n = base::RetryEintr([&] { return ::read(fd_.Get(), buf, sizeof buf); });
    if (n < 0) {
      // On a non-blocking descriptor this means the queue is empty: the normal way out.
      if (errno == EAGAIN) return out;
      return base::Fail(base::SysError("read", "inotify", errno));
    }
    if (n == 0) return out;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      struct inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      FsEvent e{ev.wd, ev.mask, {}};
      // The kernel pads the name with NULs up to len, so strnlen finds its end. The step below
      // still needs the full len: "a.txt" with len 16 gives 5 characters but moves 32 bytes.
      if (ev.len > 0) e.name.assign(buf + at + sizeof ev, ::strnlen(buf + at + sizeof ev, ev.len));
      out.push_back(std::move(e));
      at += static_cast<ssize_t>(sizeof ev + ev.len);
    }
  }
}

}  // namespace lumarel
