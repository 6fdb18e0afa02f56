/*
 * Tests the update folder on a real file system, then the pending record inside it. The folder
 * test takes one path through a chain of states: new, too wide, owned by someone else, replaced by
 * a link. The record test runs a table of stored texts through Pending and ends with a round trip
 * through MarkPending.
 */
#include "update/folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace update {
namespace {

// Uses lstat, so a link is not followed. A failed call gives 0, which matches none of the modes
// expected below.
unsigned Mode(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(UpdateFolder, OnlyThisUserReachesIt) {
  base::TempDir dir("lumarel-update");
  const std::string cache = dir / "cache/LumarelByOndrel";

  // Made 0700, and narrowed to 0700 when found wider.
  auto made = OpenFolder(cache);
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->Path(), cache + "/update");
  EXPECT_EQ(Mode(cache + "/update"), 0700u);
  ASSERT_EQ(::chmod((cache + "/update").c_str(), 0777), 0);
  ASSERT_TRUE(OpenFolder(cache));
  EXPECT_EQ(Mode(cache + "/update"), 0700u);

  // Another user's folder is not used.
  ASSERT_EQ(::chown((cache + "/update").c_str(), 65534, 65534), 0) << "the tests run as root";
  // Root can still open this folder, so the refusal has to come from the owner check.
  auto foreign = OpenFolder(cache);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().Text(), "update folder: " + cache + "/update belongs to another user");

  // A link planted in its place is not followed, and what it points at is
  // left as it was.
  ASSERT_TRUE(base::RemoveAll(cache + "/update"));
  // Made 0755 on purpose: had OpenFolder followed the link, it would have narrowed this folder to
  // 0700 and the last mode check would show it.
  ASSERT_TRUE(base::MkdirAll(dir / "elsewhere", 0755));
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (cache + "/update").c_str()), 0);
  auto linked = OpenFolder(cache);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(base::Is(linked.error(), base::ErrPathRefused)) << linked.error().Text();
  EXPECT_EQ(Mode(dir / "elsewhere"), 0755u);

  EXPECT_FALSE(OpenFolder(""));
}

TEST(PendingRecord, TellsWhetherTheInstallTookEffect) {
  struct Case {
    const char* what;
    const char* record;  // nullptr: none
    const char* current;
    const char* want;
    bool kept;
  } cases[] = {
      {"still on the old version", R"({"version": "0.2.0"})", "0.1.0", "0.2.0", true},
      {"the new version runs", R"({"version": "0.2.0"})", "0.2.0", "", false},
      {"a later version runs", R"({"version": "0.2.0"})", "0.3.0", "", false},
      {"invalid version", R"({"version": "0.2"})", "0.1.0", "", false},
      {"not JSON", "0.2.0", "0.1.0", "", false},
      {"no version", R"({"other": 1})", "0.1.0", "", false},
      {"no record", nullptr, "0.1.0", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each row, so a record kept by one row cannot reach the next.
    base::TempDir dir("lumarel-update");
    auto folder = OpenFolder(dir / "c");
    ASSERT_TRUE(folder);
    if (c.record != nullptr) {
      ASSERT_TRUE(base::WriteFile(dir / "c/update/pending.json", c.record));
    }
    EXPECT_EQ(Pending(*folder, c.current), c.want);
    // The record must survive only while the install is still outstanding; otherwise Pending would
    // keep answering a version that already runs.
    EXPECT_EQ(base::Exists(dir / "c/update/pending.json"), c.kept);
  }

  base::TempDir dir("lumarel-update");
  auto folder = OpenFolder(dir / "c");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(MarkPending(*folder, "0.1.0"));
  EXPECT_EQ(base::ReadFile(dir / "c/update/pending.json").value_or(""), "{\n  \"version\": \"0.1.0\"\n}\n");
  // A pre-release is below its release, so 0.1.0 still counts as not installed.
  EXPECT_EQ(Pending(*folder, "0.1.0-beta.18"), "0.1.0");
}

}  // namespace
}  // namespace update
