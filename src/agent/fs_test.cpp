// The agent's file requests against a real folder: the text rule, lines
// and limits, folders made on write, and links that must not lead out.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/fs.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace agent {
namespace {

// The rule works on text alone, so none of these folders has to exist. A refusal names the cleaned
// path: "/p/A.lumarel" with "../x" joins and cleans to "/p/x". The sibling "/p/A.lumarel-old"
// shares the folder's leading characters but not the folder plus "/", so it is refused too.
TEST(InsideProject, TextRule) {
  struct Case {
    std::string folder, path, want;  // want: the path, or the refusal
  };
  // The rows from "/" on cover the special roots: "/" holds any absolute path, a relative folder
  // keeps its results relative, and "." refuses only what climbs above it.
  const Case cases[] = {
      {"/p/A.lumarel", "designs/../lumarel.json", "/p/A.lumarel/lumarel.json"},
      {"/p/A.lumarel", "../x", "/p/x is outside the project folder"},
      {"/p/A.lumarel", "/p/A.lumarel-old/x", "/p/A.lumarel-old/x is outside the project folder"},
      {"/p/A.lumarel", "/p/A.lumarel/designs//d/./poster.tsx", "/p/A.lumarel/designs/d/poster.tsx"},
      {"/p/A.lumarel", "", "/p/A.lumarel"},
      {"/p/A.lumarel/", ".", "/p/A.lumarel"},
      {"/p/A.lumarel", "a/../../A.lumarel/b", "/p/A.lumarel/b"},
      {"/p/A.lumarel", "/etc/passwd", "/etc/passwd is outside the project folder"},
      {"/", "/etc/passwd", "/etc/passwd"},
      {"proj", "x/y", "proj/x/y"},
      {"proj", "/abs", "/abs is outside the project folder"},
      {".", "../up", "../up is outside the project folder"},
  };
  for (const auto& c : cases) {
    auto r = InsideProject(c.folder, c.path);
    // One column serves both outcomes, so a refusal where a path was expected shows up as its
    // text.
    EXPECT_EQ(r ? *r : r.error().Text(), c.want) << c.folder << " + " << c.path;
  }
}

// The project folder sits one level below the temporary one, which leaves room beside it for a
// file that no request may reach.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_ / "A.lumarel";
    ASSERT_TRUE(base::MkdirAll(folder_));
    // No final line feed, so splitting gives exactly five lines; the file below ends in one and
    // splits into three, the last of them empty.
    ASSERT_TRUE(base::WriteFileAtomic(folder_ + "/five.txt", "a\nb\nc\nd\ne"));
    ASSERT_TRUE(base::WriteFileAtomic(folder_ + "/ends.txt", "x\ny\n"));
    ASSERT_TRUE(base::WriteFileAtomic(dir_ / "secret.txt", "outside"));
  }
  // Folds both outcomes into one string; the "ERR " prefix keeps a refusal apart from file text
  // that happens to read the same.
  std::string Read(std::string_view path, std::optional<int64_t> line = std::nullopt,
                   std::optional<int64_t> limit = std::nullopt) {
    auto r = ReadTextFile(folder_, path, line, limit);
    return r ? *r : "ERR " + r.error().Text();
  }
  base::TempDir dir_{"agent-fs"};
  std::string folder_;
};

TEST_F(FilesTest, LinesAndLimits) {
  struct Case {
    std::optional<int64_t> line, limit;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "a\nb\nc\nd\ne"},
      {3, 2, "c\nd"},
      {0, 2, "a\nb"},
      {1, 1, "a"},
      {9, std::nullopt, ""},
      {3, 0, "c\nd\ne"},
      {3, -4, "c\nd\ne"},
      {std::nullopt, 3, "a\nb\nc"},
      {5, 10, "e"},
      {6, 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read("five.txt", c.line, c.limit), c.want)
        << ::testing::PrintToString(c.line) << " " << ::testing::PrintToString(c.limit);
  }
  // A final line feed comes back when the lines cover it.
  EXPECT_EQ(Read("ends.txt", 1, 3), "x\ny\n");
  // The file splits into "x", "y" and "". Two lines stop before the empty third, so the final line
  // feed is lost.
  EXPECT_EQ(Read("ends.txt", 1, 2), "x\ny");
  // "\r" stays part of its line; bytes that are not UTF-8 come back as they are.
  ASSERT_TRUE(base::WriteFileAtomic(folder_ + "/crlf.txt", "one\r\ntwo\xff\r\n"));
  EXPECT_EQ(Read("crlf.txt", 2, 1), "two\xff\r");
}

