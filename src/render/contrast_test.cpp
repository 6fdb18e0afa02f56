#include "render/contrast.h"

#include <gtest/gtest.h>

namespace render {
namespace {

image::Image solid(int w, int h, image::Color c) {
  image::Image img(image::ColorModel::kNRGBA, w, h);
  image::Fill(img, c);
  return img;
}

TextLine line(double x, double y, double w, double h, std::vector<double> color, double size = 20, int64_t weight = 400) {
  TextLine l;
  l.layer = "t";
  l.text = "Sale \"now\"";
  l.x = x;
  l.y = y;
  l.w = w;
  l.h = h;
  l.color = std::move(color);
  l.size = size;
  l.weight = weight;
  return l;
}

TEST(Luminance, KnownValues) {
  EXPECT_DOUBLE_EQ(luminance(0, 0, 0), 0);
  EXPECT_NEAR(luminance(255, 255, 255), 1, 1e-12);
  EXPECT_NEAR(luminance(255, 0, 0), 0.2126, 1e-12);
  EXPECT_NEAR(luminance(119, 119, 119), 0.18447, 1e-4);  // #777, the classic 4.48:1 grey
}

TEST(Contrast, NeededRatioFollowsFeedSize) {
  // Black on black on a 390-wide frame: the sample is 1.0 and the feed size
  // is the font size.
  image::Image black = solid(390, 100, {0, 0, 0, 255});
  struct Case {
    double size;
    int64_t weight;
    const char* needs;
  };
  const Case cases[] = {
      {24, 400, "3.0"}, {20, 700, "3.0"}, {20, 600, "4.5"}, {18, 900, "4.5"}, {18.66, 700, "3.0"},
  };
  for (const auto& c : cases) {
    auto found = Contrast(black, {line(10, 10, 100, 30, {0, 0, 0, 1}, c.size, c.weight)}, 390, 1);
    ASSERT_EQ(found.size(), 1u) << c.size << "/" << c.weight;
    EXPECT_EQ(found[0].layer, "t");
    EXPECT_EQ(found[0].kind, "contrast");
    EXPECT_EQ(found[0].message, std::string("\"Sale \\\"now\\\"\" has 1.0:1 contrast against what is behind it (needs ") +
                                    c.needs + ":1 at feed size); change its colour, or calm or darken what sits behind it");
  }
  // The same text on a frame twice as wide counts as half the size.
  auto wide = Contrast(solid(780, 100, {0, 0, 0, 255}), {line(10, 10, 100, 30, {0, 0, 0}, 40)}, 780, 1);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_NE(wide[0].message.find("needs 4.5:1"), std::string::npos);
}

TEST(Contrast, GoodContrastPasses) {
  auto found = Contrast(solid(100, 100, {255, 255, 255, 255}), {line(0, 0, 50, 20, {0, 0, 0})}, 390, 1);
  EXPECT_TRUE(found.empty());
}

TEST(Contrast, SamplesAndSkips) {
  image::Image white = solid(100, 100, {255, 255, 255, 255});
  std::vector<double> white_text = {255, 255, 255, 1};
  struct Case {
    const char* name;
    TextLine l;
    double scale;
    bool finding;
  };
  const Case cases[] = {
      {"3x3 has 9 samples", line(10, 10, 3, 3, white_text), 1, false},
      {"4x4 has 16 samples", line(10, 10, 4, 4, white_text), 1, true},
      {"2x2 at scale 2 has 16", line(10, 10, 2, 2, white_text), 2, true},
      {"two colour entries", line(10, 10, 40, 40, {255, 255}), 1, false},
      {"height below 1", line(10, 10, 40, 0.5, white_text), 1, false},
      {"wholly outside", line(200, 200, 40, 40, white_text), 1, false},
      {"partly outside", line(90, 90, 40, 40, white_text), 1, true},
  };
  for (const auto& c : cases) {
    auto found = Contrast(white, {c.l}, 390, c.scale);
    EXPECT_EQ(!found.empty(), c.finding) << c.name;
  }
}

TEST(Contrast, JudgedByTheTenthPercentile) {
  // White text over a 4x4 black box: 16 samples, judged by index 1 of the
  // sorted ratios. One white pixel (ratio 1) is below that index and the
  // line passes at 21:1; a second white pixel makes the judged sample 1.0.
  image::Image img = solid(4, 4, {0, 0, 0, 255});
  img.Set(0, 0, {255, 255, 255, 255});
  EXPECT_TRUE(Contrast(img, {line(0, 0, 4, 4, {255, 255, 255})}, 390, 1).empty());
  img.Set(3, 3, {255, 255, 255, 255});
  auto found = Contrast(img, {line(0, 0, 4, 4, {255, 255, 255})}, 390, 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].message.find(" has 1.0:1 "), std::string::npos) << found[0].message;
}

TEST(Contrast, TransparentBackgroundCountsAsBlack) {
  // Premultiplied: a fully transparent white pixel has no light.
  auto found = Contrast(solid(50, 50, {255, 255, 255, 0}), {line(0, 0, 20, 20, {0, 0, 0})}, 390, 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].message.find(" has 1.0:1 "), std::string::npos);
}

TEST(ContrastSampler, PiecesGiveTheSameAnswerAsTheWhole) {
  // A line across the cut between two frames, dark on the left, light on
  // the right: the tenth percentile must see both halves.
  image::Image whole(image::ColorModel::kNRGBA, 200, 50);
  image::Image left(image::ColorModel::kNRGBA, 100, 50), right(image::ColorModel::kNRGBA, 100, 50);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 200; ++x) {
      image::Color c = x < 100 ? image::Color{40, 40, 40, 255} : image::Color{230, 230, 230, 255};
      whole.Set(x, y, c);
      (x < 100 ? left : right).Set(x % 100, y, c);
    }
  std::vector<TextLine> lines = {line(80, 10, 60, 20, {255, 255, 255}), line(150, 10, 20, 20, {255, 255, 255})};
  auto want = Contrast(whole, lines, 100, 1);
  ContrastSampler s(lines, 1, 200, 50);
  s.Add(left, 0);
  s.Add(right, 100);
  auto got = s.Findings(100);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].message, want[i].message);
  // Both fail on their light part; a sampler that lost the right piece
  // would pass the first.
  EXPECT_EQ(want.size(), 2u);
}

TEST(ParseTextLines, ReadsThePageForm) {
  auto lines = parseTextLines(
      R"([{"layer":"h","text":"Hi","x":1.5,"y":2,"w":30,"h":12,"color":[10,20,30,0.5],"size":16,"weight":700}])");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  const TextLine& l = (*lines)[0];
  EXPECT_EQ(l.layer, "h");
  EXPECT_EQ(l.text, "Hi");
  EXPECT_EQ(l.x, 1.5);
  EXPECT_EQ(l.h, 12);
  EXPECT_EQ(l.color, (std::vector<double>{10, 20, 30, 0.5}));
  EXPECT_EQ(l.weight, 700);
  EXPECT_FALSE(parseTextLines("{}"));
  EXPECT_FALSE(parseTextLines("[1]"));
  EXPECT_FALSE(parseTextLines(""));
  EXPECT_TRUE(parseTextLines("[]")->empty());
}

}  // namespace
}  // namespace render
