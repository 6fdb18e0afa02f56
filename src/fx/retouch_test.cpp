// Retouching on small fixtures: the patch search against its plain form,
// the texture copy's weights, heal spots, fill regions and the expanded
// canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "base/files.h"

#include "fx/kinds.h"
#include "fx/patch_testing.h"
#include "fx/treat.h"
#include "fx/treat_testing.h"

namespace fx {
namespace {

using namespace fx::testing;

plane HoleOf(int w, int h, const std::function<double(int, int)>& f) {
  plane p(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) p.Row(y)[x] = f(x, y);
  return p;
}

bool AllPixels(const image::Image& img, image::Color c) {
  for (int y = 0; y < img.Height(); y++)
    for (int x = 0; x < img.Width(); x++)
      if (img.ColorAt(x, y) != c) {
        ADD_FAILURE() << "pixel " << x << "," << y;
        return false;
      }
  return true;
}

TEST(PatchSearch, SameChoicesAsThePlainSearch) {
  // Flat blocks: many candidates cost the same, so the order in which they
  // are tried decides.
  image::Image blocks(image::ColorModel::kNRGBA, 36, 28);
  for (int y = 0; y < 28; y++)
    for (int x = 0; x < 36; x++) blocks.Set(x, y, {uint8_t((x / 4 + y / 4) % 3 * 100), 50, 50, 255});
  struct Case {
    const char* what;
    int w, h, iterations;
    std::function<double(int, int)> hole;
    const image::Image* img = nullptr;
  } cases[] = {
      {"a disc in the middle", 40, 30, 1, [](int x, int y) { return (x - 20) * (x - 20) + (y - 15) * (y - 15) < 40; }},
      {"a band along the left border", 40, 30, 2, [](int x, int) { return x < 5 ? 1.0 : 0.0; }},
      {"soft values and stray pixels", 33, 21, 2,
       [](int x, int y) { return (x * 7 + y * 13) % 11 == 0 ? 0.3 : x > 10 && x < 20 && y > 5 && y < 12 ? 0.9 : 0.04; }},
      {"values at the thresholds", 24, 18, 1, [](int x, int y) { return (x + y) % 3 == 0 ? 0.05 : x > 8 ? 0.06 : 0; }},
      {"a photo smaller than a patch", 5, 4, 2, [](int x, int y) { return x == 2 && y == 1; }},
      {"no source anywhere", 10, 8, 1, [](int, int) { return 1.0; }},
      {"ties in flat blocks", 36, 28, 2, [](int x, int y) { return x > 9 && x < 22 && y > 6 && y < 19; }, &blocks},
  };
  for (const Case& c : cases) {
    const image::Image img = c.img ? *c.img : Photo(c.w, c.h);
    const plane hole = HoleOf(c.w, c.h, c.hole);
    const PatchField f = patchOffsets(img, hole, c.iterations);
    const PlainField want = PlainPatchOffsets(img, hole, c.iterations);
    int holes = 0;
    for (size_t i = 0; i < hole.v.size(); i++) {
      const int32_t k = f.index[i];
      if (!(hole.v[i] > 0.05)) {
        EXPECT_EQ(k, -1) << c.what;
        continue;
      }
      holes++;
      ASSERT_GE(k, 0) << c.what;
      EXPECT_EQ(f.dx[size_t(k)], want.dx[i]) << c.what << " at " << i;
      EXPECT_EQ(f.dy[size_t(k)], want.dy[i]) << c.what << " at " << i;
      EXPECT_EQ(double(f.cost[size_t(k)]), want.cost[i]) << c.what << " at " << i;
    }
    EXPECT_GT(holes, 0) << c.what;
  }
}

TEST(PatchSearch, LargeHolesAreSearchedSmallerAndCoarseToFine) {
  struct Scale {
    size_t holes;
    int scale;
  } scales[] = {{1, 1}, {30000, 1}, {30001, 2}, {200000, 2}, {200001, 4}};
  for (const Scale& s : scales) EXPECT_EQ(refineScale(s.holes), s.scale) << s.holes;

  // A repeating pattern with a hole of the last n pixels, searched at full,
  // half and quarter size: the pattern comes back (its period, 8, survives
  // the halvings), with no streaks or smears from the edge of the hole.
  auto error = [](int holes) {
    const int w = 250, h = holes > 40000 ? 1000 : holes > 5000 ? 500 : 250;
    auto pattern = [](int x, int y) {
      const double a = std::sin(x * M_PI / 4), b = std::cos(y * M_PI / 4);
      return image::Color{uint8_t(128 + 90 * a), uint8_t(128 + 90 * b), uint8_t(128 + 60 * a * b), 255};
    };
    image::Image img(image::ColorModel::kNRGBA, w, h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) img.Set(x, y, pattern(x, y));
    const plane hole = HoleOf(w, h, [&](int x, int y) { return y * w + x >= w * h - holes; });
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (hole.v[size_t(x) + size_t(w) * y] > 0) img.Set(x, y, {128, 128, 128, 255});
    refine(img, hole, 2);
    double sum = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        if (!(hole.v[size_t(x) + size_t(w) * y] > 0)) continue;
        const image::Color p = img.ColorAt(x, y), q = pattern(x, y);
        sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
      }
    return sum / (3.0 * holes);
  };
  for (int holes : {3000, 30000, 30001, 200001}) EXPECT_LT(error(holes), 4) << holes;
}

TEST(PatchSearch, CopyWeightsAndRefusedSources) {
  // Pixel 1 takes pixel 0 (offset -1) unless told otherwise.
  const image::Image img = [] {
    image::Image i(image::ColorModel::kNRGBA, 4, 1);
    i.Set(0, 0, {200, 100, 0, 255}), i.Set(1, 0, {0, 0, 100, 55}), i.Set(2, 0, {9, 9, 9, 255}),
        i.Set(3, 0, {7, 7, 7, 255});
    return i;
  }();
  struct Case {
    const char* what;
    double hole1, hole2;
    int dx, s;
    int64_t cost;
    image::Color want;
  } cases[] = {
      {"not a hole pixel", 0.05, 0, -1, 1, 0, {0, 0, 100, 55}},
      {"hole 0.5 takes 70 %", 0.5, 0, -1, 1, 0, {140, 70, 30, 195}},
      {"from 1/1.4 the source whole", 0.72, 0, -1, 1, 0, {200, 100, 0, 255}},
      {"a full hole", 1, 0, -1, 1, 0, {200, 100, 0, 255}},
      {"no source found", 1, 0, -1, 1, kNoSource, {0, 0, 100, 55}},
      {"a source inside the hole", 1, 0.06, 1, 1, 0, {0, 0, 100, 55}},
      {"a source just at the threshold", 1, 0.05, 1, 1, 0, {9, 9, 9, 255}},
      {"a source outside the photo", 1, 0, -2, 1, 0, {0, 0, 100, 55}},
      {"found on a grid twice smaller", 1, 0, 1, 2, 0, {7, 7, 7, 255}},
  };
  for (const Case& c : cases) {
    const plane hole = HoleOf(4, 1, [&](int x, int) { return x == 1 ? c.hole1 : x == 2 ? c.hole2 : 0; });
    PatchField f;
    f.w = 4 / c.s, f.h = 1;
    f.index.assign(size_t(f.w), -1);
    f.index[size_t(1 / c.s)] = 0;
    f.dx = {c.dx}, f.dy = {0}, f.cost = {c.cost};
    image::Image out = img;
    copyPatches(out, hole, f, c.s);
    EXPECT_EQ(out.ColorAt(1, 0), c.want) << c.what;
    EXPECT_EQ(out.ColorAt(0, 0), img.ColorAt(0, 0)) << c.what;
  }
}

TEST(PatchSearch, NothingToDoOrNowhereToCopyFrom) {
  const image::Image photo = Photo(20, 16);
  for (double v : {0.0, 0.05, 1.0}) {
    image::Image img = photo;
    refine(img, HoleOf(20, 16, [&](int, int) { return v; }), 2);
    EXPECT_TRUE(img == photo) << v;
  }
}

TEST(Heal, SpotWeights) {
  auto dist = [](int x, int y, double cx, double cy) { return std::hypot(x - cx, y - cy); };
  // Radius 10 (feather 3.5) and radius 2 (the least feather, 1.5).
  struct Case {
    Spot spot;
    double full, none;
  } cases[] = {{{20, 20.5, 10}, 6.5, 13.5}, {{7.3, 30, 2}, 0.5, 3.5}};
  for (const Case& c : cases) {
    const plane p = healHole(40, 40, {c.spot});
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 40; x++) {
        const double d = dist(x, y, c.spot.x, c.spot.y), v = p.Row(y)[x];
        if (d <= c.full) {
          EXPECT_EQ(v, 1) << x << "," << y;
        } else if (d >= c.none) {
          EXPECT_EQ(v, 0) << x << "," << y;
        } else {
          EXPECT_TRUE(v > 0 && v < 1) << x << "," << y << ": " << v;
        }
      }
  }
  // Overlapping spots take the larger weight, never the sum.
  const Spot a{15, 15, 8}, b{22, 17, 6};
  const plane both = healHole(40, 30, {a, b}), pa = healHole(40, 30, {a}), pb = healHole(40, 30, {b});
  for (size_t i = 0; i < both.v.size(); i++) EXPECT_EQ(both.v[i], std::max(pa.v[i], pb.v[i])) << i;
  // A spot beyond the photo is clipped; one entirely outside, however far,
  // changes nothing.
  const plane edge = healHole(40, 30, {{-3, 5, 10}});
  EXPECT_EQ(edge.Row(5)[0], 1);
  EXPECT_EQ(edge.Row(5)[12], 0);
  for (Spot far : {Spot{-100, -100, 10}, Spot{1e300, 5, 400}, Spot{5, -1e300, 400}, Spot{60, 10, 15}}) {
    const plane none = healHole(40, 30, {far});
    EXPECT_TRUE(std::all_of(none.v.begin(), none.v.end(), [](double v) { return v == 0; })) << far.x;
  }
}

