#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "agent/manager.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace agent {
namespace {

class PromptTest : public ::testing::Test {
 protected:
  base::TempDir tmp_{"lumarel-prompt"};
  std::string dir_ = tmp_.path();
};

TEST_F(PromptTest, MarkerBlock) {
  struct Case {
    std::string mode;
    std::vector<std::string> layers;
    std::string first;  // empty: no marker block
  };
  const Case cases[] = {
      {"creative", {"h1", "sub"}, "[Lumarel] Mode: creative. Selected layers: h1, sub."},
      {"", {"h1", "sub"}, "[Lumarel] Selected layers: h1, sub."},
      {"strict", {}, "[Lumarel] Mode: strict."},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    Prompt p;
    p.text = "words";
    p.mode = c.mode;
    p.layer_ids = c.layers;
    auto b = promptBlocks(p);
    ASSERT_TRUE(b);
    if (c.first.empty()) {
      ASSERT_EQ(b->size(), 1u);
    } else {
      ASSERT_EQ(b->size(), 2u);
      EXPECT_EQ((*b)[0], (base::Json{{"type", "text"}, {"text", c.first}}));
    }
    EXPECT_EQ(b->back(), (base::Json{{"type", "text"}, {"text", "words"}}));
  }
}

TEST_F(PromptTest, Images) {
  ASSERT_TRUE(base::WriteFile(dir_ + "/photo.JPG", "abc"));
  ASSERT_TRUE(base::WriteFile(dir_ + "/noext", "ab"));
  struct Case {
    std::string image;
    std::string data, mime, err;
  };
  const Case cases[] = {
      {"data:image/jpeg;base64,AAAA!not-checked", "AAAA!not-checked", "image/jpeg", ""},
      {"data:;base64,QUJD", "QUJD", "", ""},
      {"data:image/png,QUJD", "", "", "image must be a base64 data URL"},
      {"data:image/png;base64", "", "", "image must be a base64 data URL"},
      {dir_ + "/photo.JPG", "YWJj", "image/jpeg", ""},
      {"file://" + dir_ + "/noext", "YWI=", "image/png", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    auto d = imageData(c.image);
    if (!c.err.empty()) {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(d->data, c.data);
    EXPECT_EQ(d->mime, c.mime);
  }
  // A failing image fails the whole prompt.
  Prompt p;
  p.images = {"data:image/png;base64,QQ==", dir_ + "/missing.png"};
  auto b = promptBlocks(p);
  ASSERT_FALSE(b);
  EXPECT_TRUE(base::IsNotExist(b.error()));
}

TEST_F(PromptTest, OversizedImageIsRefused) {
  std::string big = dir_ + "/big.png";
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kMaxImageBytes + 1), 0);  // sparse: cheap to make
  ::close(fd);
  EXPECT_FALSE(imageData(big));
}

}  // namespace
}  // namespace agent
