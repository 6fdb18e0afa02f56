// The beneath-the-folder file API, the folder walk, file locks across
// processes and the per-run path token.
#include "base/root.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_lock.h"
#include "base/path_token.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"

namespace base {
namespace {

constexpr std::string_view kSecret = "SECRET-OUTSIDE-BYTES";

// A folder "root" with a few files, and planted links at every level that
// lead to "outside" (or back inside), as a hostile project would hold them.
class RootTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MkdirAll(dir_ / "outside/d"));
    ASSERT_TRUE(WriteFile(dir_ / "outside/secret.txt", kSecret));
    ASSERT_TRUE(WriteFile(dir_ / "outside/d/secret.txt", kSecret));
    ASSERT_TRUE(MkdirAll(dir_ / "root/a/b"));
    ASSERT_TRUE(MkdirAll(dir_ / "root/.hidden"));
    ASSERT_TRUE(WriteFile(dir_ / "root/a/b/c.txt", "inside"));
    ASSERT_TRUE(WriteFile(dir_ / "root/.hidden/x", "h"));
    ASSERT_TRUE(WriteFile(dir_ / "root/.dot", "d"));
    link(dir_ / "outside", "root/l1");                  // a folder link at the top
    link("../../outside", "root/a/l2");                  // a relative one in the middle
    link(dir_ / "outside/secret.txt", "root/a/b/l3.txt");  // a file link at the end
    link("b", "root/a/in");                              // one that stays inside
    link("/etc/passwd", "root/passwd");
    ASSERT_EQ(::mkfifo((dir_ / "root/fifo").c_str(), 0644), 0);
  }
  void link(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), (dir_ / at).c_str()), 0) << at;
  }
  Root open(bool hidden = false) {
    RootOptions opt;
    opt.element_walk = GetParam();
    opt.refuse_hidden = hidden;
    auto r = Root::Open(dir_ / "root", opt);
    EXPECT_TRUE(r) << r.error().Text();
    return std::move(*r);
  }
  // The outside folder exactly as the fixture made it.
  void outsideUntouched() {
    auto names = ListDir(dir_ / "outside");
    ASSERT_TRUE(names);
    std::set<std::string> got;
    for (auto& e : *names) got.insert(e.name);
    EXPECT_EQ(got, (std::set<std::string>{"d", "secret.txt"}));
    EXPECT_EQ(ReadFile(dir_ / "outside/secret.txt").value_or(""), kSecret);
    EXPECT_EQ(ReadFile(dir_ / "outside/d/secret.txt").value_or(""), kSecret);
  }

  TempDir dir_{"lumarel-root"};
};

