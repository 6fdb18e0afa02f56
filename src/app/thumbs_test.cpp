/*
 * Checks the thumbnail height, the search for the newest source time and the decision to start a
 * drawing, without a browser. The listing test makes a real project in a temporary folder and
 * drives Thumbs through Listed, reading Drawings after each call. A drawing runs inside the call
 * that starts it and fails at once, so the counts do not depend on timing.
 */
#include "app/thumbs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/preview.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "lumarel/store.h"

namespace app {
namespace {

TEST(ThumbHeight, ScaledToThe360WideThumbnail) {
  struct Case {
    int w, h, want;
  };
  // The division is in whole numbers: 432 * 360 / 324 = 480, while 10 * 360 / 100000 gives 0 and
  // is raised to 1.
  const Case cases[] = {
      {324, 432, 480},   // 1080 x 1440 at 0.3
      {324, 324, 360},   // 1080 x 1080 at 0.3
      {1, 2, 720},       // a width under 2 counts as 1
      {0, 5, 1800},
      {100000, 10, 1},   // never 0 high
  };
  for (const Case& c : cases) EXPECT_EQ(ThumbHeight(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(Newest, RegularFilesBelowTheFolderOnly) {
  base::TempDir tmp("newest");
  const std::string p = tmp / "p";
  ASSERT_TRUE(base::MkdirAll(p + "/designs/d_01/layers"));
  ASSERT_TRUE(base::WriteFile(p + "/designs/d_01/layers/a.tsx", "a"));
  ASSERT_TRUE(base::WriteFile(tmp / "outside.txt", "x"));
  auto at = [](const std::string& path, time_t sec) {
    struct timespec ts[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  at(p + "/designs/d_01/layers/a.tsx", 1000);
  // The outside file is the newer of the two, so a walk that followed the link below would answer
  // 5000 seconds instead of 1000.
  at(tmp / "outside.txt", 5000);
  ASSERT_EQ(::symlink((tmp / "outside.txt").c_str(), (p + "/designs/d_01/link").c_str()), 0);
  EXPECT_EQ(Newest(p, "designs/d_01"), int64_t(1000) * 1000000000);
  EXPECT_EQ(Newest(p, "brand"), 0);
  // Two steps up from designs is the temporary folder, which does hold files, so 0 shows that a
  // path leading out of the project is not walked.
  EXPECT_EQ(Newest(p, "designs/../.."), 0);
}

// A page server whose every render job fails, so a drawing fails at once
// without a browser.
class NoJobs : public ToolServer {
 public:
  std::string LiveURL(const std::string&, const std::string&) override { return ""; }
  Endpoint MCP(const std::string&) override { return {}; }
  base::Result<render::Job> Job(const std::string&, const std::string&, double) override {
    return base::Fail("no job");
  }
  void Stop() override {}
};

// A stale thumbnail of a listed project is drawn only while there is a
// preview; a failed one waits for its back-off unless its design changes,
// and one whose drawing could not start is not left pending.
TEST(Thumbs, ListingDrawsAStaleThumbnailOnceUntilItsDesignChanges) {
  base::TempDir tmp("thumbs");
  auto store = lumarel::Store::New({.root = tmp / "projects"});
  ASSERT_TRUE(store);
  auto p = (*store)->Create("P", "feed", 0, 0);
  ASSERT_TRUE(p);
  Preview preview(PreviewOptions{}, std::make_unique<NoJobs>());
  // Captured by reference below, so the test can bring up the preview and refuse drawings between
  // listings.
  Preview* shown = nullptr;
  bool refuse = false;
  // Long enough that neither a delayed check nor a retry comes due and adds a drawing during the
  // test.
  const auto hour = std::chrono::hours(1);
  Thumbs thumbs(ThumbServices{.preview = [&] { return shown; },
                              .emit = [](const std::string&, const base::OrderedJson&) {},
                              .go =
                                  [&](std::function<void()> fn) {
                                    if (refuse) return false;
                                    fn();
                                    return true;
                                  },
                              .cache_folder = tmp / "cache"},
                ThumbTiming{hour, hour, hour});
  const std::string design = thumbs.Stale(p->id, p->path).first;
  ASSERT_FALSE(design.empty());
  time_t later = ::time(nullptr);
  auto change = [&] {
    const std::string file = p->path + "/designs/" + design + "/changed.txt";
    ASSERT_TRUE(base::WriteFile(file, "x"));
    // Each change is dated an hour after the last, so its time differs from the one kept with the
    // failure even where file times are coarse.
    later += 3600;
    struct timespec ts[2] = {{later, 0}, {later, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), ts, 0), 0);
  };
  auto listed = [&] {
    (void)thumbs.Listed(p->id, p->path);
    return thumbs.Drawings();
  };

  EXPECT_EQ(listed(), 0) << "no preview yet";
  shown = &preview;
  EXPECT_EQ(listed(), 1);
  EXPECT_EQ(listed(), 1) << "failed and unchanged: it waits for its back-off";
  change();
  EXPECT_EQ(listed(), 2) << "a changed design is drawn again at once";
  refuse = true;
  change();
  EXPECT_EQ(listed(), 3);
  // The refused start above was counted too. Nothing has changed since, so a project left pending
  // or put on back-off would keep this at 3.
  EXPECT_EQ(listed(), 4) << "a drawing that could not start is not left pending";
}

}  // namespace
}  // namespace app