TEST(Heal, FlatPhotoKeepsItsColour) {
  const image::Color flat{90, 140, 200, 255};
  image::Image img = Solid(64, 48, flat);
  image::Image clean = img;
  // Blemishes: a block, a dot in the corner, a transparent speck.
  for (int y = 19; y < 24; y++)
    for (int x = 29; x < 34; x++) img.Set(x, y, {250, 10, 10, 255});
  img.Set(1, 1, {0, 0, 0, 255});
  img.Set(50, 40, {0, 0, 0, 0});
  AllPixels(Must(img, R"([{"type":"heal","spots":[[31,21,10],[1,1,4],[50,40,3]]}])"), flat);
  EXPECT_TRUE(Must(clean, R"([{"type":"heal","spots":[[10,10,20]]}])") == clean);
}

TEST(Heal, PixelsBeyondTheFeatherStayAsTheyWere) {
  const image::Image photo = Photo(64, 48);
  const image::Image out = Must(photo, R"([{"type":"heal","spots":[[30,20,10]]}])");
  int changed = 0;
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++) {
      const bool same = out.ColorAt(x, y) == photo.ColorAt(x, y);
      if (std::hypot(x - 30, y - 20) >= 13.5) {
        EXPECT_TRUE(same) << x << "," << y;
      }
      changed += !same;
    }
  EXPECT_GT(changed, 50);
}

