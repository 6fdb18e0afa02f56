#pragma once
// Test helpers of the effects' tests: a temporary folder per test, small
// pictures, and file shortcuts.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "image/image.h"

namespace fx::testing {

class FolderTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view rel) const { return dir_ / rel; }

  void Write(std::string_view rel, std::string_view data) const {
    ASSERT_TRUE(base::MkdirAll(base::Dir(Path(rel))));
    ASSERT_TRUE(base::WriteFile(Path(rel), data));
  }

  base::TempDir dir_{"fx"};
};

// An image whose pixels follow their position, so that any move, blur or
// mix shows.
inline image::Image Pattern(int w, int h, image::ColorModel model = image::ColorModel::kNRGBA) {
  image::Image img(model, w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      img.Set(x, y, {uint8_t(x * 255 / std::max(1, w - 1)), uint8_t(y * 255 / std::max(1, h - 1)),
                     uint8_t((x * 37 + y * 91) % 256), 255});
  return img;
}

inline image::Image Solid(int w, int h, image::Color c, image::ColorModel model = image::ColorModel::kNRGBA) {
  image::Image img(model, w, h);
  image::Fill(img, c);
  return img;
}

inline std::string PNG(const image::Image& img) {
  auto bytes = image::EncodePNG(img);
  EXPECT_TRUE(bytes);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

}  // namespace fx::testing