INSTANTIATE_TEST_SUITE_P(Resolve, RootTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ElementWalk" : "Openat2"; });

TEST_P(RootTest, RefusesEveryWayOut) {
  struct Case {
    std::string rel;
    std::string want;  // the refusal text
    bool hidden_rule = false;
  } cases[] = {
      {"../outside/secret.txt", "../outside/secret.txt: path is outside the folder"},
      {"a/../../outside/secret.txt", "a/../../outside/secret.txt: path is outside the folder"},
      {"a/b/../../../outside", "a/b/../../../outside: path is outside the folder"},
      {"/etc/passwd", "/etc/passwd: path is outside the folder"},
      {std::string("a/b/c.txt\0/../../x", 18), "a/b/c.txt: path holds a NUL byte"},
      {"l1/secret.txt", "l1/secret.txt: path goes through a symbolic link"},
      {"l1/d/secret.txt", "l1/d/secret.txt: path goes through a symbolic link"},
      {"a/l2/secret.txt", "a/l2/secret.txt: path goes through a symbolic link"},
      {"a/b/l3.txt", "a/b/l3.txt: path goes through a symbolic link"},
      {"a/in/c.txt", "a/in/c.txt: path goes through a symbolic link"},
      {"passwd", "passwd: path goes through a symbolic link"},
      {".hidden/x", ".hidden/x: hidden path", true},
      {".dot", ".dot: hidden path", true},
      {"a/./.x", "a/./.x: hidden path", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    Root root = open(c.hidden_rule);
    auto read = root.ReadFile(c.rel);
    ASSERT_FALSE(read);
    EXPECT_TRUE(Is(read.error(), ErrPathRefused));
    EXPECT_EQ(read.error().Text(), c.want);
    EXPECT_EQ(read.error().Text().find(kSecret), std::string::npos);
    EXPECT_EQ(read.error().Text().find("root:"), std::string::npos);
    auto list = root.List(c.rel);
    ASSERT_FALSE(list);
    EXPECT_TRUE(Is(list.error(), ErrPathRefused)) << list.error().Text();
    // Writes below the path never land anywhere.
    for (auto r : {root.WriteFileAtomic(c.rel + "/new.txt", "x"), root.Mkdir(c.rel + "/new"),
                   root.MkdirAll(c.rel + "/new/deep"), root.RenameNoReplace("a/b/c.txt", c.rel + "/moved")}) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(Is(r.error(), ErrPathRefused)) << r.error().Text();
    }
    outsideUntouched();
  }
  // Without the rule, dot files are ordinary.
  EXPECT_EQ(open().ReadFile(".hidden/x").value_or(""), "h");
}

TEST_P(RootTest, ReadsOnlyRegularFiles) {
  Root root = open();
  EXPECT_EQ(root.ReadFile("a/b/c.txt").value_or(""), "inside");
  EXPECT_EQ(root.ReadFile(".//a/./b//c.txt").value_or(""), "inside");
  struct stat st{};
  auto fd = root.OpenRead("a/b/c.txt", &st);
  ASSERT_TRUE(fd) << fd.error().Text();
  EXPECT_EQ(st.st_size, 6);
  char buf[16];
  EXPECT_EQ(::read(fd->Get(), buf, sizeof buf), 6);  // blocking reads again
  // A planted pipe is refused at once instead of waiting for a writer.
  for (std::string rel : {"fifo", "a", ""}) {
    auto r = root.ReadFile(rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_TRUE(Is(r.error(), ErrPathRefused));
    EXPECT_EQ(r.error().Text(), (rel.empty() ? "." : rel) + ": not a regular file");
  }
  auto big = root.ReadFile("a/b/c.txt", 5);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), (dir_ / "root/a/b/c.txt") + ": file too large");
  auto missing = root.ReadFile("a/nope.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().Text(), "open " + (dir_ / "root/a/nope.txt") + ": no such file or directory");
  auto sub = root.OpenRoot("a/b");
  ASSERT_TRUE(sub) << sub.error().Text();
  EXPECT_EQ(sub->Path(), dir_ / "root/a/b");
  EXPECT_EQ(sub->ReadFile("c.txt").value_or(""), "inside");
  EXPECT_FALSE(sub->ReadFile("../c.txt"));
}

TEST_P(RootTest, WritesStayBeneathAndNeverThroughALink) {
  Root root = open();
  // A link at the target is replaced by the file, not written through.
  ASSERT_TRUE(root.WriteFileAtomic("a/b/l3.txt", "mine"));
  EXPECT_FALSE(IsSymlink(dir_ / "root/a/b/l3.txt"));
  EXPECT_EQ(root.ReadFile("a/b/l3.txt").value_or(""), "mine");
  ASSERT_TRUE(root.WriteFileAtomic("a/b/c.txt", "again", 0600));
  EXPECT_EQ(root.ReadFile("a/b/c.txt").value_or(""), "again");
  EXPECT_EQ(root.Stat("a/b/c.txt").value().st_mode & 0777, 0600u);
  auto names = root.List("a/b");
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 2u);  // no temporary file left behind
  EXPECT_EQ((*names)[0].name, "c.txt");

  ASSERT_TRUE(root.MkdirAll("a/new/deep"));
  ASSERT_TRUE(root.MkdirAll("a/new/deep"));  // existing folders are fine
  ASSERT_TRUE(root.Mkdir("a/new/deep/x"));
  auto again = root.Mkdir("a/new/deep/x");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Errno(), EEXIST);

  ASSERT_TRUE(root.RenameNoReplace("a/b/c.txt", "a/new/c.txt"));
  auto taken = root.RenameNoReplace("a/new/c.txt", "a/b/l3.txt");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Errno(), EEXIST);
  ASSERT_TRUE(root.Exchange("a/new/c.txt", "a/b/l3.txt"));
  EXPECT_EQ(root.ReadFile("a/new/c.txt").value_or(""), "mine");
  // A link is never the thing moved.
  auto moved = root.RenameNoReplace("a/in", "a/in2");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(Is(moved.error(), ErrPathRefused));

  // Removing takes links away, never what they point at.
  ASSERT_TRUE(root.Remove("l1"));
  ASSERT_TRUE(root.RemoveAll("a"));
  ASSERT_TRUE(root.RemoveAll("a"));  // already gone
  EXPECT_FALSE(Exists(dir_ / "root/a"));
  EXPECT_TRUE(root.Stat("passwd").has_value());
  EXPECT_TRUE(S_ISLNK(root.Stat("passwd")->st_mode));
  outsideUntouched();
}

