/*
 * Builds real folders with chosen file times in a temporary directory, runs the clearing or the
 * log operation, and compares what is left on disk. File makes the entries and Left lists the
 * survivors, while ClearCache gets the time as an argument, so ages are exact without sleeping.
 * The last test goes through the Registry instead, with lambdas in place of the log path and the
 * opener.
 */
#include "app/settings_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/registry.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"

namespace app {
namespace {

// A file of n bytes, last used and written at `at` (Unix seconds).
void File(const std::string& path, size_t n, time_t at) {
  // A failed ASSERT leaves just this helper; the calling test runs on with the failure recorded.
  ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
  ASSERT_TRUE(base::WriteFile(path, std::string(n, 'x'))) << path;
  // The first entry is the access time, the second the modification time. Both are set because
  // ClearCache goes by the later one: a fresh value in either would keep the file.
  struct timespec times[2] = {{at, 0}, {at, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every file and link below dir, as relative paths.
std::set<std::string> Left(const std::string& dir, const std::string& rel = "") {
  std::set<std::string> out;
  // A folder that cannot be listed looks the same as an empty one.
  auto entries = base::ListDir(rel.empty() ? dir : dir + "/" + rel);
  if (!entries) return out;
  for (const auto& e : *entries) {
    const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    // A folder shows only through what it holds, so one left empty does not appear in the result.
    if (e.is_dir) {
      auto below = Left(dir, path);
      out.insert(below.begin(), below.end());
    } else {
      out.insert(path);
    }
  }
  return out;
}

TEST(ClearCache, RemovesThumbnailsAndPreviewsOnly) {
  base::TempDir tmp("clearcache");
  const std::string cache = tmp / "cache/LumarelByOndrel";
  const std::string outside = tmp / "outside";
  const int64_t now = base::NowUnixNano();
  // An hour is well past the 60 s of kCacheInUse; the 5 s of recent is well within it.
  const time_t old = static_cast<time_t>(now / 1'000'000'000) - 3600;
  const time_t recent = static_cast<time_t>(now / 1'000'000'000) - 5;

  File(cache + "/thumbs/1b4e28ba-2fa1-11d2-883f-0016d3cca427.jpg", 1000, old);
  File(cache + "/fx/" + std::string(64, 'a') + ".png", 20000, old);
  File(cache + "/fx/" + std::string(64, 'b') + ".svg", 300, old);
  // Two folders down, so it is reached by recursion, and its folders are empty afterwards.
  File(cache + "/fx/nested/deeper/c.png", 7, old);
  File(cache + "/fx/fx-123.tmp", 50, old);          // a render being written
  File(cache + "/fx/in-use.png", 40, recent);       // a page may be reading it
  File(cache + "/webview/cache.db", 10, old);       // the web view's own
  File(cache + "/update/pending.json", 10, old);    // the update's record
  File(outside + "/secret.jpg", 5000, old);
  File(outside + "/folder/kept.png", 6000, old);
  // The targets are old enough to be cleared: following the links would remove them and add 5000
  // and 6000 bytes to the total.
  ASSERT_EQ(::symlink((outside + "/secret.jpg").c_str(), (cache + "/thumbs/link.jpg").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/folder").c_str(), (cache + "/fx/linked-folder").c_str()), 0);

  auto got = ClearCache(cache, now);
  ASSERT_TRUE(got) << got.error().Text();
  // The .jpg file counts; the link beside it is removed uncounted.
  EXPECT_EQ(got->thumbnails, 1);
  // The .png, the .svg and the nested c.png; the .tmp file and the one in use stay.
  EXPECT_EQ(got->previews, 3);
  EXPECT_EQ(got->bytes, 1000 + 20000 + 300 + 7);
  EXPECT_EQ(Left(cache), (std::set<std::string>{"fx/fx-123.tmp", "fx/in-use.png", "update/pending.json",
                                                "webview/cache.db"}));
  // What the links pointed at is untouched.
  EXPECT_EQ(Left(outside), (std::set<std::string>{"folder/kept.png", "secret.jpg"}));
  // Needs its own check, as Left does not show the emptied folder. Clearing works below thumbs and
  // never removes it.
  EXPECT_TRUE(base::IsDir(cache + "/thumbs"));

  // Nothing left to free: a second clear counts nothing.
  got = ClearCache(cache, now);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->thumbnails + got->previews + got->bytes, 0);
}

TEST(ClearCache, NeverEntersALinkedFolder) {
  base::TempDir tmp("clearcache");
  const std::string cache = tmp / "cache";
  const std::string outside = tmp / "outside";
  const int64_t now = base::NowUnixNano();
  const time_t old = static_cast<time_t>(now / 1'000'000'000) - 3600;
  File(outside + "/photo.png", 100, old);
  File(outside + "/thumb.jpg", 100, old);
  ASSERT_TRUE(base::MkdirAll(cache));
  // Here the two folders are links themselves, so opening them has to refuse; the walk that
  // removes links inside a folder never starts.
  ASSERT_EQ(::symlink(outside.c_str(), (cache + "/fx").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (cache + "/thumbs").c_str()), 0);

  auto got = ClearCache(cache, now);
  // A refused folder is skipped, not reported: the clear succeeds with nothing freed.
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->bytes, 0);
  EXPECT_EQ(Left(outside), (std::set<std::string>{"photo.png", "thumb.jpg"}));

  // No cache folder yet: nothing to clear; none known: an error.
  EXPECT_EQ(ClearCache(tmp / "missing", now).value().bytes, 0);
  EXPECT_EQ(ClearCache("", now).error().Text(), kNoCache);
}

TEST(SettingsOps, OpenLogOpensTheLogFileOnly) {
  base::TempDir tmp("openlog");
  const std::string log = tmp / "state/lumarel.log";
  std::string opened;
  Registry reg;
  // The lambdas hold log and opened by reference, so both are declared before reg and outlive it.
  RegisterSettingsOps({.cache_folder = tmp / "cache",
                       .log_file = [&] { return log; },
                       .open_file = [&](const std::string& path) -> base::Result<void> {
                         opened = path;
                         return {};
                       }},
                      reg);
  // The service names a path, but no file is there yet, so the call fails before the opener is
  // asked.
  auto none = reg.Call("OpenLog", base::Json::array());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), kNoLog);
  EXPECT_EQ(opened, "");

  // Creates the state folder too. The time of 0 does not matter here, as OpenLog asks only whether
  // the file exists.
  File(log, 10, 0);
  ASSERT_TRUE(reg.Call("OpenLog", base::Json::array()));
  EXPECT_EQ(opened, log);

  // The cache folder was never made, so the counts are zero. Comparing the compact text also pins
  // the key order, which follows the record's declaration.
  auto cleared = reg.Call("ClearCache", base::Json::array());
  ASSERT_TRUE(cleared);
  EXPECT_EQ(base::Compact(*cleared).value_or("?"), R"({"thumbnails":0,"previews":0,"bytes":0})");
}

}  // namespace
}  // namespace app
