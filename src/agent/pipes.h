#pragma once
// Our ends of a child's pipes. A write end is shared between the protocol
// writer and whoever closes the child's input; a read end can be woken from
// another thread so that a blocked reader ends without waiting for EOF.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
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
  // Makes Read return what the pipe holds now without waiting for more,
  // then 0: for a child that has ended while something it started (in
  // the background, or in another group) still holds the pipe open.
  void Drain();

 private:
  int fd_;
  int wake_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> draining_{false};
};

// The last `cap` bytes of a stream, kept in a ring, so appending costs the
// bytes appended whatever has come before. Not safe for concurrent use.
class TailBuffer {
 public:
  explicit TailBuffer(size_t cap) : cap_(cap) {}
  void Append(std::string_view data);
  // The bytes kept, oldest first.
  std::string Text() const;
  // Whether bytes were dropped from the front.
  bool Cut() const { return cut_; }

 private:
  size_t cap_;
  std::string ring_;  // grows to cap_, then wraps at start_
  size_t start_ = 0;
  bool cut_ = false;
};

}  // namespace agent
