// The project watcher: kernel watches kept in step with the project's
// folders, events routed to kinds of change, kinds settled on timers.
#include "lumarel/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <atomic>
#include <deque>
#include <list>
#include <thread>

#include "base/files.h"
#include "base/strings.h"
#include "lumarel/watcher_internal.h"

namespace lumarel {

// ------------------------------------------------------------ Settler

void Settler::Schedule(const std::string& key, std::function<void()> fn) {
  std::lock_guard<std::mutex> g(mu_);
  // Scheduling a key again replaces its callback and starts the delay anew, so a burst of changes
  // ends in one call. With a delay of 100 ms, calls at 0 and 60 ms run the later callback once, at
  // 160 ms.
  pending_[key] = Pending{clock_.Now() + delay_, std::move(fn)};
  cv_.notify_all();
}

// Moves the due callbacks out under the lock and hands them back to be run without it, so a
// callback may schedule again. On return, next is the earliest time still pending, or kNoDeadline
// when nothing is left.
std::vector<std::function<void()>> Settler::TakeDue(base::SteadyTime* next) {
  std::vector<std::pair<base::SteadyTime, std::function<void()>>> due;
  std::lock_guard<std::mutex> g(mu_);
  const base::SteadyTime now = clock_.Now();
  *next = base::kNoDeadline;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.at <= now) {
      due.emplace_back(it->second.at, std::move(it->second.fn));
      it = pending_.erase(it);
    } else {
      *next = std::min(*next, it->second.at);
      ++it;
    }
  }
  // Callbacks are handed out in the order they came due, whatever order the map holds them in.
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::function<void()>> out;
  out.reserve(due.size());
  for (auto& d : due) out.push_back(std::move(d.second));
  return out;
}

void Settler::WaitPending(const base::Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  // The condition is checked under the lock, so a key scheduled between TakeDue and this call ends
  // the wait at once.
  base::WaitFor(ctx, cv_, lock, [&] { return !pending_.empty(); });
}

// ------------------------------------------------------------ WatchRouter

namespace {

constexpr std::string_view kDesigns = "designs";
// Watched one level deep, and watched again whenever they are made again.
constexpr std::string_view kShallow[] = {"assets", "brand", "brand/logo"};

// The slash in the prefix keeps a sibling such as "designs2" out.
bool inDesigns(std::string_view rel) { return rel == kDesigns || base::HasPrefix(rel, "designs/"); }

}  // namespace

void WatchRouter::Setup() {
  // Made before any watch begins, so that making them reports nothing.
  project_.MkdirAll(kDesigns);
  for (std::string_view rel : kShallow) project_.MkdirAll(rel);
  // The few folders outside the tree first: the cap counts them too.
  watch("", false);
  for (std::string_view rel : kShallow) watch(std::string(rel), false);
  watch(std::string(kDesigns), true);
}

// Returns false only when the cap refuses the folder. The cap applies below designs/; designs
// itself and the folders outside it are watched even when the limit is reached.
bool WatchRouter::add(int dirfd, const std::string& path, const std::string& rel) {
  auto wd = inotify_.Add(dirfd, path);
  if (!wd) return true;  // passed over, as a folder that cannot be opened is
  const bool capped = rel != kDesigns && inDesigns(rel);
  // The kernel gives a folder that is already watched the same descriptor again. Such a folder
  // takes no new place under the cap, and only its recorded path is renewed. Whether it is known
  // shows only after Add, so a refused watch has to be taken back.
  if (capped && !folders_.contains(*wd) && folders_.size() >= limit_) {
    inotify_.Remove(*wd);
    return false;
  }
  folders_[*wd] = rel;
  return true;
}

void WatchRouter::overCap(const std::string& rel) {
  std::string design;
  // The second segment names the design: "designs/a/img/x" gives "a". One folder over the cap puts
  // its whole design on scanning.
  if (rel != kDesigns) design = base::Split(rel, "/")[1];
  // A design already scanned keeps its earlier look; taking a new one here would swallow a change
  // made since the last scan.
  if (!scanned_.contains(design)) scanned_[design] = look(design);
}

