#include "app/log.h"

#include <unistd.h>

#include <string>

#include "base/fd_io.h"

namespace app {
namespace {

void WriteLine(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  // Nowhere left to report a failure to write the log.
  (void)base::WriteAll(STDERR_FILENO, line, "stderr");
}

}  // namespace

void Logger::Error(std::string_view text) const { WriteLine("ERR | ", text); }

void Logger::Warning(std::string_view text) const {
  if (warnings_) WriteLine("WRN | ", text);
}

}  // namespace app
