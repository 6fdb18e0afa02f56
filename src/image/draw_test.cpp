/*
 * Exercises resampling, compositing, conversion and filtering on tiny images built in memory.
 * Tests set pixels directly, run one or more operations and compare bytes with values worked out
 * by hand, or with a bound where rounding may differ. One-row grey images go in through GrayRow
 * and come out through Values, so a kernel's result reads as a plain list of numbers. Colour tests
 * use ColorAt, which returns straight alpha whatever the model, so one expectation form serves
 * premultiplied and straight images.
 */
#include <gtest/gtest.h>

#include "image/image.h"

namespace image {
namespace {

// Grey has one byte per pixel, so the list index is also the x position. Values are cut to a byte
// and must lie in 0..255.
Image GrayRow(std::initializer_list<int> values) {
  Image img(ColorModel::kGray, int(values.size()), 1);
  int i = 0;
  for (int v : values) img.Pix()[size_t(i++)] = uint8_t(v);
  return img;
}

// Returns the raw bytes in storage order. That is one entry per pixel only for grey; a
// four-channel image would give its channels one after another.
std::vector<int> Values(const Image& img) {
  std::vector<int> out;
  for (uint8_t v : img.Pix()) out.push_back(v);
  return out;
}

// In the first case the weights sum to 1.75, so the far 255 adds 0.25 / 1.75 * 255 = 36.4 to the
// left pixel, stored as 36. The right pixel mirrors it: 1.5 / 1.75 * 255 = 218.6, stored as 219.
TEST(Resize, KernelsOnAStepEdge) {
  // Shrinking [0 0 255 255] to two pixels: the widened triangle reaches the
  // far pixels (weights 0.75, 0.75, 0.25); the 4-tap sampler does not.
  struct Case {
    Kernel k;
    std::initializer_list<int> src;
    int w;
    // When two pixels grow to four, the second output centre lies a quarter of the way from 0 to
    // 255, at 63.75. Truncation gives 63 and rounding 64; the third, 191.25, is 191 either way.
    std::vector<int> want;
  } cases[] = {
      {Kernel::kBiLinear, {0, 0, 255, 255}, 2, {36, 219}},
      {Kernel::kApproxBiLinear, {0, 0, 255, 255}, 2, {0, 255}},
      {Kernel::kNearest, {0, 0, 255, 255}, 2, {0, 255}},
      {Kernel::kApproxBiLinear, {0, 255}, 4, {0, 63, 191, 255}},
      {Kernel::kBiLinear, {0, 255}, 4, {0, 64, 191, 255}},  // rounds where the 4-tap truncates
      // Catmull-Rom overshoots, and the result is clamped to 0..255.
      {Kernel::kCatmullRom, {0, 0, 255, 255}, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Image out = Resize(GrayRow(c.src), c.w, 1, c.k).value();
    EXPECT_EQ(out.Model(), ColorModel::kGray);
    // Catmull-Rom is checked for shape, not for exact bytes: the ends stay at 0 and 255 and the
    // two middle pixels still rise. The continue skips the comparison with want.
    if (c.k == Kernel::kCatmullRom) {
      auto v = Values(out);
      EXPECT_EQ(v.front(), 0);
      EXPECT_EQ(v.back(), 255);
      EXPECT_LT(v[3], v[4]);
      continue;
    }
    EXPECT_EQ(Values(out), c.want) << int(c.k);
  }
}

TEST(Resize, TallImagesMatchTheTransposedWideResult) {
  // Vertical resampling runs in chunks of rows; horizontal resampling of the
  // same values laid out as one row must give the same numbers.
  const int n = 1000;
  Image column(ColorModel::kNRGBA, 1, n), row(ColorModel::kNRGBA, n, 1);
  // The fixed seed gives the same pixels on each run. Unsigned arithmetic wraps modulo 2^32, so
  // the overflow in the generator is well defined.
  uint32_t seed = 12345;
  for (int i = 0; i < n; i++) {
    seed = seed * 1103515245 + 12345;
    // Alpha stays in 128..255. Near zero alpha, dividing the colour by it would magnify small
    // rounding differences between the two directions.
    Color c{uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(i % 256), uint8_t(128 + (seed >> 24) % 128)};
    column.Set(0, i, c);
    row.Set(i, 0, c);
  }
  for (Kernel k : {Kernel::kBiLinear, Kernel::kCatmullRom, Kernel::kLanczos3}) {
    // The targets cover a strong shrink (1000 to 37), a moderate one, a near-identity and an
    // enlargement.
    for (int to : {37, 300, 999, 2500}) {
      Image a = Resize(column, 1, to, k).value(), b = Resize(row, to, 1, k).value();
      int worst = 0;
      for (int i = 0; i < to; i++) {
        Color ca = a.ColorAt(0, i), cb = b.ColorAt(i, 0);
        // The bytes are promoted to int before subtracting, so a negative difference does not
        // wrap. One level of difference is tolerated for the whole run.
        worst = std::max({worst, std::abs(ca.r - cb.r), std::abs(ca.g - cb.g), std::abs(ca.b - cb.b),
                          std::abs(ca.a - cb.a)});
      }
      EXPECT_LE(worst, 1) << int(k) << " to " << to;
    }
  }
}

TEST(Resize, SameSizeIsExactAndUniformStaysUniform) {
  Image img(ColorModel::kNRGBA, 7, 5);
  // The largest channel values are 180, 200 and 120, so no product wraps when it is cut to a byte.
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 7; x++) img.Set(x, y, {uint8_t(x * 30), uint8_t(y * 50), uint8_t(x * y * 5), 255});
  for (Kernel k : {Kernel::kNearest, Kernel::kApproxBiLinear, Kernel::kBiLinear, Kernel::kCatmullRom, Kernel::kLanczos3})
    EXPECT_EQ(Resize(img, 7, 5, k).value(), img) << int(k);
  Image flat(ColorModel::kNRGBA, 9, 9);
  Fill(flat, {12, 200, 90, 160});
  for (Kernel k : {Kernel::kApproxBiLinear, Kernel::kBiLinear, Kernel::kCatmullRom, Kernel::kLanczos3}) {
    // The sizes shrink, enlarge and collapse to a single pixel. A uniform picture must survive
    // each, which fails if a kernel's weights are not normalised, at the borders too.
    for (auto [w, h] : {std::pair{3, 4}, {20, 17}, {1, 1}}) {
      Image out = Resize(flat, w, h, k).value();
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          Color c = out.ColorAt(x, y);
          // The four channel errors are added together, so the limit of 4 allows one level per
          // channel. Alpha 160 makes the colour pass through premultiplication and back.
          EXPECT_LE(std::abs(c.r - 12) + std::abs(c.g - 200) + std::abs(c.b - 90) + std::abs(c.a - 160), 4)
              << int(k) << " " << w << "x" << h;
        }
    }
  }
}

TEST(Resize, TransparentPixelsDoNotBleedTheirColour) {
  // Red at alpha 0 beside opaque blue: averaging premultiplied values keeps
  // the result blue, only less opaque.
  Image img(ColorModel::kNRGBA, 2, 1);
  img.Set(0, 0, {255, 0, 0, 0});
  img.Set(1, 0, {0, 0, 255, 255});
  for (Kernel k : {Kernel::kApproxBiLinear, Kernel::kBiLinear, Kernel::kCatmullRom}) {
    Image out = Resize(img, 1, 1, k).value();
    Color c = out.ColorAt(0, 0);
    // Red times alpha 0 contributes nothing, so the colour is exact. Averaging straight values
    // would leave about half the red in the result. Alpha mixes 0 and 255 and must end strictly
    // between them.
    EXPECT_EQ(c.r, 0) << int(k);
    EXPECT_EQ(c.b, 255) << int(k);
    EXPECT_GT(c.a, 0);
    EXPECT_LT(c.a, 255);
  }
}

TEST(Resize, OnePixelWideImages) {
  Image col(ColorModel::kNRGBA, 1, 5);
  for (int y = 0; y < 5; y++) col.Set(0, y, {uint8_t(y * 60), 0, 0, 255});
  for (Kernel k : {Kernel::kNearest, Kernel::kApproxBiLinear, Kernel::kBiLinear, Kernel::kCatmullRom}) {
    Image up = Resize(col, 3, 10, k).value();
    EXPECT_EQ(up.Width(), 3);
    // With one source column, each output column can draw on nothing else, so the first and last
    // must be identical.
    EXPECT_EQ(up.ColorAt(0, 0), up.ColorAt(2, 0)) << int(k);
    Image down = Resize(col, 1, 1, k).value();
    EXPECT_EQ(down.Width(), 1);
    // Resizing to the same size must return the column unchanged, byte for byte.
    Image line = Resize(col, 1, 5, k).value();
    EXPECT_EQ(line, col) << int(k);
  }
}

TEST(Scale, OverKeepsTheBackgroundWhereTheSourceIsClear) {
  Image canvas(ColorModel::kRGBA, 4, 4);
  Fill(canvas, {128, 128, 128, 255});
  // A new image is zeroed, so each pixel is (0, 0, 0, 0) without a Fill.
  Image src(ColorModel::kNRGBA, 2, 2);  // fully transparent
  Scale(canvas, canvas.Bounds(), src, src.Bounds(), Kernel::kCatmullRom, Op::kOver);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(canvas.ColorAt(x, y), (Color{128, 128, 128, 255}));
  // The same clear source under kSrc replaces the canvas instead of blending, so its alpha drops
  // to 0.
  Scale(canvas, canvas.Bounds(), src, src.Bounds(), Kernel::kCatmullRom, Op::kSrc);
  EXPECT_EQ(canvas.ColorAt(1, 1).a, 0);
  // Only dr is written, also when dr reaches past the destination.
  Image dst(ColorModel::kNRGBA, 4, 4);
  Image red(ColorModel::kNRGBA, 2, 2);
  Fill(red, {255, 0, 0, 255});
  // dr is 4x4 but only its top-left 2x2 quarter lies inside dst. Pixel (1, 1) is before dr and
  // keeps its zero alpha.
  Scale(dst, {2, 2, 6, 6}, red, red.Bounds(), Kernel::kBiLinear, Op::kSrc);
  EXPECT_EQ(dst.ColorAt(1, 1).a, 0);
  EXPECT_EQ(dst.ColorAt(2, 2), (Color{255, 0, 0, 255}));
  EXPECT_EQ(dst.ColorAt(3, 3), (Color{255, 0, 0, 255}));
}

TEST(Draw, SourceOverWithAndWithoutMask) {
  Image src(ColorModel::kNRGBA, 2, 1);
  src.Set(0, 0, {255, 0, 0, 128});
  src.Set(1, 0, {0, 255, 0, 255});
  // Half-transparent red over mid grey: 16-bit premultiplied arithmetic.
  Image plain = OverColor(src, {128, 128, 128, 255});
  EXPECT_EQ(plain.Model(), ColorModel::kRGBA);
  // Alpha 128 widens to 32896, and so does the grey 128. The background keeps 32896 * (65535 -
  // 32896) / 65535 = 16383, whose high byte is 63. Red adds its own 32896 for 49279, whose high
  // byte is 192.
  EXPECT_EQ(plain.ColorAt(0, 0), (Color{192, 63, 63, 255}));
  EXPECT_EQ(plain.ColorAt(1, 0), (Color{0, 255, 0, 255}));
  // A mask of coverage 0 keeps the background; 255 draws fully.
  Image mask(ColorModel::kGray, 2, 1);
  mask.Pix()[0] = 255;
  mask.Pix()[1] = 0;
  Image masked = OverColor(src, {128, 128, 128, 255}, &mask);
  EXPECT_EQ(masked.ColorAt(0, 0), (Color{192, 63, 63, 255}));
  EXPECT_EQ(masked.ColorAt(1, 0), (Color{128, 128, 128, 255}));
  // A mask smaller than the image leaves the rest untouched.
  Image small(ColorModel::kGray, 1, 1);
  small.Pix()[0] = 255;
  Image part = OverColor(src, {128, 128, 128, 255}, &small);
  // The source pixel here is opaque green, yet it lies outside the 1x1 mask, so the background
  // shows.
  EXPECT_EQ(part.ColorAt(1, 0), (Color{128, 128, 128, 255}));
}

TEST(Draw, OffsetsAndClipping) {
  Image dst(ColorModel::kNRGBA, 3, 3);
  Image src(ColorModel::kNRGBA, 3, 3);
  // Red runs from 10 to 90 in reading order, so each value identifies the source pixel it came
  // from.
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 3; x++) src.Set(x, y, {uint8_t(10 * (y * 3 + x + 1)), 0, 0, 255});
  // Source point (1, 1) lands at (0, 0); everything out of range is clipped.
  Draw(dst, {0, 0, 5, 5}, src, 1, 1, Op::kSrc);
  // Source (1, 1) holds 10 * (3 + 1 + 1) = 50, and dst (1, 1) reads source (2, 2), which is 90.
  // Dst (2, 2) would read (3, 3), outside the source, and stays clear.
  EXPECT_EQ(dst.ColorAt(0, 0).r, 50);
  EXPECT_EQ(dst.ColorAt(1, 1).r, 90);
  EXPECT_EQ(dst.ColorAt(2, 2).a, 0);
  Image dst2(ColorModel::kNRGBA, 3, 3);
  Draw(dst2, {1, 1, 3, 3}, src, -1, 0, Op::kSrc);  // dst (1,1) reads src (-1,0): clipped
  EXPECT_EQ(dst2.ColorAt(1, 1).a, 0);
  // With the offset of -1, dst (2, 1) reads source (0, 0), which holds 10.
  EXPECT_EQ(dst2.ColorAt(2, 1).r, 10);
}