TEST_F(FilesTest, RefusalsAndFailures) {
  // This link stands in the middle of a requested path, the next one at its end; both must be
  // refused in the same words as a path that leaves the folder as text.
  ASSERT_EQ(symlink("/etc", (folder_ + "/etc").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "secret.txt").c_str(), (folder_ + "/secret.txt").c_str()), 0);
  ASSERT_EQ(symlink("five.txt", (folder_ + "/alias.txt").c_str()), 0);
  ASSERT_TRUE(base::MkdirAll(folder_ + "/designs"));
  // Opening a FIFO without a writer normally blocks, so this row also shows that the read returns
  // at all.
  ASSERT_EQ(mkfifo((folder_ + "/pipe").c_str(), 0644), 0);
  const std::string f = folder_;
  struct Case {
    std::string path, want;
  };
  // The wanted texts name the full path where the error is made for the request; the one for
  // "pipe" has only the name below the folder, because Refusal passes that error on unchanged.
  const Case cases[] = {
      {"../secret.txt", "ERR " + dir_.path() + "/secret.txt is outside the project folder"},
      {dir_ / "secret.txt", "ERR " + dir_.path() + "/secret.txt is outside the project folder"},
      {"etc/passwd", "ERR " + f + "/etc/passwd is outside the project folder"},
      {"secret.txt", "ERR " + f + "/secret.txt is outside the project folder"},
      // Even a link that stays inside is not followed.
      {"alias.txt", "ERR " + f + "/alias.txt is outside the project folder"},
      {"", "ERR read " + f + ": is a directory"},
      {"designs", "ERR read " + f + "/designs: is a directory"},
      {"missing.txt", "ERR open " + f + "/missing.txt: no such file or directory"},
      {"pipe", "ERR pipe: not a regular file"},
      {"designs/../five.txt", "a\nb\nc\nd\ne"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.path), c.want) << c.path;
}

// One byte over the cap, 33554433 in all, must fail as a whole and not come back shortened.
TEST_F(FilesTest, TooLargeToRead) {
  std::string big(kMaxReadBytes + 1, 'x');
  ASSERT_TRUE(base::WriteFileAtomic(folder_ + "/big.txt", big));
  EXPECT_EQ(Read("big.txt"), "ERR " + folder_ + "/big.txt: file too large");
}