// A set of files is written all or none: a refused member leaves every
// target as it was and no temporary file behind; a link at a target is
// replaced, never written through.
TEST_P(RootTest, WritesASetOfFilesTogether) {
  Root root = open();
  ASSERT_TRUE(WriteFile(dir_ / "root/a/b/pair-1.txt", "old 1"));
  size_t failed = 99;
  auto refused = root.WriteFilesAtomic({{"a/b/pair-1.txt", "new 1"}, {"a/l2/pair-2.txt", "new 2"}}, kFileMode,
                                       &failed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrPathRefused));
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(root.ReadFile("a/b/pair-1.txt").value_or(""), "old 1");
  auto names = root.List("a/b");
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 3u);  // c.txt, l3.txt, pair-1.txt: no temporary file

  // A folder at the second name: the first file stays as it was too.
  ASSERT_TRUE(root.Mkdir("a/b/pair-2.txt"));
  refused = root.WriteFilesAtomic({{"a/b/pair-1.txt", "new 1"}, {"a/b/pair-2.txt", "new 2"}}, kFileMode, &failed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(root.ReadFile("a/b/pair-1.txt").value_or(""), "old 1");
  EXPECT_EQ(root.List("a/b")->size(), 4u);

  ASSERT_TRUE(root.WriteFilesAtomic({{"a/b/pair-1.txt", "new 1"}, {"a/b/l3.txt", "new 2"}}, 0600));
  EXPECT_EQ(root.ReadFile("a/b/pair-1.txt").value_or(""), "new 1");
  EXPECT_EQ(root.ReadFile("a/b/l3.txt").value_or(""), "new 2");
  EXPECT_EQ(root.Stat("a/b/l3.txt").value().st_mode & 0777, 0600u);
  outsideUntouched();
}

