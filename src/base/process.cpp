/*
 * Starts child processes with posix_spawn, owns the parent's ends of their pipes and collects
 * their exit status. Spawn finds the program, lays out the child's descriptors and returns a
 * Process. Run builds on it: one poll loop feeds the input, gathers both outputs and watches the
 * deadline and an eventfd that signals cancellation, then Wait reaps the child. A child can be
 * reaped only once, so Wait and TryWait store the exit, and Kill checks it before it signals the
 * pid.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/files.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/unique_fd.h"

extern char** environ;

namespace base {
namespace {

// The -1 makes a second close a no-op; closing the old number again could hit a descriptor opened
// since.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// pipe2 with O_CLOEXEC; [0] read end, [1] write end.
bool MakePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

bool IsExecutable(const std::string& p) {
  struct stat st{};
  // The regular-file test is needed because X_OK also succeeds on folders that may be searched.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::optional<std::string> LookPathIn(const std::string& name, const std::string& path_env) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is a path and skips the PATH search, as in a shell.
  if (name.find('/') != std::string::npos) {
    if (IsExecutable(name)) return name;
    return std::nullopt;
  }
  for (const auto& dir : Split(path_env, ":")) {
    std::string p = JoinPath(dir.empty() ? "." : dir, name);
    if (IsExecutable(p)) return p;
  }
  return std::nullopt;
}

std::optional<std::string> LookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  return LookPathIn(name, path ? path : "/usr/local/bin:/usr/bin:/bin");
}

std::map<std::string, std::string> Environ() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; e++) {
    std::string_view kv = *e;
    size_t eq = kv.find('=');
    // Only the first '=' splits, so "A=b=c" gives A -> "b=c". Entries without a name are skipped,
    // and emplace keeps the first of duplicate names.
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return env;
}

std::string Process::Exit::Text() const {
  if (signal != 0) {
    std::string name = ::strsignal(signal);
    // strsignal says "Killed"; the text wanted is "signal: killed".
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return "signal: " + name;
  }
  return "exit status " + std::to_string(code);
}

Process::~Process() {
  CloseFd(stdin_fd_);
  CloseFd(stdout_fd_);
  CloseFd(stderr_fd_);
  for (int& fd : extra_fds_) CloseFd(fd);
}

Process::Process(Process&& o) noexcept { *this = std::move(o); }

Process& Process::operator=(Process&& o) noexcept {
  if (this == &o) return *this;
  this->~Process();
  pid_ = std::exchange(o.pid_, -1);
  group_ = o.group_;
  pgid_ = o.pgid_;
  // The source is left with -1, so its destructor does not close descriptors that now belong here.
  stdin_fd_ = std::exchange(o.stdin_fd_, -1);
  stdout_fd_ = std::exchange(o.stdout_fd_, -1);
  stderr_fd_ = std::exchange(o.stderr_fd_, -1);
  extra_fds_ = std::move(o.extra_fds_);
  o.extra_fds_.clear();
  exit_ = o.exit_;
  return *this;
}

void Process::CloseStdin() { CloseFd(stdin_fd_); }
// The closed slot stays in the list as -1, so the indices of the other extra pipes do not shift.
void Process::CloseExtra(size_t i) {
  if (i < extra_fds_.size()) CloseFd(extra_fds_[i]);
}

Result<Process> Process::Spawn(const SpawnOptions& opt) {
  // A child that dies must fail our writes to its pipes, not end our process.
  IgnoreSigpipe();
  if (opt.argv.empty()) return Fail(std::string("exec: no command"));
  for (const auto& a : opt.argv) {
    // exec takes C strings, so a NUL would silently cut the argument short.
    if (a.find('\0') != std::string::npos) return Fail(std::string("exec: argument contains a NUL byte"));
  }
  std::string path_env;
  if (opt.env) {
    auto it = opt.env->find("PATH");
    path_env = it != opt.env->end() ? it->second : std::string();
  }
  // The child's own PATH decides the search; ours is the fallback when it has none or an empty
  // one.
  if (path_env.empty()) {
    const char* p = std::getenv("PATH");
    path_env = p ? p : "/usr/local/bin:/usr/bin:/bin";
  }
  std::string prog = opt.argv[0];
  // The lookup runs in our working folder, not the child's: "./tool" with dir "/work" must be
  // checked under /work.
  if (prog.find('/') != std::string::npos && !opt.dir.empty() && !IsAbs(prog)) prog = JoinPath(opt.dir, prog);
  auto resolved = LookPathIn(prog, path_env);
  if (!resolved) {
    if (opt.argv[0].find('/') != std::string::npos) {
      return Fail(Error(fmt::format("fork/exec {}: no such file or directory", opt.argv[0])).WithErrno(ENOENT));
    }
    return Fail(
        Error(fmt::format("exec: \"{}\": executable file not found in $PATH", opt.argv[0])).WithErrno(ENOENT));
  }

  // Our pipe ends and the child's ends. The child's ends are moved to high
  // descriptor numbers first so that dup2 onto 0..N never overwrites one
  // another; everything is O_CLOEXEC, so the child keeps only what we dup2.
  std::vector<int> to_close;  // child ends, closed in the parent after spawn
  auto cleanup = [&]() {
    for (int& fd : to_close) CloseFd(fd);
  };
  Process p;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Frees the file actions on every return path, the early failures included.
  struct FaGuard {
    posix_spawn_file_actions_t* fa;
    ~FaGuard() { posix_spawn_file_actions_destroy(fa); }
  } fa_guard{&fa};

  auto high = [&](int fd) {
    // Sources land at 64 or above, so the targets, those in extra_pipes included, must stay below
    // 64 for the two ranges to remain apart.
    int h = ::fcntl(fd, F_DUPFD_CLOEXEC, 64);
    ::close(fd);
    return h;
  };
  // Returns the child's end, or -1 when no pipe could be made. For the standard streams our_end is
  // a member of p, so an early return closes it through p's destructor.
  auto child_pipe = [&](bool child_reads, int& our_end) -> int {
    int fds[2];
    if (!MakePipe(fds)) return -1;
    int child_end = child_reads ? fds[0] : fds[1];
    our_end = child_reads ? fds[1] : fds[0];
    child_end = high(child_end);
    to_close.push_back(child_end);
    return child_end;
  };
  std::vector<std::pair<int, int>> dups;  // child end -> target fd
  int null_in = -1, null_out = -1;
  auto devnull = [&](int flags) {
    int fd = high(::open("/dev/null", flags | O_CLOEXEC));
    to_close.push_back(fd);
    return fd;
  };
  if (opt.pipe_stdin) {
    int c = child_pipe(true, p.stdin_fd_);
    if (c < 0) { cleanup(); return Fail(SysError("pipe", "", errno)); }
    dups.emplace_back(c, 0);
  } else {
    null_in = devnull(O_RDONLY);
    dups.emplace_back(null_in, 0);
  }
  int child_stdout = -1;
  // Stdout goes first because stderr may reuse its pipe. child_stdout stays -1 unless stdout is
  // piped, and stderr_to_stdout then has no effect. When the pipe is shared, p.stderr_fd_ remains
  // -1.
  for (int target : {1, 2}) {
    bool piped = target == 1 ? opt.pipe_stdout : opt.pipe_stderr;
    int& ours = target == 1 ? p.stdout_fd_ : p.stderr_fd_;
    if (target == 2 && opt.stderr_to_stdout && child_stdout >= 0) {
      dups.emplace_back(child_stdout, 2);
    } else if (piped) {
      int c = child_pipe(false, ours);
      if (c < 0) { cleanup(); return Fail(SysError("pipe", "", errno)); }
      dups.emplace_back(c, target);
      if (target == 1) child_stdout = c;
    } else if (opt.inherit_output) {
      // Not high(), which would close our own stdout or stderr after copying it.
      int h = ::fcntl(target, F_DUPFD_CLOEXEC, 64);
      if (h >= 0) {
        to_close.push_back(h);
        dups.emplace_back(h, target);
      }
    } else {
      if (null_out < 0) null_out = devnull(O_WRONLY);
      dups.emplace_back(null_out, target);
    }
  }
  for (auto [target, child_reads] : opt.extra_pipes) {
    int ours = -1;
    int c = child_pipe(child_reads, ours);
    if (c < 0) { cleanup(); return Fail(SysError("pipe", "", errno)); }
    p.extra_fds_.push_back(ours);
    dups.emplace_back(c, target);
  }
  int max_target = 2;
  // The child performs these actions in the order they are added. The dup2 calls must precede the
  // closefrom, which closes their sources; the copies lack close-on-exec and so survive exec.
  // Targets 3 and 4 give max_target 4, and everything from 5 up is closed.
  for (auto [from, to] : dups) {
    posix_spawn_file_actions_adddup2(&fa, from, to);
    max_target = std::max(max_target, to);
  }
  // Descriptors this process inherited without close-on-exec must not leak
  // into the child either.
  posix_spawn_file_actions_addclosefrom_np(&fa, max_target + 1);
  if (!opt.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, opt.dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opt.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child lead a new group whose id is its own pid; pgid_ below relies on
    // that.
    posix_spawnattr_setpgroup(&attr, opt.join_group);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, defaults;
  // An empty mask, so signals blocked in the calling thread are not blocked in the child.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // We ignore SIGPIPE; ignored signals survive exec, so restore it.
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  char** envv = environ;
  if (opt.env) {
    // All strings are built before any pointer is taken, since a growing vector would move them.
    for (const auto& [k, v] : *opt.env) env_strings.push_back(k + "=" + v);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    envv = envp.data();
  }
  std::vector<char*> argv;
  std::vector<std::string> args = opt.argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno.
  int rc = ::posix_spawn(&pid, resolved->c_str(), &fa, &attr, argv.data(), envv);
  posix_spawnattr_destroy(&attr);
  // Needed on success too: while we hold a write end open, reading our end of that pipe would
  // never reach end of file.
  cleanup();
  if (rc != 0) {
    return Fail(Error(fmt::format("fork/exec {}: {}", *resolved, ErrnoText(rc))).WithErrno(rc));
  }
  p.pid_ = pid;
  p.group_ = opt.new_process_group;
  p.pgid_ = opt.join_group > 0 ? opt.join_group : pid;
  return p;
}

// The group is signalled even after the child was reaped, as its background processes may live on;
// with join_group that includes the other members of the joined group. The pid is signalled only
// until it is reaped, because the system may then reuse the number.
void Process::Kill(int sig) {
  if (pid_ <= 0) return;
  if (group_) ::kill(-pgid_, sig);
  if (!exit_) ::kill(pid_, sig);
}

Process::Exit Process::Wait() {
  if (exit_) return *exit_;
  if (pid_ <= 0) return Exit{};
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    // Any failure but an interrupted call is stored as an unknown exit: code -1, signal 0.
    if (errno != EINTR) {
      exit_ = Exit{};
      return *exit_;
    }
  }
  Exit e;
  if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  exit_ = e;
  return e;
}

std::optional<Process::Exit> Process::TryWait() {
  if (exit_) return exit_;
  // A Process without a child counts as ended, so a caller polling for the exit does not loop
  // forever.
  if (pid_ <= 0) return Exit{};
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  // 0 means still running. A negative result falls through and is stored as an unknown exit.
  if (r == 0) return std::nullopt;
  Exit e;
  if (r > 0) {
    if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  }
  exit_ = e;
  return e;
}

void KillGroup(pid_t pgid) {
  // Process::Group() may be -1, which would turn into a signal to pid 1; 0 would hit our own
  // group.
  if (pgid > 0) ::kill(-pgid, SIGKILL);
}

Result<RunResult> Run(const Context& ctx, SpawnOptions opt, size_t max_output, std::string_view input) {
  // A deadline that has already passed is let through, so that the loop below can report it as
  // timed_out and not as an error.
  if (auto e = ctx.Err(); !e && !Is(e.error(), ErrDeadlineExceeded)) return Fail(e.error());
  opt.pipe_stdout = true;
  opt.pipe_stderr = true;
  opt.pipe_stdin = !input.empty();
  // Readable once ctx is cancelled, so the poll below wakes at once.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return Fail(SysError("eventfd", "", errno));
  auto proc = Process::Spawn(opt);
  if (!proc) return Fail(proc.error());
  // Declared after wake, so it is destroyed first, while the descriptor is still open.
  CancelHook hook(ctx, [fd = wake.Get()] {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });
  RunResult res;
  bool canceled = false;
  const SteadyTime deadline = ctx.Deadline();
  int out_fd = proc->StdoutFd(), err_fd = proc->StderrFd(), in_fd = proc->StdinFd();
  // A blocking write could deadlock: with a large input to cat, we would wait for room in its
  // stdin while it waits for us to read its stdout.
  if (in_fd >= 0) ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  size_t in_off = 0;
  char buf[65536];
  bool out_open = out_fd >= 0, err_open = err_fd >= 0;  // error output may share the output pipe
  // Leaves the output pipes open; the loop goes on to collect what was written before the kill.
  auto stop = [&] {
    proc->Kill(SIGKILL);
    if (in_fd >= 0) {
      proc->CloseStdin();
      in_fd = -1;
    }
  };
  // A context cancelled before the hook was registered.
  if (auto e = ctx.Err(); !e && Is(e.error(), ErrCanceled)) {
    canceled = true;
    stop();
  }
  // Ends when both outputs reach end of file, not when the child exits, so no output still in a
  // pipe is lost.
  while (out_open || err_open) {
    pollfd fds[4];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1, wake_i = -1;
    if (out_open) { out_i = n; fds[n++] = {out_fd, POLLIN, 0}; }
    if (err_open) { err_i = n; fds[n++] = {err_fd, POLLIN, 0}; }
    if (in_fd >= 0 && in_off < input.size()) { in_i = n; fds[n++] = {in_fd, POLLOUT, 0}; }
    // Once stopping, the eventfd is left out: nobody reads it, so it would stay readable and make
    // the loop spin. It also means that a cancel after a timeout no longer changes the result.
    const bool ending = res.timed_out || canceled;
    if (!ending) { wake_i = n; fds[n++] = {wake.Get(), POLLIN, 0}; }
    int wait = -1;
    if (deadline != kNoDeadline && !ending) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of spinning with a wait of 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      wait = left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
    }
    int pr = ::poll(fds, static_cast<nfds_t>(n), wait);
    // After EINTR the revents are still 0, so the rest of the pass does nothing and the loop polls
    // again.
    if (pr < 0 && errno != EINTR) break;
    if (!ending && wake_i >= 0 && (fds[wake_i].revents & POLLIN)) {
      canceled = true;
      stop();
      continue;
    }
    // The clock is checked again because a wait cut to INT32_MAX ms can end before the deadline.
    if (pr == 0 && !ending && deadline != kNoDeadline && std::chrono::steady_clock::now() >= deadline) {
      res.timed_out = true;
      stop();
      continue;
    }
    auto drain = [&](int idx, int fd, std::string& to, bool& open) {
      // A closed pipe may report POLLHUP without POLLIN; the read that returns 0 is what marks the
      // stream as ended.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r <= 0) {
        if (r < 0 && errno == EINTR) return;
        open = false;
        return;
      }
      // With max_output 1000 and 900 bytes held, a read of 300 keeps 100. Reading goes on past the
      // cap so the child never blocks on a full pipe.
      size_t room = to.size() < max_output ? max_output - to.size() : 0;
      to.append(buf, std::min(room, static_cast<size_t>(r)));
    };
    drain(out_i, out_fd, res.out, out_open);
    drain(err_i, err_fd, res.err, err_open);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in_fd, input.data() + in_off, input.size() - in_off);
      if (w > 0) in_off += static_cast<size_t>(w);
      // A child that closes its stdin early is no error; the rest of the input is given up.
      if (w < 0 && errno != EAGAIN && errno != EINTR) in_off = input.size();
      if (in_off >= input.size()) {
        // Gives the child end of file, without which a reader such as cat would not finish.
        proc->CloseStdin();
        in_fd = -1;
      }
    }
  }
  // A child may close its outputs and still read stdin; with our end open, Wait could block
  // forever.
  proc->CloseStdin();
  res.exit = proc->Wait();
  if (canceled) return Fail(ErrCanceled);
  return res;
}

}  // namespace base
