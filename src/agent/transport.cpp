#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "agent/child.h"
#include "agent/provider.h"
#include "base/process.h"
#include "base/strings.h"

namespace agent {

base::Result<std::shared_ptr<Transport>> StartProcess(const LaunchCommand& cmd) {
  base::SpawnOptions opt;
  opt.argv = cmd.argv;
  opt.env = cmd.env;
  opt.dir = cmd.dir;
  opt.pipe_stdin = true;
  opt.pipe_stdout = true;
  opt.pipe_stderr = true;
  opt.new_process_group = true;
  auto p = base::Process::Spawn(opt);
  if (!p) return base::Fail(p.error());
  // Our ends move into their owners; the Process keeps none of them.
  int in_fd = ::fcntl(p->StdinFd(), F_DUPFD_CLOEXEC, 0);
  int out_fd = ::fcntl(p->StdoutFd(), F_DUPFD_CLOEXEC, 0);
  int err_fd = ::fcntl(p->StderrFd(), F_DUPFD_CLOEXEC, 0);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) {
    int e = errno;
    for (int fd : {in_fd, out_fd, err_fd})
      if (fd >= 0) ::close(fd);
    base::KillGroup(p->Pid());
    p->Wait();
    return base::Fail(base::SysError("dup", "pipe", e));
  }
  auto in = std::make_shared<WriteEnd>(in_fd);
  auto out = std::make_shared<ReadEnd>(out_fd);
  p->CloseStdin();
  // What the adapter started in its group goes with it, and its crash text
  // always has the last line it wrote.
  auto owner = WatchedChild::Watch(std::move(*p), err_fd, {.tail = kStderrTail, .end_group = true});
  auto t = std::make_shared<Transport>();
  t->in = in;
  t->out = out;
  WatchedChild* raw = owner.get();
  t->exited = [raw]() -> base::Result<void> {
    base::Process::Exit ex = raw->Wait();
    if (!ex.Success()) return base::Fail(ex.Text());
    return {};
  };
  t->kill = [raw] { raw->Kill(); };
  t->stderr_tail = [raw] { return std::string(base::TrimSpace(raw->Tail())); };
  t->owner = owner;
  return t;
}

}  // namespace agent
