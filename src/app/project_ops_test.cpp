#include "app/project_ops.h"

#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/headless_shell.h"
#include "app/testing/test_ops.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "lumarel/store.h"

namespace app {
namespace {

using namespace std::chrono_literals;

TEST(InUse, OnlyARefusalOfTheSystemBecomesTheSentence) {
  const std::string sentence =
      "Lumarel couldn't move \"My \\\"best\\\"\\n poster\" because another program is using its files. Close any "
      "file or folder of it you have open, then try again.";
  EXPECT_EQ(InUse(base::Error("rename").WithErrno(EACCES), "My \"best\"\n poster").Text(), sentence);
  // The errno must still be found after the error is wrapped.
  EXPECT_EQ(InUse(base::Wrapf(base::Error("x").WithErrno(EPERM), "move"), "My \"best\"\n poster").Text(), sentence);
  EXPECT_EQ(InUse(base::Error("rename: no space left").WithErrno(ENOSPC), "A").Text(), "rename: no space left");
}

// The open project's brand fonts are checked when it opens, when its brand
// changes, and again every so often until another project opens.
TEST(BrandFonts, CheckedWhileTheProjectIsOpenAndNoLonger) {
  base::TempDir tmp("fonts");
  // The context is kept so the test can ask later whether that check's watch has ended.
  struct Check {
    std::string folder;
    base::Context ctx;
  };
  // Declared before the App, so they outlive it: the check may run on its threads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Check> checks;
  AppOptions o = testkit::OptionsUnder(tmp.path());
  // Far beyond the 30-second wait, so a second check can only come from the brand change.
  o.font_retry_every = std::chrono::hours(1);
  o.font_check = [&](const base::Context& ctx, const lumarel::ProjectFolder& f) -> base::Result<bool> {
    std::lock_guard<std::mutex> lock(mu);
    checks.push_back({f.Path(), ctx});
    cv.notify_all();
    return false;
  };
  App app(o);
  HeadlessShell shell;
  app.startup(shell);
  auto a = app.store()->Create("A", "feed", 0, 0);
  auto b = app.store()->Create("B", "feed", 0, 0);
  ASSERT_TRUE(a && b);
  // Call with mu held; waitFor's predicate runs under it.
  auto count = [&](const std::string& folder) {
    return std::count_if(checks.begin(), checks.end(), [&](const Check& c) { return c.folder == folder; });
  };
  auto waitFor = [&](const std::string& folder, long n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, 30s, [&] { return count(folder) >= n; });
  };

  ASSERT_TRUE(app.Call("OpenProject", base::Json::array({a->id})));
  ASSERT_TRUE(waitFor(a->path, 1));
  ASSERT_TRUE(base::WriteFile(a->path + "/brand/brand.json", "{\"name\":\"A\"}"));
  ASSERT_TRUE(waitFor(a->path, 2)) << "no check after the brand changed";

  ASSERT_TRUE(app.Call("OpenProject", base::Json::array({b->id})));
  ASSERT_TRUE(waitFor(b->path, 1));
  std::lock_guard<std::mutex> lock(mu);
  for (const Check& c : checks) {
    if (c.folder == a->path) {
      EXPECT_TRUE(c.ctx.Done()) << "A's checks go on after B opened";
    }
  }
}

}  // namespace
}  // namespace app