TEST(FitAndCover, Sizes) {
  struct Case {
    // Source size, limits, expected size. In the 10x1000000 case the scaled width is 0.001 and is
    // raised to 1; in the 1001x3 case the height 2.997 rounds to 3.
    int w, h, mw, mh, ow, oh;
  } cases[] = {{4000, 3000, 1000, 1000, 1000, 750}, {3000, 4000, 1000, 1000, 750, 1000},
               {500, 400, 1000, 1000, 500, 400},    {10, 1000000, 100, 100, 1, 100},
               {1001, 3, 1000, 1000, 1000, 3}};
  for (auto c : cases) {
    int w = 0, h = 0;
    FitSize(c.w, c.h, c.mw, c.mh, &w, &h);
    EXPECT_EQ(w, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.oh) << c.w << "x" << c.h;
  }
  // Cover crops about the centre: a wide image keeps its middle columns.
  Image img(ColorModel::kNRGBA, 6, 2);
  for (int x = 0; x < 6; x++)
    for (int y = 0; y < 2; y++) img.Set(x, y, x < 2 || x > 3 ? Color{255, 0, 0, 255} : Color{0, 0, 255, 255});
  // Covering 2x2 from 6x2 needs no scaling, since the height already matches. The crop keeps
  // columns 2 and 3, the blue ones.
  Image c = Cover(img, 2, 2, Kernel::kNearest).value();
  EXPECT_EQ(c.Width(), 2);
  EXPECT_EQ(c.ColorAt(0, 0), (Color{0, 0, 255, 255}));
  EXPECT_EQ(c.ColorAt(1, 1), (Color{0, 0, 255, 255}));
  Image f = Fit(img, 3, 3, Kernel::kCatmullRom);
  EXPECT_EQ(f.Width(), 3);
  EXPECT_EQ(f.Height(), 1);
}

