#pragma once
// Child processes: posix_spawn into their own process group, with pipes that
// only the child's chosen descriptors inherit.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace base {

// Ignores SIGPIPE for the whole process (writes to closed pipes then fail
// with EPIPE instead of killing us). Safe to call more than once; every
// Process::Spawn calls it.
void IgnoreSigpipe();

// Searches $PATH (or the given PATH value) for an executable file.
std::optional<std::string> LookPath(const std::string& name);
std::optional<std::string> LookPathIn(const std::string& name, const std::string& path_env);

// Snapshot of this process's environment as NAME -> value.
std::map<std::string, std::string> Environ();

struct SpawnOptions {
  std::vector<std::string> argv;           // argv[0] is the program; a path or a name on PATH
  std::optional<std::map<std::string, std::string>> env;  // nullopt: inherit ours
  std::string dir;                          // working folder, empty: ours
  bool pipe_stdin = false;                  // else /dev/null
  bool pipe_stdout = false;                 // else /dev/null unless inherit_output
  bool pipe_stderr = false;                 // else /dev/null unless inherit_output
  bool inherit_output = false;              // child writes to our stdout/stderr
  bool stderr_to_stdout = false;            // with pipe_stdout: error output into the same pipe, in order
  // Extra pipes: for each entry, the child's descriptor number and whether
  // the child reads from it (true) or writes to it (false). Our end is
  // returned in Process::extra_fds in the same order.
  std::vector<std::pair<int, bool>> extra_pipes;
  bool new_process_group = true;
  // With new_process_group: join this existing group instead of leading a
  // new one (0: lead one).
  pid_t join_group = 0;
};

class Process {
 public:
  Process() = default;
  ~Process();  // closes our pipe ends; does not kill or wait
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  static Result<Process> Spawn(const SpawnOptions& opt);

  pid_t Pid() const { return pid_; }
  // The process group the child was started in; -1 when it shares ours.
  pid_t Group() const { return group_ ? pgid_ : -1; }
  // Our ends of the pipes, -1 when not piped. The caller may close them
  // (set to -1 after closing by using the Close* calls).
  int StdinFd() const { return stdin_fd_; }
  int StdoutFd() const { return stdout_fd_; }
  int StderrFd() const { return stderr_fd_; }
  const std::vector<int>& ExtraFds() const { return extra_fds_; }
  void CloseStdin();
  void CloseExtra(size_t i);

  // SIGKILL (or sig) to the whole process group (or the pid alone when the
  // child has no group of its own). Harmless after the child has ended.
  void Kill(int sig = 9);
  // Waits for the child to end; returns its exit description. Idempotent:
  // later calls return the same result.
  struct Exit {
    int code = -1;    // exit code when exited normally, else -1
    int signal = 0;   // terminating signal, else 0
    bool Success() const { return code == 0; }
    // Go's ProcessState.String(): "exit status 3", "signal: killed".
    std::string Text() const;
  };
  Exit Wait();
  // Non-blocking: the exit when the child has ended.
  std::optional<Exit> TryWait();

 private:
  pid_t pid_ = -1;
  bool group_ = false;
  pid_t pgid_ = -1;
  int stdin_fd_ = -1, stdout_fd_ = -1, stderr_fd_ = -1;
  std::vector<int> extra_fds_;
  std::optional<Exit> exit_;
};

// Runs a command to its end and collects its output (each stream capped at
// max_output bytes; the rest is read and dropped). When ctx's deadline
// passes the process group is killed and the result says timed_out; when
// ctx is cancelled the group is killed and the error is ErrCanceled.
struct RunResult {
  Process::Exit exit;
  std::string out;
  std::string err;
  bool timed_out = false;
};
Result<RunResult> Run(const Context& ctx, SpawnOptions opt, size_t max_output = 16 << 20,
                      std::string_view input = {});

// Sends SIGKILL to a process group; ignores a group that is gone.
void KillGroup(pid_t pgid);

}  // namespace base