TEST(Fill, RegionsAndTheirErrors) {
  const image::Image photo = Photo(32, 24);
  const FileReader files = Files({{"all.png", PNG(Solid(5, 5, {255, 255, 255, 255}))}});
  struct Case {
    const char* region;
    const char* want;
  } cases[] = {
      {"", "needs region: paint a mask (\"mask:<file>\") or use subject or background"},
      {"mask:", "fill removes a painted mask (\"mask:<file>\"), the subject or the background"},
      {"top", "fill removes a painted mask (\"mask:<file>\"), the subject or the background"},
      {"subject", "a subject or background region needs the photo's cut-out mask; cut out the subject first"},
      {"mask:gone.png", "gone.png: open gone.png: no such file or directory"},
  };
  const Ctx ctx{nullptr, files};
  for (const Case& c : cases) {
    Step s;
    s.type = "fill", s.region = c.region;
    auto got = holePlane(photo, ctx, s);
    ASSERT_FALSE(got) << c.region;
    EXPECT_EQ(got.error().Text(), c.want);
  }

  // A background that is not there leaves the photo alone.
  const image::Image everywhere = Solid(32, 24, {255, 255, 255, 255}, image::ColorModel::kGray);
  EXPECT_TRUE(Must(photo, R"([{"type":"fill","region":"background"}])", &everywhere) == photo);
  // A hole over everything has nothing to fill from.
  AllPixels(Must(photo, R"([{"type":"fill","region":"mask:all.png"}])", nullptr, files), {0, 0, 0, 0});
}

