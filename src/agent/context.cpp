/*
 * Keeps a tree of cancellation states in which each child owns its parent and registers a callback
 * with it. Cancelling runs down the tree through those callbacks, while Err, Deadline and HasMark
 * walk up through the parents. A deadline has no timer: its passing runs no callbacks and shows
 * only when Err compares the clock.
 */
#include "agent/context.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace agent {

struct Context::State {
  std::shared_ptr<State> parent;
  uint64_t parent_reg = 0;
  int64_t deadline = INT64_MAX;  // own deadline, monotonic ns
  std::string mark;

  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  bool running = false;
  std::thread::id runner;
  // Ids start at 1 because 0 is what Add returns when it registered nothing.
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> cbs;

  ~State() {
    if (parent && parent_reg) parent->Remove(parent_reg);
  }

  bool Cancelled() {
    for (State* s = this; s; s = s->parent.get()) {
      std::lock_guard<std::mutex> g(s->mu);
      if (s->cancelled) return true;
    }
    return false;
  }

  void Cancel() {
    std::map<uint64_t, std::function<void()>> run;
    {
      std::lock_guard<std::mutex> g(mu);
      if (cancelled) return;
      cancelled = true;
      // Taking the callbacks out under the lock lets them run without it, so they may call Add or
      // Remove, and each runs at most once.
      run.swap(cbs);
      running = true;
      runner = std::this_thread::get_id();
    }
    for (auto& [id, fn] : run) fn();
    std::lock_guard<std::mutex> g(mu);
    running = false;
    cv.notify_all();
  }

  uint64_t Add(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(mu);
    // The callback is not run in this case; the caller has to act on the 0.
    if (cancelled) return 0;
    uint64_t id = next_id++;
    cbs.emplace(id, std::move(fn));
    return id;
  }

  void Remove(uint64_t id) {
    std::unique_lock<std::mutex> l(mu);
    cbs.erase(id);
    // A callback may drop the last reference to a child, whose destructor then lands here on the
    // cancelling thread; waiting would deadlock. Other threads wait until the whole batch has run.
    if (running && runner == std::this_thread::get_id()) return;
    cv.wait(l, [&] { return !running; });
  }
};

Context::Context() : s_(std::make_shared<State>()) {}

static std::shared_ptr<Context::State> Child(const std::shared_ptr<Context::State>& parent) {
  auto s = std::make_shared<Context::State>();
  s->parent = parent;
  // A strong reference would form a cycle, with the parent's callback holding the child and the
  // child holding the parent.
  std::weak_ptr<Context::State> w = s;
  // Registering comes before the checks below, so a cancel of the parent that falls in between is
  // not missed.
  s->parent_reg = parent->Add([w] {
    if (auto c = w.lock()) c->Cancel();
  });
  if (s->parent_reg == 0 && parent->Cancelled()) s->cancelled = true;
  // A parent that was cancelled further up: Add succeeded on it, but its
  // own parent may be done already.
  if (!s->cancelled && parent->Cancelled()) s->cancelled = true;
  return s;
}

std::pair<Context, std::function<void()>> Context::WithCancel(const Context& parent) {
  auto s = Child(parent.s_);
  std::weak_ptr<State> w = s;
  return {Context(s), [w] {
            if (auto c = w.lock()) c->Cancel();
          }};
}

Context Context::WithTimeout(const Context& parent, int64_t timeout_ns) {
  auto s = Child(parent.s_);
  // A zero or negative timeout has expired by the first call to Err.
  s->deadline = base::MonotonicNano() + std::max<int64_t>(timeout_ns, 0);
  return Context(s);
}

Context Context::WithMark(const Context& parent, std::string mark) {
  auto s = Child(parent.s_);
  s->mark = std::move(mark);
  return Context(s);
}

base::Result<void> Context::Err() const {
  if (s_->Cancelled()) return base::Fail(ErrCanceled);
  if (base::MonotonicNano() >= Deadline()) return base::Fail(ErrDeadline);
  return {};
}

int64_t Context::Deadline() const {
  int64_t d = INT64_MAX;
  // The nearest deadline wins: a 10 s child of a 5 s parent ends after 5 s.
  for (State* s = s_.get(); s; s = s->parent.get()) d = std::min(d, s->deadline);
  return d;
}

bool Context::HasMark(std::string_view mark) const {
  for (State* s = s_.get(); s; s = s->parent.get())
    if (s->mark == mark) return true;
  return false;
}

uint64_t Context::OnCancel(std::function<void()> fn) const { return s_->Add(std::move(fn)); }

void Context::RemoveOnCancel(uint64_t id) const {
  if (id) s_->Remove(id);
}

}  // namespace agent
