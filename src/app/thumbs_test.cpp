#include "app/thumbs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace app {
namespace {

TEST(ThumbHeight, ScaledToThe360WideThumbnail) {
  struct Case {
    int w, h, want;
  };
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
  at(tmp / "outside.txt", 5000);
  ASSERT_EQ(::symlink((tmp / "outside.txt").c_str(), (p + "/designs/d_01/link").c_str()), 0);
  EXPECT_EQ(Newest(p, "designs/d_01"), int64_t(1000) * 1000000000);
  EXPECT_EQ(Newest(p, "brand"), 0);
  EXPECT_EQ(Newest(p, "designs/../.."), 0);
}

}  // namespace
}  // namespace app
