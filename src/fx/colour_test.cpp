// Colour treatments: HSL and hue ranges, the per-pixel kinds on chosen
// pixels, named looks, and ".cube" lookup tables read from real files in
// the Adobe format.
#include <cmath>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fx/treat.h"
#include "fx/treat_testing.h"

namespace fx {
namespace {

using namespace fx::testing;

TEST(HSL, ConversionsAndRanges) {
  struct Known {
    RGB rgb;
    HSL hsl;
  } known[] = {
      {{1, 0, 0}, {0, 1, 0.5}},       {{0, 0, 1}, {240, 1, 0.5}},  {{1, 0, 1}, {300, 1, 0.5}},
      {{0.5, 0.5, 0.5}, {0, 0, 0.5}}, {{1, 0.5, 0}, {30, 1, 0.5}}, {{0.2, 0.4, 0.3}, {150, 1.0 / 3, 0.3}},
      {{1, 0, 0.5}, {330, 1, 0.5}},  // a negative sector wraps
  };
  for (const Known& k : known) {
    const HSL h = rgbToHSL(k.rgb.r, k.rgb.g, k.rgb.b);
    EXPECT_NEAR(h.h, k.hsl.h, 1e-9);
    EXPECT_NEAR(h.s, k.hsl.s, 1e-9);
    EXPECT_NEAR(h.l, k.hsl.l, 1e-9);
  }
  // Every byte colour on a coarse grid comes back.
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 17)
      for (int b = 0; b < 256; b += 51) {
        const HSL h = rgbToHSL(r / 255.0, g / 255.0, b / 255.0);
        const RGB c = hslToRGB(h.h, h.s, h.l);
        ASSERT_NEAR(c.r * 255, r, 1e-9);
        ASSERT_NEAR(c.g * 255, g, 1e-9);
        ASSERT_NEAR(c.b * 255, b, 1e-9);
      }
  // Hues turned past a full circle or below zero.
  EXPECT_NEAR(hslToRGB(360 + 120, 1, 0.5).g, 1, 1e-12);
  EXPECT_NEAR(hslToRGB(-120, 1, 0.5).b, 1, 1e-12);

