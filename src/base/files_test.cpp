/*
 * Runs the file helpers against the real file system, apart from the path helpers, which are
 * checked on strings alone. A test that touches the disk builds its tree in its own TempDir, calls
 * the helper, then reads the result back through other helpers or stat, so tests share no state.
 * Symbolic links are planted with ::symlink, and a file or folder outside the target shows whether
 * a call went through one. ASSERT guards steps that later lines build on; EXPECT lets the
 * remaining checks still run.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "base/unique_fd.h"

namespace base {
namespace {

TEST(Files, AtomicWritesFromManyThreadsNeverTearOrLeaveTemps) {
  TempDir dir("lumarel-files");
  std::string target = dir / "scene.json";
  std::vector<std::thread> threads;
  // Workers just count failures; the total is checked once, after the joins.
  std::atomic<int> failures{0};
  for (int t = 0; t < 32; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; i++) {
        // The padding grows with the writer, from 4096 bytes for t = 0 to 7196 for t = 31, so
        // bytes of two writers mixed in one file would leave a cut or trailing document that fails
        // to parse.
        Json doc = {{"writer", t}, {"i", i}, {"pad", std::string(4096 + t * 100, 'x')}};
        if (!WriteFileAtomic(target, Pretty(doc).value())) failures++;
        auto back = ReadFile(target);
        // Another thread may have replaced the file since the write above, so the check is that
        // some whole document is there, not this thread's own.
        if (!back || !ParseJSON(*back)) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto entries = ListDir(dir.path()).value();
  // After 640 writes, a single leftover temporary would make this count 2.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "scene.json");
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Files, AtomicWriteIntoMissingFolderFailsCleanly) {
  TempDir dir("lumarel-files");
  auto r = WriteFileAtomic(dir / "nope/x.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsNotExist(r.error()));
  // The explicit length keeps the NUL in the string; built from the literal alone it would be just
  // "a", a valid name.
  EXPECT_FALSE(WriteFileAtomic(std::string("a\0b", 3), "x"));
}

TEST(Files, PlainWritesNeverFollowALinkAtTheTarget) {
  TempDir dir("lumarel-files");
  ASSERT_TRUE(WriteFile(dir / "outside.txt", "keep"));
  ASSERT_EQ(::symlink((dir / "outside.txt").c_str(), (dir / "card.md").c_str()), 0);
  EXPECT_FALSE(WriteFile(dir / "card.md", "planted"));
  // The link points back at the source, so opening it for truncation through the link would empty
  // the very file being copied.
  EXPECT_FALSE(CopyFile(dir / "outside.txt", dir / "card.md"));
  EXPECT_EQ(ReadFile(dir / "outside.txt").value(), "keep");
  ASSERT_TRUE(WriteFileAtomic(dir / "card.md", "replaced"));  // replaces the link itself
  EXPECT_FALSE(IsSymlink(dir / "card.md"));
  EXPECT_EQ(ReadFile(dir / "outside.txt").value(), "keep");
}

TEST(Files, ListDirIsInByteOrder) {
  TempDir dir("lumarel-files");
  // Created out of order. 'A' is 0x41, '_' 0x5F and 'a' 0x61, and the last name starts with 0xC3,
  // which sorts after ASCII only when bytes compare as unsigned.
  for (const char* n : {"b", "B", "a", "_", "\xc3\xa9", "A1"}) ASSERT_TRUE(WriteFile(dir / n, ""));
  ASSERT_TRUE(MkdirAll(dir / "d/e"));
  std::vector<std::string> names;
  auto entries = ListDir(dir.path());
  ASSERT_TRUE(entries);
  for (auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A1", "B", "_", "a", "b", "d", "\xc3\xa9"}));
}

TEST(Files, CopyDirSkipsLinksAndCopiesTree) {
  TempDir dir("lumarel-files");
  ASSERT_TRUE(WriteFile(dir / "secret.txt", "outside"));
  ASSERT_TRUE(MkdirAll(dir / "src/sub/deep"));
  ASSERT_TRUE(WriteFile(dir / "src/a.txt", "A"));
  ASSERT_TRUE(WriteFile(dir / "src/sub/deep/b.bin", std::string(3 << 20, 'b')));
  ASSERT_EQ(::symlink((dir / "secret.txt").c_str(), (dir / "src/link.txt").c_str()), 0);
  // This link leads to an ancestor of both src and dst, so a walk that followed it would come
  // round to src again.
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "src/sub/up").c_str()), 0);
  ASSERT_TRUE(CopyDir(dir / "src", dir / "dst"));
  EXPECT_EQ(ReadFile(dir / "dst/a.txt").value(), "A");
  EXPECT_EQ(ReadFile(dir / "dst/sub/deep/b.bin").value().size(), 3u << 20);
  EXPECT_FALSE(Exists(dir / "dst/link.txt"));
  EXPECT_FALSE(IsSymlink(dir / "dst/link.txt"));
  EXPECT_FALSE(Exists(dir / "dst/sub/up"));
}

// Between open folders: siblings at every depth land in their own folder,
// and a link planted in the destination is never written through.
TEST(Files, CopyDirAtKeepsTheTreeAndStaysInTheDestination) {
  TempDir dir("lumarel-files");
  for (const char* f : {"src/a/x", "src/a/y/z", "src/b/w", "src/c"}) {
    ASSERT_TRUE(MkdirAll(Dir(dir / f)));
    // Each file holds its own source path, so a file copied into the wrong folder shows up as
    // wrong content.
    ASSERT_TRUE(WriteFile(dir / f, f));
  }
  ASSERT_TRUE(MkdirAll(dir / "dst"));
  ASSERT_TRUE(MkdirAll(dir / "outside"));
  UniqueFd src(::open((dir / "src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd dst(::open((dir / "dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(CopyDirAt(src.Get(), dir / "src", dst.Get(), dir / "dst"));
  for (const char* f : {"a/x", "a/y/z", "b/w", "c"}) {
    EXPECT_EQ(ReadFile(dir / (std::string("dst/") + f)).value_or(""), std::string("src/") + f) << f;
  }
  // Swaps the copied folder b for a link of the same name: writing b/w through it would create
  // outside/w.
  ASSERT_TRUE(RemoveAll(dir / "dst/b"));
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "dst/b").c_str()), 0);
  EXPECT_FALSE(CopyDirAt(src.Get(), dir / "src", dst.Get(), dir / "dst"));
  EXPECT_FALSE(Exists(dir / "outside/w"));
}

TEST(Files, CopyFdNewOnlyMakesNewFiles) {
  TempDir dir("lumarel-files");
  ASSERT_TRUE(WriteFile(dir / "src", "data"));
  ASSERT_TRUE(WriteFile(dir / "taken", "theirs"));
  ASSERT_TRUE(WriteFile(dir / "target", "outside"));
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto copy = [&](const std::string& name) {
    // Opened afresh for each call because reading moves a descriptor's offset; a shared one would
    // be at the end after the first copy.
    UniqueFd in(::open((dir / "src").c_str(), O_RDONLY | O_CLOEXEC));
    return CopyFdNew(in.Get(), dir / "src", folder.Get(), name, dir / name);
  };
  ASSERT_TRUE(copy("new"));
  EXPECT_EQ(*ReadFile(dir / "new"), "data");
  // A name that is taken, by a file or a link, is left as it is.
  for (const char* name : {"taken", "link"}) {
    auto r = copy(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().Errno(), EEXIST) << name;
  }
  EXPECT_EQ(*ReadFile(dir / "taken"), "theirs");
  EXPECT_EQ(*ReadFile(dir / "target"), "outside");
  EXPECT_TRUE(IsSymlink(dir / "link"));
}

TEST(Files, RemoveAllNeverFollowsLinksOut) {
  TempDir dir("lumarel-files");
  ASSERT_TRUE(MkdirAll(dir / "keep"));
  ASSERT_TRUE(WriteFile(dir / "keep/precious", "p"));
  ASSERT_TRUE(MkdirAll(dir / "gone/x"));
  // The link sits one level down, so removal meets it while emptying a subfolder, not at the path
  // it was given.
  ASSERT_EQ(::symlink((dir / "keep").c_str(), (dir / "gone/x/link").c_str()), 0);
  ASSERT_TRUE(RemoveAll(dir / "gone"));
  EXPECT_FALSE(Exists(dir / "gone"));
  EXPECT_EQ(ReadFile(dir / "keep/precious").value(), "p");
  EXPECT_TRUE(RemoveAll(dir / "never-was"));
}

TEST(Files, MoveDirAndNoReplaceRenames) {
  TempDir dir("lumarel-files");
  ASSERT_TRUE(MkdirAll(dir / "a/in"));
  ASSERT_TRUE(MkdirAll(dir / "b"));
  ASSERT_TRUE(WriteFile(dir / "b/f", "x"));
  ASSERT_TRUE(MoveDir(dir / "a", dir / "c"));
  EXPECT_TRUE(IsDir(dir / "c/in"));
  auto r = RenameNoReplace(dir / "c", dir / "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Errno(), EEXIST);
  // Both folders survived the refused rename, so the swap has two existing paths: "in" ends up
  // under b and "f" under c.
  ASSERT_TRUE(RenameExchange(dir / "c", dir / "b"));
  EXPECT_TRUE(IsDir(dir / "b/in"));
  EXPECT_TRUE(IsRegular(dir / "c/f"));
  EXPECT_FALSE(MoveDir(dir / "missing", dir / "z"));
}

TEST(Files, SafeJoinRefusesEscapes) {
  TempDir dir("lumarel-files");
  ASSERT_TRUE(MkdirAll(dir / "root/assets"));
  ASSERT_TRUE(MkdirAll(dir / "other"));
  ASSERT_EQ(::symlink((dir / "other").c_str(), (dir / "root/assets/out").c_str()), 0);
  std::string root = dir / "root";
  // want is compared for accepted paths alone. "assets/../../other" goes one level down and two
  // up, which leaves root, while "assets/../assets/./b.png" stays inside and comes back cleaned.
  // Neither "new" nor its file exists, yet the path is accepted. A backslash path is refused even
  // though POSIX treats backslash as an ordinary character.
  struct Case {
    std::string rel;
    bool ok;
    std::string want;
  } cases[] = {
      {"assets/a.png", true, root + "/assets/a.png"},
      {"assets/../assets/./b.png", true, root + "/assets/b.png"},
      {"new/file.txt", true, root + "/new/file.txt"},
      {"../other/x", false, ""},
      {"assets/../../other", false, ""},
      {"/etc/passwd", false, ""},
      {"assets/out/x", false, ""},  // through a link
      {"assets/out", false, ""},
      {std::string("a\0b", 3), false, ""},
      {"a\\..\\b", false, ""},
  };
  for (const auto& c : cases) {
    auto r = SafeJoin(root, c.rel);
    EXPECT_EQ(r.has_value(), c.ok) << c.rel;
    if (r && c.ok) {
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(Files, PathHelpers) {
  EXPECT_EQ(CleanPath("a//b/./c/../d/"), "a/b/d");
  // A ".." at the root has nowhere to go and is dropped; in the relative path below, leading ones
  // must stay.
  EXPECT_EQ(CleanPath("/../x"), "/x");
  EXPECT_EQ(CleanPath("../../x"), "../../x");
  EXPECT_EQ(Dir("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(BaseName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(Ext("x/photo.tar.gz"), ".gz");
  // The dot belongs to the folder name, so it does not start an extension.
  EXPECT_EQ(Ext("x.d/noext"), "");
  EXPECT_TRUE(ValidPathElement("d_01-x"));
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(ValidPathElement(bad)) << bad;
}

}  // namespace
}  // namespace base