void WatchRouter::watch(const std::string& rel, bool tree) {
  // Opened beneath the project without passing a link; the watch is put on
  // the opened folder itself.
  auto dir = project_.OpenRoot(rel);
  if (!dir) return;
  if (!add(dir->Fd(), dir->Path(), rel)) {
    overCap(rel);
    return;
  }
  if (!tree) return;
  // Breadth first: every design keeps its own folder watched before one
  // design's deep nesting can take the rest.
  std::deque<std::string> queue{rel};
  // Once the cap is hit, no further watch is tried in this walk. The folders still queued are only
  // listed, and a design is handed to scanning if one of its queued folders has subfolders.
  bool full = false;
  while (!queue.empty()) {
    const std::string at = std::move(queue.front());
    queue.pop_front();
    auto entries = project_.List(at);
    if (!entries) continue;
    if (full) {
      // Watched itself, but with folders below that are not.
      if (std::any_of(entries->begin(), entries->end(), [](const base::DirEntry& e) { return e.is_dir; })) {
        overCap(at);
      }
      continue;
    }
    for (const auto& e : *entries) {
      if (!e.is_dir) continue;
      const std::string child = at + "/" + e.name;
      if (full) {
        overCap(child);
        continue;
      }
      auto sub = project_.OpenRoot(child);
      // The folder may have gone since it was listed, or be a link; it is passed over.
      if (!sub) continue;
      if (add(sub->Fd(), sub->Path(), child)) {
        queue.push_back(child);
      } else {
        full = true;
        overCap(child);
      }
    }
  }
}

