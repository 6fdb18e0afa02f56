#include "agent/pipes.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace agent {

WriteEnd::~WriteEnd() { Close(); }

base::Result<void> WriteEnd::Write(std::string_view data) {
  std::lock_guard<std::mutex> g(mu_);
  if (fd_ < 0) return base::Fail(base::Error("write to a closed pipe").WithErrno(EPIPE));
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      return base::Fail(base::SysError("write", "pipe", e));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void WriteEnd::Close() {
  std::lock_guard<std::mutex> g(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ReadEnd::ReadEnd(int fd) : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ReadEnd::~ReadEnd() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

ssize_t ReadEnd::Read(char* buf, size_t n) {
  for (;;) {
    if (stopped_.load()) return 0;
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(p, wake_ >= 0 ? 2 : 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (stopped_.load()) return 0;
    if (p[0].revents) {
      ssize_t k = ::read(fd_, buf, n);
      if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return k;
    }
  }
}

void ReadEnd::Interrupt() {
  stopped_.store(true);
  if (wake_ >= 0) {
    uint64_t one = 1;
    ssize_t r = ::write(wake_, &one, sizeof one);
    (void)r;
  }
}

}  // namespace agent
