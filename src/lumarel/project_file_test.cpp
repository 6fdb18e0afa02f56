/*
 * Checks which project-relative paths open as project files and which error the others give. The
 * fixture fills a project with ordinary files, links that lead inside and outside it, and a pipe.
 * One table then runs through OpenProjectFile and ProjectFile, which must agree on each path. A
 * last test opens the project itself through a link and expects the resolved path back.
 */
#include "lumarel/project_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using testing::Folder;

class GateTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up first, because create works on its store.
    StoreTest::SetUp();
    p_ = create("P");
    write(p_.path + "/assets/a.png", "A");
    write(p_.path + "/assets/photos/b.jpg", "B");
    write(p_.path + "/brand/logo/mark.svg", "<svg/>");
    write(outside_.path() + "/secret.png", "SECRET");
    ASSERT_EQ(::symlink((outside_.path() + "/secret.png").c_str(), (p_.path + "/assets/out.png").c_str()), 0);
    // The target lies in the same folder, which shows that a link is refused for being a link and
    // not for where it leads.
    ASSERT_EQ(::symlink("a.png", (p_.path + "/assets/in.png").c_str()), 0);
    // A link's target is relative to the folder holding it, so from assets this reaches the
    // project's own designs folder.
    ASSERT_EQ(::symlink("../designs", (p_.path + "/assets/dirlink").c_str()), 0);
    // symlink fails on a name that is taken, so the folder makes way for the link.
    ASSERT_TRUE(base::RemoveAll(p_.path + "/brand/fonts"));
    ASSERT_EQ(::symlink(outside_.path().c_str(), (p_.path + "/brand/fonts").c_str()), 0);
    write(outside_.path() + "/x.woff2", "SECRET");
    ASSERT_EQ(::mkfifo((p_.path + "/assets/pipe.png").c_str(), 0644), 0);
  }
  base::TempDir outside_{"outside"};
  Project p_;
};

TEST_F(GateTest, AcceptsOnlyCleanPathsToRegularFilesReachedWithoutLinks) {
  const std::string kRefused = "not a project file";
  struct Case {
    // A std::string can hold the NUL case whole: 12 bytes of assets/a.png, the NUL and 4 bytes of
    // .txt make the 17 given there.
    std::string rel;
    std::string want;  // the file's bytes, or the error's text
  } cases[] = {
      {"assets/a.png", "A"},
      {"assets/photos/b.jpg", "B"},
      {"brand/logo/mark.svg", "<svg/>"},
      {"designs/d_01-untitled/scene.json", *base::ReadFile(p_.path + "/designs/d_01-untitled/scene.json")},
      // the lexical rules
      {"", kRefused},
      {"assets/../lumarel.json", kRefused},
      {"./assets/a.png", kRefused},
      {"assets//a.png", kRefused},
      {"assets/a.png/", kRefused},
      {"assets/./a.png", kRefused},
      {".lumarel/brief/kit.md", kRefused},
      {"assets/.hidden", kRefused},
      {".", kRefused},
      {"..", kRefused},
      {"C:a.png", kRefused},
      {"assets\\a.png", kRefused},
      {"/etc/hosts", kRefused},
      {std::string("assets/a.png\0.txt", 17), kRefused},
      // what the path reaches
      {"assets/out.png", kRefused},
      {"assets/in.png", kRefused},
      {"assets/dirlink/d_01-untitled/scene.json", kRefused},
      {"brand/fonts/x.woff2", kRefused},
      {"assets/pipe.png", kRefused},  // refused without waiting for a writer
      {"assets/photos", kRefused},
      {"assets", kRefused},
      {"assets/nope.png", "open " + p_.path + "/assets/nope.png: no such file or directory"},
  };
  auto project = Folder(p_.path);
  const std::string real = RealProjectPath(project);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto f = OpenProjectFile(project, c.rel);
    if (!f) {
      EXPECT_EQ(f.error().Text(), c.want);
      EXPECT_FALSE(ProjectFile(project, c.rel));
      continue;
    }
    // An opened file whose row expects a refusal stops here, before its bytes are compared.
    ASSERT_NE(c.want, kRefused);
    std::string got(1 << 16, '\0');
    // Reads from the returned descriptor, so the bytes are those of the file that was checked.
    got.resize(static_cast<size_t>(::read(f->fd.Get(), got.data(), got.size())));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(f->path, real + "/" + c.rel);
    EXPECT_TRUE(S_ISREG(f->st.st_mode));
    EXPECT_EQ(*ProjectFile(project, c.rel), f->path);
  }
}

TEST_F(GateTest, AnswersWithTheRealPathOfTheProject) {
  // A user's folder reached through a link: the answer is the real one.
  const std::string via = outside_.path() + "/via";
  ASSERT_EQ(::symlink(p_.path.c_str(), via.c_str()), 0);
  // The expected path is resolved too, since the temporary folder may itself lie behind a link.
  char* real = ::realpath(p_.path.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string want = std::string(real) + "/assets/a.png";
  ::free(real);
  EXPECT_EQ(*ProjectFile(Folder(via), "assets/a.png"), want);
}

}  // namespace
}  // namespace lumarel
