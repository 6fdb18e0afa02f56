#pragma once
// Our ends of a child's pipes. A write end is shared between the protocol
// writer and whoever closes the child's input; a read end can be woken from
// another thread so that a blocked reader ends without waiting for EOF.
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string_view>

#include "base/error.h"

namespace agent {

class WriteEnd {
 public:
  explicit WriteEnd(int fd) : fd_(fd) {}
  ~WriteEnd();
  WriteEnd(const WriteEnd&) = delete;
  WriteEnd& operator=(const WriteEnd&) = delete;
  // Writes all of data, or fails (EPIPE once the child is gone).
  base::Result<void> Write(std::string_view data);
  void Close();

 private:
  std::mutex mu_;
  int fd_;
};

class ReadEnd {
 public:
  explicit ReadEnd(int fd);
  ~ReadEnd();
  ReadEnd(const ReadEnd&) = delete;
  ReadEnd& operator=(const ReadEnd&) = delete;
  // Bytes read; 0 at end of input or after Interrupt; -1 on error.
  ssize_t Read(char* buf, size_t n);
  // Makes every current and later Read return 0.
  void Interrupt();

 private:
  int fd_;
  int wake_;
  std::atomic<bool> stopped_{false};
};

}  // namespace agent