TEST(Fill, RemovedSubjectLeavesTheFlatBackground) {
  const image::Color flat{30, 160, 90, 255};
  image::Image img = Solid(80, 60, flat);
  image::Image mask(image::ColorModel::kGray, 80, 60);
  for (int y = 0; y < 60; y++)
    for (int x = 0; x < 80; x++) {
      const double d = std::hypot(x - 50, y - 25);
      if (d < 9) img.Set(x, y, {240, 240, uint8_t(x * 3), 255});
      *mask.At(x, y) = uint8_t(std::lround(255 * std::clamp(10 - d, 0.0, 1.0)));  // a soft edge
    }
  AllPixels(Must(img, R"([{"type":"fill","region":"subject"}])", &mask), flat);
  AllPixels(Must(img, R"([{"type":"fill","region":"subject","feather":6}])", &mask), flat);
}

TEST(Fill, KnownHolesInTexturedPhotosStayCloseToTheOriginal) {
  // A disc (a blemish) and boxes (a removed person) on textured photos.
  // The error is the root-mean-square difference in the hole from the photo
  // before it; OpenCV's TELEA inpainting of the same holes, for scale (see
  // bench/fx_retouch_quality.py): brick 25.2, grass 41.3, gravel 39.1. A
  // fill that keeps the texture pays for every grain out of place, so on
  // gravel it stays above the smooth peer. The hole keeps about half its
  // contrast or more (the diffusion alone keeps a tenth): a flat or smeared
  // fill has little.
  struct Case {
    const char* photo;
    bool disc;
    int x0, y0, x1, y1;  // a box, end excluded; a disc: centre and radius in x0, y0, x1
    double bound;
  } cases[] = {
      {"brick.jpg", true, 144, 176, 25, 0, 20},
      {"grass.jpg", false, 112, 64, 192, 272, 41},
      {"gravel.jpg", false, 96, 96, 176, 240, 48},
  };
  for (const Case& c : cases) {
    auto decoded = image::DecodeFile(std::string(LUMAREL_SOURCE_DIR) + "/testdata/fx/" + c.photo);
    ASSERT_TRUE(decoded) << c.photo;
    const image::Image photo = image::Convert(decoded->image, image::ColorModel::kNRGBA);
    const int w = photo.Width(), h = photo.Height();
    image::Image mask(image::ColorModel::kGray, w, h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const bool in = c.disc ? std::hypot(x - c.x0, y - c.y0) <= c.x1 : x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        *mask.At(x, y) = in ? 255 : 0;
      }
    const image::Image out = Must(photo, R"([{"type":"fill","region":"subject"}])", &mask);
    // Sums over the hole: the squared error, and the luma of the fill and
    // of the photo for their spreads.
    double err = 0, n = 0, s1[2] = {0, 0}, s2[2] = {0, 0};
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        if (!*mask.At(x, y)) continue;
        n++;
        for (int ch = 0; ch < 3; ch++) err += std::pow(double(out.At(x, y)[ch]) - photo.At(x, y)[ch], 2);
        for (int k = 0; k < 2; k++) {
          const uint8_t* p = k == 0 ? out.At(x, y) : photo.At(x, y);
          const double l = 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2];
          s1[k] += l, s2[k] += l * l;
        }
      }
    const double rmse = std::sqrt(err / (3 * n));
    auto spread = [&](int k) { return std::sqrt(s2[k] / n - s1[k] * s1[k] / (n * n)); };
    EXPECT_LT(rmse, c.bound) << c.photo;
    EXPECT_GT(rmse, 5) << c.photo << ": the hole was not filled";
    EXPECT_GT(spread(0), 0.45 * spread(1)) << c.photo;
  }
}

