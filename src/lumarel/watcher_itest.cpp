// `lumarel-dev store watch` as a person runs it: one line per reported
// change with a millisecond time stamp, until interrupted.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/testing/temp_dir.h"

namespace lumarel {
namespace {

// Runs the built command as a child process on a temporary project and reads its two pipes. The
// notice on stderr comes first, then each file change is made and its line awaited on stdout
// before the next, and an interrupt ends the run.
const std::string kDev = std::string(LUMAREL_BINARY_DIR) + "/tools/lumarel-dev/lumarel-dev";

// Reads fd into buf until it holds `want`; false when the (generous) bound
// passes or the stream ends first.
bool ReadUntil(int fd, std::string& buf, std::string_view want, std::chrono::seconds bound = std::chrono::seconds(30)) {
  // The deadline is fixed once, so output that trickles in cannot extend the wait.
  const auto until = std::chrono::steady_clock::now() + bound;
  // Searches before reading: text left in buf by an earlier call can satisfy this one without
  // touching fd.
  while (buf.find(want) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check above.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

TEST(WatchCommand, PrintsOneStampedLinePerChangeUntilInterrupted) {
  ASSERT_TRUE(base::IsRegular(kDev)) << kDev;
  base::TempDir dir{"watch-cmd"};
  // Made before the watch starts, so that writing the poster reports the design alone and not the
  // design list too.
  ASSERT_TRUE(base::MkdirAll(dir.path() + "/designs/d_01-a"));
  base::SpawnOptions opt;
  opt.argv = {kDev, "store", "watch", dir.path()};
  opt.pipe_stdout = true;
  opt.pipe_stderr = true;
  auto proc = base::Process::Spawn(opt);
  ASSERT_TRUE(proc) << proc.error().Text();
  std::string err, out;
  // A change made before the watches exist would raise no event.
  ASSERT_TRUE(ReadUntil(proc->StderrFd(), err, "watching ")) << err;

  ASSERT_TRUE(base::WriteFile(dir.path() + "/board.json", "{}"));
  ASSERT_TRUE(ReadUntil(proc->StdoutFd(), out, " board\n")) << out;
  ASSERT_TRUE(base::WriteFile(dir.path() + "/designs/d_01-a/poster.tsx", "x"));
  ASSERT_TRUE(ReadUntil(proc->StdoutFd(), out, " design d_01-a\n")) << out;
  // "2026-01-02T03:04:05.678Z board"
  std::vector<std::string> lines = base::Split(out, "\n");
  // Two lines, plus the empty piece after the last newline.
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[2], "");
  for (size_t i = 0; i < 2; ++i) {
    const std::string& l = lines[i];
    // The stamp fills indexes 0 to 23 and a space index 24, so the kind starts at 25.
    ASSERT_GT(l.size(), 25u) << l;
    EXPECT_TRUE(base::ParseRFC3339(l.substr(0, 24))) << l;
    EXPECT_EQ(l.substr(19, 1), ".") << l;
    EXPECT_EQ(l.substr(23, 2), "Z ") << l;
  }
  EXPECT_EQ(lines[0].substr(25), "board");
  EXPECT_EQ(lines[1].substr(25), "design d_01-a");

  proc->Kill(SIGINT);
  // A normal exit, not death by the signal.
  EXPECT_EQ(proc->Wait().Text(), "exit status 0");
}

}  // namespace
}  // namespace lumarel
