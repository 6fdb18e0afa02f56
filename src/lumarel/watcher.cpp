// The project watcher: kernel watches kept in step with the project's
// folders, events routed to kinds of change, kinds settled on timers.
#include "lumarel/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <atomic>
#include <list>
#include <thread>

#include "base/files.h"
#include "base/strings.h"
#include "lumarel/watcher_internal.h"

namespace lumarel {

// ------------------------------------------------------------ Settler

void Settler::Schedule(const std::string& key, std::function<void()> fn) {
  std::lock_guard<std::mutex> g(mu_);
  pending_[key] = Pending{clock_.Now() + delay_, std::move(fn)};
  cv_.notify_all();
}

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
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::function<void()>> out;
  out.reserve(due.size());
  for (auto& d : due) out.push_back(std::move(d.second));
  return out;
}

void Settler::WaitPending(const base::Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  base::WaitFor(ctx, cv_, lock, [&] { return !pending_.empty(); });
}

// ------------------------------------------------------------ WatchRouter

namespace {

constexpr std::string_view kDesigns = "designs";
// Watched one level deep, and watched again whenever they are made again.
constexpr std::string_view kShallow[] = {"assets", "brand", "brand/logo"};

bool inDesigns(std::string_view rel) { return rel == kDesigns || base::HasPrefix(rel, "designs/"); }

}  // namespace

void WatchRouter::Setup() {
  // Made before any watch begins, so that making them reports nothing.
  project_.MkdirAll(kDesigns);
  for (std::string_view rel : kShallow) project_.MkdirAll(rel);
  watch(std::string(kDesigns), true);
  watch("", false);
  for (std::string_view rel : kShallow) watch(std::string(rel), false);
}

void WatchRouter::watch(const std::string& rel, bool tree) {
  // Opened beneath the project without passing a link; the watch is put on
  // the opened folder itself.
  auto dir = project_.OpenRoot(rel);
  if (!dir) return;
  if (auto wd = inotify_.Add(dir->Fd(), dir->Path())) folders_[*wd] = rel;
  if (!tree) return;
  base::WalkDirAt(
      dir->Fd(), dir->Path(),
      [&](const base::WalkEntry& e) -> base::Result<base::WalkNext> {
        if (!S_ISDIR(e.st.st_mode)) return base::WalkNext::kSkip;
        base::UniqueFd sub(::openat(e.dirfd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub) {
          if (auto wd = inotify_.Add(sub.Get(), e.path)) folders_[*wd] = rel + "/" + e.rel;
        }
        return base::WalkNext::kDescend;
      },
      {}, {.skip_unreadable = true});
}

void WatchRouter::unwatch(const std::string& rel) {
  const std::string below = rel + "/";
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->second == rel || base::HasPrefix(it->second, below)) {
      inotify_.Remove(it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void WatchRouter::schedule(const std::string& key, const std::function<void()>& fn) {
  if (fn) settler_.Schedule(key, fn);
}

void WatchRouter::scheduleDesign(const std::string& id) {
  if (!w_.design) return;
  auto fn = w_.design;
  settler_.Schedule("design:" + id, [fn, id] { fn(id); });
}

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
  if (e.mask & IN_Q_OVERFLOW) {
    overflow();
    return;
  }
  if (e.mask & IN_IGNORED) {
    folders_.erase(e.wd);
    return;
  }
  auto it = folders_.find(e.wd);
  if (it == folders_.end()) return;
  std::string rel = it->second;
  if (!e.name.empty()) rel = rel.empty() ? e.name : rel + "/" + e.name;
  if (rel.empty() || base::HasSuffix(rel, ".tmp")) return;
  if (e.mask & IN_ISDIR) {
    // A folder moved away keeps its watches, under a name that no longer
    // holds; moved within the project it is watched again where it lands.
    if (e.mask & (IN_MOVED_FROM | IN_DELETE)) unwatch(rel);
    if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
      if (inDesigns(rel)) {
        watch(rel, true);
      } else if (rel == "brand") {
        watch("brand", false);
        watch("brand/logo", false);
      } else if (rel == "assets" || rel == "brand/logo") {
        watch(rel, false);
      }
    }
  }
  route(rel, e.mask);
}

void WatchRouter::overflow() {
  watch(std::string(kDesigns), true);
  watch("", false);
  for (std::string_view rel : kShallow) watch(std::string(rel), false);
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
  std::unique_ptr<WatchRouter> router;
  base::UniqueFd wake;  // an eventfd, written when ctx ends
  std::thread events, timers;

  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex mu;
  std::list<Worker> workers;  // guarded by mu
  bool stopped = false;       // guarded by mu

  void readEvents();
  void fireTimers();
  void run(std::function<void()> fn);
};

void ProjectWatcher::State::readEvents() {
  const int wake_fd = wake.Get();
  base::CancelHook hook(ctx, [wake_fd] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  });
  while (!ctx.Done()) {
    struct pollfd fds[2] = {{router->Kernel().Fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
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
  for (auto it = workers.begin(); it != workers.end();) {
    if (it->done) {
      it->thread.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
  if (stopped) return;
  Worker& w = workers.emplace_back();
  w.thread = std::thread([this, &w, fn = std::move(fn)] {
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
  auto [child, cancel] = base::Context::WithCancel(ctx);
  auto s = std::make_unique<ProjectWatcher::State>(std::move(child), std::move(cancel));
  s->wake = std::move(wake);
  s->router = std::make_unique<WatchRouter>(std::move(*root), std::move(*inotify), std::move(watchers), s->settler);
  s->router->Setup();
  ProjectWatcher::State* st = s.get();
  s->events = std::thread([st] { st->readEvents(); });
  s->timers = std::thread([st] { st->fireTimers(); });
  return std::unique_ptr<ProjectWatcher>(new ProjectWatcher(std::move(s)));
}

}  // namespace lumarel
