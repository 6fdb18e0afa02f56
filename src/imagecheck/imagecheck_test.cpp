#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image.h"
#include "imagecheck/imagecheck.h"
#include "imagecheck/internal.h"

namespace imagecheck {
namespace {

using detail::glyph;
using detail::rgbImage;

struct RGB {
  uint8_t r, g, b;
};

constexpr RGB kWhite{255, 255, 255};
constexpr RGB kInk{20, 20, 20};

rgbImage Solid(int w, int h, RGB c) {
  rgbImage img;
  img.width = w;
  img.height = h;
  img.pix.resize(size_t(w) * size_t(h) * 3);
  for (size_t i = 0; i < img.pix.size(); i += 3) img.pix[i] = c.r, img.pix[i + 1] = c.g, img.pix[i + 2] = c.b;
  return img;
}

void Fill(rgbImage& img, int x0, int y0, int x1, int y1, RGB c) {
  for (int y = y0; y < y1; y++) {
    for (int x = x0; x < x1; x++) {
      uint8_t* p = img.pix.data() + (size_t(y) * size_t(img.width) + size_t(x)) * 3;
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
  }
}

// A rectangle outline `thick` pixels wide.
void Frame(rgbImage& img, int x0, int y0, int x1, int y1, int thick, RGB c) {
  Fill(img, x0, y0, x1, y0 + thick, c);
  Fill(img, x0, y1 - thick, x1, y1, c);
  Fill(img, x0, y0, x0 + thick, y1, c);
  Fill(img, x1 - thick, y0, x1, y1, c);
}

// Photo-like noise around a smooth gradient: no flat blocks, no long edges.
void Noise(rgbImage& img, int x0, int y0, int x1, int y1, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0, 6);
  for (int y = y0; y < y1; y++) {
    for (int x = x0; x < x1; x++) {
      uint8_t* p = img.pix.data() + (size_t(y) * size_t(img.width) + size_t(x)) * 3;
      for (int c = 0; c < 3; c++)
        p[c] = uint8_t(std::clamp(90.0 + 40 * c + 0.1 * x + 0.05 * y + n(rng), 0.0, 255.0));
    }
  }
}

std::vector<uint8_t> MaskOf(const rgbImage& img, RGB ink) {
  std::vector<uint8_t> m(size_t(img.width) * size_t(img.height));
  for (size_t i = 0; i < m.size(); i++) {
    const uint8_t* p = img.pix.data() + 3 * i;
    m[i] = p[0] == ink.r && p[1] == ink.g && p[2] == ink.b;
  }
  return m;
}

image::Image ToImage(const rgbImage& src) {
  image::Image out(image::ColorModel::kNRGBA, src.width, src.height);
  for (int y = 0; y < src.height; y++)
    for (int x = 0; x < src.width; x++) {
      const uint8_t* p = src.at(x, y);
      out.Set(x, y, {p[0], p[1], p[2], 255});
    }
  return out;
}

image::Image Fixture(const std::string& name) {
  auto d = image::DecodeFile(std::string(LUMAREL_SOURCE_DIR) + "/testdata/imagecheck/" + name);
  EXPECT_TRUE(d.has_value()) << name;
  return d ? std::move(d->image) : image::Image();
}

// ---------------------------------------------------------------- verdict

TEST(Judge, ReasonsFollowTheThresholdsInOrder) {
  const std::string kText4 = "It has 4 lines of text on it.";
  const std::string kText3 = "It has 3 lines of text on it.";
  const std::string kEdges = "It has the straight edges of cards, frames or banners.";
  struct Case {
    int lines;
    double flat;
    int straight;
    std::vector<std::string> want;
  } cases[] = {
      {0, 0, 0, {}},
      {4, 0, 0, {kText4}},
      {3, 0, 0, {}},
      {3, 0.02, 0, {kText3}},
      {3, 0.0199, 0, {}},
      {3, 0, 1, {kText3}},
      {2, 0.05, 1, {}},  // two lines never count
      {0, 0.12, 0, {"12% of it is flat graphic colour, not photo."}},
      {0, 0.1199, 0, {}},
      // A whole per cent, ties to even as printf rounds: 12.5 -> 12, 13.5 -> 14.
      {0, 0.125, 0, {"12% of it is flat graphic colour, not photo."}},
      {0, 0.135, 0, {"14% of it is flat graphic colour, not photo."}},
      {0, 0, 1, {}},
      {0, 0, 2, {kEdges}},
      {7, 1.0, 9, {"It has 7 lines of text on it.", "100% of it is flat graphic colour, not photo.", kEdges}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " " + std::to_string(c.flat) + " " + std::to_string(c.straight));
    Verdict v = detail::judge(c.lines, c.flat, c.straight);
    EXPECT_EQ(v.reasons, c.want);
    EXPECT_EQ(v.designed, !c.want.empty());
    EXPECT_EQ(v.lines, c.lines);
    EXPECT_EQ(v.flat, c.flat);
    EXPECT_EQ(v.straight, c.straight);
  }
}

// Real pictures made with ImageMagick (testdata/imagecheck/make_fixtures.sh),
// checked by eye, then pinned.
TEST(Photo, PhotographsPassAndDesignsGiveTheirReasons) {
  Verdict photo = Photo(Fixture("photo.jpg"));
  EXPECT_FALSE(photo.designed);
  EXPECT_TRUE(photo.reasons.empty());
  EXPECT_EQ(photo.lines, 0);
  EXPECT_EQ(photo.flat, 0);
  EXPECT_EQ(photo.straight, 0);

  // Blue flyer with a white card and five lines of text.
  Verdict poster = Photo(Fixture("poster.png"));
  EXPECT_TRUE(poster.designed);
  EXPECT_GE(poster.lines, 4);
  EXPECT_NEAR(poster.flat, 0.56, 0.02);
  EXPECT_EQ(poster.straight, 4);  // a filled card: one row or column per side
  ASSERT_EQ(poster.reasons.size(), 3u);
  EXPECT_EQ(poster.reasons[0], "It has " + std::to_string(poster.lines) + " lines of text on it.");
  EXPECT_EQ(poster.reasons[1], "56% of it is flat graphic colour, not photo.");
  EXPECT_EQ(poster.reasons[2], "It has the straight edges of cards, frames or banners.");

  // The photograph with four captions: text is the only reason.
  Verdict captioned = Photo(Fixture("captioned.jpg"));
  EXPECT_TRUE(captioned.designed);
  EXPECT_GE(captioned.lines, 4);
  EXPECT_EQ(captioned.flat, 0);
  ASSERT_EQ(captioned.reasons.size(), 1u);
  EXPECT_EQ(captioned.reasons[0], "It has " + std::to_string(captioned.lines) + " lines of text on it.");
}

TEST(Photo, HalfSaturatedColourIsHalfFlat) {
  struct Case {
    RGB colour;
    double flat;
    std::vector<std::string> reasons;
  } cases[] = {
      {{230, 40, 40}, 0.5, {"50% of it is flat graphic colour, not photo."}},
      {kWhite, 0, {}},          // flat but not saturated
      {{128, 128, 128}, 0, {}},
      {{120, 120, 161}, 0.5, {"50% of it is flat graphic colour, not photo."}},  // spread 41
      {{120, 120, 160}, 0, {}},                                                 // spread 40
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.colour.r) * 65536 + int(c.colour.g) * 256 + int(c.colour.b));
    rgbImage img = Solid(320, 320, kWhite);
    Noise(img, 0, 0, 320, 320, 5);
    Fill(img, 0, 0, 160, 320, c.colour);
    Verdict v = Photo(ToImage(img));
    EXPECT_EQ(v.flat, c.flat);
    EXPECT_EQ(v.reasons, c.reasons);
  }
}

