#pragma once
// Reading and writing open descriptors whole, and the one EINTR retry: a
// system call interrupted by a signal is simply made again.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Calls f (a read, write, poll, waitpid ...) again for as long as it fails
// with EINTR, and answers its first other result; errno is left as f set it.
template <typename F>
auto RetryEintr(F&& f) -> decltype(f()) {
  for (;;) {
    auto r = f();
    if (r != -1 || errno != EINTR) return r;
  }
}

// Writes all of data; a failure is "write <path>: ...".
Result<void> WriteAll(int fd, std::string_view data, const std::string& path);
// Reads an open file from where it stands to its end; more than max_bytes
// fails with "<path>: file too large" (nothing of the file is quoted), a
// folder with EISDIR.
Result<std::string> ReadAll(int fd, const std::string& path, uint64_t max_bytes = UINT64_MAX);
// Reads n bytes from where the file stands into buf, fewer only where it
// ends first; answers how many. A failure is "read <path>: ...".
Result<size_t> ReadFull(int fd, void* buf, size_t n, const std::string& path);
// The same at offset off, leaving the file's position alone.
Result<size_t> PreadFull(int fd, void* buf, size_t n, uint64_t off, const std::string& path);

}  // namespace base