TEST(Expand, ReflectionFoldsIntoThePhoto) {
  // The fold as stated: reflect about the outermost element until inside.
  auto loop = [](int64_t c, int n) {
    while (c < 0 || c >= n) c = c < 0 ? -c : 2 * n - c - 2;
    return int(c);
  };
  for (int n = 2; n <= 7; n++)
    for (int64_t u = -40; u <= 40; u++) EXPECT_EQ(reflect(u, n), loop(u, n)) << u << " in " << n;
  EXPECT_EQ(reflect(-100, 50), 2);  // new column 0 of "left 100" on a 50-pixel-wide photo
  EXPECT_EQ(reflect(-2048, 2), 0);
  EXPECT_EQ(reflect(2047, 2), 1);
  for (int64_t u : {-2048, -1, 0, 1, 2048}) EXPECT_EQ(reflect(u, 1), 0) << u;
}

TEST(Expand, OnePixelPhotosRepeatTheirOnlyColumnOrRow) {
  const image::Image column = Pattern(1, 5), row = Pattern(5, 1), dot = Solid(1, 1, {1, 2, 3, 4});
  const image::Image wide = Must(column, R"([{"type":"expand","left":3,"right":2,"top":1}])");
  ASSERT_EQ(wide.Width(), 6);
  ASSERT_EQ(wide.Height(), 6);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 6; x++) EXPECT_EQ(wide.ColorAt(x, y), column.ColorAt(0, reflect(y - 1, 5))) << x << "," << y;
  const image::Image tall = Must(row, R"([{"type":"expand","top":2,"bottom":3,"left":1}])");
  ASSERT_EQ(tall.Width(), 6);
  ASSERT_EQ(tall.Height(), 6);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 6; x++) EXPECT_EQ(tall.ColorAt(x, y), row.ColorAt(reflect(x - 1, 5), 0)) << x << "," << y;
  const image::Image big = Must(dot, R"([{"type":"expand","left":2048,"top":1,"right":7,"bottom":2}])");
  ASSERT_EQ(big.Width(), 2056);
  ASSERT_EQ(big.Height(), 4);
  AllPixels(big, {1, 2, 3, 4});
}

TEST(Expand, SizeLimitAndTheUntouchedInside) {
  const image::Image strip = Pattern(4000, 2);
  auto over = Treat(strip, R"([{"type":"expand","left":50,"right":50}])");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "fx: expand: the expanded photo would pass 4096px on a side");
  auto tall = Treat(Pattern(2, 4000), R"([{"type":"expand","top":97}])");
  ASSERT_FALSE(tall);
  EXPECT_EQ(tall.error().Text(), "fx: expand: the expanded photo would pass 4096px on a side");
  const image::Image at_limit = Must(strip, R"([{"type":"expand","left":96.9}])");
  EXPECT_EQ(at_limit.Width(), 4096);
  EXPECT_EQ(at_limit.Height(), 2);

  // Only the seam of the photo is rebuilt: nothing more than 9 pixels in.
  const image::Image photo = Photo(60, 40);
  const image::Image grown = Must(photo, R"([{"type":"expand","left":20,"top":5,"right":11,"bottom":30}])");
  ASSERT_EQ(grown.Width(), 91);
  ASSERT_EQ(grown.Height(), 75);
  for (int y = 10; y < 30; y++)
    for (int x = 10; x < 50; x++) EXPECT_EQ(grown.ColorAt(x + 20, y + 5), photo.ColorAt(x, y)) << x << "," << y;
}

}  // namespace
}  // namespace fx
