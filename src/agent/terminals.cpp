/*
 * Runs commands for the agent as child processes and keeps each one under an id until it is
 * released. A command is spawned first and registered only once it runs, so a failed start leaves
 * no entry. The other calls look the id up under the list's lock, take a shared pointer and work
 * on the child after unlocking, so a long wait holds up no other request and a release during it
 * leaves the child object alive.
 */
#include "agent/terminals.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/process.h"

namespace agent {

namespace {

// A signal takes precedence over the exit code: signal 9 gives {"signal":"signal: killed"}, a
// plain exit with 3 gives {"exitCode":3}.
base::Json ExitJson(const base::Process::Exit& ex) {
  if (ex.signal != 0) return base::Json{{"signal", ex.Text()}};
  return base::Json{{"exitCode", ex.code}};
}

}  // namespace

Terminals::~Terminals() { KillAll(); }

base::Result<std::string> Terminals::Start(const Command& c) {
  LaunchCommand cmd;
  if (c.args.empty()) {
    cmd.argv = {"sh", "-c", c.command};
  } else {
    cmd.argv = {c.command};
    cmd.argv.insert(cmd.argv.end(), c.args.begin(), c.args.end());
  }
  cmd.dir = c.dir;
  cmd.env = base::Environ();
  for (const auto& [k, v] : c.env) cmd.env[k] = v;
  auto p = SpawnPiped(cmd, false, true);
  if (!p) return base::Fail(p.error());
  // A limit of 0 or -5 gives 1048576 bytes, 4 stays 4, and 1 << 40 is cut to 16777216. The result
  // is positive, so the cast to size_t below keeps its value.
  int64_t limit = c.limit > 0 ? std::min(c.limit, kMaxLimit) : kDefaultLimit;
  auto w = WatchedChild::Watch(std::move(p->guard), std::move(p->proc), p->out.Release(),
                               {.tail = static_cast<size_t>(limit)});
  std::string id = "term-" + base::NewUUID();
  std::lock_guard<std::mutex> g(mu_);
  list_[id] = std::move(w);
  return id;
}

std::shared_ptr<WatchedChild> Terminals::get(const std::string& id) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = list_.find(id);
  return it == list_.end() ? nullptr : it->second;
}

base::Result<base::Json> Terminals::Output(const std::string& id) {
  auto t = get(id);
  if (!t) return base::Fail("unknown terminal " + id);
  // The end first: output read after it is complete.
  auto ended = t->Ended();
  base::Json out = {{"output", t->Tail()}, {"truncated", t->Cut()}};
  if (ended) out["exitStatus"] = ExitJson(*ended);
  return out;
}

base::Result<base::Json> Terminals::Wait(const base::Context& ctx, const std::string& id) {
  auto t = get(id);
  if (!t) return base::Fail("unknown terminal " + id);
  auto ex = t->Wait(ctx);
  if (!ex) return base::Fail(ex.error());
  return ExitJson(*ex);
}

base::Result<void> Terminals::Kill(const std::string& id, bool release) {
  std::shared_ptr<WatchedChild> t;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = list_.find(id);
    if (it == list_.end()) return base::Fail("unknown terminal " + id);
    t = it->second;
    if (release) list_.erase(it);
  }
  // The whole group, whether or not the command itself has ended: what it
  // left running in the background goes too. The group's guard keeps its
  // id from being reused meanwhile.
  t->Kill();
  return {};
}

void Terminals::KillAll() {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& [id, t] : list_) ids.push_back(id);
  }
  // Kill locks mu_ itself and std::mutex is not recursive, so the ids are copied out first. An id
  // that another thread released meanwhile only yields an error, which is dropped.
  for (const auto& id : ids) (void)Kill(id, true);
}

size_t Terminals::Count() {
  std::lock_guard<std::mutex> g(mu_);
  return list_.size();
}

}  // namespace agent