// Another thread keeps swapping an entry between a plain file and a link to
// a file outside (or a folder and a link to a folder outside); no read may
// ever return the outside bytes.
TEST_P(RootTest, RacingFlipsNeverLeakTheOutside) {
  ASSERT_TRUE(WriteFile(dir_ / "root/f", "safe"));
  link("/etc/passwd", "root/g");
  ASSERT_TRUE(MkdirAll(dir_ / "root/d"));
  ASSERT_TRUE(WriteFile(dir_ / "root/d/x", "safe"));
  link(dir_ / "outside/d", "root/e");
  ASSERT_TRUE(WriteFile(dir_ / "outside/d/x", kSecret));
  Root root = open();
  std::atomic<bool> stop{false};
  std::atomic<int> flips{0};
  std::thread flipper([&] {
    while (!stop) {
      for (auto [a, b] : {std::pair{"f", "g"}, std::pair{"d", "e"}}) {
        ::syscall(SYS_renameat2, root.Fd(), a, root.Fd(), b, RENAME_EXCHANGE);
      }
      ++flips;
    }
  });
  int safe = 0, refused = 0, other = 0, leaked = 0;
  for (int i = 0; i < 4000; ++i) {
    for (const char* rel : {"f", "d/x"}) {
      auto r = root.ReadFile(rel);
      if (r && *r == "safe") {
        ++safe;
      } else if (r) {
        ++leaked;
      } else if (Is(r.error(), ErrPathRefused)) {
        ++refused;
      } else {
        ++other;  // the entry was between names (ENOENT, ENOTDIR)
      }
    }
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(leaked, 0);
  EXPECT_EQ(safe + refused + other, 8000);
  EXPECT_GT(flips.load(), 0);
}

TEST(WalkDirAt, VisitsInOrderAndNeverEntersALink) {
  TempDir dir("lumarel-walk");
  ASSERT_TRUE(MkdirAll(dir / "t/b/deep"));
  ASSERT_TRUE(MkdirAll(dir / "t/a"));
  ASSERT_TRUE(MkdirAll(dir / "t/skip/inner"));
  ASSERT_TRUE(WriteFile(dir / "t/b/deep/f", "1"));
  ASSERT_TRUE(WriteFile(dir / "t/z", "2"));
  ASSERT_EQ(::symlink((dir / "t/b").c_str(), (dir / "t/link").c_str()), 0);
  UniqueFd fd(::open((dir / "t").c_str(), O_RDONLY | O_DIRECTORY));
  std::vector<std::string> seen;
  auto r = WalkDirAt(
      fd.Get(), dir / "t",
      [&](const WalkEntry& e) -> Result<WalkNext> {
        std::string kind = S_ISLNK(e.st.st_mode) ? "link" : S_ISDIR(e.st.st_mode) ? "dir" : "file";
        seen.push_back("enter " + e.rel + " " + kind + " " + std::to_string(e.depth));
        EXPECT_EQ(e.path, dir / ("t/" + e.rel));
        // Descending into a link is asked for and still never happens.
        return e.name == "skip" ? WalkNext::kSkip : WalkNext::kDescend;
      },
      [&](const WalkEntry& e) -> Result<void> {
        seen.push_back("leave " + e.rel);
        return {};
      });
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(seen, (std::vector<std::string>{"enter a dir 0", "leave a", "enter b dir 0", "enter b/deep dir 1",
                                            "enter b/deep/f file 2", "leave b/deep", "leave b", "enter link link 0",
                                            "enter skip dir 0", "enter z file 0"}));
  // An error from the visitor ends the walk and comes back as it is.
  int visits = 0;
  auto stopped = WalkDirAt(fd.Get(), dir / "t", [&](const WalkEntry&) -> Result<WalkNext> {
    ++visits;
    return Fail(std::string("stop here"));
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Text(), "stop here");
  EXPECT_EQ(visits, 1);
}

// ---------------------------------------------------------------- locks

// Several processes each add one to a counter file many times, each under
// the lock: no increment may be lost.
TEST(FileLock, ExcludesOtherProcesses) {
  TempDir dir("lumarel-lock");
  const std::string lock = dir / "counter.lock", counter = dir / "counter";
  ASSERT_TRUE(WriteFile(counter, "0"));
  constexpr int kProcs = 4, kRounds = 50;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kRounds; ++i) {
        auto held = FileLock::Acquire(lock);
        if (!held) ::_exit(2);
        auto n = ParseInt(ReadFile(counter).value_or("x"));
        if (!n) ::_exit(3);
        if (!WriteFileAtomic(counter, std::to_string(*n + 1), kFileMode, false)) ::_exit(4);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(ReadFile(counter).value_or(""), std::to_string(kProcs * kRounds));
}

TEST(FileLock, ExcludesWithinAProcessAndAClassicLockOfAnotherProgram) {
  TempDir dir("lumarel-lock");
  const std::string lock = dir / "x.lock";
  {
    auto first = FileLock::Acquire(lock);
    ASSERT_TRUE(first) << first.error().Text();
    // A second description of the same file, even in this process, waits.
    auto second = FileLock::TryAcquire(lock);
    ASSERT_FALSE(second);
    EXPECT_TRUE(Is(second.error(), ErrLockBusy));
  }
  EXPECT_TRUE(FileLock::TryAcquire(lock));  // released with its owner

  // python3 holds a POSIX record lock (lockf) until its input closes.
  SpawnOptions o;
  o.argv = {"python3", "-c",
            "import fcntl, sys\n"
            "f = open(sys.argv[1], 'a')\n"
            "fcntl.lockf(f, fcntl.LOCK_EX)\n"
            "print('locked', flush=True)\n"
            "sys.stdin.read()\n",
            lock};
  o.pipe_stdin = true;
  o.pipe_stdout = true;
  auto py = Process::Spawn(o);
  ASSERT_TRUE(py) << py.error().Text();
  std::string line;
  pollfd p{py->StdoutFd(), POLLIN, 0};
  // Generous: python can take seconds to start on a loaded machine.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
    char buf[64];
    ssize_t n = ::read(py->StdoutFd(), buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ASSERT_EQ(line, "locked\n");
  auto busy = FileLock::TryAcquire(lock);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(Is(busy.error(), ErrLockBusy));
  py->CloseStdin();
  auto ours = FileLock::Acquire(lock);  // waits for python to let go
  EXPECT_TRUE(ours) << ours.error().Text();
  EXPECT_TRUE(py->Wait().Success());
}

TEST(FileLock, NeverOpensThroughALink) {
  TempDir dir("lumarel-lock");
  ASSERT_TRUE(WriteFile(dir / "elsewhere", "keep"));
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "x.lock").c_str()), 0);
  auto r = FileLock::Acquire(dir / "x.lock");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Errno(), ELOOP);
  EXPECT_EQ(ReadFile(dir / "elsewhere").value_or(""), "keep");
}

