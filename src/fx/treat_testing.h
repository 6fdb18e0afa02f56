#pragma once
// Test helpers of the treatments: small fixture photos, a cut-out with a
// soft fringe and its mask, project files held in memory, and running a
// recipe.
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "fx/pipeline.h"
#include "fx/testing.h"

namespace fx::testing {

// Smooth ramps in every channel, a dark block with sharp edges and some
// fine texture: enough for blurs, edges and colour maps to show.
inline image::Image Photo(int w = 48, int h = 36) {
  image::Image img(image::ColorModel::kNRGBA, w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t r = uint8_t(20 + x * 215 / std::max(1, w - 1)), g = uint8_t(30 + y * 200 / std::max(1, h - 1));
      uint8_t b = uint8_t(60 + (x * 13 + y * 29) % 140);
      if (x >= w / 4 && x < w / 2 && y >= h / 3 && y < 2 * h / 3) r /= 4, g /= 4, b /= 3;
      img.Set(x, y, {r, g, b, 255});
    }
  return img;
}

// Inside an ellipse that leaves a transparent margin all around; alpha
// falls over two pixels at its edge.
inline double EllipseCoverage(int x, int y, int w, int h) {
  const double u = (x + 0.5 - w / 2.0) / (w * 0.3), v = (y + 0.5 - h / 2.0) / (h * 0.32);
  const double d = (std::sqrt(u * u + v * v) - 1) * std::min(w * 0.3, h * 0.32);  // about pixels
  return std::clamp(0.5 - d / 2, 0.0, 1.0);
}

// The photo cut out by the ellipse.
inline image::Image CutOut(int w = 48, int h = 36) {
  image::Image img = Photo(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) img.At(x, y)[3] = uint8_t(std::lround(255 * EllipseCoverage(x, y, w, h)));
  return img;
}

// The cut-out mask of the photo: the ellipse, grey.
inline image::Image Mask(int w = 48, int h = 36) {
  image::Image m(image::ColorModel::kGray, w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) *m.At(x, y) = uint8_t(std::lround(255 * EllipseCoverage(x, y, w, h)));
  return m;
}

// Project files held in memory.
inline FileReader Files(std::map<std::string, std::string> files) {
  return [files = std::move(files)](std::string_view name) -> base::Result<std::string> {
    auto it = files.find(std::string(name));
    if (it == files.end()) return base::Fail(fmt::format("open {}: no such file or directory", name));
    return it->second;
  };
}

inline base::Result<image::Image> Treat(const image::Image& img, std::string_view recipe,
                                        const image::Image* mask = nullptr, const FileReader& files = {},
                                        double scale = 1) {
  auto steps = Parse(recipe);
  if (!steps) return base::Fail(steps.error());
  return ApplyFiles(img, mask, *steps, files, {scale});
}

// The recipe's result, failing the test when it fails.
inline image::Image Must(const image::Image& img, std::string_view recipe, const image::Image* mask = nullptr,
                         const FileReader& files = {}) {
  auto out = Treat(img, recipe, mask, files);
  EXPECT_TRUE(out) << recipe << ": " << (out ? "" : out.error().Text());
  return out ? *out : image::Image();
}

// A short digest of an image's size and pixels.
inline std::string Digest(const image::Image& img) {
  base::Sha256Stream s;
  const std::string size = fmt::format("{}x{}:", img.Width(), img.Height());
  s.Update(size);
  auto pix = img.Pix();
  s.Update(std::string_view(reinterpret_cast<const char*>(pix.data()), pix.size()));
  return base::Hex(s.Final()).substr(0, 16);
}

inline image::Color Px(const image::Image& img, int x, int y) { return img.ColorAt(x, y); }

}  // namespace fx::testing