// Sums up a design's tree in a few numbers that Scan can compare without keeping a list of files.
// An empty name stands for all of designs/. A folder that cannot be opened gives a look with
// exists unset.
WatchRouter::Look WatchRouter::look(const std::string& design) const {
  Look l;
  const std::string rel = design.empty() ? std::string(kDesigns) : std::string(kDesigns) + "/" + design;
  auto dir = project_.OpenRoot(rel);
  if (!dir) return l;
  l.exists = true;
  auto nanos = [](const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  (void)base::WalkDirAt(
      dir->Fd(), dir->Path(),
      [&](const base::WalkEntry& e) -> base::Result<base::WalkNext> {
        const int64_t t = nanos(e.st.st_mtim);
        ++l.entries;
        l.bytes += static_cast<uint64_t>(e.st.st_size);
        // The sum catches what the newest time misses: if files dated 100 and 200 become 150 and
        // 200, the newest stays 200 but the sum goes from 300 to 350. It is unsigned, so it may
        // wrap without undefined behaviour.
        l.times += static_cast<uint64_t>(t);
        l.newest = std::max(l.newest, t);
        if (e.rel == "scene.json" || (design.empty() && e.depth == 1 && e.name == "scene.json")) l.scene += static_cast<uint64_t>(t);
        return S_ISDIR(e.st.st_mode) ? base::WalkNext::kDescend : base::WalkNext::kSkip;
      },
      {}, {.skip_unreadable = true});
  return l;
}

// Stands in for kernel events where the cap left folders unwatched: each look is taken again, and
// a difference is reported through the same keys that route uses.
void WatchRouter::Scan() {
  for (auto it = scanned_.begin(); it != scanned_.end();) {
    Look now = look(it->first);
    if (now != it->second) {
      if (it->first.empty()) {
        scheduleDesigns();
      } else {
        // The list of designs is reported only when a scene.json changed or the design is gone;
        // other differences concern the design alone.
        if (now.scene != it->second.scene || !now.exists) schedule("designs", w_.designs);
        scheduleDesign(it->first);
      }
    }
    // A design folder that is gone is reported by the watch of designs/;
    // made again, it is watched or scanned anew.
    if (!now.exists) {
      it = scanned_.erase(it);
    } else {
      it->second = now;
      ++it;
    }
  }
}

void WatchRouter::unwatch(const std::string& rel) {
  // With the slash, removing "designs/a" leaves "designs/ab" watched.
  const std::string below = rel + "/";
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->second == rel || base::HasPrefix(it->second, below)) {
      // The kernel answers the removal with IN_IGNORED; Handle then finds the descriptor already
      // erased, which does no harm.
      inotify_.Remove(it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void WatchRouter::schedule(const std::string& key, const std::function<void()>& fn) {
  // A kind without a callback takes up no timer.
  if (fn) settler_.Schedule(key, fn);
}

void WatchRouter::scheduleDesign(const std::string& id) {
  if (!w_.design) return;
  auto fn = w_.design;
  // The callback and id are copied in, since this runs later on another thread. The prefix keeps a
  // design named "board" apart from the "board" key.
  settler_.Schedule("design:" + id, [fn, id] { fn(id); });
}

// Maps a path to the kinds it touches. "designs/a/scene.json" reports the list of designs and
// design "a", while "designs/a/img/x.png" reports only design "a". A path that matches no branch
// is dropped.
void WatchRouter::route(const std::string& rel, uint32_t mask) {
  const std::vector<std::string> segs = base::Split(rel, "/");
  const size_t n = segs.size();
  if (segs[0] == kDesigns && n >= 2) {
    if (n == 2 || (n == 3 && segs[2] == "scene.json")) schedule("designs", w_.designs);
    if (!segs[1].empty()) scheduleDesign(segs[1]);
  } else if (n == 1 && segs[0] == "board.json") {
    schedule("board", w_.board);
  } else if (segs[0] == "assets") {
    schedule("assets", w_.assets);
  } else if (n >= 3 && segs[0] == "brand" && segs[1] == "logo") {
    // A logo counts as an asset and as part of the brand, so both are told.
    schedule("assets", w_.assets);
    schedule("brand", w_.brand);
  } else if (n == 2 && segs[0] == "brand" &&
             (segs[1] == "brand.json" || base::HasSuffix(segs[1], ".tsx") || base::HasSuffix(segs[1], ".ts"))) {
    schedule("brand", w_.brand);
  } else if ((mask & IN_ISDIR) && (mask & (IN_CREATE | IN_MOVED_TO))) {
    // Made again, or moved in whole: what was put in before the new watch
    // began is reported as changed.
    if (rel == "brand" || rel == "brand/logo") {
      schedule("assets", w_.assets);
      schedule("brand", w_.brand);
    } else if (rel == kDesigns) {
      scheduleDesigns();
    }
  }
}

void WatchRouter::Handle(const FsEvent& e) {
  // The kernel's queue ran full and events were lost, so no single path can be named.
  if (e.mask & IN_Q_OVERFLOW) {
    overflow();
    return;
  }
  if (e.mask & IN_IGNORED) {
    // The watch is gone in the kernel, for example because its folder was deleted.
    folders_.erase(e.wd);
    return;
  }
  auto it = folders_.find(e.wd);
  // Events queued before a watch was removed can still arrive; their descriptor no longer leads to
  // a path.
  if (it == folders_.end()) return;
  std::string rel = it->second;
  // The event names an entry within the watched folder: "scene.json" in "designs/a" becomes
  // "designs/a/scene.json", while in the project's own folder, recorded as "", the name stands
  // alone.
  if (!e.name.empty()) rel = rel.empty() ? e.name : rel + "/" + e.name;
  if (rel.empty() || base::HasSuffix(rel, ".tmp")) return;
  if (e.mask & IN_ISDIR) {
    // A folder moved away keeps its watches, under a name that no longer
    // holds; moved within the project it is watched again where it lands.
    if (e.mask & (IN_MOVED_FROM | IN_DELETE)) unwatch(rel);
    // The new watch is placed before route schedules the report, so that changes made while the
    // report settles are seen as well.
    if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
      if (inDesigns(rel)) {
        watch(rel, true);
      } else if (rel == "brand") {
        watch("brand", false);
        // The logo folder may already have been inside when brand appeared, and then no event of
        // its own would come for it.
        watch("brand/logo", false);
      } else if (rel == "assets" || rel == "brand/logo") {
        watch(rel, false);
      }
    }
  }
  route(rel, e.mask);
}

// Places all watches again, which is harmless for those still standing, and then reports every
// kind as changed, since any of them may be among the lost events.
void WatchRouter::overflow() {
  watch("", false);
  for (std::string_view rel : kShallow) watch(std::string(rel), false);
  watch(std::string(kDesigns), true);
  scheduleDesigns();
  schedule("board", w_.board);
  schedule("assets", w_.assets);
  schedule("brand", w_.brand);
}

void WatchRouter::scheduleDesigns() {
  schedule("designs", w_.designs);
  if (auto entries = project_.List(kDesigns)) {
    for (const auto& d : *entries) {
      if (d.is_dir) scheduleDesign(d.name);
    }
  }
}

// Returns false when the queue cannot be read, which makes readEvents end the whole watch.
bool WatchRouter::Drain() {
  auto events = inotify_.ReadQueued();
  if (!events) return false;
  for (const FsEvent& e : *events) Handle(e);
  return true;
}

// ------------------------------------------------------------ ProjectWatcher

struct ProjectWatcher::State {
  State(base::Context c, base::Context::CancelFunc cf) : ctx(std::move(c)), cancel(std::move(cf)) {}

  base::Context ctx;
  base::Context::CancelFunc cancel;
  Settler settler{base::RealClock(), kSettle};
  // Declared after settler, which it schedules on, so that it is destroyed first.
  std::unique_ptr<WatchRouter> router;
  base::UniqueFd wake;  // an eventfd, written when ctx ends
  std::thread events, timers;

  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex mu;
  // A list, because each thread keeps a reference to its own Worker: the element must not move
  // when others are added or erased, or when Stop swaps the list out.
  std::list<Worker> workers;  // guarded by mu
  bool stopped = false;       // guarded by mu

  void readEvents();
  void fireTimers();
  void run(std::function<void()> fn);
};

void ProjectWatcher::State::readEvents() {
  const int wake_fd = wake.Get();
  // poll cannot wait on a context, so its end is turned into a write to the eventfd. That wakes
  // the loop even when it waits without a timeout.
  base::CancelHook hook(ctx, [wake_fd] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  });
  auto last_scan = std::chrono::steady_clock::now();
  while (!ctx.Done()) {
    int timeout = -1;
    if (router->Scanning()) {
      auto wait = last_scan + kScanEvery - std::chrono::steady_clock::now();
      if (wait <= std::chrono::steady_clock::duration::zero()) {
        router->Scan();
        last_scan = std::chrono::steady_clock::now();
        wait = kScanEvery;
      }
      // Rounded up: 0.4 ms cut to 0 would make poll return at once, over and over, until the scan
      // is due.
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    }
    struct pollfd fds[2] = {{router->Kernel().Fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno == EINTR) continue;  // the scan's timeout is worked out again
    if (n < 0 || (fds[1].revents & POLLIN)) break;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    if ((fds[0].revents & POLLIN) && !router->Drain()) break;
  }
  // The kernel's watcher failed, or the watch ends: either way nothing
  // more is reported.
  cancel();
}

void ProjectWatcher::State::fireTimers() {
  base::Clock& clock = settler.Clock();
  while (!ctx.Done()) {
    base::SteadyTime next;
    // Each callback gets a thread of its own, so a slow one does not hold up the timers.
    for (auto& fn : settler.TakeDue(&next)) run(std::move(fn));
    if (next == base::kNoDeadline) {
      settler.WaitPending(ctx);
    } else if (auto wait = next - clock.Now(); wait > std::chrono::nanoseconds::zero()) {
      // Nothing scheduled meanwhile comes due earlier: every timer runs
      // for the same delay from a later start.
      clock.Sleep(ctx, wait);
    }
  }
}

void ProjectWatcher::State::run(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(mu);
  // Finished threads are joined here, so a long watch does not pile them up. As done is set last
  // in the thread, the join hardly waits.
  for (auto it = workers.begin(); it != workers.end();) {
    if (it->done) {
      it->thread.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
  // Read under the lock under which Stop sets it, so no thread is added after Stop has taken the
  // list.
  if (stopped) return;
  Worker& w = workers.emplace_back();
  w.thread = std::thread([this, &w, fn = std::move(fn)] {
    // The watch may have ended between the timer and this thread's start; the callback is then
    // skipped.
    if (!ctx.Done()) {
      try {
        fn();
      } catch (...) {
        // A callback's failure is its own; the watcher goes on.
      }
    }
    w.done = true;
  });
}

ProjectWatcher::ProjectWatcher(std::unique_ptr<State> s) : s_(std::move(s)) {}

ProjectWatcher::~ProjectWatcher() { Stop(); }

// Cancels first, as both loops run until the context ends, then joins them before the workers,
// since the timer loop starts new ones. Callbacks already running are waited for, so a callback
// must not call this itself: it would wait for its own thread. A second call finds nothing left to
// join.
void ProjectWatcher::Stop() {
  if (!s_) return;
  s_->cancel();
  if (s_->events.joinable()) s_->events.join();
  if (s_->timers.joinable()) s_->timers.join();
  std::list<State::Worker> workers;
  {
    std::lock_guard<std::mutex> g(s_->mu);
    s_->stopped = true;
    workers.swap(s_->workers);
  }
  for (auto& w : workers) w.thread.join();
}

base::Result<std::unique_ptr<ProjectWatcher>> WatchProject(const base::Context& ctx, const ProjectFolder& project,
                                                           Watchers watchers) {
  auto inotify = Inotify::Open();
  if (!inotify) return base::Fail(inotify.error());
  auto root = project.Root().OpenRoot("");
  if (!root) return base::Fail(root.error());
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return base::Fail(base::SysError("eventfd", "", errno));
  // A child context lets Stop end this watch without touching the caller's context, while the
  // caller's end still reaches both threads.
  auto [child, cancel] = base::Context::WithCancel(ctx);
  auto s = std::make_unique<ProjectWatcher::State>(std::move(child), std::move(cancel));
  s->wake = std::move(wake);
  s->router = std::make_unique<WatchRouter>(std::move(*root), std::move(*inotify), std::move(watchers), s->settler);
  // Runs before the threads start, because the router's maps have no lock: from then on only the
  // events thread uses them. Changes made after this call wait in the kernel's queue until that
  // thread reads them.
  s->router->Setup();
  // The State stays at this address when its unique_ptr is moved into the ProjectWatcher, whose
  // Stop joins both threads before it is freed.
  ProjectWatcher::State* st = s.get();
  s->events = std::thread([st] { st->readEvents(); });
  s->timers = std::thread([st] { st->fireTimers(); });
  return std::unique_ptr<ProjectWatcher>(new ProjectWatcher(std::move(s)));
}

}  // namespace lumarel
