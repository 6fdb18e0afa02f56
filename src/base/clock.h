#pragma once
// The clock and the sleeper behind one narrow seam, so that retry loops and
// timers can run on a fake in tests instead of waiting in real time.
// RealClock() is the system's; FakeClock's sleeps return at once and move
// its time forward. Both are safe for concurrent use.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for deadlines and durations.
  virtual SteadyTime Now() = 0;
  // Waits d, or until ctx ends (then returns its error).
  virtual Result<void> Sleep(const Context& ctx, std::chrono::nanoseconds d) = 0;
};

// The system's steady clock; sleeps wake early when their context is
// cancelled.
Clock& RealClock();

class FakeClock : public Clock {
 public:
  SteadyTime Now() override;
  // Records d and moves the time forward by it, without waiting. A context
  // that has already ended is returned as an error and records nothing.
  Result<void> Sleep(const Context& ctx, std::chrono::nanoseconds d) override;

  void Advance(std::chrono::nanoseconds d);
  // Every sleep so far, in order.
  std::vector<std::chrono::nanoseconds> Sleeps() const;
  // The sum of every sleep so far.
  std::chrono::nanoseconds Slept() const;
  // Called after each sleep (outside the clock's lock) with its number,
  // from 1: lets a test change the world between attempts.
  void OnSleep(std::function<void(int)> fn);

 private:
  mutable std::mutex mu_;
  std::chrono::nanoseconds now_{0};  // guarded by mu_
  std::vector<std::chrono::nanoseconds> sleeps_;  // guarded by mu_
  std::function<void(int)> on_sleep_;  // guarded by mu_
};

// Retries with a doubling wait between attempts: first, then twice that,
// and so on (never more than `longest`, when set), for at most `retries`
// waits. An error that `retry` refuses, or
// the last attempt's error, is returned as it is; the context's error when
// it ends during a wait.
struct Backoff {
  std::chrono::nanoseconds first{std::chrono::milliseconds(50)};
  int retries = 6;
  std::chrono::nanoseconds longest{0};  // zero: no cap
};

template <typename T, typename Attempt, typename RetryIf>
Result<T> RetryWithBackoff(Clock& clock, const Context& ctx, const Backoff& backoff, Attempt attempt,
                           RetryIf retry) {
  auto capped = [&](std::chrono::nanoseconds w) {
    return backoff.longest > std::chrono::nanoseconds(0) ? std::min(w, backoff.longest) : w;
  };
  std::chrono::nanoseconds wait = capped(backoff.first);
  for (int i = 0;; ++i) {
    Result<T> r = attempt();
    if (r || i >= backoff.retries || !retry(r.error())) return r;
    if (auto s = clock.Sleep(ctx, wait); !s) return Fail(s.error());
    wait = capped(wait * 2);
  }
}

}  // namespace base
