// Unpacking against archives made by the real tar and zip, hostile ones
// included.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "runtimes/internal.h"
#include "runtimes/testutil.h"
#include "runtimes/unpack.h"

namespace runtimes {
namespace {

using testing::Read;
using testing::Tool;
using testing::TempDir;
using testing::Write;

std::string LinkTarget(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

unsigned Mode(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A staging folder beside dest holding what the tools pack, and "outside"
// as the place an escape would reach.
struct Workbench {
  TempDir tmp;
  std::string stage = tmp / "stage";
  std::string dest = tmp / "box/dest";
  std::string outside = tmp / "box";
  Workbench() { EXPECT_TRUE(base::MkdirAll(stage)); }
  // GNU tar appends members one by one, each renamed as a hostile archive
  // would name it (-P keeps "/" and ".." as written).
  void Tar(const std::vector<std::pair<std::string, std::string>>& members) {
    const std::string tar = stage + "/a.tar";
    for (const auto& [file, name] : members) {
      Tool(stage, {"tar", base::Exists(tar) ? "-rPf" : "-cPf", tar, "--transform", "s,^" + file + "$," + name + ",",
                  file});
    }
    Tool(stage, {"gzip", "-f", tar});
  }
  std::string Targz() const { return stage + "/a.tar.gz"; }
};

TEST(Inside, EntryNamesAsText) {
  struct Case {
    const char* name;
    const char* want;  // "" = refused
  } cases[] = {
      {"a/b", "/r/a/b"},  {"/etc/x", "/r/etc/x"}, {"a/../b", "/r/b"}, {"./a//b/", "/r/a/b"},
      {"", "/r"},         {"../evil", ""},        {"..", ""},         {"a/../../evil", ""},
      {"/../evil", ""},
  };
  for (const auto& c : cases) {
    auto got = inside("/r", c.name);
    if (*c.want == 0) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Text(), std::string("unsafe path in archive: ") + c.name);
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

TEST(Untargz, ReleaseLayoutWithLinksAndModes) {
  Workbench w;
  const std::string top = w.stage + "/node-v22.1.0-linux-x64";
  Write(top + "/lib/node_modules/npm/bin/npm-cli.js", "cli", 0644);
  Write(top + "/bin/node", "#!/bin/sh\n", 0755);
  Write(top + "/README.md", "readme", 0400);
  ASSERT_EQ(::symlink("../lib/node_modules/npm/bin/npm-cli.js", (top + "/bin/npm").c_str()), 0);
  Tool(w.stage, {"tar", "-czf", "a.tar.gz", "node-v22.1.0-linux-x64"});

  ASSERT_TRUE(untargz(w.Targz(), w.dest));
  const std::string got = w.dest + "/node-v22.1.0-linux-x64";
  EXPECT_EQ(LinkTarget(got + "/bin/npm"), "../lib/node_modules/npm/bin/npm-cli.js");
  EXPECT_EQ(Read(got + "/bin/npm"), "cli");
  EXPECT_EQ(Mode(got + "/bin/node"), 0755u);
  // The owner can always read and write what was unpacked.
  EXPECT_EQ(Mode(got + "/README.md"), 0600u);
  EXPECT_EQ(Mode(got + "/lib"), 0755u);
}

TEST(Untargz, AbsoluteNamesLandInside) {
  Workbench w;
  Write(w.stage + "/f", "x");
  w.Tar({{"f", "/etc/x"}});
  ASSERT_TRUE(untargz(w.Targz(), w.dest));
  EXPECT_EQ(Read(w.dest + "/etc/x"), "x");
}

// Each archive must be refused with the entry it names, and nothing may
// appear outside the destination.
TEST(Untargz, HostileArchivesAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> members;  // staged file -> name in the archive
    const char* refused;
  };
  const std::vector<Case> cases = {
      {"climbing name", {{"f", "../evil"}}, "../evil"},
      {"climbing after a folder", {{"f", "a/../../evil"}}, "a/../../evil"},
      {"link out of the top folder", {{"out2", "top/evil"}}, "top/evil"},
      {"absolute link target", {{"abs", "top/passwd"}}, "top/passwd"},
      // d/up -> ".." stays inside; writing below it would follow it.
      {"chain of links", {{"up", "d/up"}, {"up", "d/up/esc"}, {"f", "d/up/esc/evil"}}, "d/up/esc"},
      // Read from a/b/, y/../../evil stays inside as text, and so does
      // a/b/y -> ../..; together they lead out. Refused before a/b/y exists.
      {"link through a later link", {{"late", "a/b/x"}, {"upup", "a/b/y"}}, "a/b/x"},
      // A file entry must not write through a link made earlier.
      {"file over a link", {{"sib", "a/f"}, {"f", "a/f"}}, "a/f"},
  };
  for (const auto& c : cases) {
    Workbench w;
    Write(w.stage + "/f", "evil");
    ASSERT_EQ(::symlink("..", (w.stage + "/up").c_str()), 0);
    ASSERT_EQ(::symlink("../../outside", (w.stage + "/out2").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (w.stage + "/abs").c_str()), 0);
    ASSERT_EQ(::symlink("y/../../evil", (w.stage + "/late").c_str()), 0);
    ASSERT_EQ(::symlink("../..", (w.stage + "/upup").c_str()), 0);
    ASSERT_EQ(::symlink("g", (w.stage + "/sib").c_str()), 0);
    w.Tar(c.members);
    auto r = untargz(w.Targz(), w.dest);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().Text(), std::string("unsafe path in archive: ") + c.refused) << c.what;
    EXPECT_EQ(testing::Names(w.outside), std::vector<std::string>{"dest"}) << c.what;
    EXPECT_FALSE(base::Exists(w.tmp / "evil")) << c.what;
  }
}

// Strict rules refuse what the lenient reading passes over; read from an
// open file, as a caller that checked the file first does.
TEST(Untargz, StrictRulesRefuseAbsoluteNamesAndSpecialMembers) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> members;
    const char* lenient;  // the file the lenient reading leaves, "" for none
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"absolute name", {{"f", "/etc/x"}}, "etc/x", "unsafe path in archive: /etc/x"},
      {"pipe", {{"pipe", "p"}}, "", "archive member p is not a file, a folder or a link"},
      // tar records the second name of a file it packs twice as a hard link.
      {"hard link", {}, "f", "archive member hard is not a file, a folder or a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workbench w;
    Write(w.stage + "/f", "x");
    ASSERT_EQ(::mkfifo((w.stage + "/pipe").c_str(), 0644), 0);
    ASSERT_EQ(::link((w.stage + "/f").c_str(), (w.stage + "/hard").c_str()), 0);
    if (c.members.empty()) {
      Tool(w.stage, {"tar", "-czf", "a.tar.gz", "f", "hard"});
    } else {
      w.Tar(c.members);
    }
    base::UniqueFd fd(::open(w.Targz().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(UntarGz(fd.Get(), w.dest));
    if (*c.lenient != 0) {
      EXPECT_EQ(Read(w.dest + "/" + c.lenient), "x");
    }
    const std::string strict_dest = w.tmp / "strict";
    auto r = UntarGz(fd.Get(), strict_dest, UnpackRules{.strict = true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.refusal);
    EXPECT_FALSE(base::Exists(w.tmp / "etc"));
  }
}

TEST(Untargz, NotGzipFailsAtTheHeader) {
  TempDir tmp;
  Write(tmp / "a.tar.gz", "this is not gzip at all, just text");
  auto r = untargz(tmp / "a.tar.gz", tmp / "dest");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().Text().empty());
}

TEST(Unzip, FilesFoldersLinksAndModes) {
  Workbench w;
  Write(w.stage + "/chrome-headless-shell-linux64/chrome-headless-shell", "#!/bin/sh\n", 0755);
  Write(w.stage + "/chrome-headless-shell-linux64/locales/en.pak", "pak", 0444);
  ASSERT_EQ(::symlink("locales/en.pak", (w.stage + "/chrome-headless-shell-linux64/default.pak").c_str()), 0);
  Tool(w.stage, {"zip", "-q", "-r", "-y", "a.zip", "chrome-headless-shell-linux64"});

  ASSERT_TRUE(unzip(w.stage + "/a.zip", w.dest));
  const std::string got = w.dest + "/chrome-headless-shell-linux64";
  EXPECT_EQ(Mode(got + "/chrome-headless-shell"), 0755u);
  EXPECT_EQ(Mode(got + "/locales/en.pak"), 0644u);
  EXPECT_EQ(LinkTarget(got + "/default.pak"), "locales/en.pak");
  EXPECT_EQ(Read(got + "/default.pak"), "pak");
}

TEST(Unzip, HostileArchivesAreRefused) {
  struct Case {
    const char* what;
    const char* from;  // zip runs here (below the stage)
    std::vector<std::string> names;
    const char* refused;
  };
  const std::vector<Case> cases = {
      {"climbing name", "sub", {"../evil"}, "../evil"},
      {"climbing after a folder", "sub", {"a/../../evil"}, "a/../../evil"},
      {"chain of links", "", {"d/up", "d/up/esc", "d/up/esc/evil"}, "d/up/esc"},
      {"absolute link target", "", {"abs"}, "abs"},
  };
  for (const auto& c : cases) {
    Workbench w;
    Write(w.stage + "/evil", "evil");
    ASSERT_TRUE(base::MkdirAll(w.stage + "/sub/a"));
    ASSERT_TRUE(base::MkdirAll(w.stage + "/d"));
    // d/up -> stage, so d/up/esc is stage/esc -> the parent of the stage.
    ASSERT_EQ(::symlink("..", (w.stage + "/d/up").c_str()), 0);
    ASSERT_EQ(::symlink("..", (w.stage + "/esc").c_str()), 0);
    Write(w.tmp / "evil", "the real one");
    ASSERT_EQ(::symlink("/etc/passwd", (w.stage + "/abs").c_str()), 0);
    std::vector<std::string> argv{"zip", "-q", "-y", w.tmp / "a.zip"};
    argv.insert(argv.end(), c.names.begin(), c.names.end());
    Tool(base::JoinPath(w.stage, c.from), argv);

    auto r = unzip(w.tmp / "a.zip", w.dest);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().Text(), std::string("unsafe path in archive: ") + c.refused) << c.what;
    EXPECT_EQ(testing::Names(w.outside), std::vector<std::string>{"dest"}) << c.what;
    EXPECT_EQ(Read(w.tmp / "evil"), "the real one") << c.what;
  }
}

}  // namespace
}  // namespace runtimes