TEST(Convert, GreyUsesPremultipliedLuma) {
  Image img(ColorModel::kNRGBA, 3, 1);
  img.Set(0, 0, {255, 0, 0, 255});
  img.Set(1, 0, {255, 255, 255, 128});
  img.Set(2, 0, {0, 0, 255, 255});
  Image g = ToGray(img);
  // 19595 * 65535 >> 24 = 76; white at alpha 128 counts as 128; blue 29.
  EXPECT_EQ(Values(g), (std::vector<int>{76, 128, 29}));
  // The round trip is exact here: white at alpha 128 premultiplies to 128, and dividing by alpha
  // gives 255 again.
  Image back = ToNRGBA(ToRGBA(img));
  EXPECT_EQ(back.ColorAt(1, 0), (Color{255, 255, 255, 128}));
  EXPECT_TRUE(Opaque(g));
  EXPECT_FALSE(Opaque(img));
}

TEST(Blur, WeightsColourByAlphaAndDropsOutsideTaps) {
  Image img(ColorModel::kNRGBA, 2, 1);
  img.Set(0, 0, {255, 0, 0, 0});
  img.Set(1, 0, {0, 0, 255, 255});
  Image b = GaussianBlur(img, 1);
  // Pixel 0: weights 1 (itself) and e^-0.5 (its neighbour) only.
  EXPECT_EQ(b.ColorAt(0, 0), (Color{0, 0, 255, 96}));
  // The weights 1 and 0.607 sum to 1.607, so the opaque pixel keeps 255 / 1.607 = 158.7, stored as
  // 159, and the clear one receives 96.3, stored as 96. Red has alpha 0 and so no weight in the
  // colour.
  EXPECT_EQ(b.ColorAt(1, 0), (Color{0, 0, 255, 159}));
  EXPECT_EQ(GaussianBlur(img, 0), img);
  Image flat(ColorModel::kNRGBA, 20, 20);
  Fill(flat, {30, 60, 90, 200});
  // Dropped taps at the borders would darken the edges if the remaining weights were not
  // renormalised. Sharpening then gives 2v - v = v.
  EXPECT_EQ(GaussianBlur(flat, 4), flat);
  EXPECT_EQ(Sharpen(flat, 2), flat);
}

TEST(Sharpen, RaisesContrastAtAnEdgeAlphaIncluded) {
  Image img(ColorModel::kGray, 6, 1);
  for (int x = 0; x < 6; x++) img.Pix()[size_t(x)] = x < 3 ? 50 : 200;
  auto v = Values(Sharpen(img, 1));
  // Blurring pulls pixel 2 up towards 200, so 2v - blur falls below 50; pixel 3 overshoots 200 in
  // the same way.
  EXPECT_LT(v[2], 50);
  EXPECT_GT(v[3], 200);
  Image a(ColorModel::kNRGBA, 6, 1);
  // The colour is constant and only alpha steps, so a change in alpha shows that it is sharpened
  // like the other channels.
  for (int x = 0; x < 6; x++) a.Set(x, 0, {100, 100, 100, uint8_t(x < 3 ? 60 : 220)});
  Image s = Sharpen(a, 1);
  EXPECT_LT(s.ColorAt(2, 0).a, 60);
  EXPECT_GT(s.ColorAt(3, 0).a, 220);
}

}  // namespace
}  // namespace image
