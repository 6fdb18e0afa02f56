/*
 * Holds a freshly started program back until the process it replaces has ended. RelaunchPid finds
 * that process in the arguments; RelaunchAfter waits for it through waitForExit and logs the
 * outcome. Logging is best effort and does not change the answer.
 */
#include "update/relaunch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/clock.h"
#include "base/fd_io.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/unique_fd.h"
#include "update/build.h"
#include "update/folder.h"

namespace update {

namespace {

bool waitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    // Rounded up, so 0.4 ms left still waits 1 ms, and held at 0 or above, because a negative
    // timeout would make poll wait forever.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, ms.count()));
  };
  base::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd) {
    // The descriptor becomes readable when the process ends.
    pollfd p{pidfd.Get(), POLLIN, 0};
    // left() is worked out again on each retry, so signals cannot stretch the limit. A timeout
    // makes poll return 0, which gives false.
    return base::RetryEintr([&] { return ::poll(&p, 1, left()); }) > 0;
  }
  if (errno == ESRCH) return true;
  // A kernel without pidfd_open: ask every 100 ms.
  while (::kill(pid, 0) == 0 || errno != ESRCH) {
    // Errors other than ESRCH count as still running: EPERM, for one, means the process exists.
    if (left() == 0) return false;
    (void)base::RealClock().Sleep(base::Context(), std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace

std::optional<pid_t> RelaunchPid(int argc, const char* const* argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) != "--relaunch-after") continue;
    auto pid = base::ParseInt(argv[i + 1]);
    // Zero and negative numbers are refused because kill takes them as process groups. The first
    // flag decides, even when its value is bad.
    if (pid && *pid > 0 && *pid <= INT32_MAX) return static_cast<pid_t>(*pid);
    return std::nullopt;
  }
  return std::nullopt;
}

bool RelaunchAfter(pid_t pid, const std::string& app_cache, std::chrono::milliseconds limit) {
  const bool ended = waitForExit(pid, limit);
  const std::string line =
      ended ? fmt::format("{} {} started after process {} ended\n", base::FormatRFC3339(base::NowUnixNano()),
                          BuildVersion(), pid)
            : fmt::format("{} {} started after waiting {} for process {}\n",
                          base::FormatRFC3339(base::NowUnixNano()), BuildVersion(), base::FormatDuration(limit), pid);
  if (auto folder = OpenFolder(app_cache)) {
    base::UniqueFd log(
        ::openat(folder->Fd(), "update.log", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    // One write of one short line: appends never interleave.
    if (log) (void)!::write(log.Get(), line.data(), line.size());
  }
  return ended;
}

}  // namespace update
