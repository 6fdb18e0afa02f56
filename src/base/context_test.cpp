// Cancellation, deadlines, the clock seam and retries with backoff.
#include "base/context.h"

#include <thread>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/files.h"
#include "base/testing/held_folder.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndHooks) {
  auto [root, cancel] = Context::WithCancel(Context());
  auto [child, cancel_child] = Context::WithCancel(root);
  Context timed = Context::WithMark(Context::WithTimeout(child, 1h), "m");
  EXPECT_TRUE(timed.HasMark("m"));
  EXPECT_FALSE(root.HasMark("m"));
  int ran = 0;
  uint64_t removed = timed.OnCancel([&] { ran += 100; });
  timed.OnCancel([&] { ++ran; });
  timed.RemoveOnCancel(removed);
  EXPECT_TRUE(timed.Err());
  EXPECT_FALSE(timed.Done());
  cancel();
  cancel();  // again: nothing more happens
  ASSERT_FALSE(timed.Err());
  EXPECT_TRUE(Is(timed.Err().error(), ErrCanceled));
  EXPECT_EQ(timed.Err().error().Text(), "context canceled");
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(ran, 1);
  // An ended context registers nothing and never runs the hook on the
  // caller's thread (which may hold a lock the hook takes).
  EXPECT_EQ(timed.OnCancel([&] { ran = 7; }), 0u);
  EXPECT_EQ(ran, 1);
  // A child of a cancelled context starts cancelled.
  EXPECT_TRUE(Context::WithCancel(root).first.Done());
  EXPECT_TRUE(Context::WithTimeout(root, 1h).Done());
  // The default context never ends.
  EXPECT_TRUE(Context().Err());
  EXPECT_EQ(Context().Deadline(), kNoDeadline);
  cancel_child();
}

TEST(Context, DeadlineIsTheEarliestAlongTheChain) {
  // Far enough away that no pause of a loaded machine reaches it between
  // two lines.
  Context c = Context::WithTimeout(Context(), 1h);
  EXPECT_GT(c.Deadline(), std::chrono::steady_clock::now());
  Context inner = Context::WithTimeout(c, 2h);
  EXPECT_EQ(inner.Deadline(), c.Deadline());  // the parent's is earlier
  Context sooner = Context::WithTimeout(Context::WithTimeout(Context(), 1h), 0ns);
  ASSERT_TRUE(sooner.Done());
  EXPECT_TRUE(Is(sooner.Err().error(), ErrDeadlineExceeded));
  // A wait ends by itself when the deadline it inherited passes.
  Context brief = Context::WithTimeout(Context::WithTimeout(Context(), 20ms), 1h);
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  auto waited = WaitFor(brief, cv, lock, [] { return false; });
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().Text(), "context deadline exceeded");
  EXPECT_TRUE(Is(waited.error(), ErrDeadlineExceeded));
}

TEST(Context, WaitForEndsOnCancelOrOnItsCondition) {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  auto [ctx, cancel] = Context::WithCancel(Context());
  // The condition comes true on another thread.
  std::thread setter([&] {
    std::lock_guard g(mu);
    ready = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(WaitFor(ctx, cv, lock, [&] { return ready; }));
  }
  setter.join();
  // A cancellation from another thread ends a wait that would never end
  // (a bounded one: a lost wake-up fails the test instead of hanging it).
  Context bounded = Context::WithTimeout(ctx, 60s);
  std::thread canceller([cancel = cancel] { cancel(); });
  std::unique_lock lock(mu);
  auto r = WaitFor(bounded, cv, lock, [] { return false; });
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
}

TEST(Clock, RealSleepWakesOnCancel) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  std::thread canceller([cancel = cancel] { cancel(); });
  // Bounded: a sleep that missed the cancellation ends after a minute and
  // fails the expectation below.
  auto r = RealClock().Sleep(ctx, 60s);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  EXPECT_TRUE(RealClock().Sleep(Context(), 1ms));
}

