#include "agent/child.h"
#include "agent/provider.h"
#include "base/process.h"
#include "base/strings.h"

namespace agent {

base::Result<std::shared_ptr<Transport>> StartProcess(const LaunchCommand& cmd) {
  auto p = SpawnPiped(cmd, true, false);
  if (!p) return base::Fail(p.error());
  auto in = std::make_shared<WriteEnd>(p->in.Release());
  auto out = std::make_shared<ReadEnd>(p->out.Release());
  // What the adapter started in its group goes with it, and its crash text
  // always has the last line it wrote.
  auto owner = WatchedChild::Watch(std::move(p->guard), std::move(p->proc), p->err.Release(),
                                   {.tail = kStderrTail, .end_group = true});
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
