#pragma once
// A child process and the two threads that watch it: one copies an output
// pipe into a TailBuffer (and hands each piece on), the other waits for the
// end. The end is reported only once the output the child wrote before it
// has been read; something it left running in the background that still
// holds the pipe open does not hold the end up.
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "agent/pipes.h"
#include "agent/provider.h"
#include "base/context.h"
#include "base/process.h"
#include "base/unique_fd.h"

namespace agent {

// A small process that leads a process group and kills the whole group,
// itself included, once our end of its input closes: when the guard is
// dropped, or when this process ends in any way, SIGKILL included. So
// nothing started in the group outlives us. While it lives, even as a
// zombie, the group's id cannot be reused, so killing the group is safe
// whatever became of the rest of it.
class GroupGuard {
 public:
  static base::Result<GroupGuard> Start();
  GroupGuard() = default;
  GroupGuard(GroupGuard&&) noexcept = default;
  GroupGuard& operator=(GroupGuard&&) = delete;
  ~GroupGuard();  // kills the group, then reaps the guard

  pid_t Group() const { return proc_.Pid(); }
  // SIGKILL to the whole group; harmless once it is gone.
  void Kill() const;

 private:
  explicit GroupGuard(base::Process p) : proc_(std::move(p)) {}
  base::Process proc_;  // its input is our end of the line
};

// A child started in a process group that a GroupGuard leads, with our
// ends of its pipes taken out of the Process (close-on-exec copies, the
// Process's own input end closed), so they can live apart from it.
struct Piped {
  GroupGuard guard;
  base::Process proc;
  base::UniqueFd in, out, err;  // empty where not piped
};
// Output is always piped; input when asked (else empty), error output
// into the output pipe or a pipe of its own.
base::Result<Piped> SpawnPiped(const LaunchCommand& cmd, bool input, bool merge_error_output);

class WatchedChild {
 public:
  struct Options {
    size_t tail = 0;        // bytes of output kept
    bool end_group = false;  // kill what is left of its process group when it ends
    // Each piece of output as read, on the copier thread, with no lock held.
    std::function<void(std::string_view)> on_output;
  };

  // Takes the process (started in the guard's group) and our read end of
  // its output (-1: none), which is closed when the watch ends.
  static std::shared_ptr<WatchedChild> Watch(GroupGuard guard, base::Process p, int output_fd, Options opt);
  ~WatchedChild();  // kills the group, then joins both threads
  WatchedChild(const WatchedChild&) = delete;
  WatchedChild& operator=(const WatchedChild&) = delete;

  pid_t Pid() const { return pid_; }
  base::Process::Exit Wait();
  // The end, or the context's error when it ends first.
  base::Result<base::Process::Exit> Wait(const base::Context& ctx);
  std::optional<base::Process::Exit> Ended();
  // SIGKILL to its whole process group; harmless once it is gone.
  void Kill();
  std::string Tail();
  bool Cut();

 private:
  WatchedChild(GroupGuard guard, base::Process p, int output_fd, Options opt);
  void copy();
  void wait();

  GroupGuard guard_;
  base::Process proc_;  // used by the waiter thread only
  const pid_t pid_;
  std::unique_ptr<ReadEnd> out_;
  Options opt_;
  std::thread waiter_, copier_;
  std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;
  TailBuffer tail_;
  bool copied_ = false;
  std::optional<base::Process::Exit> exit_;
};

}  // namespace agent
