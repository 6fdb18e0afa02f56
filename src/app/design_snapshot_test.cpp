#include "app/design_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/root.h"
#include "base/testing/temp_dir.h"

namespace app {
namespace {

// Every regular file and link below folder: path -> bytes, or "-> target"
// for a link.
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> out;
  auto root = base::Root::Open(folder);
  if (!root) return out;
  (void)base::WalkDirAt(root->Fd(), folder, [&](const base::WalkEntry& e) -> base::Result<base::WalkNext> {
    if (S_ISLNK(e.st.st_mode)) {
      char buf[4096];
      ssize_t n = ::readlinkat(e.dirfd, e.name.c_str(), buf, sizeof buf);
      out[e.rel] = "-> " + std::string(buf, n > 0 ? n : 0);
    } else if (S_ISREG(e.st.st_mode)) {
      out[e.rel] = *base::ReadFile(base::JoinPath(folder, e.rel));
    }
    return base::WalkNext::kDescend;
  });
  return out;
}

class DesignSnapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Put("designs/d_01/scene.json", R"({"layers":[]})");
    Put("designs/d_01/poster.tsx", "export default () => null;");
    Put("designs/d_01/layers/title.tsx", "title v1");
    Put("designs/d_02/scene.json", "{}");
    Put("designs/loose.txt", "belongs to no design");
  }
  void Put(const std::string& rel, std::string_view data) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(tmp_ / ("p/" + rel))));
    ASSERT_TRUE(base::WriteFile(tmp_ / ("p/" + rel), data));
  }
  std::string P() const { return tmp_ / "p"; }
  void Take(uint64_t cap = kSnapTotalMax) { snap_.Install(DesignSnap::Take("proj", P(), cap)); }

  base::TempDir tmp_{"snap"};
  DesignSnap snap_;
};

TEST_F(DesignSnapTest, ATurnIsUndoneByteForByteAndAgain) {
  auto before = Tree(P());
  Take();
  // The turn: a new layer, a rewritten scene and poster, a changed design
  // beside it.
  Put("designs/d_01/layers/badge.tsx", "new layer");
  Put("designs/d_01/scene.json", R"({"layers":[{"id":"badge"}]})");
  Put("designs/d_01/poster.tsx", "changed");
  ASSERT_TRUE(base::RemoveAll(P() + "/designs/d_02"));
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(snap_.Restore("proj", P(), "d_01")) << round;
    ASSERT_TRUE(snap_.Restore("proj", P(), "d_02")) << round;
    EXPECT_EQ(Tree(P()), before) << round;
  }
}

TEST_F(DesignSnapTest, NoEarlierVersion) {
  EXPECT_EQ(snap_.Restore("proj", P(), "d_01").error().Text(), kNoEarlier);
  Take();
  struct Case {
    const char* project;
    const char* design;
  };
  for (const Case& c : {Case{"other", "d_01"}, Case{"proj", "d_09"}, Case{"proj", "../p/designs/d_01"},
                        Case{"proj", "loose.txt"}}) {
    auto r = snap_.Restore(c.project, P(), c.design);
    ASSERT_FALSE(r) << c.design;
    EXPECT_EQ(r.error().Text(), kNoEarlier) << c.design;
  }
  // A snapshot of another project replaces this one.
  snap_.Install(DesignSnap::Take("other", P()));
  EXPECT_FALSE(snap_.Restore("proj", P(), "d_01"));
  EXPECT_TRUE(snap_.Restore("other", P(), "d_01"));
}

TEST_F(DesignSnapTest, NamesNotCapturedAreNeverDeleted) {
  // Too large for the snapshot, a link, and files past a small total cap.
  Put("designs/d_01/photo.bin", std::string(kSnapFileMax + 1, 'x'));
  Put("outside.txt", "outside");
  ASSERT_EQ(::symlink("../../outside.txt", (P() + "/designs/d_01/link.txt").c_str()), 0);
  Put("designs/d_01/zz_late.txt", "past the cap");
  auto before = Tree(P());
  // The cap admits d_01's first files but not the last one.
  Take(50);
  Put("designs/d_01/added.txt", "new");
  ASSERT_TRUE(snap_.Restore("proj", P(), "d_01"));
  auto after = Tree(P());
  EXPECT_FALSE(after.contains("designs/d_01/added.txt"));
  EXPECT_EQ(after, before);
}

TEST_F(DesignSnapTest, ALinkPlantedDuringTheTurnIsReplacedNotWrittenThrough) {
  Take();
  Put("victim.txt", "keep me");
  ASSERT_TRUE(base::RemoveAll(P() + "/designs/d_01/poster.tsx"));
  ASSERT_EQ(::symlink("../../victim.txt", (P() + "/designs/d_01/poster.tsx").c_str()), 0);
  ASSERT_TRUE(snap_.Restore("proj", P(), "d_01"));
  EXPECT_EQ(*base::ReadFile(P() + "/victim.txt"), "keep me");
  struct stat st {};
  ASSERT_EQ(::lstat((P() + "/designs/d_01/poster.tsx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(*base::ReadFile(P() + "/designs/d_01/poster.tsx"), "export default () => null;");
}

TEST_F(DesignSnapTest, AFolderSwappedForALinkIsTakenAwayNotWrittenThrough) {
  Take();
  ASSERT_TRUE(base::MkdirAll(tmp_ / "elsewhere"));
  ASSERT_TRUE(base::RemoveAll(P() + "/designs/d_01/layers"));
  ASSERT_EQ(::symlink((tmp_ / "elsewhere").c_str(), (P() + "/designs/d_01/layers").c_str()), 0);
  ASSERT_TRUE(snap_.Restore("proj", P(), "d_01"));
  EXPECT_TRUE(Tree(tmp_ / "elsewhere").empty());
  EXPECT_EQ(*base::ReadFile(P() + "/designs/d_01/layers/title.tsx"), "title v1");
}

}  // namespace
}  // namespace app
