#pragma once
// The one parallel-for: a process-wide worker pool with one worker per
// usable processor, the calling thread included; the photo effects and the
// image row loops share it. Work is handed out from a shared counter in
// ascending order, so nested calls and calls from many request threads at
// once never deadlock: a caller that finds every worker busy does all of
// its own work.
//
// Results never depend on the number of workers: each index is computed by
// one call that writes only its own output.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

class Pool {
 public:
  // workers >= 1 counts the calling thread, so Pool(1) starts no thread.
  explicit Pool(int workers);
  ~Pool();  // joins the workers
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  int Workers() const { return workers_; }

  // Calls f(i) for every i in [0, n), `grain` indices at a time, on the
  // workers and the calling thread, and returns when every call is done.
  // The first exception a call throws is rethrown here once all are done.
  void For(int n, const std::function<void(int)>& f, int grain = 1);

  // The process-wide pool: one worker per processor this process may run on.
  static Pool& Default();

 private:
  struct Job;
  void Work();
  static void Run(Job& job);

  const int workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> jobs_;  // GUARDED_BY(mu_)
  bool stop_ = false;                      // GUARDED_BY(mu_)
  std::vector<std::thread> threads_;
};

// Processors this process may run on (its affinity mask), at least 1.
int UsableProcessors();

// The pool parallel loops use on the calling thread: Pool::Default(), or
// the pool of the innermost UsePool alive on this thread.
Pool& CurrentPool();

// Runs the parallel loops of this thread on another pool while it lives
// (tests compare results across pool sizes with it).
class UsePool {
 public:
  explicit UsePool(Pool& pool);
  ~UsePool();
  UsePool(const UsePool&) = delete;
  UsePool& operator=(const UsePool&) = delete;

 private:
  Pool* previous_;
};

}  // namespace base
