/*
 * Drives a program as a child process over its pipes: a call goes out as one line of JSON, and
 * what comes back is read line by line. One thread drains standard output, sorting lines into a
 * queue of replies and a growing list of events, and another collects standard error; mu_ guards
 * the three and changed_ wakes whoever waits for a line. Replies carry no number to match them by,
 * so they are paired with calls purely by order and calls must be made one at a time.
 */
#include "app/testing/call_session.h"

#include <errno.h>
#include <unistd.h>

#include "base/fd_io.h"
#include "base/files.h"

namespace app::testkit {

namespace {

constexpr auto kAnswerLimit = std::chrono::seconds(60);

// A pipe may take only part of the data, so this goes on with the rest until none is left or a
// write fails.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = base::RetryEintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

base::Result<std::unique_ptr<CallSession>> CallSession::Start(Options opt) {
  std::unique_ptr<CallSession> s(new CallSession());
  auto env = base::Environ();
  env["HOME"] = base::JoinPath(opt.dir, "home");
  env["XDG_CONFIG_HOME"] = base::JoinPath(opt.dir, "config");
  env["XDG_CACHE_HOME"] = base::JoinPath(opt.dir, "cache");
  env.erase("LUMAREL_EXPORTS");
  env.erase("LUMAREL_SELFTEST");
  // Applied last, so the caller's values win over the folders above and can bring back the two
  // names just erased.
  for (const auto& [k, v] : opt.env) env[k] = v;
  if (auto made = base::MkdirAll(env["HOME"]); !made) return base::Fail(made.error());
  base::SpawnOptions so;
  so.argv = {opt.program};
  if (opt.serve) so.argv.push_back("--serve");
  so.argv.insert(so.argv.end(), opt.args.begin(), opt.args.end());
  so.env = std::move(env);
  so.pipe_stdin = true;
  so.pipe_stdout = true;
  so.pipe_stderr = true;
  auto proc = base::Process::Spawn(so);
  if (!proc) return base::Fail(proc.error());
  s->proc_ = std::move(*proc);
  // Started after proc_ is set, since both threads read its pipes. The plain pointer stays good
  // because the session lives on the heap and its destructor joins them.
  s->reader_ = std::thread([p = s.get()] { p->readLoop(); });
  // Standard error is drained even if nobody asks for it; a full pipe would block the child.
  s->err_reader_ = std::thread([p = s.get()] {
    char buf[4096];
    for (;;) {
      ssize_t n = base::RetryEintr([&] { return ::read(p->proc_.StderrFd(), buf, sizeof buf); });
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(p->mu_);
      p->stderr_.append(buf, size_t(n));
    }
  });
  if (opt.serve) {
    std::unique_lock<std::mutex> lock(s->mu_);
    s->changed_.wait_for(lock, kAnswerLimit, [&] { return !s->replies_.empty() || s->ended_; });
    if (s->replies_.empty() || !s->replies_.front().contains("url")) {
      return base::Fail("lumarel-call --serve did not say where it listens");
    }
    s->url_ = s->replies_.front()["url"].get<std::string>();
    s->token_ = s->replies_.front()["token"].get<std::string>();
    // Taken off the queue, or the first Call would get this line as its answer.
    s->replies_.pop_front();
  }
  return s;
}

CallSession::~CallSession() {
  // The order matters: the end of its input tells the child to finish, and its exit closes the
  // pipes the reader threads are blocked on, so the joins can return.
  proc_.CloseStdin();
  proc_.Wait();
  if (reader_.joinable()) reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void CallSession::readLoop() {
  std::string pending;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = base::RetryEintr([&] { return ::read(proc_.StdoutFd(), buf, sizeof buf); });
    if (n <= 0) break;
    pending.append(buf, size_t(n));
    size_t nl;
    // One read can hold several lines or stop inside one. After {"ok":true}\n{"ev the first line
    // is handled and {"ev stays in pending for the next read.
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      base::ParseOptions po;
      po.numbers_as_double = false;
      auto doc = base::ParseJSON(line, po);
      std::lock_guard<std::mutex> lock(mu_);
      // Queued as a failed reply, so a waiting Call gets the odd text at once and not a timeout.
      if (!doc || !doc->is_object()) {
        replies_.push_back({{"ok", false}, {"error", "not JSON: " + line}});
      } else if (doc->contains("event")) {
        events_.push_back(std::move(*doc));
      } else {
        replies_.push_back(std::move(*doc));
      }
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Lets waiters give up as soon as the child's output ends.
  ended_ = true;
  changed_.notify_all();
}

base::Json CallSession::Call(const std::string& op, base::Json args) {
  base::Json line = base::Json::array({op});
  for (auto& a : args) line.push_back(std::move(a));
  if (!WriteAll(proc_.StdinFd(), line.dump() + "\n")) return {{"ok", false}, {"error", "no answer"}};
  std::unique_lock<std::mutex> lock(mu_);
  if (!changed_.wait_for(lock, kAnswerLimit, [&] { return !replies_.empty() || ended_; }) || replies_.empty()) {
    return {{"ok", false}, {"error", "no answer"}};
  }
  base::Json reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

CallSession::Project CallSession::CreateProject(const std::string& name) {
  base::Json r = Call("CreateProject", {name, "feed", 0, 0});
  // A failed call gives a Project with nothing filled in.
  if (!r.value("ok", false)) return {};
  return {r["result"]["id"], r["result"]["path"]};
}

std::string CallSession::Error(const std::string& op, base::Json args) {
  base::Json reply = Call(op, std::move(args));
  // Empty text means the operation succeeded; a failure without a message still gets some text, so
  // the two stay apart.
  if (reply.value("ok", false)) return std::string();
  return reply.value("error", std::string("(no error text)"));
}

std::optional<base::Json> CallSession::WaitEvent(const std::function<bool(const base::Json&)>& match, size_t from,
                                                 std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  std::optional<base::Json> found;
  // Each wake scans again from the index from, so an event that came before the call is found too.
  // match runs with mu_ held and must not call back into the session. At the end of output the
  // list is searched once more before giving up.
  changed_.wait_for(lock, limit, [&] {
    for (size_t i = from; i < events_.size(); i++) {
      if (match(events_[i])) {
        found = events_[i];
        return true;
      }
    }
    return ended_;
  });
  return found;
}

std::vector<base::Json> CallSession::Events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

std::string CallSession::Stderr() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stderr_;
}

}  // namespace app::testkit
