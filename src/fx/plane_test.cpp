#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "fx/pixels.h"

namespace fx {
namespace {

TEST(Pixels, ScalarHelpers) {
  struct Case {
    double in;
    int want;
  } bytes[] = {{127.5, 128}, {254.5, 255}, {0.5, 1}, {0.49999999999999994, 0}, {-3, 0}, {300, 255},
               {std::nan(""), 0}, {-std::numeric_limits<double>::infinity(), 0}, {1e300, 255}};
  for (const Case& c : bytes) EXPECT_EQ(u8(c.in), c.want) << c.in;

  EXPECT_EQ(clamp01(-0.1), 0);
  EXPECT_EQ(clamp01(1.7), 1);
  EXPECT_EQ(clamp01(0.25), 0.25);
  EXPECT_EQ(clamp01(std::nan("")), 0);

  EXPECT_EQ(toInt(1e300), INT_MAX);
  EXPECT_EQ(toInt(-1e300), INT_MIN);
  EXPECT_EQ(toInt(std::nan("")), 0);
  EXPECT_EQ(toInt(-2.7), -2);

  EXPECT_EQ(smooth(0, 0.6, 0), 0);
  EXPECT_EQ(smooth(0, 0.6, 0.3), 0.5);
  EXPECT_EQ(smooth(0, 0.6, 0.9), 1);
  EXPECT_DOUBLE_EQ(luma(255, 0, 0), 0.2126 * 255);

  EXPECT_EQ(orF(0, 8), 8);
  EXPECT_EQ(orF(-2, 8), -2);
  EXPECT_EQ(orInt(0, 4), 4);
  EXPECT_EQ(orStr("", "outer"), "outer");
  EXPECT_EQ(colorOr("", {1, 2, 3, 255}), (image::Color{1, 2, 3, 255}));
  EXPECT_EQ(colorOr("#0a0b0c", {1, 2, 3, 255}), (image::Color{10, 11, 12, 255}));
}

TEST(Pixels, EachKeepsAlpha) {
  image::Image img(image::ColorModel::kNRGBA, 3, 2);
  for (size_t i = 0; i < img.Pix().size(); i++) img.Pix()[i] = uint8_t(i * 20);
  each(img, [](double r, double g, double b) { return RGB{1 - r, g * 0.5, b}; });
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) {
      size_t i = size_t(y * 3 + x) * 4;
      const uint8_t* p = img.At(x, y);
      EXPECT_EQ(p[0], 255 - uint8_t(i * 20));
      EXPECT_EQ(p[1], u8(uint8_t((i + 1) * 20) * 0.5));
      EXPECT_EQ(p[2], uint8_t((i + 2) * 20));
      EXPECT_EQ(p[3], uint8_t((i + 3) * 20));
    }
}

plane Random(int w, int h, uint32_t seed) {
  plane p(w, h);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  for (double& v : p.v) v = u(rng);
  return p;
}

// The blur written out as its definition: taps normalised, each pass a sum
// over the taps in order of at() samples.
plane NaiveGauss(const plane& in, double sigma) {
  const int r = int(std::ceil(3 * sigma));
  std::vector<double> taps;
  double sum = 0;
  for (int i = 0; i <= 2 * r; i++) {
    taps.push_back(std::exp(-double(i - r) * (i - r) / (2 * sigma * sigma)));
    sum += taps.back();
  }
  for (double& t : taps) t /= sum;
  plane mid(in.w, in.h), out(in.w, in.h);
  for (int y = 0; y < in.h; y++)
    for (int x = 0; x < in.w; x++) {
      double s = 0;
      for (int j = 0; j <= 2 * r; j++) s += taps[size_t(j)] * in.at(x + j - r, y);
      mid.v[size_t(x + in.w * y)] = s;
    }
  for (int y = 0; y < in.h; y++)
    for (int x = 0; x < in.w; x++) {
      double s = 0;
      for (int j = 0; j <= 2 * r; j++) s += taps[size_t(j)] * mid.at(x, y + j - r);
      out.v[size_t(x + in.w * y)] = s;
    }
  return out;
}

double MaxDiff(const plane& a, const plane& b) {
  double m = 0;
  for (size_t i = 0; i < a.v.size(); i++) m = std::max(m, std::abs(a.v[i] - b.v[i]));
  return m;
}

TEST(Gauss, SmallRadiiAreTheExactTaps) {
  // Same sums in the same order: equal to the last bit, edges included
  // (planes narrower than the kernel too).
  for (double sigma : {0.1, 0.8, 2.5, 7.0, 20.0}) {
    for (auto [w, h] : {std::pair{37, 23}, std::pair{3, 50}, std::pair{1, 1}}) {
      plane in = Random(w, h, uint32_t(w * 100 + h));
      plane got = in.gauss(sigma);
      plane want = NaiveGauss(in, sigma);
      ASSERT_EQ(got.v.size(), want.v.size());
      for (size_t i = 0; i < got.v.size(); i++) ASSERT_EQ(got.v[i], want.v[i]) << sigma << " " << w << "x" << h << " " << i;
    }
  }
  // sigma 0.1 has 3 taps: an impulse reaches its neighbours and no further.
  plane dot(7, 1);
  dot.v[3] = 1;
  plane b = dot.gauss(0.1);
  EXPECT_GT(b.v[2], 0);
  EXPECT_EQ(b.v[1], 0);
  // sigma <= 0 (and NaN) is the plane itself.
  plane in = Random(5, 4, 1);
  EXPECT_EQ(in.gauss(0).v, in.v);
  EXPECT_EQ(in.gauss(-1).v, in.v);
  EXPECT_EQ(in.gauss(std::nan("")).v, in.v);
}

// The impulse response of one pass of the recursive blur along a line, far
// from its ends, against the exact taps.
double LineL1Distance(double sigma) {
  const int r = int(std::ceil(3 * sigma));
  const int n = 20 * r + 101, c = n / 2;
  plane dot(n, 1);
  dot.v[size_t(c)] = 1;
  // A plane one row high: the vertical pass sees constant columns and keeps
  // them, so this is the horizontal pass alone.
  plane got = gaussRecursive(dot, sigma);
  double z = 0;
  for (int d = -r; d <= r; d++) z += std::exp(-double(d) * d / (2 * sigma * sigma));
  double l1 = 0;
  for (int i = 0; i < n; i++) {
    int d = i - c;
    double exact = std::abs(d) <= r ? std::exp(-double(d) * d / (2 * sigma * sigma)) / z : 0;
    l1 += std::abs(got.v[size_t(i)] - exact);
  }
  return l1;
}

TEST(Gauss, LargeRadiiStayWithinOneLevelOfTheTaps) {
  // Both filters are linear and act on the same edge-extended samples, and
  // both keep a constant, so on 0..1 values one pass differs by at most half
  // the L1 distance of the impulse responses; two passes by at most the sum.
  // Holding that sum under 1/255 for every sigma on the fast path proves the
  // bound for any picture.
  for (double sigma = kExactGaussRadius / 3.0 + 0.01; sigma < 400; sigma *= 1.07) {
    double per_pass = LineL1Distance(sigma) / 2;
    EXPECT_LT(2 * per_pass, 1.0 / 255) << sigma;
    EXPECT_LT(2 * per_pass, 2e-3) << sigma;  // the margin it actually has
  }
  // And on pictures built to be hard: a bright square as wide as the kernel
  // (where cutting the taps matters most), noise, and a step at the border.
  for (double sigma : {10.4, 23.0, 92.0}) {  // the first below the switch, as a check of the check
    const int r = int(std::ceil(3 * sigma));
    const int w = 2 * r + 41, h = 2 * r + 31;
    plane square(w, h), step(w, h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        square.v[size_t(x + w * y)] = std::abs(x - w / 2) <= r && std::abs(y - h / 2) <= r;
        step.v[size_t(x + w * y)] = x < 3;
      }
    for (const plane& in : {square, step, Random(w, h, 9)}) {
      double diff = MaxDiff(gaussRecursive(in, sigma), gaussExact(in, sigma));
      EXPECT_LT(diff, 1.0 / 255) << sigma;
    }
  }
  // A constant stays that constant.
  plane flat(300, 200);
  std::fill(flat.v.begin(), flat.v.end(), 0.75);
  EXPECT_LT(MaxDiff(flat.gauss(60), flat), 1e-9);
}

TEST(Pool, ResultsDoNotDependOnTheWorkers) {
  Pool one(1), eight(8);
  plane in = Random(301, 257, 5);
  image::Image img(image::ColorModel::kNRGBA, 301, 257);
  for (size_t i = 0; i < img.Pix().size(); i++) img.Pix()[i] = uint8_t(i * 7 + i / 5);
  auto run = [&](Pool& pool) {
    UsePool use(pool);
    image::Image copy = img;
    each(copy, [](double r, double g, double b) { return RGB{std::sqrt(r), g * g, 1 - b}; });
    return std::tuple(in.gauss(4).v, in.gauss(40).v, lumaPlane(img).v, copy);
  };
  EXPECT_EQ(run(one), run(eight));
}

}  // namespace
}  // namespace fx
