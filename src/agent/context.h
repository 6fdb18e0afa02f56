#pragma once
// Cancellation and deadlines passed down through agent calls, in the manner
// of a request context: cancelling a parent cancels its children, and a
// deadline is the earliest one along the chain.
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <string>

#include "base/error.h"

namespace agent {

inline const base::ErrorId ErrCanceled{"context canceled"};
inline const base::ErrorId ErrDeadline{"context deadline exceeded"};

class Context {
 public:
  // A context that is never cancelled and has no deadline.
  Context();

  // Child contexts. The cancel function may be called any number of times
  // from any thread.
  static std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  static Context WithTimeout(const Context& parent, int64_t timeout_ns);
  static Context WithMark(const Context& parent, std::string mark);

  // Ok while running; ErrCanceled or ErrDeadline once done.
  base::Result<void> Err() const;
  bool Done() const { return !Err().has_value(); }
  // Earliest deadline along the chain (monotonic ns), INT64_MAX when none.
  int64_t Deadline() const;
  bool HasMark(std::string_view mark) const;

  // Runs fn once when this context (or a parent) is cancelled, on the
  // cancelling thread. When the context is already done nothing is
  // registered and 0 is returned: callers check Err() after registering.
  // Deadlines do not run it: waiters also wait until Deadline().
  // RemoveOnCancel returns only once fn is no longer running.
  uint64_t OnCancel(std::function<void()> fn) const;
  void RemoveOnCancel(uint64_t id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Waits on cv (with lock held by the caller) until pred holds, the context
// is cancelled or its deadline passes. Returns the context's error when it
// ended first.
template <typename Lock, typename Pred>
base::Result<void> WaitFor(const Context& ctx, std::condition_variable& cv, Lock& lock, Pred pred);

}  // namespace agent

#include "agent/context_impl.h"