TEST(Photo, PicturesTooSmallToMeasureGiveZeros) {
  struct Case {
    int w, h;
  } cases[] = {{0, 0}, {1, 1}, {1, 500}, {500, 1}, {3000, 1}, {1, 3000}, {5000, 2}, {100000, 1}};
  for (auto c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // Stripes: every neighbour differs, so along a side of one pixel (as
    // is, or reduced to it) each single step would count as a long edge.
    image::Image img(image::ColorModel::kNRGBA, c.w, c.h);
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) img.Set(x, y, (x + y) % 2 ? image::Color{0, 0, 0, 255} : image::Color{255, 255, 255, 255});
    Verdict v = Photo(img);
    EXPECT_EQ(v.lines, 0);
    EXPECT_EQ(v.flat, 0);
    EXPECT_EQ(v.straight, 0);
    EXPECT_FALSE(v.designed);
  }
}

// ---------------------------------------------------------------- prepare

TEST(Prepare, ReducesTheLongerSideToAThousand) {
  struct Case {
    int w, h, rw, rh;
  } cases[] = {{3000, 1500, 1000, 500}, {1500, 3000, 500, 1000}, {1000, 700, 1000, 700},
               {1001, 3, 1000, 3},      {999, 20, 999, 20},       {2001, 1001, 1000, 500},
               {3000, 1, 1000, 1}};  // 1/3 of a row rounds to 0: kept at 1
  for (auto c : cases) {
    image::Image img(image::ColorModel::kNRGBA, c.w, c.h);
    image::Fill(img, {10, 200, 30, 255});
    rgbImage p = detail::prepare(img, nullptr);
    EXPECT_EQ(p.width, c.rw) << c.w << "x" << c.h;
    EXPECT_EQ(p.height, c.rh) << c.w << "x" << c.h;
    EXPECT_EQ(p.pix.size(), size_t(c.rw) * size_t(c.rh) * 3);
    const uint8_t* mid = p.at(c.rw / 2, c.rh / 2);
    EXPECT_EQ(mid[0], 10);
    EXPECT_EQ(mid[1], 200);
  }
}

