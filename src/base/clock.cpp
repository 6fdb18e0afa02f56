/*
 * One clock reads the steady clock and really blocks in Sleep; the other keeps a time of its own,
 * which Sleep and Advance move forward at once. The second also notes every completed sleep, and
 * one mutex guards its time, list and hook.
 */
#include "base/clock.h"

#include <condition_variable>

namespace base {
namespace {

class SystemClock : public Clock {
 public:
  SteadyTime Now() override { return std::chrono::steady_clock::now(); }

  Result<void> Sleep(const Context& ctx, std::chrono::nanoseconds d) override {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    SteadyTime until = std::chrono::steady_clock::now() + d;
    // WaitFor returns early for a cancellation or the context's own
    // deadline; the sleep's end is one more deadline.
    Context bounded = Context::WithDeadline(ctx, until);
    (void)WaitFor(bounded, cv, lock, [] { return false; });
    // The wait's own result can't tell a finished sleep from an ended context, so the caller's
    // context is asked; reaching until alone is success.
    if (auto e = ctx.Err(); !e) return e;
    return {};
  }
};

}  // namespace

Clock& RealClock() {
  static SystemClock* clock = new SystemClock();  // never destroyed: threads may outlive statics
  return *clock;
}

SteadyTime FakeClock::Now() {
  std::lock_guard lock(mu_);
  return SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(now_));
}

Result<void> FakeClock::Sleep(const Context& ctx, std::chrono::nanoseconds d) {
  if (auto e = ctx.Err(); !e) return e;
  std::function<void(int)> hook;
  int n;
  {
    std::lock_guard lock(mu_);
    now_ += d;
    sleeps_.push_back(d);
    n = static_cast<int>(sleeps_.size());
    // Copied under the lock but called after its release, so a hook may call Now or Advance
    // without deadlocking on mu_. It gets 1 for the first sleep.
    hook = on_sleep_;
  }
  if (hook) hook(n);
  return {};
}

void FakeClock::Advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  now_ += d;
}

std::vector<std::chrono::nanoseconds> FakeClock::Sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

std::chrono::nanoseconds FakeClock::Slept() const {
  std::lock_guard lock(mu_);
  std::chrono::nanoseconds sum{0};
  for (auto d : sleeps_) sum += d;
  return sum;
}

void FakeClock::OnSleep(std::function<void(int)> fn) {
  std::lock_guard lock(mu_);
  on_sleep_ = std::move(fn);
}

}  // namespace base
