/*
 * Contexts form a chain of shared states: a child owns its parent, while the parent reaches the
 * child through a hook. Cancelling a state sets its flag and then runs its hooks, which cancel the
 * children in turn. Deadlines, marks and ancestors' flags are found the other way, by walking up
 * the chain.
 */
#include "base/context.h"

#include <algorithm>
#include <map>
#include <thread>

namespace base {

struct Context::State {
  std::shared_ptr<State> parent;  // null at the top of a chain
  uint64_t parent_reg = 0;        // our hook on the parent
  SteadyTime deadline = kNoDeadline;  // own deadline
  std::string mark;

  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  bool running = false;  // hooks are running on `runner`
  std::thread::id runner;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> hooks;

  // Unhooks from the parent. If the parent's hook held the last reference, this runs on the
  // cancelling thread, the case where Remove must not wait.
  ~State() {
    if (parent && parent_reg) parent->Remove(parent_reg);
  }

  // Locks one state at a time on the way up, never two together.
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
      // Taking the hooks out lets them run without mu, so a hook may call Remove or Cancelled on
      // this state without deadlock.
      run.swap(hooks);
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
    if (cancelled) return 0;
    uint64_t id = next_id++;
    hooks.emplace(id, std::move(fn));
    return id;
  }

  void Remove(uint64_t id) {
    std::unique_lock<std::mutex> l(mu);
    hooks.erase(id);
    // A hook that waited here would wait for itself, as running clears only after the whole batch.
    if (running && runner == std::this_thread::get_id()) return;
    cv.wait(l, [&] { return !running; });
  }
};

namespace {

std::shared_ptr<Context::State> Child(const std::shared_ptr<Context::State>& parent) {
  auto s = std::make_shared<Context::State>();
  if (!parent) return s;
  s->parent = parent;
  // A strong pointer in the hook would form a cycle with the child's parent pointer, and neither
  // state would be freed.
  std::weak_ptr<Context::State> w = s;
  s->parent_reg = parent->Add([w] {
    if (auto c = w.lock()) c->Cancel();
  });
  // Add refuses on a cancelled parent, and a parent's own ancestor may be
  // cancelled already even when Add succeeded.
  if (parent->Cancelled()) s->cancelled = true;
  return s;
}

}  // namespace

std::pair<Context, Context::CancelFunc> Context::WithCancel(const Context& parent) {
  auto s = Child(parent.s_);
  std::weak_ptr<State> w = s;
  // Holds no ownership: calling it after the last copy of the context is gone does nothing.
  return {Context(s), [w] {
            if (auto c = w.lock()) c->Cancel();
          }};
}

Context Context::WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, std::chrono::steady_clock::now() + std::max(timeout, std::chrono::nanoseconds(0)));
}

Context Context::WithDeadline(const Context& parent, SteadyTime deadline) {
  auto s = Child(parent.s_);
  s->deadline = deadline;
  return Context(s);
}

Context Context::WithMark(const Context& parent, std::string mark) {
  auto s = Child(parent.s_);
  s->mark = std::move(mark);
  return Context(s);
}

Result<void> Context::Err() const {
  if (!s_) return {};
  // Cancellation is tested first, so a context both cancelled and past its deadline reports
  // ErrCanceled.
  if (s_->Cancelled()) return Fail(ErrCanceled);
  SteadyTime dl = Deadline();
  if (dl != kNoDeadline && std::chrono::steady_clock::now() >= dl) return Fail(ErrDeadlineExceeded);
  return {};
}

SteadyTime Context::Deadline() const {
  SteadyTime d = kNoDeadline;
  for (State* s = s_.get(); s; s = s->parent.get()) d = std::min(d, s->deadline);
  return d;
}

bool Context::HasMark(std::string_view mark) const {
  for (State* s = s_.get(); s; s = s->parent.get()) {
    if (!s->mark.empty() && s->mark == mark) return true;
  }
  return false;
}

uint64_t Context::OnCancel(std::function<void()> fn) const {
  if (!s_) return 0;
  return s_->Add(std::move(fn));
}

void Context::RemoveOnCancel(uint64_t id) const {
  if (s_ && id) s_->Remove(id);
}

}  // namespace base
