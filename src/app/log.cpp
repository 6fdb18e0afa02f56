/*
 * Builds each log line whole and appends it to one file per process, whose descriptor, path and
 * size share a mutex. Until LogToFile has opened that file, toFile drops its lines. The size is
 * checked both at opening and before each write, and a full file is renamed, replacing the
 * previous ".1".
 */
#include "app/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/fd_io.h"
#include "base/files.h"
#include "base/time.h"

namespace app {
namespace {

// The process's log file. Lines are rare: one lock keeps the size count
// and the move aside in step.
struct LogSink {
  std::mutex mu;
  int fd = -1;
  std::string path;
  int64_t size = 0;
};

LogSink& sink() {
  static LogSink* s = new LogSink;  // outlives every thread that logs at exit
  return *s;
}

int openLog(const std::string& path, bool fresh) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_TRUNC
  // empties the file even if the rename before it failed.
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  if (fresh) flags |= O_TRUNC;
  return ::open(path.c_str(), flags, 0600);
}

void toFile(std::string_view line) {
  LogSink& s = sink();
  std::lock_guard l(s.mu);
  if (s.fd < 0) return;
  // Counts the coming line too: at 1048570 bytes, a line of 10 would pass 1048576, so it starts
  // the new file.
  if (s.size + static_cast<int64_t>(line.size()) > kLogCap) {
    // The last megabyte stays readable beside the new file.
    (void)::rename(s.path.c_str(), (s.path + ".1").c_str());
    // The old descriptor is closed only once the new one is open. If that fails, lines go on into
    // the old file and the next one tries again.
    if (int fd = openLog(s.path, true); fd >= 0) {
      ::close(s.fd);
      s.fd = fd;
      s.size = 0;
    }
  }
  if (base::WriteAll(s.fd, line, s.path)) s.size += static_cast<int64_t>(line.size());
}

void WriteLine(std::string_view prefix, std::string_view text, bool to_stderr) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  // Nowhere left to report a failure to write the log.
  if (to_stderr) (void)base::WriteAll(STDERR_FILENO, line, "stderr");
  toFile(line);
}

}  // namespace

void Logger::Error(std::string_view text) const { WriteLine("ERR | ", text, true); }

void Logger::Warning(std::string_view text) const { WriteLine("WRN | ", text, warnings_); }

std::string DefaultLogFile() {
  std::string state;
  // A relative value is passed over as if unset.
  if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && x[0] == '/') {
    state = x;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    state = base::JoinPath(home, ".local/state");
  } else {
    return "";
  }
  return base::JoinPath(state, "LumarelByOndrel/lumarel.log");
}

base::Result<void> LogToFile(const std::string& path, std::string_view header) {
  LogSink& s = sink();
  {
    std::lock_guard l(s.mu);
    if (s.fd >= 0) return {};
    const std::string dir = base::Dir(path);
    if (auto r = base::MkdirAll(dir, 0700); !r) return r;
    int fd = openLog(path, false);
    if (fd < 0) return base::Fail(base::SysError("open", path, errno));
    struct stat st{};
    // Checks the opened descriptor, not the path, so what was checked is what gets written. A
    // device such as /dev/null is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return base::Fail(base::Error("the log " + path + " is not a file"));
    }
    s.size = st.st_size;
    if (s.size > kLogCap) {
      // The earlier runs' last megabyte stays beside the new file.
      (void)::rename(path.c_str(), (path + ".1").c_str());
      if (int f = openLog(path, true); f >= 0) {
        ::close(fd);
        fd = f;
        s.size = 0;
      }
    }
    // Set only after every check, so a failed call leaves no log file and a later call can try
    // again.
    s.fd = fd;
    s.path = path;
  }
  std::string line = "--- ";
  line.append(base::FormatRFC3339(base::NowUnixNano())).append(" ").append(header).push_back('\n');
  // Outside the block above because toFile takes the same mutex, which is not recursive.
  toFile(line);
  return {};
}

std::string LogFile() {
  LogSink& s = sink();
  std::lock_guard l(s.mu);
  return s.fd >= 0 ? s.path : std::string();
}

}  // namespace app
