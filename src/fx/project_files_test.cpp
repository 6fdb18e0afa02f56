#include "fx/project_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/root.h"
#include "fx/testing.h"

namespace fx {
namespace {

class ProjectFilesTest : public testing::FolderTest {};

TEST_F(ProjectFilesTest, RootIsTheNearestFolderWithAManifest) {
  Write("a/lumarel.json", "{}");
  Write("a/b/c/photo.jpg", "x");
  Write("loose/photo.jpg", "x");
  EXPECT_EQ(FindProjectRoot(Path("a/b/c/photo.jpg")), Path("a"));
  EXPECT_EQ(FindProjectRoot(Path("a/photo.jpg")), Path("a"));
  // Only the entry's existence counts, whatever it is.
  ASSERT_EQ(mkdir(Path("a/b/lumarel.json").c_str(), 0755), 0);
  EXPECT_EQ(FindProjectRoot(Path("a/b/c/photo.jpg")), Path("a/b"));
  // No manifest anywhere above: the photo's own folder.
  EXPECT_EQ(FindProjectRoot(Path("loose/photo.jpg")), Path("loose"));
}

TEST_F(ProjectFilesTest, NamesStayInsideTheProject) {
  Write("p/lumarel.json", "{}");
  Write("p/assets/paper.jpg", "paper");
  Write("p/assets/.hidden.png", "hidden");
  Write("p/.lumarel/brief/card.png", "card");
  Write("p/b", "b");
  Write("outside.png", "secret");
  ASSERT_EQ(symlink(Path("outside.png").c_str(), Path("p/assets/link.png").c_str()), 0);
  ASSERT_EQ(symlink(Path("p/assets").c_str(), Path("p/alias").c_str()), 0);
  ASSERT_EQ(symlink("paper.jpg", Path("p/assets/inner.jpg").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("p/assets/pipe.png").c_str(), 0644), 0);

  FileReader read = ProjectFiles(Path("p"));
  struct Case {
    std::string name;
    std::string want;  // the bytes, or "!" and the error text
  } cases[] = {
      {"assets/paper.jpg", "paper"},
      {"/assets/paper.jpg", "paper"},  // a leading slash lands below the root
      {"assets/../b", "b"},
      {"assets//paper.jpg", "paper"},
      {"../outside.png", "!../outside.png is outside the project"},
      {"assets/../../outside.png", "!assets/../../outside.png is outside the project"},
      {"/../outside.png", "!/../outside.png is outside the project"},
      {"assets/link.png", "!assets/link.png is outside the project"},  // a link out
      {"alias/paper.jpg", "!alias/paper.jpg is outside the project"},  // a linked folder on the way
      {"assets/inner.jpg", "!assets/inner.jpg is outside the project"},  // links are never followed
      {"assets/.hidden.png", "!assets/.hidden.png is outside the project"},
      {".lumarel/brief/card.png", "!.lumarel/brief/card.png is outside the project"},
      {"..b", "!..b is outside the project"},
      {"assets\\paper.jpg", "!assets\\paper.jpg is outside the project"},
      {"c:paper.jpg", "!c:paper.jpg is outside the project"},
      {std::string("assets/paper.jpg\0x", 18), "!" + std::string("assets/paper.jpg\0x", 18) + " is outside the project"},
      {"", "! is outside the project"},
      {".", "!. is outside the project"},
      {"assets", "!assets is outside the project"},  // a folder is not a file
      {"assets/pipe.png", "!assets/pipe.png is outside the project"},  // nor is a FIFO, and reading it must not block
      // Texts reach the page: the file as named, never the project folder.
      {"assets/none.png", "!open assets/none.png: no such file or directory"},
  };
  for (const Case& c : cases) {
    auto got = read(c.name);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Text(), c.want.substr(1)) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
  // The reader of a photo finds its project on its own.
  auto via_photo = projectFiles(Path("p/assets/paper.jpg"))("assets/paper.jpg");
  ASSERT_TRUE(via_photo);
  EXPECT_EQ(*via_photo, "paper");
}

TEST_F(ProjectFilesTest, FilesBesideAPhotoAreNotReachedThroughLinks) {
  Write("photo.mask.png", "mask");
  Write("elsewhere.png", "other");
  ASSERT_EQ(symlink(Path("elsewhere.png").c_str(), Path("linked.mask.png").c_str()), 0);
  EXPECT_EQ(*ReadFileBeside(Path("photo.mask.png")), "mask");
  auto linked = ReadFileBeside(Path("linked.mask.png"));
  ASSERT_FALSE(linked);
  EXPECT_TRUE(base::Is(linked.error(), base::ErrPathRefused));
  // The photo itself was vetted by the caller and may be reached as given.
  EXPECT_EQ(*ReadRegularFile(Path("linked.mask.png")), "other");
  auto big = ReadRegularFile(Path("photo.mask.png"), 3);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), Path("photo.mask.png") + ": file too large");
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  EXPECT_FALSE(ReadRegularFile(Path("pipe")));
}

}  // namespace
}  // namespace fx
