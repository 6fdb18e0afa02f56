/*
 * Tests the descriptor helpers, the atomic write and the temporary folders against real pipes and
 * files. Tables of cases hold what the calls must answer, and failing calls are checked by their
 * error text or errno. Tests that touch the disk do so inside a TempDir of their own, so a count
 * of its entries shows whether a temporary was left behind.
 */
#include "base/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/temp_folder.h"
#include "base/testing/temp_dir.h"
#include "base/unique_fd.h"

namespace base {
namespace {

TEST(FdIo, RetryEintrRepeatsOnlyInterruptedCalls) {
  struct Case {
    const char* name;
    std::vector<int> errnos;  // what each call fails with; 0 succeeds
    long want;
    int want_calls, want_errno;
  };
  const Case cases[] = {
      {"success at once", {0}, 7, 1, 0},
      {"two interruptions", {EINTR, EINTR, 0}, 7, 3, 0},
      {"another failure ends it", {EINTR, EAGAIN, 0}, -1, 2, EAGAIN},
  };
  for (const auto& c : cases) {
    int calls = 0;
    errno = 0;
    long r = RetryEintr([&]() -> long {
      // Each call takes the next errno; the third case stops at EAGAIN, so its closing 0 is never
      // reached.
      int e = c.errnos[calls++];
      if (e == 0) return 7;
      errno = e;
      return -1;
    });
    EXPECT_EQ(r, c.want) << c.name;
    EXPECT_EQ(calls, c.want_calls) << c.name;
    if (c.want_errno != 0) EXPECT_EQ(errno, c.want_errno) << c.name;
  }
}

TEST(FdIo, WholeWritesAndReadsCrossAPipeLargerThanItsBuffer) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  UniqueFd r(p[0]), w(p[1]);
  // Three MiB is far more than a pipe holds by default, so the writer blocks until someone reads
  // and needs a thread of its own.
  std::string data(3 << 20, '\0');
  // The pattern repeats every 251 bytes, which divides no power-of-two block, so a lost or
  // repeated block shows.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 131 % 251);
  std::thread writer([&] {
    EXPECT_TRUE(WriteAll(w.Get(), data, "pipe"));
    // Closing the write end is what lets ReadAll see the end of the data.
    w.Reset();
  });
  // A pipe answers in short reads: ReadFull still fills the whole buffer.
  std::string head(1 << 20, '\0');
  auto got = ReadFull(r.Get(), head.data(), head.size(), "pipe");
  auto rest = ReadAll(r.Get(), "pipe");
  // The join comes before the assertions: a failing ASSERT returns, and destroying a thread that
  // is still joinable ends the program.
  writer.join();
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(rest) << rest.error().Text();
  EXPECT_EQ(*got, head.size());
  EXPECT_TRUE(head + *rest == data);
  EXPECT_EQ(ReadFull(r.Get(), head.data(), head.size(), "pipe").value(), 0u);
}

TEST(FdIo, ReadAllRefusesFoldersAndFilesOverItsCap) {
  TempDir dir("lumarel-fdio");
  ASSERT_TRUE(WriteFile(dir / "f", "0123456789"));
  struct Case {
    std::string path;
    uint64_t cap;
    bool ok;
    std::string want;  // the data, or the error text
  };
  const Case cases[] = {
      {dir / "f", 10, true, "0123456789"},
      {dir / "f", 9, false, dir / "f: file too large"},
      {dir.path(), 100, false, "read " + dir.path() + ": is a directory"},
  };
  for (const auto& c : cases) {
    UniqueFd fd(::open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd) << c.path;
    // A size equal to the cap passes: 10 bytes fit a cap of 10 but not one of 9.
    auto got = ReadAll(fd.Get(), c.path, c.cap);
    ASSERT_EQ(bool(got), c.ok) << c.path << " " << c.cap;
    EXPECT_EQ(c.ok ? *got : got.error().Text(), c.want);
  }
}

TEST(FdIo, PreadFullReadsAtAnOffsetAndStopsAtTheEnd) {
  TempDir dir("lumarel-fdio");
  ASSERT_TRUE(WriteFile(dir / "f", "hello world"));
  UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  struct Case {
    size_t n;
    uint64_t off;
    std::string want;
  };
  // The file has 11 bytes: 100 asked for at 6 give the last 5, and reads at 11 or beyond give
  // none.
  const Case cases[] = {{5, 0, "hello"}, {100, 6, "world"}, {3, 11, ""}, {3, 50, ""}, {0, 0, ""}};
  for (const auto& c : cases) {
    std::string buf(c.n, '\0');
    auto got = PreadFull(fd.Get(), buf.data(), c.n, c.off, "f");
    ASSERT_TRUE(got) << c.off;
    EXPECT_EQ(buf.substr(0, *got), c.want) << c.n << "@" << c.off;
  }
  // Open for writing only, so pread fails with EBADF.
  UniqueFd wo(::open((dir / "f").c_str(), O_WRONLY | O_CLOEXEC));
  char b[4];
  auto bad = PreadFull(wo.Get(), b, sizeof b, 0, "f");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Errno(), EBADF);
}

TEST(FdIo, AtomicWriteNamesItsTemporaryWithTheGivenPrefix) {
  TempDir dir("lumarel-fdio");
  ASSERT_TRUE(WriteFileAtomic(dir / "entry.png", "x", kFileMode, true, "fx-"));
  EXPECT_EQ(ReadFile(dir / "entry.png").value(), "x");
  EXPECT_EQ(ListDir(dir.path()).value().size(), 1u);
  // A name too long once the temporary's parts are added fails at the
  // open, and the error shows where the prefix went.
  std::string longname(240, 'n');
  // 240 bytes, 3 for the prefix and 17 for the dot, 12 hex digits and ".tmp" make 260, above the
  // usual limit of 255 for a name.
  auto r = WriteFileAtomic(dir / longname, "x", kFileMode, true, "fx-");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find(dir / ("fx-" + longname + ".")), std::string::npos) << r.error().Text();
  // The length 3 keeps the zero byte in the second string.
  for (const std::string& bad : {std::string("a/b"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(WriteFileAtomic(dir / "e", "x", kFileMode, true, bad));
  }
  EXPECT_EQ(ListDir(dir.path()).value().size(), 1u);
}

TEST(TempFolder, MadeFreshAndPrivateAndRemovedByItsLastOwner) {
  TempDir parent("lumarel-fdio");
  std::string path;
  {
    auto made = TempFolder::Make("paste", parent.path());
    ASSERT_TRUE(made) << made.error().Text();
    path = made->Path();
    EXPECT_EQ(path.rfind(parent / "paste-", 0), 0u) << path;
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(WriteFile(JoinPath(path, "a"), "x"));
    TempFolder moved = std::move(*made);
    EXPECT_EQ(made->Path(), "");
    EXPECT_EQ(moved.Path(), path);
  }
  // The folder goes even though a file is still in it.
  EXPECT_FALSE(Exists(path));

  auto kept = TempFolder::Make("kept", parent.path());
  ASSERT_TRUE(kept);
  std::string kept_path = kept->Release();
  // Assigning over kept drops what it held before; the released folder must outlive that.
  kept = TempFolder::Make("other", parent.path());
  EXPECT_TRUE(IsDir(kept_path));

  auto missing = MakeTempDir("x", parent / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
}

}  // namespace
}  // namespace base
