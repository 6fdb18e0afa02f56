#pragma once
// Runs each page call on a thread of its own and keeps count of the calls
// in flight, so that shutdown can wait for them. A thread keeps the count's
// state alive by itself; once its function has returned it touches nothing
// of its owner's, so the owner may be destroyed as soon as Wait says no
// call runs. Safe for concurrent use.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace app {

class Runner {
 public:
  Runner();
  ~Runner();  // Close, then waits without a limit
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts fn on a new thread; false (fn not run) once closed or when no
  // thread can be made.
  bool Go(std::function<void()> fn);
  // Refuses new work from now on.
  void Close();
  // Waits until nothing runs or the time passes; true when nothing runs.
  bool Wait(std::chrono::milliseconds limit);
  int Running() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable idle;
    int running = 0;     // guarded by mu
    bool closed = false; // guarded by mu
  };
  std::shared_ptr<State> s_;
};

}  // namespace app
