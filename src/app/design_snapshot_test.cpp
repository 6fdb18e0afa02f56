/*
 * Runs design snapshots against a real project tree in a temporary folder: the tests write
 * designs, take a snapshot, change the disk as a turn would, then restore and compare. Tree
 * flattens the project into a map, so one comparison covers added names, lost names and changed
 * bytes. DesignSnapTest supplies the starting tree and the slot that Take fills. The last test
 * leaves that slot alone and feeds a LatePoints with turn starts, turn ends and writes, then puts
 * its point back through DesignSnap::WriteBack.
 */
#include "app/design_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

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
  // A folder that can't be opened gives the same empty map as one without files.
  if (!root) return out;
  (void)base::WalkDirAt(root->Fd(), folder, [&](const base::WalkEntry& e) -> base::Result<base::WalkNext> {
    if (S_ISLNK(e.st.st_mode)) {
      char buf[4096];
      // readlinkat adds no terminating zero, so the target is built from the returned length; a
      // failed read (-1) becomes an empty target.
      ssize_t n = ::readlinkat(e.dirfd, e.name.c_str(), buf, sizeof buf);
      out[e.rel] = "-> " + std::string(buf, n > 0 ? n : 0);
    } else if (S_ISREG(e.st.st_mode)) {
      out[e.rel] = *base::ReadFile(base::JoinPath(folder, e.rel));
    }
    // Folders are walked but get no entry of their own, so an empty folder and a missing one look
    // alike in the map.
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
    // A failed ASSERT leaves Put alone, not the test that called it.
    ASSERT_TRUE(base::MkdirAll(base::Dir(tmp_ / ("p/" + rel))));
    ASSERT_TRUE(base::WriteFile(tmp_ / ("p/" + rel), data));
  }
  std::string P() const { return tmp_ / "p"; }
  // The cap counts bytes over the whole snapshot; tests lower it to leave some files out.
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
  // The whole folder goes, so restoring d_02 has to create it again, not just its file.
  ASSERT_TRUE(base::RemoveAll(P() + "/designs/d_02"));
  // The second round shows that Restore does not use the snapshot up.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(snap_.Restore("proj", P(), "d_01")) << round;
    ASSERT_TRUE(snap_.Restore("proj", P(), "d_02")) << round;
    EXPECT_EQ(Tree(P()), before) << round;
  }
}

TEST_F(DesignSnapTest, NoEarlierVersion) {
  // Nothing is installed yet, and that gives the same error as an unknown project or design below.
  EXPECT_EQ(snap_.Restore("proj", P(), "d_01").error().Text(), kNoEarlier);
  Take();
  struct Case {
    const char* project;
    const char* design;
  };
  // Joined to the project folder, the third name leads to the real d_01, yet it must be refused
  // because it is no captured design's name. The fourth is a file, not a design folder.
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
  // These 12 bytes cross the cap of 50 used below: title.tsx (8), poster.tsx (26) and scene.json
  // (13) make 47, and this file would make 59.
  Put("designs/d_01/zz_late.txt", "past the cap");
  auto before = Tree(P());
  // The cap admits d_01's first files but not the last one.
  Take(50);
  Put("designs/d_01/added.txt", "new");
  ASSERT_TRUE(snap_.Restore("proj", P(), "d_01"));
  auto after = Tree(P());
  // Restore has to tell a new name, which goes, from a name it saw but holds no bytes for, which
  // stays.
  EXPECT_FALSE(after.contains("designs/d_01/added.txt"));
  EXPECT_EQ(after, before);
}

TEST_F(DesignSnapTest, ALinkPlantedDuringTheTurnIsReplacedNotWrittenThrough) {
  Take();
  Put("victim.txt", "keep me");
  ASSERT_TRUE(base::RemoveAll(P() + "/designs/d_01/poster.tsx"));
  ASSERT_EQ(::symlink("../../victim.txt", (P() + "/designs/d_01/poster.tsx").c_str()), 0);
  ASSERT_TRUE(snap_.Restore("proj", P(), "d_01"));
  // Writing to poster.tsx through the link would have put the poster's text here.
  EXPECT_EQ(*base::ReadFile(P() + "/victim.txt"), "keep me");
  struct stat st {};
  // lstat looks at the name itself; stat would follow a leftover link and report the regular file
  // behind it.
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
  // A restore that followed the link would have left title.tsx in this folder.
  EXPECT_TRUE(Tree(tmp_ / "elsewhere").empty());
  EXPECT_EQ(*base::ReadFile(P() + "/designs/d_01/layers/title.tsx"), "title v1");
}

// What the late point of d_01 holds after a run of steps: "start" and "end"
// of a turn, "write X" by the agent or "edit X" by the shell (the scene
// becomes X), "other" a write seen in another project.
TEST_F(DesignSnapTest, LatePointIsTheLastVersionOfThePersonsBeforeTheLateWrite) {
  struct Case {
    std::string name;
    std::vector<std::string> steps;
    std::string want;  // d_01's scene at the point; "" for none
  };
  const Case cases[] = {
      {"back to the turn's end", {"start", "write A", "end", "write L"}, "A"},
      {"a hand edit after the turn is kept", {"start", "end", "edit E", "write L"}, "E"},
      {"late writes in a row share the point before the first", {"start", "end", "edit E", "write L1", "write L2"}, "E"},
      {"a hand edit between late writes moves the point", {"start", "end", "write L1", "edit E", "write L2"}, "E"},
      {"a write while the turn runs is the turn's", {"start", "end", "start", "write A"}, ""},
      {"a new prompt drops the point", {"start", "end", "write L", "start"}, ""},
      {"no late write reported yet: as the turn left it", {"start", "write A", "end"}, "A"},
      {"another project's write is not noted", {"start", "end", "other", "edit E"}, "E"},
      {"no turn, no point", {"edit E", "write L"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh LatePoints and a scene reset to "S" keep one case from leaking into the next.
    LatePoints late;
    Put("designs/d_01/scene.json", "S");
    for (const std::string& step : c.steps) {
      if (step == "start") late.Started("proj", P());
      if (step == "end") late.Ended();
      // Folder and design are the same as in the other steps, so the project id alone sets this
      // write apart.
      if (step == "other") late.Written("other", P(), "d_01", false);
      if (step.starts_with("write ") || step.starts_with("edit ")) {
        // The scene changes before Written is told, so the version before a late write must come
        // from what LatePoints already holds, not from the disk.
        Put("designs/d_01/scene.json", step.substr(step.find(' ') + 1));
        // The last argument is true for a hand edit and false for the agent's write.
        late.Written("proj", P(), "d_01", step.starts_with("edit "));
      }
    }
    auto point = late.Point("proj", "d_01");
    // No step writes an empty scene, so "" can only mean that there is no point.
    EXPECT_EQ(point ? point->files.at("scene.json") : "", c.want);
    if (point) {
      // Written back whole: the design's other files as they were.
      ASSERT_TRUE(DesignSnap::WriteBack(P(), "d_01", *point));
      EXPECT_EQ(*base::ReadFile(P() + "/designs/d_01/scene.json"), c.want);
      EXPECT_EQ(*base::ReadFile(P() + "/designs/d_01/layers/title.tsx"), "title v1");
    }
  }
}

}  // namespace
}  // namespace app
