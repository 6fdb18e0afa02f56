/*
 * Runs FindLayout and Install against a throwaway install layout in a temporary folder, with real
 * links, folders and archives. The Install tests start from a layout whose `current` points at
 * 0.1.0, pack an archive and hand it over as an open descriptor together with the version it
 * claims to be. They then judge the outcome by the exact error text or its start, and by what is
 * on disk afterwards: the target of `current` and the names below the prefix. A refused install
 * must leave both as they were.
 */
#include "update/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "update/testing.h"

namespace update {
namespace {

using testing::FakeLayout;
using testing::Names;
using testing::Tool;
using testing::Write;

// Run by python3 with the output path and one argument per member, which allows names and member
// types that ReleaseTarball does not produce.
const std::string kTarball = std::string(LUMAREL_SOURCE_DIR) + "/testdata/update/tarball.py";

// Stands in for a finished download. The version is the caller's claim and is not read from the
// archive, so one tarball can be offered as any version.
Artefact Open(const std::string& path, const std::string& version) {
  return Artefact{path, base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), version};
}

TEST(FindLayout, OnlyTheProgramOfAVersionFolder) {
  base::TempDir dir("lumarel-update");
  FakeLayout layout(dir.path(), "0.1.0");
  // This program and the one below exist and are executable, so FindLayout has to refuse them for
  // where they lie.
  Write(dir / "build/lumarel", "#!/bin/sh\n", 0755);
  Write(layout.prefix + "/versions/0.1.0/extra/bin/lumarel", "#!/bin/sh\n", 0755);
  // A second layout, complete except that `current` becomes an ordinary folder instead of a link.
  // Its data folder also serves the "another data folder" case, where the folder exists but does
  // not hold the program.
  FakeLayout plain_current(dir / "other", "0.1.0");
  ASSERT_TRUE(base::RemoveAll(plain_current.prefix + "/current"));
  ASSERT_TRUE(base::MkdirAll(plain_current.prefix + "/current"));
  // The data folder reached through a link names the same layout.
  ASSERT_EQ(::symlink(layout.data_home.c_str(), (dir / "data-link").c_str()), 0);

  struct Case {
    const char* what;
    std::string program, data_home;
    const char* running;  // nullptr: no layout
  } cases[] = {
      {"the version's program", layout.program, layout.data_home, "0.1.0"},
      {"through current", layout.prefix + "/current/bin/lumarel", layout.data_home, "0.1.0"},
      {"data folder through a link", layout.program, dir / "data-link", "0.1.0"},
      {"a build folder", dir / "build/lumarel", layout.data_home, nullptr},
      {"deeper in a version", layout.prefix + "/versions/0.1.0/extra/bin/lumarel", layout.data_home, nullptr},
      {"another data folder", layout.program, dir / "other/data", nullptr},
      {"current is no link", plain_current.program, plain_current.data_home, nullptr},
      {"no program", dir / "missing", layout.data_home, nullptr},
  };
  for (const auto& c : cases) {
    auto got = FindLayout(c.program, c.data_home);
    if (c.running == nullptr) {
      EXPECT_FALSE(got) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->running, c.running) << c.what;
    char real[4096];
    // FindLayout answers with links resolved, so the expected prefix is resolved too. Without this
    // the comparison would fail wherever the temporary folder itself is reached through a link.
    ASSERT_NE(::realpath(layout.prefix.c_str(), real), nullptr);
    EXPECT_EQ(got->prefix, real) << c.what;
  }
}

TEST(Install, RefusesACopyOutsideTheLayout) {
  base::TempDir dir("lumarel-update");
  FakeLayout layout(dir.path(), "0.1.0");
  Write(dir / "build/lumarel", "#!/bin/sh\n", 0755);
  const std::string tarball = testing::ReleaseTarball(dir.path(), "#!/bin/sh\nexit 0\n");
  // The archive is good and 0.2.0 is newer than 0.1.0, which leaves the program's place as the
  // reason to refuse.
  auto r = Install(Open(tarball, "0.2.0"), dir / "build/lumarel", ::getpid(), layout.data_home);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "this copy of Lumarel cannot update itself; download the new version from the website");
  EXPECT_EQ(layout.Versions(), std::vector<std::string>{"0.1.0"});
}

// A feed cannot take the program back to an older build, or over itself.
TEST(Install, RefusesAVersionNotAboveTheRunningOne) {
  // One version below, one equal, and one beta: 0.1.0-beta.3 comes before the release 0.1.0, so it
  // counts as older although its first three numbers are the same.
  for (const char* version : {"0.0.9", "0.1.0", "0.1.0-beta.3"}) {
    SCOPED_TRACE(version);
    base::TempDir dir("lumarel-update");
    FakeLayout layout(dir.path(), "0.1.0");
    const std::string tarball = testing::ReleaseTarball(dir.path(), "#!/bin/sh\nexit 0\n");
    auto r = Install(Open(tarball, version), layout.program, ::getpid(), layout.data_home);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "the update is not newer than this version, so it was not used");
    EXPECT_EQ(layout.Current(), "versions/0.1.0");
    EXPECT_EQ(layout.Versions(), std::vector<std::string>{"0.1.0"});
  }
}

