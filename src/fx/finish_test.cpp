// Drawn treatments, the finishing layers under a cut-out, and the layer
// styles: the distance field, the layer under the image, and the geometry
// each treatment promises.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "fx/treat.h"
#include "fx/treat_testing.h"

namespace fx {
namespace {

using namespace fx::testing;

constexpr image::Color kClear{0, 0, 0, 0};

// The classic two-pass chamfer scan, cell by cell.
std::vector<double> TwoPass(const plane& p) {
  const int w = p.w, h = p.h;
  std::vector<double> d(size_t(w) * h);
  for (size_t i = 0; i < d.size(); i++) d[i] = p.v[i] >= 0.5 ? 0 : 1e9;
  auto at = [&](int x, int y) { return x < 0 || y < 0 || x >= w || y >= h ? 1e9 : d[size_t(x + w * y)]; };
  const double s = std::sqrt(2.0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      d[size_t(x + w * y)] =
          std::min({at(x, y), at(x - 1, y) + 1, at(x, y - 1) + 1, at(x - 1, y - 1) + s, at(x + 1, y - 1) + s});
  for (int y = h - 1; y >= 0; y--)
    for (int x = w - 1; x >= 0; x--)
      d[size_t(x + w * y)] =
          std::min({at(x, y), at(x + 1, y) + 1, at(x, y + 1) + 1, at(x + 1, y + 1) + s, at(x - 1, y + 1) + s});
  return d;
}

TEST(Distance, SameAsTheTwoPassScan) {
  std::mt19937 rng(11);
  for (auto [w, h, density] : {std::tuple{37, 23, 0.02}, {5, 90, 0.1}, {120, 3, 0.3}, {64, 64, 0.001}}) {
    plane p(w, h);
    std::bernoulli_distribution inside(density);
    for (double& v : p.v) v = inside(rng) ? 0.5 + 0.5 * (rng() % 2) : 0.49;
    const plane got = distance(p);
    const std::vector<double> want = TwoPass(p);
    for (size_t i = 0; i < want.size(); i++) ASSERT_NEAR(got.v[i], want[i], 1e-9) << w << "x" << h << " at " << i;
  }
  // From one corner: the octagonal distance; with no inside cell: 1e9.
  plane corner(9, 6);
  corner.v[0] = 1;
  const plane d = distance(corner);
  EXPECT_NEAR(d.v[size_t(8 + 9 * 5)], 3 + 5 * std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(d.v[size_t(4 + 9 * 1)], 3 + std::sqrt(2.0), 1e-12);
  for (double v : distance(plane(7, 4)).v) EXPECT_EQ(v, kFar);
}

TEST(Under, LayerShowsWhereTheImageIsClear) {
  image::Image img(image::ColorModel::kNRGBA, 3, 1);
  img.Set(0, 0, {200, 10, 10, 0});
  img.Set(1, 0, {200, 10, 10, 0});
  img.Set(2, 0, {200, 10, 10, 255});
  const image::Image out = under(img, [](int x, int) { return x == 1 ? 0.0 : 0.5; }, {0, 0, 255, 255});
  EXPECT_EQ(Px(out, 0, 0), (image::Color{0, 0, 255, 128}));  // u8(127.5)
  EXPECT_EQ(Px(out, 1, 0), kClear);
  EXPECT_EQ(Px(out, 2, 0), (image::Color{200, 10, 10, 255}));
}

TEST(Drawn, InkFollowsDarkness) {
  const image::Image white = Solid(40, 30, {255, 255, 255, 255});
  const image::Image black = Solid(40, 30, {0, 0, 0, 255});
  // White gives plain paper.
  EXPECT_TRUE(Must(white, R"([{"type":"engrave"}])") == Solid(40, 30, {0xf4, 0xef, 0xe4, 255}));
  EXPECT_TRUE(Must(white, R"([{"type":"halftone"}])") == white);
  // Black: lines 0.96 of the period wide, horizontal at 0 degrees and
  // vertical at 90.
  const image::Image flat = Must(black, R"([{"type":"engrave","spacing":10}])");
  const image::Image turned = Must(black, R"([{"type":"engrave","spacing":10,"angle":90}])");
  int inked = 0;
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) {
      EXPECT_EQ(Px(flat, x, y), Px(flat, 0, y));
      EXPECT_EQ(Px(turned, x, y), Px(turned, x, 0));
      inked += Px(flat, x, y).r < 0x30;
    }
  EXPECT_NEAR(inked / 1200.0, 0.96, 0.07);
  // Dots on black cover the cell's centre and leave its corners paper.
  const image::Image dots = Must(black, R"([{"type":"halftone","angle":360,"cell":10}])");
  EXPECT_EQ(Px(dots, 4, 4), (image::Color{0x14, 0x15, 0x17, 255}));
  EXPECT_EQ(Px(dots, 10, 10), (image::Color{255, 255, 255, 255}));
  EXPECT_EQ(Px(dots, 0, 0), (image::Color{255, 255, 255, 255}));
}

// A transparent canvas with an opaque rectangle [x0, x1) x [y0, y1).
image::Image Rect(int w, int h, int x0, int y0, int x1, int y1, image::Color c = {250, 240, 230, 255}) {
  image::Image img = Solid(w, h, {7, 8, 9, 0});
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) img.Set(x, y, c);
  return img;
}

TEST(Finishing, StickerShadowAndContactGeometry) {
  const image::Image photo = Photo();
  EXPECT_TRUE(Must(photo, R"([{"type":"sticker"}])") == photo);

  // Nothing opaque enough: no layer; only fully clear pixels are cleared.
  image::Image faint = Solid(6, 4, {90, 80, 70, 100});
  faint.Set(2, 2, {90, 80, 70, 0});
  image::Image want = faint;
  want.Set(2, 2, kClear);
  EXPECT_TRUE(Must(faint, R"([{"type":"sticker"}])") == want);
  EXPECT_TRUE(Must(faint, R"([{"type":"contact"}])") == faint);

  // A sticker of width 4: full 3.25 pixels out, nothing from 4.75.
  const image::Image box = Rect(30, 30, 10, 10, 20, 20);
  const image::Image st = Must(box, R"([{"type":"sticker","width":4,"color":"#00ff00"}])");
  EXPECT_EQ(Px(st, 22, 15), (image::Color{0, 255, 0, 255}));  // 3 out
  EXPECT_EQ(Px(st, 23, 15), (image::Color{0, 255, 0, 128}));  // 4 out, half way
  EXPECT_EQ(Px(st, 24, 15), kClear);                          // 5 out
  EXPECT_EQ(Px(st, 15, 15), (image::Color{250, 240, 230, 255}));

  // Offsets round half away from zero.
  const image::Image dot = Rect(30, 30, 10, 10, 11, 11);
  const image::Image right = Must(dot, R"([{"type":"shadow","blur":0.01,"x":2.5,"y":0.4,"opacity":1}])");
  const image::Image left = Must(dot, R"([{"type":"shadow","blur":0.01,"x":-2.5,"y":0.4,"opacity":1}])");
  EXPECT_EQ(Px(right, 13, 10), (image::Color{0, 0, 0, 255}));
  EXPECT_EQ(Px(right, 12, 10), kClear);
  EXPECT_EQ(Px(left, 7, 10), (image::Color{0, 0, 0, 255}));

  // Opaque columns 100..200, lowest row 50: rx = 40, ry = 3.6, centred on
  // column 150 of that row.
  const image::Image subject = Rect(300, 70, 100, 20, 201, 51);
  const image::Image c = Must(subject, R"([{"type":"contact"}])");
  EXPECT_EQ(Px(c, 150, 51), (image::Color{0, 0, 0, 97}));  // 0.45 e^(-2.2/3.6²)
  EXPECT_EQ(Px(c, 190, 50), Px(subject, 190, 50));         // the subject stays on top
  EXPECT_EQ(Px(c, 190, 51), (image::Color{0, 0, 0, 11}));  // 0.45 e^(-2.2 (1 + 1/3.6²))
  EXPECT_EQ(Px(c, 150, 10), (image::Color{0, 0, 0, 0}));
}

TEST(Finishing, UncheckedOffsetsSaturate) {
  const image::Image cut = CutOut();
  for (const char* r :
       {R"([{"type":"shadow","x":1e300,"y":-1e300}])", R"([{"type":"innershadow","x":-1e300,"y":1e300}])",
        R"([{"type":"halftone","angle":1e300}])", R"([{"type":"engrave","angle":-1e300}])"}) {
    auto out = Treat(cut, r);
    EXPECT_TRUE(out) << r;
  }
}

TEST(Styles, OpaquePhotosHaveNoEdge) {
  const image::Image photo = Photo();
  for (const char* r :
       {R"([{"type":"stroke"}])", R"([{"type":"stroke","position":"inside"}])",
        R"([{"type":"stroke","position":"center"}])", R"([{"type":"glow"}])", R"([{"type":"glow","kind":"inner"}])",
        R"([{"type":"innershadow","x":5}])", R"([{"type":"bevel"}])"})
    EXPECT_TRUE(Must(photo, r) == photo) << r;
}

TEST(Styles, WhereEachStyleDraws) {
  // The mask sets alpha: 128 of 255 gives 128.
  const image::Image half = Solid(4, 4, {128, 128, 128, 255}, image::ColorModel::kGray);
  EXPECT_EQ(Px(Must(Photo(4, 4), R"([{"type":"subject"}])", &half), 1, 1).a, 128);

  // A centred stroke of 12 on a square: 6 pixels out, 6 in.
  const image::Image box = Rect(60, 60, 20, 20, 40, 40);
  const image::Image s = Must(box, R"([{"type":"stroke","position":"center","width":12,"color":"#ff0000"}])");
  EXPECT_EQ(Px(s, 44, 30), (image::Color{255, 0, 0, 255}));  // 5 outside
  EXPECT_EQ(Px(s, 46, 30), kClear);                          // 7 outside
  EXPECT_EQ(Px(s, 35, 30), (image::Color{255, 0, 0, 255}));  // 5 inside
  EXPECT_EQ(Px(s, 33, 30), (image::Color{250, 240, 230, 255}));

  // The inner shadow falls from the top edge when moved down.
  const image::Image white = Rect(60, 60, 20, 20, 40, 40, {255, 255, 255, 255});
  const image::Image sh = Must(white, R"([{"type":"innershadow","y":8,"blur":4,"opacity":1}])");
  EXPECT_LT(Px(sh, 30, 21).r, 128);
  EXPECT_GT(Px(sh, 30, 38).r, Px(sh, 30, 21).r);

  // An outer glow reaches into the clear area; a bevel leaves it alone.
  EXPECT_GT(Px(Must(box, R"([{"type":"glow"}])"), 45, 30).a, 0);
  const image::Image cut = CutOut();
  const image::Image bev = Must(cut, R"([{"type":"bevel","depth":1}])");
  for (int y = 0; y < cut.Height(); y++)
    for (int x = 0; x < cut.Width(); x++)
      if (cut.At(x, y)[3] == 0) {
        EXPECT_EQ(Px(bev, x, y), Px(cut, x, y));
      }
  // Light from the upper left: that edge brightens, the lower right darkens.
  const image::Image grey = Rect(60, 60, 20, 20, 40, 40, {128, 128, 128, 255});
  const image::Image lit = Must(grey, R"([{"type":"bevel","depth":1}])");
  EXPECT_GT(Px(lit, 21, 21).r, 128);
  EXPECT_LT(Px(lit, 38, 38).r, 128);
}

}  // namespace
}  // namespace fx
