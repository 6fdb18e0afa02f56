// Tone treatments: the grade and its curve table, black and white,
// posterize, grain and its generator, vignette, the image blur, sharpen and
// the depth blur.
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "fx/kinds.h"
#include "fx/rng.h"
#include "fx/treat.h"
#include "fx/treat_testing.h"

namespace fx {
namespace {

using namespace fx::testing;

image::Image OnePixel(image::Color c) { return Solid(1, 1, c); }

TEST(Tone, PixelsThroughTheColourKinds) {
  struct Case {
    const char* recipe;
    image::Color in, want;
  } cases[] = {
      {R"([{"type":"grade"}])", {10, 128, 250, 77}, {10, 128, 250, 77}},  // nothing set, nothing changes
      // Exposure 1 doubles before clamping.
      {R"([{"type":"grade","exposure":1}])", {128, 100, 0, 255}, {255, 200, 0, 255}},
      {R"([{"type":"grade","temperature":1}])", {100, 100, 100, 255}, {112, 100, 88, 255}},
      {R"([{"type":"grade","contrast":0.5}])", {100, 200, 20, 255}, {86, 236, 0, 255}},
      {R"([{"type":"grade","saturation":-1}])", {255, 0, 0, 255}, {54, 54, 54, 255}},
      // The curve comes last: 0.50196 lies between (0.5, 0.8) and (1, 1).
      {R"([{"type":"grade","curve":[[0.5,0.8]]}])", {0, 128, 255, 255}, {0, 204, 255, 255}},
      {R"([{"type":"bw"}])", {255, 0, 0, 9}, {54, 54, 54, 9}},
      {R"([{"type":"bw","contrast":1}])", {255, 255, 0, 255}, {255, 255, 255, 255}},
      {R"([{"type":"duotone","dark":"#102030","light":"#f0e0d0"}])", {0, 0, 0, 255}, {16, 32, 48, 255}},
      {R"([{"type":"duotone","dark":"#102030","light":"#f0e0d0"}])", {255, 255, 255, 255}, {240, 224, 208, 255}},
      {R"([{"type":"posterize","levels":2}])", {127, 128, 0, 255}, {0, 255, 0, 255}},
      {R"([{"type":"posterize"}])", {42, 43, 213, 255}, {0, 85, 255, 255}},
  };
  for (const Case& c : cases) {
    const image::Image out = Must(OnePixel(c.in), c.recipe);
    EXPECT_EQ(Px(out, 0, 0), c.want) << c.recipe;
  }
}

TEST(Tone, CurveTable) {
  struct Case {
    std::vector<Point> points;
    int i;
    double want;
  } cases[] = {
      {{}, 0, 0},
      {{}, 128, 128 / 255.0},
      {{{0.5, 0.8}}, 0, 0},
      {{{0.5, 0.8}}, 51, 0.2 / 0.5 * 0.8},
      {{{0.5, 0.8}}, 255, 1},
      // The anchor (0, 0) stays before a given point at x = 0.
      {{{0, 0.2}}, 0, 0},
      {{{0, 0.2}}, 1, 0.2 + 0.8 / 255},
      // The first given point at x = 1 decides the last entry.
      {{{1, 0.5}, {1, 0.7}}, 255, 0.5},
      // Points in any order; not clamped.
      {{{0.8, 0.1}, {0.2, 0.9}}, 153, 0.9 + (0.1 - 0.9) * (0.6 - 0.2) / 0.6},
  };
  for (const Case& c : cases) EXPECT_NEAR(curveLUT(c.points)[size_t(c.i)], c.want, 1e-12) << c.i;
}

TEST(Tone, PosterizeLevels) {
  image::Image ramp(image::ColorModel::kNRGBA, 256, 1);
  for (int x = 0; x < 256; x++) ramp.Set(x, 0, {uint8_t(x), uint8_t(x), uint8_t(x), 255});
  const image::Image out = Must(ramp, R"([{"type":"posterize"}])");
  std::set<int> seen;
  for (int x = 0; x < 256; x++) seen.insert(out.At(x, 0)[0]);
  EXPECT_EQ(seen, (std::set<int>{0, 85, 170, 255}));
}

TEST(Grain, GeneratorKnownAnswers) {
  // Published outputs of PCG-DXSM with 128-bit state seeded (1, 2).
  Pcg p(1, 2);
  for (uint64_t want : {0xc4f5a58656eef510ull, 0x9dcec3ad077dec6cull, 0xc8d04605312f8088ull, 0xcbedc0dcb63ac19aull,
                        0x3bf98798cae97950ull, 0x0a8c6d7f8d485abcull})
    EXPECT_EQ(p.Uint64(), want);
}

TEST(Grain, DeviatesAreStandardNormal) {
  Pcg p(7, 23839);
  constexpr int kN = 2'000'000;
  double sum = 0, sq = 0;
  int beyond2 = 0, tail = 0;
  for (int i = 0; i < kN; i++) {
    const double z = p.Norm();
    sum += z, sq += z * z;
    beyond2 += std::abs(z) > 2;
    tail += std::abs(z) > 3.442619855899;  // the ziggurat's tail strip
  }
  EXPECT_NEAR(sum / kN, 0, 0.003);
  EXPECT_NEAR(sq / kN, 1, 0.005);
  EXPECT_NEAR(double(beyond2) / kN, 0.0455003, 0.0006);
  EXPECT_NEAR(double(tail) / kN, 0.000576, 0.00008);
}

TEST(Grain, SeededColourlessAndOfItsAmount) {
  const image::Image grey = Solid(120, 100, {128, 128, 128, 200});
  const image::Image a = Must(grey, R"([{"type":"grain","seed":5}])");
  EXPECT_TRUE(a == Must(grey, R"([{"type":"grain","seed":5}])"));
  EXPECT_FALSE(a == Must(grey, R"([{"type":"grain","seed":6}])"));
  // The same deviate for all three channels; alpha stays.
  double sum = 0, sq = 0;
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 120; x++) {
      const uint8_t* p = a.At(x, y);
      ASSERT_TRUE(p[0] == p[1] && p[1] == p[2] && p[3] == 200);
      sum += p[0] - 128, sq += (p[0] - 128) * (p[0] - 128);
    }
  const double n = 120 * 100, sd = std::sqrt(sq / n - (sum / n) * (sum / n));
  EXPECT_NEAR(sd, 0.15 * 0.25 * 255, 0.6);  // the default amount
}

TEST(Tone, Vignette) {
  const image::Image white = Solid(101, 81, {255, 255, 255, 255});
  const image::Image out = Must(white, R"([{"type":"vignette","amount":1}])");
  EXPECT_EQ(Px(out, 50, 40), (image::Color{255, 255, 255, 255}));
  EXPECT_EQ(Px(out, 50, 16), (image::Color{255, 255, 255, 255}));  // r = 0.42
  EXPECT_LT(Px(out, 50, 12).r, 255);                               // r = 0.49
  EXPECT_LE(Px(out, 0, 0).r, 2);                                   // the extreme corner, almost black
  EXPECT_LT(Px(out, 0, 40).r, 255);
}

// The image blur written out plainly: each pass sums the taps inside the
// image and divides by their weight, colour weighted by alpha.
image::Image ReferenceBlur(const image::Image& img, double sigma) {
  const int w = img.Width(), h = img.Height(), r = int(std::ceil(3 * sigma));
  std::vector<double> a(size_t(w) * h * 4), b(a.size());
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint8_t* p = img.At(x, y);
      double* q = &a[(size_t(y) * w + x) * 4];
      for (int c = 0; c < 3; c++) q[c] = p[c] * (p[3] / 255.0);
      q[3] = p[3];
    }
  auto pass = [&](const std::vector<double>& in, std::vector<double>& out, bool horizontal) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        double acc[4] = {0, 0, 0, 0}, total = 0;
        for (int d = -r; d <= r; d++) {
          const int sx = horizontal ? x + d : x, sy = horizontal ? y : y + d;
          if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
          const double t = std::exp(-double(d) * d / (2 * sigma * sigma));
          for (int c = 0; c < 4; c++) acc[c] += t * in[(size_t(sy) * w + sx) * 4 + c];
          total += t;
        }
        for (int c = 0; c < 4; c++) out[(size_t(y) * w + x) * 4 + c] = acc[c] / total;
      }
  };
  pass(a, b, true);
  pass(b, a, false);
  image::Image out(image::ColorModel::kNRGBA, w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double* q = &a[(size_t(y) * w + x) * 4];
      uint8_t* o = out.At(x, y);
      if (q[3] <= 0) continue;
      for (int c = 0; c < 3; c++) o[c] = u8(q[c] / q[3] * 255);
      o[3] = u8(q[3]);
    }
  return out;
}

