#include "lumarel/watcher.h"

#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "lumarel/watcher_internal.h"

namespace lumarel {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using SteadyClock = std::chrono::steady_clock;

void Write(const std::string& path, std::string_view text) {
  ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
  ASSERT_TRUE(base::WriteFile(path, text));
}

void Append(const std::string& path, std::string_view text) {
  FILE* f = ::fopen(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  ::fwrite(text.data(), 1, text.size(), f);
  ::fclose(f);
}

void Move(const std::string& from, const std::string& to) { ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0); }

// What the callbacks were called with, and when.
class Recorder {
 public:
  Watchers All() {
    return {.design = [this](const std::string& id) { add("design " + id); },
            .designs = [this] { add("designs"); },
            .board = [this] { add("board"); },
            .assets = [this] { add("assets"); },
            .brand = [this] { add("brand"); }};
  }
  void add(std::string call) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back({std::move(call), SteadyClock::now()});
    cv_.notify_all();
  }
  // The calls so far, sorted, and forgotten.
  Calls Take() {
    std::lock_guard<std::mutex> g(mu_);
    Calls out;
    for (const auto& c : calls_) out.push_back(c.what);
    calls_.clear();
    std::sort(out.begin(), out.end());
    return out;
  }
  int Count(const std::string& what) {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.what == what; }));
  }
  // When `what` was first called; fails the test when it is not called
  // within the (generous) bound.
  SteadyClock::time_point WaitFor(const std::string& what, std::chrono::seconds bound = 60s) {
    std::unique_lock<std::mutex> lock(mu_);
    auto it = calls_.end();
    bool seen = cv_.wait_for(lock, bound, [&] {
      it = std::find_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.what == what; });
      return it != calls_.end();
    });
    EXPECT_TRUE(seen) << what << " was never called";
    return seen ? it->at : SteadyClock::now();
  }

 private:
  struct Call {
    std::string what;
    SteadyClock::time_point at;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

// A small project folder: one design, a board, assets and a brand.
class WatchedProject {
 public:
  WatchedProject() {
    Write(path("designs/d_01-a/scene.json"), "{}");
    Write(path("designs/d_01-a/poster.tsx"), "x");
    Write(path("designs/zz-sentinel/s.txt"), "x");
    Write(path("board.json"), "{}");
    Write(path("lumarel.json"), "{}");
    Write(path("brand/brand.json"), "{}");
    Write(path("brand/fonts/Inter/a.woff2"), "x");
    Write(path("assets/photos/a.jpg"), "x");
    EXPECT_TRUE(base::MkdirAll(path("brand/logo")));
  }
  std::string path(const std::string& rel) const { return dir_.path() + "/" + rel; }
  ProjectFolder Folder() const { return ProjectFolder::Open(dir_.path()).value(); }

 private:
  base::TempDir dir_{"watch"};
};

TEST(SettlerTest, EachKeyComesDueOnceItsLastScheduleHasSettled) {
  base::FakeClock clock;
  Settler s(clock, kSettle);
  int a = 0, b = 0;
  base::SteadyTime next;
  // A steady stream, one schedule every 50 ms, never comes due in between.
  for (int i = 0; i < 10; ++i) {
    s.Schedule("a", [&] { ++a; });
    clock.Advance(50ms);
    EXPECT_TRUE(s.TakeDue(&next).empty());
    EXPECT_EQ(next - clock.Now(), 10ms);
  }
  s.Schedule("b", [&] { ++b; });
  clock.Advance(9ms);
  EXPECT_TRUE(s.TakeDue(&next).empty());
  clock.Advance(1ms);  // 60 ms after a's last schedule
  auto due = s.TakeDue(&next);
  ASSERT_EQ(due.size(), 1u);
  due[0]();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(next - clock.Now(), 50ms);  // b, on its own schedule
  clock.Advance(50ms);
  for (auto& fn : s.TakeDue(&next)) fn();
  EXPECT_EQ(b, 1);
  EXPECT_EQ(next, base::kNoDeadline);
  EXPECT_TRUE(s.TakeDue(&next).empty());
}

// The router on real kernel events, with the settling counted on a fake
// clock: each change is made, its events read, the timers run out.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override { start(rec_.All()); }
  void start(Watchers w) {
    auto root = project_.Folder().Root().OpenRoot("");
    ASSERT_TRUE(root);
    router_ = std::make_unique<WatchRouter>(std::move(*root), Inotify::Open().value(), std::move(w), settler_);
    router_->Setup();
  }
  // The calls that the changes made so far give.
  Calls Settle() {
    EXPECT_TRUE(router_->Drain());
    clock_.Advance(kSettle);
    base::SteadyTime next;
    for (auto& fn : settler_.TakeDue(&next)) fn();
    EXPECT_EQ(next, base::kNoDeadline);
    return rec_.Take();
  }
  std::string path(const std::string& rel) const { return project_.path(rel); }

  WatchedProject project_;
  Recorder rec_;
  base::FakeClock clock_;
  Settler settler_{clock_, kSettle};
  std::unique_ptr<WatchRouter> router_;
};

