#pragma once
// Cancellation and deadlines passed down through blocking calls, in the
// manner of a request context: cancelling a parent cancels its children,
// and a deadline is the earliest one along the chain. Every blocking call
// that can be stopped (HTTP requests, child processes, browser calls, agent
// calls) takes one; a default Context never ends.
//
// Safe for concurrent use: copies share one state, and the cancel function
// may be called any number of times from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace base {

// The one identity of a cancelled call, and of one whose context's deadline
// passed, across every component.
inline const ErrorId ErrCanceled{"context canceled"};
inline const ErrorId ErrDeadlineExceeded{"context deadline exceeded"};

using SteadyTime = std::chrono::steady_clock::time_point;
// The deadline of a context that has none.
inline constexpr SteadyTime kNoDeadline = SteadyTime::max();

class Context {
 public:
  // A context that is never cancelled and has no deadline.
  Context() = default;

  using CancelFunc = std::function<void()>;
  // A child that ends when cancel is called or the parent ends.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child that also ends when the time passes (the parent's earlier
  // deadline, if any, still holds). A timeout of 0 or less ends at once.
  static Context WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);
  static Context WithDeadline(const Context& parent, SteadyTime deadline);
  // A child carrying a mark that HasMark finds on it and its descendants
  // (for example "setup already tried" on a retry).
  static Context WithMark(const Context& parent, std::string mark);

  // Ok while running; ErrCanceled or ErrDeadlineExceeded once ended.
  Result<void> Err() const;
  bool Done() const { return !Err().has_value(); }
  // Earliest deadline along the chain; kNoDeadline when none.
  SteadyTime Deadline() const;
  bool HasMark(std::string_view mark) const;

  // Runs fn once when this context (or an ancestor) is cancelled, on the
  // cancelling thread. When the context is already cancelled nothing is
  // registered and 0 is returned, so fn never runs on the caller's thread
  // (which may hold a lock fn takes): check Err() after registering.
  // Deadlines do not run it: waiters also wait until Deadline().
  // RemoveOnCancel returns only once fn is no longer running (unless
  // called from fn itself).
  uint64_t OnCancel(std::function<void()> fn) const;
  void RemoveOnCancel(uint64_t id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;  // null: never ends
};

// Removes an OnCancel hook when it goes out of scope.
class CancelHook {
 public:
  CancelHook(const Context& ctx, std::function<void()> fn) : ctx_(ctx), id_(ctx.OnCancel(std::move(fn))) {}
  ~CancelHook() { ctx_.RemoveOnCancel(id_); }
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;

 private:
  Context ctx_;
  uint64_t id_;
};

// Waits on cv (with lock held by the caller) until pred holds, the context
// is cancelled or its deadline passes. Returns the context's error when it
// ended first. The caller must not hold the lock's mutex inside any other
// context hook.
template <typename Lock, typename Pred>
Result<void> WaitFor(const Context& ctx, std::condition_variable& cv, Lock& lock, Pred pred) {
  // The cancel hook takes the same mutex before notifying, so a
  // cancellation between the check and the wait is never lost.
  auto* mu = lock.mutex();
  uint64_t id = ctx.OnCancel([&cv, mu] {
    std::lock_guard<std::mutex> g(*mu);
    cv.notify_all();
  });
  Result<void> out;
  for (;;) {
    if (pred()) break;
    if (auto e = ctx.Err(); !e) {
      out = e;
      break;
    }
    SteadyTime dl = ctx.Deadline();
    if (dl == kNoDeadline) {
      cv.wait(lock);
    } else {
      cv.wait_until(lock, dl);
    }
  }
  lock.unlock();
  ctx.RemoveOnCancel(id);
  lock.lock();
  return out;
}

}  // namespace base