TEST(Prepare, TransparencyAndMasksShowMidGrey) {
  image::Image img(image::ColorModel::kNRGBA, 4, 1);
  img.Set(0, 0, {200, 0, 0, 255});
  img.Set(1, 0, {200, 0, 0, 0});
  img.Set(2, 0, {0, 0, 200, 128});
  img.Set(3, 0, {0, 0, 0, 255});
  image::Image mask(image::ColorModel::kGray, 4, 1);
  mask.Pix()[0] = 255, mask.Pix()[1] = 255, mask.Pix()[2] = 255, mask.Pix()[3] = 0;
  struct Case {
    const char* name;
    const image::Image* mask;
    int x;
    RGB want;
  } cases[] = {
      {"opaque", nullptr, 0, {200, 0, 0}},
      {"transparent", nullptr, 1, {128, 128, 128}},
      {"half", nullptr, 2, {64, 64, 164}},
      {"masked in", &mask, 0, {200, 0, 0}},
      {"masked out", &mask, 3, {128, 128, 128}},
  };
  for (const auto& c : cases) {
    rgbImage p = detail::prepare(img, c.mask);
    const uint8_t* got = p.at(c.x, 0);
    EXPECT_NEAR(got[0], c.want.r, 1) << c.name;
    EXPECT_NEAR(got[1], c.want.g, 1) << c.name;
    EXPECT_NEAR(got[2], c.want.b, 1) << c.name;
  }
}

TEST(Prepare, OpaquePicturesNeedNoCompositing) {
  // The shortcut for opaque pictures must give what laying them on grey
  // gives: compare with a mask that lets everything through.
  rgbImage src = Solid(1300, 700, kWhite);
  Noise(src, 0, 0, 1300, 700, 9);
  image::Image img = ToImage(src);
  image::Image all(image::ColorModel::kGray, 1300, 700);
  image::Fill(all, {255, 255, 255, 255});
  rgbImage a = detail::prepare(img, nullptr), b = detail::prepare(img, &all);
  EXPECT_EQ(a.width, 1000);
  EXPECT_EQ(a.pix, b.pix);
}

