#pragma once
// The project watcher's parts, apart so that tests can drive them without
// threads: the settling timers on a base::Clock, and the routing of the
// kernel's events. Not for use outside lumarel.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/root.h"
#include "lumarel/inotify.h"
#include "lumarel/watcher.h"

namespace lumarel {

// One pending timer per key, restarted by each new schedule: a key's
// callback comes due `delay` after its last schedule. Safe for concurrent
// use.
class Settler {
 public:
  Settler(base::Clock& clock, std::chrono::nanoseconds delay) : clock_(clock), delay_(delay) {}

  // Starts the key's timer, or restarts it when it is pending.
  void Schedule(const std::string& key, std::function<void()> fn);
  // Removes the keys that are due and hands back their callbacks, earliest
  // first; *next receives the earliest time still pending
  // (base::kNoDeadline when nothing is).
  std::vector<std::function<void()>> TakeDue(base::SteadyTime* next);
  // Waits until something is pending or ctx ends.
  void WaitPending(const base::Context& ctx);
  base::Clock& Clock() const { return clock_; }

 private:
  struct Pending {
    base::SteadyTime at;
    std::function<void()> fn;
  };
  base::Clock& clock_;
  const std::chrono::nanoseconds delay_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Pending> pending_;  // guarded by mu_
};

// The kernel's watches one project may hold: the user's watches are shared
// by every program they run, and an agent can make folders without end.
// Design folders past it are scanned instead, every kScanEvery.
inline constexpr size_t kMaxWatches = 2000;
inline constexpr std::chrono::seconds kScanEvery{2};

// Keeps the kernel's watches in step with the project's folders and turns
// each event into the keys it schedules. Used by one thread at a time.
class WatchRouter {
 public:
  WatchRouter(base::Root project, Inotify inotify, Watchers watchers, Settler& settler, size_t limit = kMaxWatches)
      : project_(std::move(project)),
        inotify_(std::move(inotify)),
        w_(std::move(watchers)),
        settler_(settler),
        limit_(limit) {}

  Inotify& Kernel() { return inotify_; }
  size_t Watches() const { return folders_.size(); }
  // Whether some design folders are left to Scan.
  bool Scanning() const { return !scanned_.empty(); }
  // Reports the scanned designs whose files changed since the last look.
  void Scan();
  // Makes designs/, assets/, brand/ and brand/logo/ when missing and
  // watches the design tree at every depth, the project folder, and the
  // other three folders.
  void Setup();
  void Handle(const FsEvent& e);
  // Reads and handles every event queued now; false when the kernel's
  // watcher failed.
  bool Drain();

 private:
  // What a scan compares: entries, their sizes and times, and the scene's.
  struct Look {
    bool exists = false;
    int64_t entries = 0, newest = 0;
    uint64_t bytes = 0, times = 0, scene = 0;  // sums, wrapping
    bool operator==(const Look&) const = default;
  };

  // Watches the folder at rel (and, when tree, every folder below it,
  // breadth first, until the cap).
  void watch(const std::string& rel, bool tree);
  // Adds the watch of one opened folder; false when the cap refuses it.
  // Folders outside the design tree (and designs/ itself) are few and
  // always watched.
  bool add(int dirfd, const std::string& path, const std::string& rel);
  // A folder below designs/ left unwatched: its design is scanned.
  void overCap(const std::string& rel);
  // The design's files ("" for the whole design tree).
  Look look(const std::string& design) const;
  // Forgets the watches of rel and of everything below it.
  void unwatch(const std::string& rel);
  void route(const std::string& rel, uint32_t mask);
  void schedule(const std::string& key, const std::function<void()>& fn);
  void scheduleDesign(const std::string& id);
  // The design list and every design folder.
  void scheduleDesigns();
  // After lost events: every folder watched again, every kind reported.
  void overflow();

  base::Root project_;
  Inotify inotify_;
  Watchers w_;
  Settler& settler_;
  const size_t limit_;
  std::map<int, std::string> folders_;  // watch descriptor -> folder below the project ("" is the project)
  std::map<std::string, Look> scanned_;  // design id ("" the whole tree) -> its files at the last look
};

}  // namespace lumarel