  struct Weight {
    const char* range;
    double hue, want;
  } weights[] = {
      {"reds", 30, 0.5},  {"yellows", 30, 0.5}, {"reds", 350, 1},    {"reds", 45, 0},
      {"yellows", 45, 1}, {"reds", 15, 1},      {"blues", 210, 0.5}, {"", 123, 1},
  };
  for (const Weight& w : weights) EXPECT_NEAR(rangeWeight(w.range, w.hue), w.want, 1e-12) << w.range << w.hue;
}

TEST(Colour, PixelsThroughTheCraftKinds) {
  const image::Color red{255, 0, 0, 255}, blue{0, 0, 255, 255}, grey{128, 128, 128, 90};
  struct Case {
    const char* recipe;
    image::Color in, want;
  } cases[] = {
      {R"([{"type":"curves"}])", {12, 200, 99, 40}, {12, 200, 99, 40}},
      {R"([{"type":"curves","r":[[0.5,1]]}])", {128, 128, 128, 255}, {255, 128, 128, 255}},
      // The channel's own curve first, then the master curve.
      {R"([{"type":"curves","rgb":[[0.5,0.25]],"g":[[1,0.4]]}])", {0, 255, 255, 255}, {0, 51, 255, 255}},
      // white not above black: white = black + 1/255.
      {R"([{"type":"levels","black":0.5,"white":0.3}])", {127, 129, 255, 255}, {0, 255, 255, 255}},
      {R"([{"type":"levels","outBlack":0.2,"outWhite":0.6}])", {0, 255, 0, 255}, {51, 153, 51, 255}},
      {R"([{"type":"hsl","range":"blues","hue":30}])", blue, {128, 0, 255, 255}},
      {R"([{"type":"hsl","range":"blues","hue":30}])", red, red},
      {R"([{"type":"hsl","range":"blues","hue":30,"lightness":0.5}])", grey, grey},
      {R"([{"type":"hsl","lightness":0.4}])", grey, {179, 179, 179, 90}},
      // A grey has no hue to saturate.
      {R"([{"type":"hsl","saturation":1}])", grey, grey},
      {R"([{"type":"vibrance","vibrance":1}])", grey, grey},
      {R"([{"type":"vibrance","saturation":1}])", {140, 120, 120, 255}, {150, 110, 110, 255}},
      {R"([{"type":"selective","range":"reds","black":1}])", grey, grey},
      {R"([{"type":"selective","range":"reds","cyan":1}])", {255, 40, 40, 255}, {128, 40, 40, 255}},
      {R"([{"type":"mixer","mono":true}])", {200, 10, 90, 255}, {200, 200, 200, 255}},
      {R"([{"type":"mixer","matrix":[0,0,1,1,0,0,0,1,0]}])", {200, 10, 90, 255}, {90, 200, 10, 255}},
      {R"([{"type":"photofilter"}])", {0, 0, 0, 255}, {0, 0, 0, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(Px(Must(Solid(1, 1, c.in), c.recipe), 0, 0), c.want) << c.recipe;
  // The default filter warms a grey and keeps its luminance.
  const image::Color warm = Px(Must(Solid(1, 1, grey), R"([{"type":"photofilter"}])"), 0, 0);
  EXPECT_TRUE(warm.r > warm.g && warm.g > warm.b) << int(warm.r) << " " << int(warm.g) << " " << int(warm.b);
  EXPECT_NEAR(luma(warm.r, warm.g, warm.b), 128, 1);
}

TEST(Colour, AutoAndGradientMap) {
  // One flat colour: lo is the colour, hi one level above; everything goes
  // to 0.
  EXPECT_TRUE(Must(Solid(10, 10, {90, 140, 30, 255}), R"([{"type":"auto"}])") == Solid(10, 10, {0, 0, 0, 255}));
  // Contrast stretches every channel alike, so grey stays grey; tone
  // stretches each on its own.
  image::Image tinted(image::ColorModel::kNRGBA, 16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) tinted.Set(x, y, {uint8_t(60 + 8 * x), uint8_t(50 + 6 * y), uint8_t(100 + x), 255});
  tinted.Set(0, 0, {120, 120, 120, 255});
  const image::Color c = Px(Must(tinted, R"([{"type":"auto","mode":"contrast"}])"), 0, 0);
  EXPECT_TRUE(c.r == c.g && c.g == c.b);
  const image::Color t = Px(Must(tinted, R"([{"type":"auto"}])"), 0, 0);
  EXPECT_FALSE(t.r == t.g && t.g == t.b);

  // Black up to luminance 0.2, white from 0.8, a straight line between.
  image::Image ramp(image::ColorModel::kNRGBA, 256, 1);
  for (int x = 0; x < 256; x++) ramp.Set(x, 0, {uint8_t(x), uint8_t(x), uint8_t(x), 255});
  const image::Image mapped = Must(ramp, R"([{"type":"gradientmap","stops":[[0.8,"#ffffff"],[0.2,"#000000"]]}])");
  for (int x = 0; x < 256; x++) {
    const double t = x / 255.0, want = t <= 0.2 ? 0 : t >= 0.8 ? 255 : (t - 0.2) / 0.6 * 255;
    EXPECT_NEAR(mapped.At(x, 0)[0], want, 0.5 + 1e-9) << x;
  }
}

TEST(Colour, MatchAndLooks) {
  const image::Image photo = Photo();
  const FileReader files = Files({{"same.png", PNG(photo)}});
  EXPECT_TRUE(Must(photo, R"([{"type":"match","to":"same.png"}])", nullptr, files) == photo);

  // A look at amount 0 is its steps written out; at 0.5 every byte lies
  // half way, alpha included.
  const image::Image cut = CutOut();
  const image::Image full = Must(cut, R"([{"type":"look","name":"film-warm"}])");
  EXPECT_TRUE(full == Must(cut, R"([{"type":"curves","rgb":[[0,0.05],[0.25,0.24],[0.75,0.8],[1,0.97]]},)"
                                R"({"type":"grade","saturation":0.08,"temperature":0.18},)"
                                R"({"type":"grain","amount":0.08,"seed":7}])"));
  const image::Image half = Must(cut, R"([{"type":"look","name":"film-warm","amount":0.5}])");
  for (size_t i = 0; i < half.Pix().size(); i++)
    ASSERT_EQ(half.Pix()[i], u8(0.5 * full.Pix()[i] + 0.5 * cut.Pix()[i])) << i;
  image::Image copy = photo;
  auto none = look(std::move(copy), "sepia", 1, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "no look \"sepia\"");
}

std::string Fixture(const std::string& name) {
  auto text = base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/testdata/fx/" + name);
  EXPECT_TRUE(text) << name;
  return text ? *text : "";
}

TEST(Cube, RealFilesInTheAdobeFormat) {
  // The title, domain and comment lines are skipped; red changes fastest.
  auto identity = parseCube(Fixture("identity-9.cube"));
  ASSERT_TRUE(identity) << identity.error().Text();
  EXPECT_EQ(identity->n, 9);
  const image::Image photo = CutOut(60, 40);
  for (double amount : {1.0, 0.3}) {
    image::Image copy = photo;
    EXPECT_TRUE(applyLUT(copy, *identity, amount) == photo) << amount;
  }
  // Windows line ends; every channel inverted, alpha kept.
  auto invert = parseCube(Fixture("invert-5.cube"));
  ASSERT_TRUE(invert) << invert.error().Text();
  image::Image inverted = photo;
  applyLUT(inverted, *invert, 1);
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 60; x++) {
      const image::Color a = Px(photo, x, y), b = Px(inverted, x, y);
      ASSERT_EQ(b, (image::Color{uint8_t(255 - a.r), uint8_t(255 - a.g), uint8_t(255 - a.b), a.a})) << x << "," << y;
    }
  // Through a recipe, read from the project.
  const FileReader files = Files({{"brand/looks/invert.cube", Fixture("invert-5.cube")}});
  EXPECT_TRUE(Must(photo, R"([{"type":"lut","file":"brand/looks/invert.cube"}])", nullptr, files) == inverted);
}

TEST(Cube, MalformedOrHugeFilesAreRefused) {
  const std::string rows8 = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
  std::string huge = "LUT_3D_SIZE 129\n";
  for (int i = 0; i <= 129 * 129 * 129; i++) huge += "0 0 0\n";
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  } cases[] = {
      {"size 2, eight rows", "LUT_3D_SIZE 2\n" + rows8, true},
      {"the size given last", rows8 + "LUT_3D_SIZE 2\n", true},
      {"a later size replaces", "LUT_3D_SIZE 3\n" + rows8 + "LUT_3D_SIZE 2\n", true},
      {"four-field lines skipped", "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\n" + rows8, true},
      {"seven rows", "LUT_3D_SIZE 2\n" + rows8.substr(6), false},
      {"nine rows", "LUT_3D_SIZE 2\n" + rows8 + "0 0 0\n", false},
      {"size 1", "LUT_3D_SIZE 1\n0 0 0\n", false},
      {"size 130", "LUT_3D_SIZE 130\n", false},
      {"size not a number", "LUT_3D_SIZE two\n" + rows8, false},
      {"a 1D table", "LUT_1D_SIZE 8\n" + rows8, false},
      {"no size", rows8, false},
      {"empty", "", false},
      {"a line too long", "LUT_3D_SIZE 2\n# " + std::string(70000, 'x') + "\n" + rows8, false},
      {"more rows than any table", huge, false},
  };
  for (const Case& c : cases) {
    auto t = parseCube(c.text);
    EXPECT_EQ(bool(t), c.ok) << c.what;
    if (!t) {
      EXPECT_EQ(t.error().Text(), "not a 3D .cube look (LUT_3D_SIZE with size³ rows)") << c.what;
    }
  }
  // A field that is not a number counts 0.
  auto odd = parseCube("LUT_3D_SIZE 2\n" + rows8.substr(0, 42) + "1 x 1\n");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->data[7], (std::array<double, 3>{1, 0, 1}));

  // Read through the project: no reader, a missing file, a bad table.
  const image::Image photo = Photo(4, 4);
  struct Failing {
    FileReader files;
    const char* want;
  } failing[] = {
      {{}, "fx: lut: this step reads a project file, which is not available here"},
      {Files({}), "fx: lut: x.cube: open x.cube: no such file or directory"},
      {Files({{"x.cube", "LUT_3D_SIZE 2\n"}}), "fx: lut: not a 3D .cube look (LUT_3D_SIZE with size³ rows)"},
  };
  for (const Failing& f : failing) {
    auto out = Treat(photo, R"([{"type":"lut","file":"x.cube"}])", nullptr, f.files);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Text(), f.want);
  }
}

}  // namespace
}  // namespace fx