// ---------------------------------------------------------------- flat colour

TEST(FlatFill, CountsWholeBlocksOnly) {
  struct Case {
    const char* name;
    rgbImage img;
    double want;
  };
  rgbImage strip = Solid(40, 16, kWhite);  // two whole blocks and an 8-pixel strip
  Fill(strip, 0, 0, 40, 16, {0, 0, 200});
  Fill(strip, 16, 0, 40, 16, kWhite);
  Fill(strip, 32, 0, 40, 16, {0, 0, 200});  // in the strip: not looked at
  rgbImage one_off = Solid(32, 16, {0, 0, 200});
  one_off.pix[0] = 20;  // one pixel: deviation above 1.2 in red
  Case cases[] = {
      {"no whole block", Solid(15, 100, {0, 0, 200}), 0},
      {"one saturated block", Solid(16, 16, {0, 0, 200}), 1},
      {"strip ignored", strip, 0.5},
      {"one pixel off", one_off, 0.5},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::flatFill(c.img), c.want) << c.name;
}

// ---------------------------------------------------------------- straight edges

TEST(Straight, CountsLongEdgesOfRowsAndColumns) {
  struct Case {
    const char* name;
    rgbImage img;
    int want;
  };
  // An outline: each side gives a row or column entering it and one leaving.
  rgbImage frame = Solid(400, 300, kWhite);
  Frame(frame, 50, 40, 350, 260, 3, kInk);
  rgbImage small_frame = Solid(400, 300, kWhite);
  Frame(small_frame, 50, 40, 130, 100, 3, kInk);  // under 22 % of each side
  // A line with single missing pixels is one run, the gaps counted in: 90
  // long with 8 gaps reaches 88 (22 % of 400). A double gap cuts it.
  rgbImage single_gaps = Solid(400, 300, kWhite);
  Fill(single_gaps, 100, 150, 190, 151, kInk);
  for (int x = 110; x < 190; x += 10) Fill(single_gaps, x, 150, x + 1, 151, kWhite);
  rgbImage double_gap = Solid(400, 300, kWhite);
  Fill(double_gap, 100, 150, 200, 151, kInk);
  Fill(double_gap, 150, 150, 152, 151, kWhite);
  // Rows from 9 (3 % of the height) while below 290 are looked at.
  auto band = [](int y0, int y1) {
    rgbImage img = Solid(400, 300, kWhite);
    Fill(img, 0, y0, 400, y1, kInk);
    return img;
  };
  rgbImage faint = Solid(400, 300, kWhite);
  Frame(faint, 50, 40, 350, 260, 3, {231, 231, 231});  // a step of 24 is not an edge
  rgbImage noise = Solid(400, 300, kWhite);
  Noise(noise, 0, 0, 400, 300, 3);
  Case cases[] = {
      {"frame", frame, 8},
      {"small frame", small_frame, 0},
      {"single gaps", single_gaps, 2},
      {"double gap", double_gap, 0},
      {"edge at row 8", band(0, 9), 0},
      {"edge at row 9", band(0, 10), 1},
      {"edge at row 289", band(290, 300), 1},
      {"edge at row 290", band(291, 300), 0},
      {"faint frame", faint, 0},
      {"noise", noise, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::straight(c.img), c.want) << c.name;
}

// ---------------------------------------------------------------- text

TEST(BoxMean, MatchesTheWindowSums) {
  const int w = 37, h = 23;
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(0, 255);
  std::vector<double> v(size_t(w) * h);
  for (double& x : v) x = u(rng);
  for (int r : {0, 1, 4, 15, 40}) {
    std::vector<double> got = detail::boxMean(v, w, h, r);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        double sum = 0;
        int n = 0;
        for (int yy = std::max(0, y - r); yy < std::min(h, y + r + 1); yy++)
          for (int xx = std::max(0, x - r); xx < std::min(w, x + r + 1); xx++) sum += v[size_t(yy) * w + xx], n++;
        ASSERT_NEAR(got[size_t(y) * w + x], sum / n, 1e-9) << "r " << r << " at " << x << "," << y;
      }
    }
  }
}

