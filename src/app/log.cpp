#include "app/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace app {
namespace {

void WriteLine(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void Logger::Error(std::string_view text) const { WriteLine("ERR | ", text); }

void Logger::Warning(std::string_view text) const {
  if (warnings_) WriteLine("WRN | ", text);
}

}  // namespace app