TEST(Clock, FakeSleepsMoveTimeWithoutWaiting) {
  FakeClock clock;
  SteadyTime t0 = clock.Now();
  ASSERT_TRUE(clock.Sleep(Context(), 1h));
  clock.Advance(2s);
  EXPECT_EQ(clock.Now() - t0, 1h + 2s);
  EXPECT_EQ(clock.Sleeps(), (std::vector<std::chrono::nanoseconds>{1h}));
  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel();
  auto r = clock.Sleep(ctx, 1s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  EXPECT_EQ(clock.Slept(), 1h);
}

TEST(Retry, DoublesTheWaitAndStops) {
  const Error busy = Error("busy").WithErrno(EBUSY);
  const Error broken = Error("broken").WithErrno(EIO);
  struct Case {
    std::string name;
    int failures;                           // attempts that fail before one succeeds
    Error error;                            // what a failing attempt returns
    bool ok;                                // the overall outcome
    int attempts;                           // attempts made
    std::vector<std::chrono::milliseconds> waits;  // the sleeps between them
  } cases[] = {
      {"first try", 0, busy, true, 1, {}},
      {"third try", 2, busy, true, 3, {50ms, 100ms}},
      {"never", 100, busy, false, 7, {50ms, 100ms, 200ms, 400ms, 800ms, 1600ms}},
      {"not retried", 100, broken, false, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    int attempts = 0;
    auto r = RetryWithBackoff<int>(
        clock, Context(), Backoff{50ms, 6},
        [&]() -> Result<int> {
          if (attempts++ < c.failures) return Fail(c.error);
          return 42;
        },
        [](const Error& e) { return e.Errno() == EBUSY; });
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().Text(), c.error.Text());
    }
    EXPECT_EQ(attempts, c.attempts);
    std::vector<std::chrono::nanoseconds> want(c.waits.begin(), c.waits.end());
    EXPECT_EQ(clock.Sleeps(), want);
  }
  // A cap holds every wait at or under it, however many retries.
  {
    FakeClock clock;
    int attempts = 0;
    auto r = RetryWithBackoff<void>(
        clock, Context(), Backoff{2ms, 8, 10ms},
        [&]() -> Result<void> {
          ++attempts;
          return Fail(busy);
        },
        [](const Error&) { return true; });
    EXPECT_FALSE(r);
    EXPECT_EQ(attempts, 9);
    std::vector<std::chrono::nanoseconds> want{2ms, 4ms, 8ms, 10ms, 10ms, 10ms, 10ms, 10ms};
    EXPECT_EQ(clock.Sleeps(), want);
  }
  // A cancellation during the waits ends the retries with its error.
  FakeClock clock;
  auto [ctx, cancel] = Context::WithCancel(Context());
  clock.OnSleep([&, cancel = cancel](int n) {
    if (n == 2) cancel();
  });
  int attempts = 0;
  auto r = RetryWithBackoff<void>(
      clock, ctx, Backoff{},
      [&]() -> Result<void> {
        ++attempts;
        return Fail(busy);
      },
      [](const Error&) { return true; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  EXPECT_EQ(attempts, 3);
}

TEST(FormatDuration, PrintsAsGoDoes) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0s, "0s"},       {20s, "20s"},      {1500ms, "1.5s"},  {500ms, "500ms"},
      {90s, "1m30s"},   {3601s, "1h0m1s"}, {1250us, "1.25ms"}, {999ns, "999ns"},
      {2us, "2\xC2\xB5s"}, {-2s, "-2s"},  {300ms, "300ms"},  {180s, "3m0s"},
      {3600s, "1h0m0s"}, {1001ms, "1.001s"},
  };
  for (auto [d, want] : cases) EXPECT_EQ(FormatDuration(d), want);
}

TEST(Retry, MoveDirWaitsForAHeldFolder) {
  TempDir dir("lumarel-retry");
  ASSERT_TRUE(MkdirAll(dir / "held/a"));
  ASSERT_TRUE(MkdirAll(dir / "held/c"));
  if (!HoldFolder(dir / "held", true)) GTEST_SKIP() << "no way to hold a folder here";
  struct Case {
    std::string name;
    std::function<Result<void>(Clock&)> move;
  } cases[] = {
      {"MoveDir", [&](Clock& c) { return MoveDir(dir / "held/a", dir / "held/b", c); }},
      {"MoveDirNoReplace", [&](Clock& c) { return MoveDirNoReplace(dir / "held/c", dir / "held/d", c); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Released after the second wait: the third attempt succeeds.
    ASSERT_TRUE(HoldFolder(dir / "held", true));
    FakeClock freed;
    freed.OnSleep([&](int n) {
      if (n == 2) HoldFolder(dir / "held", false);
    });
    auto ok = c.move(freed);
    EXPECT_TRUE(ok) << ok.error().Text();
    EXPECT_EQ(freed.Sleeps(), (std::vector<std::chrono::nanoseconds>{50ms, 100ms}));
  }
  // Never released: about three seconds of waiting, then the permission
  // error.
  ASSERT_TRUE(MkdirAll(dir / "held/e"));
  ASSERT_TRUE(HoldFolder(dir / "held", true));
  FakeClock stuck;
  auto r = MoveDir(dir / "held/e", dir / "held/f", stuck);
  HoldFolder(dir / "held", false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsPermission(r.error())) << r.error().Text();
  EXPECT_GE(stuck.Slept(), 3100ms);
  EXPECT_LT(stuck.Slept(), 4500ms);
  EXPECT_TRUE(IsDir(dir / "held/b"));
  EXPECT_TRUE(IsDir(dir / "held/d"));
}

}  // namespace
}  // namespace base