TEST(Chamfer, DistanceToTheOutside) {
  auto mask = [](int w, int h, int x0, int y0, int x1, int y1) {
    std::vector<uint8_t> m(size_t(w) * h);
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) m[size_t(y) * w + x] = 1;
    return m;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> m;
    int w, h, x, y;
    double want;
  } cases[] = {
      {"lone pixel", mask(3, 3, 1, 1, 2, 2), 3, 3, 1, 1, 1},
      {"block centre", mask(7, 7, 1, 1, 6, 6), 7, 7, 3, 3, 3},
      {"block side", mask(7, 7, 1, 1, 6, 6), 7, 7, 3, 1, 1},
      {"outside", mask(7, 7, 1, 1, 6, 6), 7, 7, 0, 0, 0},
      {"border counts as outside", mask(4, 4, 0, 0, 4, 4), 4, 4, 0, 2, 1},
      {"whole picture centre", mask(5, 5, 0, 0, 5, 5), 5, 5, 2, 2, 3},
      // Diagonal steps cost sqrt 2: the nearest outside of (3,3) in this L
      // is (4,4) diagonally.
      {"diagonal", [] {
         std::vector<uint8_t> m(36, 0);
         for (int y = 0; y < 6; y++)
           for (int x = 0; x < 6; x++) m[size_t(y) * 6 + x] = (x < 4 || y < 4) ? 1 : 0;
         return m;
       }(), 6, 6, 3, 3, 1.4142135623730951},
  };
  for (const auto& c : cases) {
    std::vector<double> d = detail::chamfer(c.m, c.w, c.h);
    EXPECT_DOUBLE_EQ(d[size_t(c.y) * c.w + c.x], c.want) << c.name;
  }
}

TEST(Glyphs, ShapeLimitsAndMeasures) {
  // 100 pixels high, so a glyph may be up to 20 high.
  struct Case {
    const char* name;
    int x0, y0, x1, y1;  // the shape's box
    bool ring;           // an outline 2 pixels thick, else filled
    bool kept;
  } cases[] = {
      {"ring", 10, 10, 18, 20, true, true},
      {"6 high", 10, 10, 18, 16, true, false},
      {"7 high", 10, 10, 18, 17, true, true},
      {"20 high", 10, 10, 22, 30, true, true},
      {"21 high", 10, 10, 22, 31, true, false},
      {"solid: fill above 0.85", 10, 10, 18, 20, false, false},
      {"wider than 4 x height", 10, 10, 51, 20, true, false},
      {"4 x height", 10, 10, 50, 20, true, true},
  };
  for (const auto& c : cases) {
    rgbImage img = Solid(100, 100, {240, 240, 240});
    if (c.ring) {
      Frame(img, c.x0, c.y0, c.x1, c.y1, 2, kInk);
    } else {
      Fill(img, c.x0, c.y0, c.x1, c.y1, kInk);
    }
    std::vector<glyph> gs = detail::glyphs(img, MaskOf(img, kInk));
    ASSERT_EQ(gs.size(), c.kept ? 1u : 0u) << c.name;
    if (!c.kept) continue;
    EXPECT_EQ(gs[0].x0, c.x0);
    EXPECT_EQ(gs[0].y1, c.y1);
    EXPECT_EQ(gs[0].h(), c.y1 - c.y0);
    // A 2-pixel line: the inner corners are a diagonal step from the hole.
    EXPECT_DOUBLE_EQ(gs[0].stroke, 2 * 1.4142135623730951);
    EXPECT_EQ(gs[0].inkSD, 0);
    EXPECT_NEAR(gs[0].contrast, 220, 1e-9);  // against the hole
  }
  // A thin diagonal fills under 0.12 of its box.
  rgbImage diag = Solid(100, 100, {240, 240, 240});
  for (int i = 0; i < 18; i++) Fill(diag, 10 + i, 10 + i, 12 + i, 11 + i, kInk);
  EXPECT_TRUE(detail::glyphs(diag, MaskOf(diag, kInk)).empty());
  // Shapes come in the order they are met, row by row.
  rgbImage two = Solid(100, 100, {240, 240, 240});
  Frame(two, 60, 10, 68, 20, 2, kInk);
  Frame(two, 10, 12, 18, 22, 2, kInk);
  auto gs = detail::glyphs(two, MaskOf(two, kInk));
  ASSERT_EQ(gs.size(), 2u);
  EXPECT_EQ(gs[0].x0, 60);
  EXPECT_EQ(gs[1].x0, 10);
}

