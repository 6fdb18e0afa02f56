// The preview against Debian's chromium: the browser started by the
// first render and shared, a browser killed between renders, the bound on
// fresh browsers per render, a download for a computer without one, and
// the process record.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "app/preview.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"

namespace app {
namespace {

render::Job Probe() {
  render::Job job;
  job.html = "<html><body>ok<script>window.__lumarelReady = true</script></body></html>";
  job.width = 200;
  job.height = 100;
  return job;
}

class PreviewTest : public ::testing::Test {
 protected:
  // Starts real browsers and counts them; `then` sees each one started.
  PreviewOptions Options(std::function<void(render::Engine&)> then = {}) {
    PreviewOptions o;
    o.cache_folder = tmp_ / "cache";
    o.start_browser = [this, then](const std::string& browser, const std::string& record) {
      auto e = render::NewEngine(base::Context(), browser, false, record);
      if (e) {
        started_++;
        if (then) then(**e);
      }
      return e;
    };
    return o;
  }
  std::string Record() const { return tmp_ / ("cache/preview-browser-" + std::to_string(::getpid()) + ".pid"); }
  // The browser's pid from the record "<our pid> <browser pid>".
  pid_t RecordedBrowser() const {
    auto parts = base::Split(std::string(base::TrimSpace(base::ReadFile(Record()).value_or(""))), " ");
    return parts.size() == 2 ? pid_t(std::stol(parts[1])) : -1;
  }

  base::TempDir tmp_{"preview"};
  std::atomic<int> started_{0};
};

TEST_F(PreviewTest, OneBrowserForEveryRenderAndAFreshOneAfterItWasKilled) {
  ASSERT_TRUE(base::MkdirAll(tmp_ / "cache"));
  ASSERT_TRUE(base::WriteFile(tmp_ / "cache/preview-browser.pid", "1 2"));
  Preview preview(Options());
  EXPECT_EQ(started_, 0);  // nothing starts before the first render
  auto first = preview.Render(base::Context(), Probe());
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->frames.size(), 1u);
  EXPECT_FALSE(base::Exists(tmp_ / "cache/preview-browser.pid"));  // the older record goes
  const pid_t browser = RecordedBrowser();
  ASSERT_GT(browser, 0);
  ASSERT_TRUE(preview.Render(base::Context(), Probe()));
  EXPECT_EQ(started_, 1);

  ASSERT_EQ(::kill(browser, SIGKILL), 0);
  auto after = preview.Render(base::Context(), Probe());
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_EQ(started_, 2);
  EXPECT_NE(RecordedBrowser(), browser);

  // A caller that gave up gets its own error and the browser stays.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context());
  cancel();
  auto cancelled = preview.Render(ctx, Probe());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Text(), "context canceled");
  ASSERT_TRUE(preview.Render(base::Context(), Probe()));
  EXPECT_EQ(started_, 2);

  // Closing ends the browser and takes its record away.
  const pid_t last = RecordedBrowser();
  ASSERT_GT(last, 0);
  preview.Close();
  EXPECT_FALSE(base::Exists(Record()));
  EXPECT_NE(::kill(last, 0), 0);
  EXPECT_FALSE(preview.Render(base::Context(), Probe()));
  EXPECT_EQ(started_, 2);
}

TEST_F(PreviewTest, ABrowserThatDiesOnEveryRenderCostsTwoFreshOnes) {
  // Each browser is killed as soon as it has started.
  Preview preview(Options([](render::Engine& e) { ::kill(e.BrowserPid(), SIGKILL); }));
  auto r = preview.Render(base::Context(), Probe());
  ASSERT_FALSE(r);
  EXPECT_TRUE(render::BrowserGone(r.error())) << r.error().Text();
  EXPECT_EQ(started_, 3);  // the first, then two fresh ones
}

TEST_F(PreviewTest, WithoutABrowserOneIsFetchedOnceAndUsed) {
  auto browser = render::FindBrowser();
  ASSERT_TRUE(browser) << browser.error().Text();
  PreviewOptions o = Options();
  int fetched = 0;
  auto real = o.start_browser;
  // No browser installed until one was fetched.
  o.start_browser = [real](const std::string& path, const std::string& record)
      -> base::Result<std::shared_ptr<render::Engine>> {
    if (path.empty()) return base::Fail(render::ErrNoBrowser);
    return real(path, record);
  };
  o.ensure_browser = [&](const base::Context&) -> base::Result<std::string> {
    fetched++;
    return *browser;
  };
  Preview preview(std::move(o));
  ASSERT_TRUE(preview.Render(base::Context(), Probe()));
  ASSERT_TRUE(preview.Render(base::Context(), Probe()));
  EXPECT_EQ(fetched, 1);
  EXPECT_EQ(started_, 1);

  // Without a way to fetch one, every render says there is none.
  PreviewOptions none = Options();
  none.start_browser = [](const std::string&, const std::string&) -> base::Result<std::shared_ptr<render::Engine>> {
    return base::Fail(render::ErrNoBrowser);
  };
  Preview off(std::move(none));
  for (int i = 0; i < 2; i++) {
    auto r = off.Render(base::Context(), Probe());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "render: no system Edge or Chrome found");
  }
}

}  // namespace
}  // namespace app
