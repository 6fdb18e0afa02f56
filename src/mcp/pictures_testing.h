#pragma once
// For tests only: small generated pictures and their encodings.
#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "image/image.h"

namespace mcp::testing {

inline std::string PNG(const image::Image& img) {
  auto b = image::EncodePNG(img);
  EXPECT_TRUE(b);
  return b ? std::string(b->begin(), b->end()) : "";
}
inline std::string JPEG(const image::Image& img, int quality = 90) {
  auto b = image::EncodeJPEG(img, quality);
  EXPECT_TRUE(b);
  return b ? std::string(b->begin(), b->end()) : "";
}

// Grey noise between lo and hi: sharp, and mid-grey on the whole.
inline image::Image Noise(int w, int h, int lo = 0, int hi = 255, unsigned seed = 7) {
  image::Image img(image::ColorModel::kNRGBA, w, h);
  std::mt19937 rnd(seed);
  std::uniform_int_distribution<int> v(lo, hi);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = img.Row(y);
    for (int x = 0; x < w; ++x) {
      const uint8_t g = uint8_t(v(rnd));
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = g;
      row[4 * x + 3] = 255;
    }
  }
  return img;
}
// Smooth colour with a little grain, as a photograph reads: no flat
// blocks, no long edges.
inline image::Image PhotoLike(int w, int h, unsigned seed = 5) {
  image::Image img(image::ColorModel::kNRGBA, w, h);
  std::mt19937 rnd(seed);
  std::normal_distribution<double> n(0, 6);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto at = [&](int c) { return uint8_t(std::clamp(90.0 + 40 * c + 0.1 * x + 0.05 * y + n(rnd), 0.0, 255.0)); };
      img.Set(x, y, {at(0), at(1), at(2), 255});
    }
  return img;
}
inline image::Image Flat(int w, int h, image::Color c) {
  image::Image img(image::ColorModel::kNRGBA, w, h);
  image::Fill(img, c);
  return img;
}

}  // namespace mcp::testing