int MaxDiff(const image::Image& a, const image::Image& b) {
  int worst = 0;
  for (size_t i = 0; i < a.Pix().size(); i++) worst = std::max(worst, std::abs(int(a.Pix()[i]) - int(b.Pix()[i])));
  return worst;
}

TEST(ImageBlur, MatchesTapsDroppedAtTheBorderAndWeightedByAlpha) {
  // Exact taps, and the recursive filter (radius 90) on a picture smaller
  // than its kernel, where the renormalisation does most of the work.
  for (double sigma : {0.7, 3.2, 30.0}) {
    for (const image::Image& img : {Photo(70, 50), CutOut(70, 50)}) {
      const image::Image got = gaussImage(img, sigma);
      EXPECT_LE(MaxDiff(got, ReferenceBlur(img, sigma)), 1) << "sigma " << sigma;
    }
  }
  // No colour bleeds in from transparent pixels, and a flat picture stays
  // flat up to its corners.
  image::Image red_on_clear = Solid(40, 30, {0, 255, 0, 0});
  for (int y = 10; y < 20; y++)
    for (int x = 10; x < 30; x++) red_on_clear.Set(x, y, {230, 20, 10, 255});
  for (double sigma : {2.0, 40.0}) {
    const image::Image out = gaussImage(red_on_clear, sigma);
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 40; x++) {
        const image::Color c = Px(out, x, y);
        if (c.a > 0) {
          EXPECT_EQ((image::Color{230, 20, 10, c.a}), c) << x << "," << y << " sigma " << sigma;
        }
      }
    const image::Image flat = gaussImage(Solid(40, 30, {90, 160, 220, 255}), sigma);
    EXPECT_TRUE(flat == Solid(40, 30, {90, 160, 220, 255})) << sigma;
  }
  EXPECT_TRUE(gaussImage(Photo(), 0) == Photo());
}