TEST_F(RouterTest, ChangesAreReportedByKind) {
  EXPECT_EQ(Settle(), Calls{});  // setting up reports nothing
  struct Case {
    const char* what;
    std::function<void(const WatchedProject&)> change;
    Calls want;
  } cases[] = {
      {"poster written five times",
       [](const WatchedProject& p) {
         for (int i = 0; i < 5; ++i) Append(p.path("designs/d_01-a/poster.tsx"), "y");
       },
       {"design d_01-a"}},
      {"scene replaced through a temporary file",
       [](const WatchedProject& p) {
         Write(p.path("designs/d_01-a/scene.json.1a2b.tmp"), "{\"layers\": []}");
         Move(p.path("designs/d_01-a/scene.json.1a2b.tmp"), p.path("designs/d_01-a/scene.json"));
       },
       {"design d_01-a", "designs"}},
      {"a new design folder", [](const WatchedProject& p) { ASSERT_TRUE(base::MkdirAll(p.path("designs/d_09-new/layers"))); },
       {"design d_09-new", "designs"}},
      {"a file in the new folder's layers", [](const WatchedProject& p) { Write(p.path("designs/d_09-new/layers/l.tsx"), "x"); },
       {"design d_09-new"}},
      {"a brand logo", [](const WatchedProject& p) { Write(p.path("brand/logo/mark.svg"), "<svg/>"); }, {"assets", "brand"}},
      {"the brand document", [](const WatchedProject& p) { Write(p.path("brand/brand.json"), "{\"name\": 1}"); }, {"brand"}},
      {"brand code", [](const WatchedProject& p) {
         Write(p.path("brand/parts.tsx"), "x");
         Write(p.path("brand/util.ts"), "x");
       }, {"brand"}},
      {"the asset requests", [](const WatchedProject& p) { Write(p.path("assets/requests.json"), "[]"); }, {"assets"}},
      {"a preflight record", [](const WatchedProject& p) { Write(p.path("assets/a.png.preflight.json"), "{}"); }, {"assets"}},
      {"the board", [](const WatchedProject& p) { Write(p.path("board.json"), "{\"a\": 1}"); }, {"board"}},
      {"files nobody reloads",
       [](const WatchedProject& p) {
         Write(p.path("lumarel.json"), "{\"v\": 2}");
         Write(p.path("taste.md"), "x");
         Write(p.path("brief.md"), "x");
         Write(p.path("CLAUDE.md"), "x");
         Write(p.path("components/c.json"), "{}");
         Write(p.path("exports/a.png"), "x");
         Write(p.path(".lumarel/brief/kit.md"), "x");
         Write(p.path(".trash/x"), "x");
         Write(p.path("brand/guide.md"), "x");
         Write(p.path("brand/refs/ref-01.png"), "x");
         Write(p.path("brand/fonts/Inter/b.woff2"), "x");
         Write(p.path("brand/logo/sub/deep.svg"), "x");  // the folder is reported once below; its file is not
         Write(p.path("assets/photos/b.jpg"), "x");
         Write(p.path("assets/c.png.77aa.tmp"), "x");
         Write(p.path("designs/d_01-a/scene.json.99ff.tmp"), "x");
       },
       {"assets", "brand"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(project_);
    EXPECT_EQ(Settle(), c.want);
  }
}

TEST_F(RouterTest, RenamedDesignFoldersReportTheirNewId) {
  Write(path("designs/d_01-a/layers/l.tsx"), "x");
  Settle();
  Move(path("designs/d_01-a"), path("designs/d_02-b"));
  EXPECT_EQ(Settle(), (Calls{"design d_01-a", "design d_02-b", "designs"}));
  Append(path("designs/d_02-b/poster.tsx"), "y");
  Append(path("designs/d_02-b/layers/l.tsx"), "y");
  EXPECT_EQ(Settle(), Calls{"design d_02-b"});
  // Moved out of designs/: what happens to it there is not a design's.
  ASSERT_TRUE(base::MkdirAll(path(".trash")));
  Move(path("designs/d_02-b"), path(".trash/d_02-b"));
  EXPECT_EQ(Settle(), (Calls{"design d_02-b", "designs"}));
  Append(path(".trash/d_02-b/poster.tsx"), "y");
  Append(path(".trash/d_02-b/layers/l.tsx"), "y");
  EXPECT_EQ(Settle(), Calls{});
  // A design folder moved in whole is watched at every depth.
  ASSERT_TRUE(base::MkdirAll(path("incoming/layers")));
  Move(path("incoming"), path("designs/d_03-c"));
  EXPECT_EQ(Settle(), (Calls{"design d_03-c", "designs"}));
  Write(path("designs/d_03-c/layers/x.tsx"), "x");
  EXPECT_EQ(Settle(), Calls{"design d_03-c"});
}

TEST_F(RouterTest, FoldersRemovedAndMadeAgainAreWatchedAgain) {
  ASSERT_TRUE(base::RemoveAll(path("assets")));
  EXPECT_EQ(Settle(), Calls{"assets"});
  ASSERT_TRUE(base::MkdirAll(path("assets")));
  EXPECT_EQ(Settle(), Calls{"assets"});
  Write(path("assets/a.png"), "x");
  EXPECT_EQ(Settle(), Calls{"assets"});

  Write(path("brand/logo/m.svg"), "x");
  Settle();
  ASSERT_TRUE(base::RemoveAll(path("brand/logo")));
  EXPECT_EQ(Settle(), (Calls{"assets", "brand"}));
  ASSERT_TRUE(base::MkdirAll(path("brand/logo")));
  EXPECT_EQ(Settle(), (Calls{"assets", "brand"}));
  Write(path("brand/logo/n.svg"), "x");
  EXPECT_EQ(Settle(), (Calls{"assets", "brand"}));

  // The whole brand folder replaced by one made elsewhere.
  Write(path("new-brand/brand.json"), "{}");
  Write(path("new-brand/logo/m.svg"), "x");
  ASSERT_TRUE(base::RemoveAll(path("brand")));
  Settle();
  Move(path("new-brand"), path("brand"));
  EXPECT_EQ(Settle(), (Calls{"assets", "brand"}));
  Write(path("brand/brand.json"), "{\"a\": 1}");
  EXPECT_EQ(Settle(), Calls{"brand"});
  Write(path("brand/logo/o.svg"), "x");
  EXPECT_EQ(Settle(), (Calls{"assets", "brand"}));

  ASSERT_TRUE(base::RemoveAll(path("designs")));
  Settle();
  ASSERT_TRUE(base::MkdirAll(path("designs/d_04-d")));
  EXPECT_EQ(Settle(), (Calls{"design d_04-d", "designs"}));
  Write(path("designs/d_04-d/poster.tsx"), "x");
  EXPECT_EQ(Settle(), Calls{"design d_04-d"});
}

TEST_F(RouterTest, AnOverflowReportsEveryKindOnceAndWatchesWhatWasMissed) {
  // Events lost: a folder made while the queue was full.
  ASSERT_TRUE(base::MkdirAll(path("designs/d_05-e/layers")));
  ASSERT_TRUE(router_->Kernel().ReadQueued());
  router_->Handle(FsEvent{-1, IN_Q_OVERFLOW, ""});
  EXPECT_EQ(Settle(), (Calls{"assets", "board", "brand", "design d_01-a", "design d_05-e", "design zz-sentinel",
                             "designs"}));
  Write(path("designs/d_05-e/layers/l.tsx"), "x");
  EXPECT_EQ(Settle(), Calls{"design d_05-e"});
}

// The kernel's watches of one process, as /proc counts them.
int KernelWatches(int fd) {
  auto text = base::ReadFile("/proc/self/fdinfo/" + std::to_string(fd));
  EXPECT_TRUE(text);
  int n = 0;
  for (size_t at = 0; text && (at = text->find("inotify wd:", at)) != std::string::npos; ++at) ++n;
  return n;
}

// Past the cap, design folders are left to the scan: the kernel holds no
// more watches than the cap, every design's own folder is watched first,
// and what changes in an unwatched folder is reported once per scan.
TEST_F(RouterTest, WatchesAreCappedAndTheRestIsScanned) {
  // The project folder, assets, brand, brand/logo and designs, then the
  // four design folders: d_02-deep's own folders are left over.
  constexpr size_t kCap = 9;
  ASSERT_TRUE(base::MkdirAll(path("designs/d_02-deep/a/b/c/d/e/f")));
  Write(path("designs/d_03-c/scene.json"), "{}");
  router_.reset();
  auto root = project_.Folder().Root().OpenRoot("");
  ASSERT_TRUE(root);
  router_ = std::make_unique<WatchRouter>(std::move(*root), Inotify::Open().value(), rec_.All(), settler_, kCap);
  router_->Setup();
  EXPECT_EQ(router_->Watches(), kCap);
  EXPECT_EQ(KernelWatches(router_->Kernel().Fd()), static_cast<int>(kCap));
  EXPECT_TRUE(router_->Scanning());
  EXPECT_EQ(Settle(), Calls{});
  router_->Scan();
  EXPECT_EQ(Settle(), Calls{});

  // Each design's own folder is watched; below it, the scan takes over.
  Write(path("designs/d_03-c/poster.tsx"), "x");
  EXPECT_EQ(Settle(), Calls{"design d_03-c"});
  Write(path("designs/d_02-deep/a/b/c/d/e/f/l.tsx"), "x");
  EXPECT_EQ(Settle(), Calls{});
  router_->Scan();
  EXPECT_EQ(Settle(), Calls{"design d_02-deep"});
  router_->Scan();
  EXPECT_EQ(Settle(), Calls{});

  // A design made while the cap is full is seen by the watch of designs/,
  // and its files by the scan.
  ASSERT_TRUE(base::MkdirAll(path("designs/d_04-new/layers")));
  EXPECT_EQ(Settle(), (Calls{"design d_04-new", "designs"}));
  EXPECT_EQ(KernelWatches(router_->Kernel().Fd()), static_cast<int>(kCap));
  Write(path("designs/d_04-new/scene.json"), "{}");
  EXPECT_EQ(Settle(), Calls{});
  router_->Scan();
  EXPECT_EQ(Settle(), (Calls{"design d_04-new", "designs"}));
  // Gone: reported by designs/, no longer scanned.
  ASSERT_TRUE(base::RemoveAll(path("designs/d_04-new")));
  Settle();
  router_->Scan();
  Settle();
  ASSERT_TRUE(base::RemoveAll(path("designs/d_02-deep")));
  Settle();
  router_->Scan();
  Settle();
  EXPECT_FALSE(router_->Scanning());
}

TEST_F(RouterTest, AbsentCallbacksAreNeverScheduled) {
  Watchers w = rec_.All();
  w.design = nullptr;
  w.board = nullptr;
  start(std::move(w));
  ASSERT_TRUE(base::MkdirAll(path("designs/d_06-f")));
  Write(path("designs/d_01-a/poster.tsx"), "y");
  Write(path("board.json"), "[]");
  EXPECT_EQ(Settle(), Calls{"designs"});
}

// The whole watcher, on the real clock.

TEST(WatcherTest, ABurstIsReportedOnceAfterItSettles) {
  WatchedProject p;
  Recorder rec;
  auto w = WatchProject(base::Context(), p.Folder(), rec.All());
  ASSERT_TRUE(w) << w.error().Text();
  // Five writes in a burst; a write that a loaded machine delays past the
  // settling time may start a second burst, and only then.
  SteadyClock::time_point last{};
  int bursts = 1;
  for (int i = 0; i < 5; ++i) {
    SteadyClock::time_point before = SteadyClock::now();
    if (i > 0 && before - last > kSettle) ++bursts;
    last = before;
    Append(p.path("designs/d_01-a/poster.tsx"), "y");
  }
  SteadyClock::time_point called = rec.WaitFor("design d_01-a");
  // Never before the settling time has passed since the last write began;
  // the upper bound only catches a watcher that never settles (a loaded
  // machine delays the timer thread, never the other way).
  EXPECT_GE(called - last, kSettle);
  EXPECT_LT(called - last, 2s);
  // Anything still pending from the burst comes due before a change made
  // now: wait for that one, then stop (which waits for running callbacks).
  Append(p.path("designs/zz-sentinel/s.txt"), "y");
  rec.WaitFor("design zz-sentinel");
  (*w)->Stop();
  EXPECT_GE(rec.Count("design d_01-a"), 1);
  EXPECT_LE(rec.Count("design d_01-a"), bursts);
  EXPECT_EQ(rec.Count("designs"), 0);
}

TEST(WatcherTest, ACancelledWatcherRunsNoCallbackAfterwards) {
  WatchedProject p;
  Recorder cancelled, other;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context());
  auto a = WatchProject(ctx, p.Folder(), cancelled.All());
  auto b = WatchProject(base::Context(), p.Folder(), other.All());
  ASSERT_TRUE(a && b);
  Write(p.path("board.json"), "[]");
  cancel();
  // The other watcher saw the same change settle; the cancelled one, had it
  // gone on, would have called by now.
  other.WaitFor("board");
  (*a)->Stop();
  EXPECT_EQ(cancelled.Take(), Calls{});
}

TEST(WatcherTest, StopWaitsForARunningCallback) {
  WatchedProject p;
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false, finished = false;
  Watchers w;
  w.board = [&] {
    std::unique_lock<std::mutex> lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    finished = true;
  };
  auto watcher = WatchProject(base::Context(), p.Folder(), std::move(w));
  ASSERT_TRUE(watcher);
  Write(p.path("board.json"), "[]");
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return entered; }));
  }
  bool stopped = false;
  std::thread stopper([&] {
    (*watcher)->Stop();
    std::lock_guard<std::mutex> g(mu);
    stopped = true;
    cv.notify_all();
  });
  {
    // Stop must still be waiting: the callback has not been let go. (On a
    // slow machine this can only pass wrongly, never fail wrongly.)
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_FALSE(cv.wait_for(lock, 300ms, [&] { return stopped; })) << "Stop returned while a callback ran";
    release = true;
    cv.notify_all();
  }
  stopper.join();
  std::lock_guard<std::mutex> g(mu);
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace lumarel