// ---------------------------------------------------------------- path token

TEST(PathToken, PrefixAndStrip) {
  PathToken t;
  ASSERT_EQ(t.Hex().size(), 48u);
  EXPECT_EQ(t.Hex().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(PathToken().Hex(), t.Hex());
  EXPECT_EQ(t.Prefix(), "/t/" + t.Hex() + "/");

  const std::string hex = "00112233445566778899aabbccddeeff0011223344556677";
  PathToken fixed(hex);
  std::string other = hex;
  other.back() = '8';
  struct Case {
    std::string path;
    std::optional<std::string> rest;
  } cases[] = {
      {"/t/" + hex + "/", "/"},
      {"/t/" + hex + "/files/a.png", "/files/a.png"},
      {"/t/" + hex, std::nullopt},
      {"/t/" + hex + "x/a", std::nullopt},
      {"/t/" + other + "/a", std::nullopt},
      {"/t/" + hex.substr(0, 47) + "/a", std::nullopt},
      {"/t/" + ToLowerASCII(hex) + "/", "/"},
      {"/u/" + hex + "/a", std::nullopt},
      {"/files/a.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = fixed.Strip(c.path);
    EXPECT_EQ(got.has_value(), c.rest.has_value()) << c.path;
    if (got && c.rest) {
      EXPECT_EQ(std::string(*got), *c.rest);
    }
  }
  EXPECT_FALSE(PathToken("").Strip("/t//a"));
}

// Scoped tokens are HMAC-SHA256 of the scope under the token (the values
// come from Python's hmac module), so one scope's token tells nothing of
// another's.
TEST(PathToken, ScopedTokensAreHMACs) {
  const PathToken fixed("00112233445566778899aabbccddeeff0011223344556677");
  struct Case {
    std::string key, scope, want;
  } cases[] = {
      {fixed.Hex(), "0123456789abcdef", "3e79896e7b7ba534d20f155b7eee662e34228d92fb18c2d2"},
      {fixed.Hex(), "", "2645d933f67bfc8b95ff41eb11631f71f5bfe0a680fbe492"},
      {std::string(100, 'k'), "x", "8c1858bff6cf9cb73708b4b54f43bca6e1b8b4c3380760dc"},  // a key past one block
  };
  for (const auto& c : cases) EXPECT_EQ(PathToken(c.key).For(c.scope).Hex(), c.want) << c.scope;
  EXPECT_NE(PathToken().For("0123456789abcdef").Hex(), fixed.For("0123456789abcdef").Hex());
}

}  // namespace
}  // namespace base