TEST(ImageBlur, SharpenAndDepthBlur) {
  // Sharpening a flat picture changes nothing; alpha is sharpened too.
  EXPECT_TRUE(Must(Solid(30, 20, {40, 90, 200, 255}), R"([{"type":"sharpen","amount":3}])") ==
              Solid(30, 20, {40, 90, 200, 255}));
  const image::Image cut = CutOut();
  const image::Image sharp = Must(cut, R"([{"type":"sharpen","amount":2}])");
  bool alpha_moved = false;
  for (size_t i = 3; i < cut.Pix().size(); i += 4) alpha_moved |= sharp.Pix()[i] != cut.Pix()[i];
  EXPECT_TRUE(alpha_moved);

  // The subject keeps its pixels; with a full mask nothing is blurred.
  const image::Image photo = Photo();
  const image::Image full = Solid(48, 36, {255, 255, 255, 255}, image::ColorModel::kGray);
  EXPECT_TRUE(Must(photo, R"([{"type":"depthblur","radius":40}])", &full) == photo);
  const image::Image mask = Mask();
  const image::Image blurred = blurNRGBA(photo, 12);
  const image::Image out = Must(photo, R"([{"type":"depthblur"}])", &mask);
  EXPECT_EQ(Px(out, 24, 18), Px(photo, 24, 18));  // deep inside the subject
  EXPECT_EQ(Px(out, 1, 1), Px(blurred, 1, 1));    // far outside it
}

}  // namespace
}  // namespace fx
