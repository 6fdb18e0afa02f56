#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/time.h"

namespace agent {

template <typename Lock, typename Pred>
base::Result<void> WaitFor(const Context& ctx, std::condition_variable& cv, Lock& lock, Pred pred) {
  // The cancel callback takes the same mutex before notifying, so a
  // cancellation between the check and the wait is never lost.
  auto* mu = lock.mutex();
  uint64_t id = ctx.OnCancel([&cv, mu] {
    std::lock_guard<std::mutex> g(*mu);
    cv.notify_all();
  });
  base::Result<void> out;
  // OnCancel may have run the callback inline: that needs the mutex we
  // hold, so callers must not hold it when the context is already done.
  for (;;) {
    if (pred()) break;
    if (auto e = ctx.Err(); !e) {
      out = e;
      break;
    }
    int64_t dl = ctx.Deadline();
    if (dl == INT64_MAX) {
      cv.wait(lock);
    } else {
      int64_t left = dl - base::MonotonicNano();
      if (left > 0) cv.wait_for(lock, std::chrono::nanoseconds(left));
    }
  }
  lock.unlock();
  ctx.RemoveOnCancel(id);
  lock.lock();
  return out;
}

}  // namespace agent
