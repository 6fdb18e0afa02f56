#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/provider.h"
#include "base/process.h"
#include "base/strings.h"

namespace agent {

namespace {

// Owns one adapter process: the waiter and the error-output copier.
class AdapterProcess {
 public:
  AdapterProcess(base::Process p, std::shared_ptr<ReadEnd> err)
      : proc_(std::move(p)), pid_(proc_.Pid()), err_(std::move(err)) {}

  ~AdapterProcess() {
    Kill();
    if (waiter_.joinable()) waiter_.join();
    if (err_) err_->Interrupt();
    if (copier_.joinable()) copier_.join();
  }

  void Start() {
    if (err_) copier_ = std::thread([this] { Copy(); });
    // The waiter owns proc_ from here on; others use only pid_.
    waiter_ = std::thread([this] {
      base::Process::Exit ex = proc_.Wait();
      // What the adapter started in its group goes with it, and the error
      // output it wrote before it ended is all read before the end is
      // reported, so a crash text always has its last line.
      Kill();
      if (err_) err_->Drain();
      base::Result<void> r;
      if (!ex.Success()) r = base::Fail(ex.Text());
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait(l, [&] { return copied_ || !err_; });
      result_ = r;
      done_ = true;
      cv_.notify_all();
    });
  }

  base::Result<void> Exited() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return done_; });
    return result_;
  }

  void Kill() {
    // The group dies with its leader's children; a group that is gone is
    // ignored.
    if (pid_ > 0) base::KillGroup(pid_);
  }

  std::string Tail() {
    std::lock_guard<std::mutex> g(mu_);
    return std::string(base::TrimSpace(tail_.Text()));
  }

 private:
  void Copy() {
    char buf[8192];
    for (;;) {
      ssize_t n = err_->Read(buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> g(mu_);
      tail_.Append(std::string_view(buf, static_cast<size_t>(n)));
    }
    std::lock_guard<std::mutex> g(mu_);
    copied_ = true;
    cv_.notify_all();
  }

  base::Process proc_;
  pid_t pid_;
  std::shared_ptr<ReadEnd> err_;
  std::thread waiter_, copier_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool copied_ = false;  // guarded by mu_, like the fields below
  bool done_ = false;
  base::Result<void> result_;
  TailBuffer tail_{kStderrTail};
};

}  // namespace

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
  auto err = std::make_shared<ReadEnd>(err_fd);
  p->CloseStdin();
  auto owner = std::make_shared<AdapterProcess>(std::move(*p), err);
  owner->Start();
  auto t = std::make_shared<Transport>();
  t->in = in;
  t->out = out;
  AdapterProcess* raw = owner.get();
  t->exited = [raw] { return raw->Exited(); };
  t->kill = [raw] { raw->Kill(); };
  t->stderr_tail = [raw] { return raw->Tail(); };
  t->owner = owner;
  return t;
}

}  // namespace agent
