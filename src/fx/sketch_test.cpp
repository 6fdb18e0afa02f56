// Sketch looks: the drawing scale, where outlines appear, what the mask and
// the style choose, and the ink and paper colours.
#include <gtest/gtest.h>

#include "fx/treat.h"
#include "fx/treat_testing.h"

namespace fx {
namespace {

using namespace fx::testing;

TEST(Sketch, ScaleFollowsTheShorterSide) {
  struct Case {
    int w, h;
    double want;
  } cases[] = {{1600, 1200, 1.5}, {640, 480, 1}, {800, 800, 1}, {4000, 1000, 1.25}, {1, 9000, 1}};
  for (const Case& c : cases) EXPECT_EQ(sketchScale(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(Sketch, OutlinesFollowEdgesOnly) {
  for (bool ink : {false, true}) {
    // A constant plane: the difference of Gaussians is never negative.
    plane flat(40, 30);
    std::fill(flat.v.begin(), flat.v.end(), 0.5);
    const plane none = fdog(flat, gradientFlow(flat, 1), ink, 1);
    EXPECT_TRUE(std::all_of(none.v.begin(), none.v.end(), [](double v) { return v == 0; })) << ink;

    // A vertical step: a line on its dark side, nothing far from it.
    plane step(40, 30);
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 40; x++) step.Row(y)[x] = x < 20 ? 0.2 : 0.9;
    const plane lines = fdog(step, gradientFlow(step, 1), ink, 1);
    for (int y = 0; y < 30; y++) {
      EXPECT_GT(lines.Row(y)[19], 0.5) << ink << " row " << y;
      for (int x : {0, 5, 12, 27, 39}) EXPECT_EQ(lines.Row(y)[x], 0) << ink << " at " << x << "," << y;
    }
  }
  // A flat grey photo: the stretch leaves it as it is and the ink look
  // draws nothing on the paper.
  plane grey(10, 10);
  std::fill(grey.v.begin(), grey.v.end(), 0.4);
  EXPECT_EQ(stretch(grey).v, grey.v);
  const image::Image inked = Must(Solid(60, 40, {128, 128, 128, 255}), R"([{"type":"sketch","style":"ink"}])");
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 60; x++) EXPECT_GE(inked.At(x, y)[0], 250) << x << "," << y;
}

TEST(Sketch, StretchClipsOnePercentAtEachEnd) {
  // 200 values: one at each end, the rest two to a level from 51 to 149
  // (mid-level, so each falls in its bin). The clip takes the ends and the
  // first level on each side.
  plane q(200, 1);
  q.v[0] = 0, q.v[199] = 1;
  for (int i = 1; i < 199; i++) q.v[size_t(i)] = (51 + (i - 1) / 2 + 0.5) / 255;
  const plane t = stretch(q);
  EXPECT_EQ(t.v[0], 0);
  EXPECT_EQ(t.v[199], 1);
  for (int i = 1; i < 199; i++) EXPECT_NEAR(t.v[size_t(i)], std::min(1.0, ((i - 1) / 2 + 0.5) / 98), 1e-9) << i;
  // Clips less than 16 levels apart leave the plane as it is.
  for (int levels : {16, 17}) {
    plane r(100, 1);
    for (int i = 0; i < 100; i++) r.v[size_t(i)] = (100 + i % levels + 0.5) / 255;
    EXPECT_EQ(stretch(r).v == r.v, levels == 16) << levels;
  }
}

TEST(Sketch, MaskStyleAndColours) {
  const image::Image photo = Photo(64, 48);
  const image::Image mask = Mask(64, 48), small = Mask(32, 24);
  const image::Image plain = Must(photo, R"([{"type":"sketch"}])");
  // A mask of another size counts as none; a style other than ink is pencil.
  EXPECT_TRUE(Must(photo, R"([{"type":"sketch","mask":true}])", &small) == plain);
  EXPECT_TRUE(Must(photo, R"([{"type":"sketch"}])", &mask) == plain);
  EXPECT_TRUE(sketch(photo, "crayon", nullptr, {20, 21, 23, 255}, {255, 255, 255, 255}) == plain);
  EXPECT_FALSE(Must(photo, R"([{"type":"sketch","style":"ink"}])") == plain);

  // With the mask, what lies well outside the subject turns to paper.
  const image::Image masked = Must(photo, R"([{"type":"sketch","mask":true}])", &mask);
  int outside = 0;
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++) {
      bool far = true;
      for (int dy = -8; dy <= 8 && far; dy++)
        for (int dx = -8; dx <= 8 && far; dx++) {
          const int mx = std::clamp(x + dx, 0, 63), my = std::clamp(y + dy, 0, 47);
          far = *mask.At(mx, my) == 0;
        }
      if (!far) continue;
      outside++;
      EXPECT_GE(masked.At(x, y)[1], 245) << x << "," << y;
    }
  EXPECT_GT(outside, 100);

  // Every pixel mixes the paper (a little greyed by the grain) with the
  // ink: blue stays 0, red and green never pass a full channel together.
  for (const char* style : {"pencil", "ink"}) {
    const image::Image out = Must(
        photo, fmt::format(R"([{{"type":"sketch","style":"{}","ink":"#ff0000","paper":"#00ff00"}}])", style));
    bool some_ink = false, some_paper = false;
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 64; x++) {
        const uint8_t* p = out.At(x, y);
        EXPECT_EQ(p[2], 0) << style;
        EXPECT_LE(p[0] + p[1], 256) << style << " at " << x << "," << y;
        some_ink |= p[0] > 120, some_paper |= p[1] > 240;
      }
    EXPECT_TRUE(some_ink && some_paper) << style;
  }
}

}  // namespace
}  // namespace fx
