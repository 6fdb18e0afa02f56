// Filter and compositing treatments: the sampler, the blend modes against
// their textbook formulas, sharpening, tilt-shift, motion and radial blur,
// oil paint against the filter written out window by window, pixelation,
// displacement, lighting, mesh gradients and the project files they read.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "fx/treat.h"
#include "fx/treat_testing.h"

namespace fx {
namespace {

using namespace fx::testing;

TEST(Sampler, BilinearAndClamped) {
  image::Image img(image::ColorModel::kNRGBA, 3, 2);
  img.Set(0, 0, {0, 0, 0, 0});
  img.Set(1, 0, {100, 50, 10, 255});
  img.Set(2, 0, {200, 0, 0, 255});
  img.Set(0, 1, {40, 40, 40, 40});
  img.Set(1, 1, {60, 60, 60, 60});
  img.Set(2, 1, {255, 255, 255, 255});
  struct Case {
    double x, y;
    double want[4];
  } cases[] = {
      {0.5, 0, {50, 25, 5, 127.5}}, {1, 0.25, {90, 52.5, 22.5, 206.25}}, {0.5, 0.5, {50, 37.5, 27.5, 88.75}},
      {-7, 99, {40, 40, 40, 40}},  // clamped to the corner
      {NAN, NAN, {0, 0, 0, 0}},     {1e300, -1e300, {200, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    const Sample s = sampleBilinear(img, c.x, c.y);
    for (int k = 0; k < 4; k++) EXPECT_DOUBLE_EQ(s.v[k], c.want[k]) << c.x << "," << c.y << " channel " << k;
  }
}

// Base and layer bytes, and the result of each mode from its usual
// definition (W3C compositing; linear burn and dodge as their sums),
// rounded to a byte. Three pairs per pixel, two pixels.
constexpr uint8_t kBase[2][3] = {{200, 60, 128}, {30, 240, 10}};
constexpr uint8_t kLayer[2][3] = {{100, 180, 64}, {220, 250, 40}};
const struct {
  const char* mode;
  uint8_t want[6];
} kModes[] = {
    {"normal", {100, 180, 64, 220, 250, 40}},       {"multiply", {78, 42, 32, 26, 235, 2}},
    {"screen", {222, 198, 160, 224, 255, 48}},      {"overlay", {188, 85, 65, 52, 254, 3}},
    {"soft-light", {191, 86, 96, 69, 247, 3}},      {"hard-light", {157, 140, 64, 193, 254, 3}},
    {"darken", {100, 60, 64, 30, 240, 10}},         {"lighten", {200, 180, 128, 220, 250, 40}},
    {"color-dodge", {255, 204, 171, 219, 255, 12}}, {"color-burn", {115, 0, 0, 0, 240, 0}},
    {"difference", {100, 120, 64, 190, 10, 30}},    {"exclusion", {143, 155, 128, 198, 19, 47}},
    {"linear-burn", {45, 0, 0, 0, 235, 0}},         {"linear-dodge", {255, 240, 192, 250, 255, 50}},
};

TEST(Blend, ModesFollowTheirFormulas) {
  for (const auto& m : kModes) {
    for (int p = 0; p < 2; p++) {
      const image::Image base = Solid(1, 1, {kBase[p][0], kBase[p][1], kBase[p][2], 255});
      const image::Color layer{kLayer[p][0], kLayer[p][1], kLayer[p][2], 255};
      const image::Color want{m.want[3 * p], m.want[3 * p + 1], m.want[3 * p + 2], 255};
      // A colour layer (per-channel maps) and an image layer (per pixel).
      const std::string hex = fmt::format("#{:02x}{:02x}{:02x}", layer.r, layer.g, layer.b);
      const image::Image by_colour =
          Must(base, fmt::format(R"([{{"type":"blend","with":"{}","mode":"{}"}}])", hex, m.mode));
      EXPECT_EQ(Px(by_colour, 0, 0), want) << m.mode << " pair " << p;
      image::Image by_image = base;
      blendImage(by_image, Solid(1, 1, layer), m.mode, 1);
      EXPECT_EQ(Px(by_image, 0, 0), want) << m.mode << " pair " << p;
    }
  }
  // Where the recipe language departs from the W3C corners: a white dodge
  // lifts even black, a black burn sinks even white.
  EXPECT_EQ(blendOne("color-dodge", 0, 1), 1);
  EXPECT_EQ(blendOne("color-burn", 1, 0), 0);
  EXPECT_EQ(blendOne("unheard-of", 0.2, 0.7), 0.7);  // taken as normal
}

TEST(Blend, LayersAndTheirFiles) {
  EXPECT_EQ(Px(Must(Solid(1, 1, {200, 100, 50, 255}), R"([{"type":"blend","with":"#ff0000"}])"), 0, 0),
            (image::Color{200, 0, 0, 255}));
  // Half opacity goes half way; a clear layer changes nothing; a white
  // texture multiplies to nothing.
  EXPECT_EQ(Px(Must(Solid(1, 1, {200, 100, 50, 77}), R"([{"type":"blend","with":"#000","opacity":0.5}])"), 0, 0),
            (image::Color{100, 50, 25, 77}));
  const image::Image photo = Photo();
  const FileReader files = Files({{"clear.png", PNG(Solid(5, 9, {255, 0, 0, 0}))},
                                  {"white.png", PNG(Solid(7, 3, {255, 255, 255, 255}))},
                                  {"notes.txt", "not an image"}});
  EXPECT_TRUE(Must(photo, R"([{"type":"blend","with":"clear.png","mode":"normal"}])", nullptr, files) == photo);
  EXPECT_TRUE(Must(photo, R"([{"type":"texture","file":"white.png","opacity":1}])", nullptr, files) == photo);

  struct Failing {
    const char* recipe;
    FileReader files;
    const char* want;
  } failing[] = {
      {R"([{"type":"blend","with":"paper.png"}])",
       {},
       "fx: blend: this step reads a project file, which is not available here"},
      {R"([{"type":"texture","file":"paper.png"}])", files,
       "fx: texture: paper.png: open paper.png: no such file or directory"},
      {R"([{"type":"displace","map":"notes.txt"}])", files, "fx: displace: notes.txt is not an image Lumarel can read"},
      {R"([{"type":"match","to":"paper.png"}])",
       {},
       "fx: match: this step reads a project file, which is not available here"},
  };
  for (const Failing& f : failing) {
    auto out = Treat(photo, f.recipe, nullptr, f.files);
    ASSERT_FALSE(out) << f.recipe;
    EXPECT_EQ(out.error().Text(), f.want);
  }
  // A colour needs no project.
  EXPECT_TRUE(Treat(photo, R"([{"type":"blend","with":"#123456","mode":"overlay"}])"));

  // Four equal corners paint that colour; alpha stays.
  const image::Image cut = CutOut();
  const image::Image painted = Must(cut, R"([{"type":"mesh","colors":["#3a86ff","#3a86ff","#3a86ff","#3a86ff"]}])");
  for (int y = 0; y < cut.Height(); y++)
    for (int x = 0; x < cut.Width(); x++)
      ASSERT_EQ(Px(painted, x, y), (image::Color{0x3a, 0x86, 0xff, cut.At(x, y)[3]}));
}

TEST(Filters, SharpenClarityAndTiltShift) {
  const image::Image photo = Photo();
  const image::Image blurred = gaussImage(photo, 1.5);
  // Below the threshold (12 levels for noise 0.5) a channel stays as it was.
  const image::Image quiet = Must(photo, R"([{"type":"smartsharpen","noise":0.5}])");
  const image::Image all = Must(photo, R"([{"type":"smartsharpen"}])");
  int kept = 0, moved = 0;
  for (size_t i = 0; i < photo.Pix().size(); i++) {
    if (i % 4 == 3) continue;
    const int d = int(photo.Pix()[i]) - int(blurred.Pix()[i]);
    if (std::abs(d) < 12) {
      EXPECT_EQ(quiet.Pix()[i], photo.Pix()[i]);
      kept++;
    }
    if (d != 0) {
      EXPECT_EQ(all.Pix()[i], u8(photo.Pix()[i] + d));
      moved++;
    }
  }
  EXPECT_GT(kept, 100);
  EXPECT_GT(moved, 100);

  // Clarity leaves black and white alone.
  image::Image bw = Photo();
  for (int x = 0; x < 48; x++) bw.Set(x, 0, x % 2 ? image::Color{255, 255, 255, 255} : image::Color{0, 0, 0, 255});
  const image::Image clear = Must(bw, R"([{"type":"clarity","amount":1}])");
  for (int x = 0; x < 48; x++) EXPECT_EQ(Px(clear, x, 0), Px(bw, x, 0));

  // The sharp band: rows within 0.1 H of the centre line untouched, rows
  // beyond it plus the feather fully blurred.
  const image::Image tall = Photo(48, 100);
  const image::Image band = Must(tall, R"([{"type":"tiltshift","feather":5}])");
  const image::Image soft = gaussImage(tall, 14 / 2.5);
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 48; x++) {
      const double d = std::abs(y - 50.0);
      if (d <= 10) {
        ASSERT_EQ(Px(band, x, y), Px(tall, x, y)) << y;
      }
      if (d >= 15) {
        ASSERT_EQ(Px(band, x, y), Px(soft, x, y)) << y;
      }
    }
}

TEST(Filters, MotionAndRadialBlur) {
  // Distance 1: two samples half a pixel either side along the angle.
  image::Image dot = Solid(11, 5, {0, 0, 0, 255});
  dot.Set(5, 2, {200, 200, 200, 255});
  const image::Image across = Must(dot, R"([{"type":"motion","distance":1}])");
  EXPECT_EQ(Px(across, 5, 2).r, 100);
  EXPECT_EQ(Px(across, 4, 2).r, 50);
  EXPECT_EQ(Px(across, 6, 2).r, 50);
  EXPECT_EQ(Px(across, 5, 1).r, 0);
  const image::Image down = Must(dot, R"([{"type":"motion","distance":1,"angle":90}])");
  EXPECT_EQ(Px(down, 5, 1).r, 50);
  EXPECT_EQ(Px(down, 4, 2).r, 0);

  // A centre on a whole pixel: all sixteen samples land on it.
  const image::Image photo = Photo(40, 30);
  for (const char* r : {R"([{"type":"radialblur","amount":1}])", R"([{"type":"radialblur","kind":"spin","amount":1}])"})
    EXPECT_EQ(Px(Must(photo, r), 20, 15), Px(photo, 20, 15)) << r;
}

// The Kuwahara filter written out: every window summed pixel by pixel.
image::Image Kuwahara(const image::Image& img, int r) {
  const int w = img.Width(), h = img.Height();
  image::Image out = img;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int ox[4] = {x - r, x, x - r, x}, oy[4] = {y - r, y - r, y, y};
      double best = 0, mean[3] = {0, 0, 0};
      for (int k = 0; k < 4; k++) {
        int64_t sum[3] = {0, 0, 0}, sq[3] = {0, 0, 0};
        for (int j = 0; j <= r; j++)
          for (int i = 0; i <= r; i++) {
            const uint8_t* p = img.At(std::clamp(ox[k] + i, 0, w - 1), std::clamp(oy[k] + j, 0, h - 1));
            for (int c = 0; c < 3; c++) sum[c] += p[c], sq[c] += p[c] * p[c];
          }
        const double n = double(r + 1) * (r + 1);
        double m[3], spread = 0;
        for (int c = 0; c < 3; c++) {
          m[c] = sum[c] / n;
          spread += sq[c] / n - m[c] * m[c];
        }
        if (k == 0 || spread < best) best = spread, std::copy(m, m + 3, mean);
      }
      for (int c = 0; c < 3; c++) out.At(x, y)[c] = u8(mean[c]);
    }
  return out;
}

TEST(Filters, OilPaintIsTheWindowByWindowFilter) {
  std::mt19937 rng(5);
  image::Image noisy = Photo(37, 29);
  for (size_t i = 0; i < noisy.Pix().size(); i++)
    if (i % 4 != 3) noisy.Pix()[i] = uint8_t(std::clamp(int(noisy.Pix()[i]) + int(rng() % 61) - 30, 0, 255));
  for (int r : {1, 2, 5, 12}) {
    image::Image copy = noisy;
    EXPECT_TRUE(kuwahara(copy, r) == Kuwahara(noisy, r)) << "radius " << r;
  }
  // Radius 1 means windows of 2 x 2; 0 and below mean 1, above 12 means 12.
  image::Image a = noisy, b = noisy;
  EXPECT_TRUE(kuwahara(a, -3) == Kuwahara(noisy, 1));
  EXPECT_TRUE(kuwahara(b, 40) == Kuwahara(noisy, 12));
}

TEST(Filters, PixelateDisplaceAndLight) {
  // Blocks of 4, 4 and 2 from the top-left; a cell of 1 is 2.
  image::Image img = Photo(10, 10);
  const image::Image mosaic = Must(img, R"([{"type":"pixelate","cell":4}])");
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 10; x++) EXPECT_EQ(Px(mosaic, x, y), Px(mosaic, x / 4 * 4, y / 4 * 4)) << x << "," << y;
  EXPECT_NE(Px(mosaic, 7, 0), Px(mosaic, 8, 0));
  int64_t sum = 0;
  for (int y = 8; y < 10; y++)
    for (int x = 8; x < 10; x++) sum += img.At(x, y)[0];
  EXPECT_EQ(Px(mosaic, 9, 9).r, u8(sum / 4.0));
  EXPECT_TRUE(Must(img, R"([{"type":"pixelate","cell":1}])") == Must(img, R"([{"type":"pixelate","cell":2}])"));
  EXPECT_TRUE(Must(img, R"([{"type":"pixelate","kind":"crystal","cell":3}])") ==
              Must(Photo(10, 10), R"([{"type":"pixelate","kind":"crystal","cell":3}])"));

  // A map of 0 moves every pixel by (-x, -y); one of mid grey hardly at all.
  const image::Image photo = Photo(30, 20);
  const FileReader files =
      Files({{"zero.png", PNG(Solid(3, 3, {0, 0, 0, 255}))}, {"mid.png", PNG(Solid(3, 3, {128, 128, 128, 255}))}});
  const image::Image moved = Must(photo, R"([{"type":"displace","map":"zero.png","x":3,"y":2}])", nullptr, files);
  for (int y = 2; y < 20; y++)
    for (int x = 3; x < 30; x++) ASSERT_EQ(Px(moved, x, y), Px(photo, x - 3, y - 2));
  const image::Image nudged = Must(photo, R"([{"type":"displace","map":"mid.png","x":100,"y":100}])", nullptr, files);
  const double shift = (128 / 255.0 - 0.5) * 2 * 100;  // 0.39 pixels
  const Sample s = sampleBilinear(photo, 10 + shift, 5 + shift);
  EXPECT_EQ(Px(nudged, 10, 5), (image::Color{u8(s.v[0]), u8(s.v[1]), u8(s.v[2]), u8(s.v[3])}));
  EXPECT_NE(Px(nudged, 10, 5), Px(photo, 10, 5));

  // Away from the light the photo darkens by 0.35 of the intensity.
  const image::Image lit = Must(Solid(40, 30, {200, 100, 0, 255}), R"([{"type":"lighting"}])");
  EXPECT_EQ(Px(lit, 39, 29), (image::Color{144, 72, 0, 255}));
  EXPECT_GT(Px(lit, 12, 7).r, 200);  // under the spot
}

}  // namespace
}  // namespace fx
