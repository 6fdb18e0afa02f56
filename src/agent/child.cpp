/*
 * Runs a command inside a process group led by a small shell that this process holds by its input
 * pipe, so killing the group also reaches what the command leaves there. SpawnPiped starts that
 * guard first, spawns the command into its group and hands back separate pipe ends. Watch takes a
 * guard, a process and an output descriptor and starts the threads: the copier fills the tail and
 * sets copied_, the waiter reaps the process, waits for copied_ and then publishes exit_. Both
 * fields share one mutex and one condition variable, on which callers of Wait sleep too.
 */
#include "agent/child.h"

#include <fcntl.h>

#include <cerrno>

namespace agent {

base::Result<GroupGuard> GroupGuard::Start() {
  base::SpawnOptions opt;
  // The shell's own builtins: no search path, nothing else to run.
  opt.argv = {"/bin/sh", "-c", "read line; kill -9 0"};
  opt.env = std::map<std::string, std::string>{};
  opt.pipe_stdin = true;
  // `kill -9 0` signals the caller's own process group, so a shell left in our group would take
  // this process down with it.
  opt.new_process_group = true;
  auto p = base::Process::Spawn(opt);
  if (!p) return base::Fail(p.error());
  return GroupGuard(std::move(*p));
}

GroupGuard::~GroupGuard() {
  if (proc_.Pid() <= 0) return;
  // The shell sits in `read` while our end is open, so waiting for it without this signal could
  // block.
  Kill();
  proc_.Wait();
}

void GroupGuard::Kill() const { base::KillGroup(proc_.Pid()); }

base::Result<Piped> SpawnPiped(const LaunchCommand& cmd, bool input, bool merge_error_output) {
  auto guard = GroupGuard::Start();
  if (!guard) return base::Fail(guard.error());
  base::SpawnOptions opt;
  opt.argv = cmd.argv;
  opt.env = cmd.env;
  opt.dir = cmd.dir;
  opt.pipe_stdin = input;
  opt.pipe_stdout = true;
  opt.pipe_stderr = !merge_error_output;
  opt.stderr_to_stdout = merge_error_output;
  opt.new_process_group = true;
  opt.join_group = guard->Group();
  auto p = base::Process::Spawn(opt);
  if (!p) return base::Fail(p.error());
  Piped out{.guard = std::move(*guard)};
  int failed = 0;
  auto take = [&](int fd, base::UniqueFd& to) {
    // A negative descriptor was not piped and leaves its target empty. After the first failure the
    // rest are skipped, so `failed` keeps that errno.
    if (fd < 0 || failed) return;
    to.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!to) failed = errno;
  };
  take(p->StdinFd(), out.in);
  take(p->StdoutFd(), out.out);
  take(p->StderrFd(), out.err);
  if (failed) {
    out.guard.Kill();
    p->Wait();
    return base::Fail(base::SysError("dup", "pipe", failed));
  }
  // The child sees the end of its input only once every writer is closed.
  p->CloseStdin();
  out.proc = std::move(*p);
  return out;
}

std::shared_ptr<WatchedChild> WatchedChild::Watch(GroupGuard guard, base::Process p, int output_fd, Options opt) {
  std::shared_ptr<WatchedChild> w(new WatchedChild(std::move(guard), std::move(p), output_fd, std::move(opt)));
  // The threads get a raw pointer because a shared_ptr held by them would keep the destructor,
  // which kills the group, from running.
  if (w->out_) w->copier_ = std::thread([raw = w.get()] { raw->copy(); });
  w->waiter_ = std::thread([raw = w.get()] { raw->wait(); });
  return w;
}

WatchedChild::WatchedChild(GroupGuard guard, base::Process p, int output_fd, Options opt)
    : guard_(std::move(guard)),
      proc_(std::move(p)),
      pid_(proc_.Pid()),
      out_(output_fd >= 0 ? std::make_unique<ReadEnd>(output_fd) : nullptr),
      opt_(std::move(opt)),
      tail_(opt_.tail) {}

WatchedChild::~WatchedChild() {
  Kill();
  // The waiter comes first: with output piped it returns only after copied_ is set, so the copier
  // has left its read loop by then.
  for (std::thread* t : {&waiter_, &copier_}) {
    if (t == &copier_ && out_) out_->Interrupt();
    if (!t->joinable()) continue;
    // The last owner may be a callback running on one of the threads.
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();
    } else {
      t->join();
    }
  }
}

void WatchedChild::copy() {
  char buf[65536];
  for (;;) {
    ssize_t n = out_->Read(buf, sizeof buf);
    if (n <= 0) break;
    std::string_view piece(buf, static_cast<size_t>(n));
    {
      std::lock_guard<std::mutex> g(mu_);
      tail_.Append(piece);
    }
    // Runs before copied_ is set, so a callback that called Wait() here would wait for itself.
    if (opt_.on_output) opt_.on_output(piece);
  }
  std::lock_guard<std::mutex> g(mu_);
  copied_ = true;
  cv_.notify_all();
}

void WatchedChild::wait() {
  // Reaping comes before Kill, so the exit reported is the child's own and not our SIGKILL.
  base::Process::Exit ex = proc_.Wait();
  if (opt_.end_group) Kill();
  // Everything the child wrote is in the pipe now: read that much, then
  // stop, whoever else may still hold the pipe.
  if (out_) out_->Drain();
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return copied_ || !out_; });
  exit_ = ex;
  cv_.notify_all();
}

base::Process::Exit WatchedChild::Wait() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return exit_.has_value(); });
  return *exit_;
}

base::Result<base::Process::Exit> WatchedChild::Wait(const base::Context& ctx) {
  std::unique_lock<std::mutex> l(mu_);
  auto waited = base::WaitFor(ctx, cv_, l, [&] { return exit_.has_value(); });
  // An end that arrives together with the context's error wins; on an error the child is left
  // running.
  if (exit_) return *exit_;
  return base::Fail(waited.error());
}

std::optional<base::Process::Exit> WatchedChild::Ended() {
  std::lock_guard<std::mutex> g(mu_);
  return exit_;
}

void WatchedChild::Kill() { guard_.Kill(); }

std::string WatchedChild::Tail() {
  std::lock_guard<std::mutex> g(mu_);
  return tail_.Text();
}

bool WatchedChild::Cut() {
  std::lock_guard<std::mutex> g(mu_);
  return tail_.Cut();
}

}  // namespace agent