TEST_F(FilesTest, WritesMakeFoldersKeepModesAndNeverFollowLinks) {
  // Missing folders are made; the file is new with 0644.
  ASSERT_TRUE(WriteTextFile(folder_, "designs/d_01/poster.tsx", "export default 1;\n"));
  EXPECT_EQ(*base::ReadFile(folder_ + "/designs/d_01/poster.tsx"), "export default 1;\n");
  struct stat st{};
  ASSERT_EQ(stat((folder_ + "/designs/d_01").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat((folder_ + "/designs/d_01/poster.tsx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // An existing file gets the new content and keeps its mode.
  ASSERT_EQ(chmod((folder_ + "/five.txt").c_str(), 0600), 0);
  // An absolute path below the folder is accepted like a relative one. The new text is shorter
  // than the old nine bytes, so leftovers of the old content would show, and 0600 differs from the
  // mode of a new file.
  ASSERT_TRUE(WriteTextFile(folder_, folder_ + "/five.txt", "short"));
  EXPECT_EQ(*base::ReadFile(folder_ + "/five.txt"), "short");
  ASSERT_EQ(stat((folder_ + "/five.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(symlink((dir_ / "secret.txt").c_str(), (folder_ + "/planted.txt").c_str()), 0);
  // If this link were followed, "up/new/file.txt" would create a folder beside the project; the
  // last check of the test looks for it.
  ASSERT_EQ(symlink(dir_.path().c_str(), (folder_ + "/up").c_str()), 0);
  ASSERT_EQ(mkfifo((folder_ + "/pipe").c_str(), 0644), 0);
  struct Case {
    std::string path, want;
  };
  const std::string f = folder_;
  // In the last row the parent is a regular file, so the write already fails while making folders.
  const Case cases[] = {
      {"planted.txt", f + "/planted.txt is outside the project folder"},
      {"up/secret.txt", f + "/up/secret.txt is outside the project folder"},
      {"up/new/file.txt", f + "/up/new/file.txt is outside the project folder"},
      {"../secret.txt", dir_.path() + "/secret.txt is outside the project folder"},
      {"", "open " + f + ": is a directory"},
      {"designs", "open " + f + "/designs: is a directory"},
      {"pipe", "open " + f + "/pipe: not a regular file"},
      {"five.txt/inner", "mkdir " + f + "/five.txt: not a directory"},
  };
  for (const auto& c : cases) {
    auto r = WriteTextFile(folder_, c.path, "evil");
    // Stops the test on a success, since the next line needs an error to read.
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Text(), c.want) << c.path;
  }
  // Nothing outside changed or appeared.
  EXPECT_EQ(*base::ReadFile(dir_ / "secret.txt"), "outside");
  EXPECT_FALSE(base::Exists(dir_ / "new"));
}

// A write cut off part-way, as a full disk cuts it: a child process whose
// files may not grow past a few bytes (with SIGXFSZ ignored, the write
// fails with EFBIG instead of ending the child).
TEST_F(FilesTest, AWriteThatFailsPartWayLeavesTheOldFileWhole) {
  // At 36 bytes the old content fits under the child's limit of 100, while the 4096 bytes of the
  // new one do not.
  const std::string scene = R"({"v":1,"canvas":{"w":1080,"h":1440}})";
  ASSERT_TRUE(WriteTextFile(folder_, "designs/d_01/scene.json", scene));
  const std::string bigger(4096, 'x');
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The size limit holds for a whole process, so it is set in a child and the test's own process
  // can go on writing files.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim{100, 100};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
    auto r = WriteTextFile(folder_, "designs/d_01/scene.json", bigger);
    std::string text = r ? "written" : r.error().Text();
    (void)!write(fds[1], text.data(), text.size());
    // Ends the child at once: returning from here would run the fixture's clean-up and the
    // remaining tests a second time.
    _exit(0);
  }
  // The loop below ends only when no write end is open, and this process holds one of its own.
  close(fds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Exit code 2 means the limit could not be set, in which case the write proved nothing.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(said.find("file too large"), std::string::npos) << said;
  EXPECT_EQ(*base::ReadFile(folder_ + "/designs/d_01/scene.json"), scene);
  // The cut-off temporary file is gone.
  auto left = base::ListDir(folder_ + "/designs/d_01");
  ASSERT_TRUE(left);
  // A temporary file left behind would be a second entry here.
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].name, "scene.json");
}

TEST_F(FilesTest, AHardLinkAtTheNameIsReplacedNotWrittenThrough) {
  // Both names now lead to one file with a link count of 2, so writing in place would change the
  // file outside as well.
  ASSERT_EQ(link((dir_ / "secret.txt").c_str(), (folder_ + "/hard.txt").c_str()), 0);
  ASSERT_TRUE(WriteTextFile(folder_, "hard.txt", "new"));
  EXPECT_EQ(*base::ReadFile(folder_ + "/hard.txt"), "new");
  EXPECT_EQ(*base::ReadFile(dir_ / "secret.txt"), "outside");
  struct stat st{};
  ASSERT_EQ(stat((dir_ / "secret.txt").c_str(), &st), 0);
  // The rename took the inner name away from the old file, which leaves it with the outer name
  // alone.
  EXPECT_EQ(st.st_nlink, 1u);
}

}  // namespace
}  // namespace agent
