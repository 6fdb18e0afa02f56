#include "agent/pipes.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/fd_io.h"

namespace agent {

WriteEnd::~WriteEnd() { Close(); }

base::Result<void> WriteEnd::Write(std::string_view data) {
  std::lock_guard<std::mutex> g(mu_);
  if (fd_ < 0) return base::Fail(base::Error("write to a closed pipe").WithErrno(EPIPE));
  return base::WriteAll(fd_, data, "pipe");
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
    bool draining = draining_.load();
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(p, draining ? 1 : (wake_ >= 0 ? 2 : 1), draining ? 0 : -1);
    if (r < 0) {
      if (errno == EINTR) continue;  // the stop and drain flags are read again
      return -1;
    }
    if (stopped_.load()) return 0;
    if (p[0].revents) {
      ssize_t k = base::RetryEintr([&] { return ::read(fd_, buf, n); });
      if (k < 0 && errno == EAGAIN) {
        if (draining) return 0;
        continue;
      }
      return k;
    }
    if (draining) return 0;  // nothing left right now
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

void ReadEnd::Drain() {
  draining_.store(true);
  if (wake_ >= 0) {
    uint64_t one = 1;
    ssize_t r = ::write(wake_, &one, sizeof one);
    (void)r;
  }
}

void TailBuffer::Append(std::string_view d) {
  if (d.empty()) return;
  if (cap_ == 0) {
    cut_ = true;
    return;
  }
  if (d.size() >= cap_) {
    cut_ = cut_ || ring_.size() + d.size() > cap_;
    ring_.assign(d.substr(d.size() - cap_));
    start_ = 0;
    return;
  }
  if (ring_.size() < cap_) {  // still filling: start_ is 0
    size_t n = std::min(cap_ - ring_.size(), d.size());
    ring_.append(d.substr(0, n));
    d.remove_prefix(n);
    if (d.empty()) return;
  }
  cut_ = true;
  while (!d.empty()) {
    size_t n = std::min(d.size(), cap_ - start_);
    std::memcpy(ring_.data() + start_, d.data(), n);
    start_ = (start_ + n) % cap_;
    d.remove_prefix(n);
  }
}

std::string TailBuffer::Text() const {
  if (start_ == 0) return ring_;
  std::string out = ring_.substr(start_);
  out.append(ring_, 0, start_);
  return out;
}

}  // namespace agent