// Every refused archive leaves `current` and the version folders as they
// were, and nothing outside.
TEST(Install, HostileArchivesChangeNothing) {
  // A member is written as kind:name, and a link adds its target as a third part. Order matters:
  // in "link out" the link `bin` comes first, so bin/lumarel would be written through it, and the
  // expected error names `bin` itself. Where a good bin/lumarel comes before the bad member, the
  // refusal must also leave no half-unpacked version behind.
  struct Case {
    const char* what;
    std::vector<std::string> members;
    const char* error;
  } cases[] = {
      {"climbing name", {"file:bin/lumarel", "file:../evil"},
       "the update could not be unpacked: unsafe path in archive: ../evil"},
      {"absolute name", {"file:bin/lumarel", "file:/tmp/lumarel-update-evil"},
       "the update could not be unpacked: unsafe path in archive: /tmp/lumarel-update-evil"},
      {"link out", {"link:bin:../../..", "file:bin/lumarel"},
       "the update could not be unpacked: unsafe path in archive: bin"},
      {"absolute link", {"dir:bin", "link:bin/lumarel:/bin/sh"},
       "the update could not be unpacked: unsafe path in archive: bin/lumarel"},
      {"device file", {"file:bin/lumarel", "char:bin/null"},
       "the update could not be unpacked: archive member bin/null is not a file, a folder or a link"},
      {"pipe", {"file:bin/lumarel", "fifo:bin/pipe"},
       "the update could not be unpacked: archive member bin/pipe is not a file, a folder or a link"},
      {"no program", {"file:README"}, "the update holds no program"},
      {"program is a link", {"file:bin/real", "link:bin/lumarel:real"}, "the update holds no program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new layout for each case, so that damage done by one archive cannot show up in the next.
    base::TempDir dir("lumarel-update");
    FakeLayout layout(dir.path(), "0.1.0");
    std::vector<std::string> argv = {"python3", kTarball, dir / "hostile.tar.gz"};
    argv.insert(argv.end(), c.members.begin(), c.members.end());
    Tool(dir.path(), argv);
    auto r = Install(Open(dir / "hostile.tar.gz", "0.2.0"), layout.program, ::getpid(), layout.data_home);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_EQ(layout.Current(), "versions/0.1.0");
    EXPECT_EQ(layout.Versions(), std::vector<std::string>{"0.1.0"});
    EXPECT_FALSE(base::Exists(dir / "data/evil"));
    // An absolute name would land outside the temporary folder, where the checks on the layout
    // cannot see it.
    EXPECT_FALSE(base::Exists("/tmp/lumarel-update-evil"));
  }
}

TEST(Install, SwitchesCurrentAndKeepsOnePreviousVersion) {
  base::TempDir dir("lumarel-update");
  FakeLayout layout(dir.path(), "0.1.0");
  // An older version, the leftover of a broken install, and a file that is
  // no version of ours.
  Write(layout.prefix + "/versions/0.0.9/bin/lumarel", "#!/bin/sh\n", 0755);
  Write(layout.prefix + "/versions/.0.1.5.tmp-abc123/bin/lumarel", "#!/bin/sh\n", 0755);
  Write(layout.prefix + "/versions/notes.txt", "mine");
  // The new program notes how it was started.
  const std::string tarball =
      testing::ReleaseTarball(dir.path(), "#!/bin/sh\necho \"$@\" > \"" + (dir / "started") + ".tmp\"\nmv \"" +
                                              (dir / "started") + ".tmp\" \"" + (dir / "started") + "\"\n");

  // 4242 is a fixed number so that the expected arguments are known in advance; the script only
  // records it and waits for no process.
  ASSERT_TRUE(Install(Open(tarball, "0.2.0"), layout.program, 4242, layout.data_home));
  EXPECT_EQ(layout.Current(), "versions/0.2.0");
  // 0.1.0 stays because it was running, and 0.2.0 is the new one. 0.0.9 is older than both and
  // goes, while notes.txt stays because cleaning up must not touch what is not a version.
  EXPECT_EQ(layout.Versions(), (std::vector<std::string>{"0.1.0", "0.2.0", "notes.txt"}));
  EXPECT_EQ(testing::Names(layout.prefix), (std::vector<std::string>{"current", "versions"}));

  // The program runs on its own; its file tells how it was started.
  ASSERT_TRUE(testing::WaitForFile(dir / "started", std::chrono::seconds(60)));
  // The script writes a .tmp file and renames it, so once the name exists its line is complete.
  EXPECT_EQ(base::ReadFile(dir / "started").value_or(""), "--relaunch-after 4242\n");
}

// A new program that cannot start leaves the running version in charge.
TEST(Install, PutsCurrentBackWhenTheNewProgramDoesNotStart) {
  base::TempDir dir("lumarel-update");
  FakeLayout layout(dir.path(), "0.1.0");
  // The file is present and executable, so it passes as the archive's program; starting it fails
  // because its interpreter does not exist.
  const std::string tarball = testing::ReleaseTarball(dir.path(), "#!/no/such/interpreter\n");
  auto r = Install(Open(tarball, "0.2.0"), layout.program, ::getpid(), layout.data_home);
  ASSERT_FALSE(r);
  // Only the start is compared, since the reason that follows is not fixed by this test.
  EXPECT_TRUE(r.error().Text().starts_with("the new version did not start: ")) << r.error().Text();
  EXPECT_EQ(layout.Current(), "versions/0.1.0");
  EXPECT_EQ(testing::Names(layout.prefix), (std::vector<std::string>{"current", "versions"}));
}

}  // namespace
}  // namespace update
