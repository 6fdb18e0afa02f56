/*
 * Runs index loops on a fixed set of worker threads plus the calling thread. For queues a shared
 * job, wakes the workers and then runs the same claiming loop as they do. Workers leave the job at
 * the front of the queue, so several can work on it at once. Two counters steer everything: one
 * hands out indices, the other tells the caller when the last chunk is done.
 */
#include "base/pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>

namespace base {

// f points at the caller's function. A worker may still hold the job after For returns, but it
// then finds no index left and does not touch f.
struct Pool::Job {
  const std::function<void(int)>* f = nullptr;
  int n = 0;
  int grain = 1;
  std::atomic<int> next{0};
  std::atomic<int> finished{0};
  std::atomic<bool> failed{false};
  std::mutex error_mu;
  std::exception_ptr error;  // GUARDED_BY(error_mu)

  // A stale value costs only a useless pass through Run.
  bool Exhausted() const { return next.load(std::memory_order_relaxed) >= n; }
};

Pool::Pool(int workers) : workers_(std::max(1, workers)) {
  threads_.reserve(size_t(workers_ - 1));
  for (int i = 1; i < workers_; i++) threads_.emplace_back([this] { Work(); });
}

Pool::~Pool() {
  {
    std::lock_guard lock(mu_);
    // Set under mu_, so a worker about to sleep cannot miss the wake-up.
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

// Claims chunks until none is left. Once a call has thrown, the remaining
// chunks are claimed and counted without running, so the caller never waits
// for work that will not come.
void Pool::Run(Job& job) {
  for (;;) {
    int start = job.next.fetch_add(job.grain, std::memory_order_relaxed);
    if (start >= job.n) return;
    // With n = 10 and grain = 4 the chunks are [0,4), [4,8) and [8,10).
    int end = std::min(job.n, start + job.grain);
    if (!job.failed.load(std::memory_order_relaxed)) {
      try {
        for (int i = start; i < end; i++) (*job.f)(i);
      } catch (...) {
        std::lock_guard lock(job.error_mu);
        if (!job.error) job.error = std::current_exception();
        job.failed.store(true, std::memory_order_relaxed);
      }
    }
    // The release here pairs with the acquire in For, which makes the results and job.error
    // visible to the caller without a lock.
    int done = job.finished.fetch_add(end - start, std::memory_order_acq_rel) + (end - start);
    if (done >= job.n) job.finished.notify_all();
  }
}

void Pool::Work() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] {
        while (!jobs_.empty() && jobs_.front()->Exhausted()) jobs_.pop_front();
        return stop_ || !jobs_.empty();
      });
      if (stop_) return;
      job = jobs_.front();
    }
    Run(*job);
  }
}

void Pool::For(int n, const std::function<void(int)>& f, int grain) {
  if (n <= 0) return;
  auto job = std::make_shared<Job>();
  job->f = &f;
  job->n = n;
  job->grain = std::max(1, grain);
  // A single chunk is not worth waking anyone.
  bool shared = !threads_.empty() && n > job->grain;
  if (shared) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(job);
    }
    cv_.notify_all();
  }
  Run(*job);
  // Chunks other workers claimed may still run; they finish before we go.
  int done = job->finished.load(std::memory_order_acquire);
  while (done < n) {
    job->finished.wait(done, std::memory_order_acquire);
    done = job->finished.load(std::memory_order_acquire);
  }
  if (shared) {
    std::lock_guard lock(mu_);
    // Finds nothing if a worker has already dropped the exhausted job.
    std::erase(jobs_, job);
  }
  if (job->error) std::rethrow_exception(job->error);
}

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  // hardware_concurrency may return 0.
  return std::max(1u, std::thread::hardware_concurrency());
}

Pool& Pool::Default() {
  static Pool pool(UsableProcessors());
  return pool;
}

namespace {
thread_local Pool* current = nullptr;
}  // namespace

Pool& CurrentPool() { return current ? *current : Pool::Default(); }

UsePool::UsePool(Pool& pool) : previous_(current) { current = &pool; }
UsePool::~UsePool() { current = previous_; }

}  // namespace base