glyph G(int x0, int w, int h, int bottom = 50, double stroke = 3, double ink = 5, double contrast = 100) {
  return glyph{x0, bottom - h, x0 + w, bottom, stroke, ink, contrast};
}

TEST(Lines, ChainsThatReadAsText) {
  // Four letters of height 20 a few pixels apart, widths 8 12 16 10.
  auto word = [](int x = 0, int bottom = 50) {
    return std::vector<glyph>{G(x, 8, 20, bottom), G(x + 10, 12, 20, bottom), G(x + 24, 16, 20, bottom),
                              G(x + 42, 10, 20, bottom)};
  };
  auto with = [&](std::function<void(std::vector<glyph>&)> change) {
    auto gs = word();
    change(gs);
    return gs;
  };
  struct Case {
    const char* name;
    std::vector<glyph> gs;
    int want;
  } cases[] = {
      {"a word", word(), 1},
      {"any order in", with([](auto& g) { std::swap(g[0], g[3]); }), 1},
      {"three letters", with([](auto& g) { g.pop_back(); }), 0},
      {"two words, two lines", [&] {
         auto a = word(0, 50), b = word(0, 120);
         a.insert(a.end(), b.begin(), b.end());
         return a;
       }(), 2},
      {"same widths", with([](auto& g) { for (auto& x : g) x.x1 = x.x0 + 10; }), 0},
      {"strokes differ", with([](auto& g) { g[1].stroke = 9, g[3].stroke = 1; }), 0},
      {"mixed inks", with([](auto& g) { g[0].inkSD = g[1].inkSD = g[2].inkSD = 70; }), 0},
      {"one mixed ink", with([](auto& g) { g[0].inkSD = 70; }), 1},
      {"low contrast", with([](auto& g) { for (auto& x : g) x.contrast = 25; }), 0},
      // Reach: x1 + 1.2 h = 8 + 24 after the first letter, which starts at 10.
      {"gap within reach", with([](auto& g) { for (size_t i = 1; i < 4; i++) g[i].x0 += 21, g[i].x1 += 21; }), 1},
      {"gap beyond reach", with([](auto& g) { for (size_t i = 1; i < 4; i++) g[i].x0 += 23, g[i].x1 += 23; }), 0},
      // Height within 0.3 h, bottom within 0.2 h of the current letter (20).
      {"taller by 5", with([](auto& g) { g[2].y0 -= 5; }), 1},
      {"taller by 7", with([](auto& g) { g[2].y0 -= 7; }), 0},
      {"lower by 3", with([](auto& g) { g[2].y0 += 3, g[2].y1 += 3; }), 1},
      {"lower by 5", with([](auto& g) { g[2].y0 += 5, g[2].y1 += 5; }), 0},
      // A mark that fits nowhere is passed over for the next one in reach.
      {"stray mark skipped", with([](auto& g) { g.push_back(G(23, 3, 8, 30)); }), 1},
      // A failing chain leaves its letters free: the chain from the odd
      // first letter fails on strokes, the one from the second succeeds.
      {"failed chain frees its letters", [&] {
         auto gs = word(20);
         gs.push_back(G(0, 9, 20, 50, 30));
         return gs;
       }(), 1},
      {"none", {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::lines(c.gs), c.want) << c.name;
}

TEST(Lines, MedianAndVariation) {
  EXPECT_EQ(detail::median({}), 0);
  EXPECT_EQ(detail::median({3}), 3);
  EXPECT_EQ(detail::median({5, 1, 3}), 3);
  EXPECT_EQ(detail::median({4, 1, 3, 2}), 2.5);
  EXPECT_EQ(detail::cv({}), 0);
  EXPECT_EQ(detail::cv({0, 0}), 0);
  EXPECT_EQ(detail::cv({2, 2, 2}), 0);
  EXPECT_DOUBLE_EQ(detail::cv({1, 3}), 0.5);  // population deviation 1 over mean 2
}

TEST(TextLines, DarkAndLightTextOnAnyBackground) {
  // Four letter-like marks per word, as outlines of different widths.
  auto write = [](rgbImage& img, int x, int bottom, RGB ink, int h = 16) {
    int widths[] = {8, 14, 10, 17, 9, 12};
    for (int w : widths) {
      Frame(img, x, bottom - h, x + w, bottom, 2, ink);
      x += w + 5;
    }
  };
  rgbImage dark = Solid(300, 200, kWhite);
  rgbImage light = Solid(300, 200, {30, 60, 160});
  for (int line = 0; line < 3; line++) {
    write(dark, 20, 40 + 40 * line, kInk);
    write(light, 20, 40 + 40 * line, kWhite);
  }
  EXPECT_EQ(detail::textLines(dark), 3);
  EXPECT_EQ(detail::textLines(light), 3);
  // Under a fifth of the picture's height no glyph can be 7 high.
  rgbImage low = Solid(300, 10, kWhite);
  write(low, 20, 9, kInk, 8);
  EXPECT_EQ(detail::textLines(low), 0);
  EXPECT_EQ(detail::textLines(Solid(300, 200, {90, 90, 90})), 0);
}

// ---------------------------------------------------------------- subject

TEST(Subject, MeasuresOnlyWhatTheMaskKeeps) {
  // Left: the flyer's text on flat blue; right: a photograph.
  image::Image poster = Fixture("poster.png");
  image::Image photo = Fixture("photo.jpg");
  ASSERT_FALSE(poster.Empty() || photo.Empty());
  image::Image both(image::ColorModel::kNRGBA, 800, 420);
  image::Draw(both, {0, 0, 400, 420}, poster, 0, 60, image::Op::kSrc);
  image::Draw(both, {400, 0, 800, 420}, photo, 0, 0, image::Op::kSrc);
  auto half = [](int x0, int x1, int w = 800, int h = 420) {
    image::Image m(image::ColorModel::kGray, w, h);
    image::FillRect(m, {x0, 0, x1, h}, {255, 255, 255, 255});
    return m;
  };
  // Read by its grey value, not its alpha (which keeps everything).
  image::Image colour_mask = image::ToNRGBA(half(400, 800));
  struct Case {
    const char* name;
    image::Image mask;
    bool text;
  } cases[] = {
      {"designed half", half(0, 400), true},
      {"photo half as a colour mask", colour_mask, false},
      {"photo half", half(400, 800), false},
      {"nothing", half(0, 0), false},
      {"smaller mask: the rest is left out", half(400, 800, 600, 420), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SubjectMeasures m = Subject(both, c.mask);
    if (c.text) {
      EXPECT_GE(m.lines, 3);
      EXPECT_GT(m.flat, 0.2);
    } else {
      EXPECT_EQ(m.lines, 0);
      EXPECT_EQ(m.flat, 0);
    }
  }
  // An all-zero mask measures a plain grey picture.
  image::Image zero(image::ColorModel::kGray, 800, 420);
  SubjectMeasures none = Subject(both, zero);
  EXPECT_EQ(none.lines, 0);
  EXPECT_EQ(none.flat, 0);
}

}  // namespace
}  // namespace imagecheck
