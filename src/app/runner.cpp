/*
 * Counts a call before its thread starts and uncounts it once its function is destroyed, so
 * waiting for zero also covers threads that have not begun to run. Go, Close and the waits share
 * one state, under its mutex.
 */
#include "app/runner.h"

#include <exception>
#include <system_error>
#include <thread>

namespace app {

Runner::Runner() : s_(std::make_shared<State>()) {}

Runner::~Runner() {
  // Closing first means the count can only fall while the destructor waits.
  Close();
  std::unique_lock<std::mutex> lock(s_->mu);
  s_->idle.wait(lock, [&] { return s_->running == 0; });
}

bool Runner::Go(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->closed) return false;
    s_->running++;
  }
  try {
    // The copied pointer keeps the mutex alive while this thread unlocks it, even if the Runner is
    // gone by then.
    std::thread([s = s_, fn = std::move(fn)]() mutable {
      try {
        fn();
      } catch (...) {
        // No exception leaves a call's thread; the call answered or not.
      }
      fn = nullptr;  // its captures go before the count says "done"
      std::lock_guard<std::mutex> lock(s->mu);
      if (--s->running == 0) s->idle.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread exists to lower the count, so it is taken back here; otherwise the destructor
    // would wait forever.
    std::lock_guard<std::mutex> lock(s_->mu);
    if (--s_->running == 0) s_->idle.notify_all();
    return false;
  }
  return true;
}

void Runner::Close() {
  std::lock_guard<std::mutex> lock(s_->mu);
  s_->closed = true;
}

bool Runner::Wait(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(s_->mu);
  return s_->idle.wait_for(lock, limit, [&] { return s_->running == 0; });
}

int Runner::Running() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->running;
}

}  // namespace app
