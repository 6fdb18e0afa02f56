// Vector tracing: the exact SVG text, outlines on tiny grids, the palette,
// the majority filter and the simplification of very long outlines.
#include <gtest/gtest.h>

#include <pthread.h>

#include <random>

#include "base/strings.h"
#include "fx/kinds.h"
#include "fx/treat.h"
#include "fx/treat_testing.h"

namespace fx {
namespace {

using namespace fx::testing;

Step TraceStep(double smooth = 0, double detail = 0, int64_t levels = 0) {
  Step s;
  s.type = "trace", s.smooth = smooth, s.detail = detail, s.levels = levels;
  return s;
}

TEST(Trace, OneColourIsTheOutlineOfTheWholePhoto) {
  // The commonest colour is the whole frame, square at any smoothing.
  struct Case {
    int w, h;
    double smooth;
    const char* want;
  } cases[] = {
      {4, 4, 0.01,
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><path d="M0 0L4 0L4 4L0 4Z" )"
       R"(fill="#12abcd" fill-rule="evenodd"/></svg>)"},
      // 0 means the default, 0.5.
      {4, 4, 0,
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><path d="M0 0L4 0L4 4L0 4Z" )"
       R"(fill="#12abcd" fill-rule="evenodd"/></svg>)"},
      // Traced on a 768 x 384 grid, drawn at the photo's size.
      {2000, 1000, 0.04,
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2000 1000"><path )"
       R"(d="M0 0L2000 0L2000 1000L0 1000Z" fill="#12abcd" fill-rule="evenodd"/></svg>)"},
  };
  for (const Case& c : cases) {
    const image::Image img = Solid(c.w, c.h, {0x12, 0xab, 0xcd, 255});
    EXPECT_EQ(traceSVG(img, TraceStep(c.smooth)).value(), c.want);
  }
  const Quantized q = quantized(Solid(2000, 1000, {1, 2, 3, 255}), TraceStep());
  EXPECT_EQ(q.w, 768);
  EXPECT_EQ(q.h, 384);
}

TEST(Trace, OutlinesOnTheCornersOfThePixels) {
  const Loop pixel00 = {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, pixel11 = {{1, 1}, {2, 1}, {2, 2}, {1, 2}};
  // Two pixels touching at a corner stay two regions, either way round.
  EXPECT_EQ(contours({1, 0, 0, 1}, 2, 2, 1), (std::vector<Loop>{pixel00, pixel11}));
  EXPECT_EQ(contours({0, 1, 1, 0}, 2, 2, 1).size(), 2u);
  // The other label's region is one piece around both.
  EXPECT_EQ(contours({0, 1, 1, 0}, 2, 2, 0).size(), 2u);

  // A ring: one loop for its outline and one for its hole, filled even-odd
  // so the hole stays open.
  std::vector<uint8_t> ring(36, 0);
  for (int y = 2; y < 4; y++)
    for (int x = 2; x < 4; x++) ring[size_t(y * 6 + x)] = 1;
  const auto loops = contours(ring, 6, 6, 0);
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[0].size(), 24u);
  EXPECT_EQ(loops[1].size(), 8u);
  EXPECT_EQ(contours(ring, 6, 6, 1).size(), 1u);

  // In the document: the larger colour first, its path with two outlines.
  image::Image img = Solid(12, 12, {250, 250, 250, 255});
  for (int y = 4; y < 8; y++)
    for (int x = 4; x < 8; x++) img.Set(x, y, {10, 20, 30, 255});
  const std::string svg = traceSVG(img, TraceStep(0.01, 1)).value();
  const auto paths = base::Split(svg, "<path ");
  ASSERT_EQ(paths.size(), 3u) << svg;
  EXPECT_EQ(paths[1], R"(d="M0 0L12 0L12 12L0 12Z" fill="#fafafa" fill-rule="evenodd"/>)") << svg;
  EXPECT_TRUE(paths[2].ends_with(R"(Z" fill="#0a141e" fill-rule="evenodd"/></svg>)")) << svg;
  EXPECT_EQ(std::count(paths[2].begin(), paths[2].end(), 'M'), 1) << svg;
}

TEST(Trace, OutlinesAlongTheFrameStaySquare) {
  // A block in the top-left corner: where its outline runs along the frame
  // it keeps the corner, inside the picture it is rounded.
  image::Image img = Solid(12, 12, {250, 250, 250, 255});
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 5; x++) img.Set(x, y, {10, 20, 30, 255});
  for (double smooth : {0.0, 0.3, 1.0}) {
    const std::string svg = traceSVG(img, TraceStep(smooth, 1)).value();
    const auto paths = base::Split(svg, "<path ");
    ASSERT_EQ(paths.size(), 3u) << svg;
    EXPECT_NE(paths[2].find("L0 0L"), std::string::npos) << smooth << ": " << paths[2];
    EXPECT_EQ(paths[2].find("L5 5"), std::string::npos) << smooth << ": " << paths[2];
    EXPECT_NE(paths[2].find('Q'), std::string::npos) << smooth << ": " << paths[2];
  }
}

TEST(Trace, PaletteByMedianCut) {
  // Three colours and a pixel too transparent to count.
  image::Image img = Solid(4, 3, {200, 0, 0, 255});
  for (int x = 0; x < 4; x++) img.Set(x, 1, {0, 100, 0, 255});
  img.Set(0, 2, {0, 0, 7, 255});
  img.Set(1, 2, {255, 255, 255, 8});
  // One colour: the truncated mean of the 11 pixels that count.
  EXPECT_EQ(medianCut(img, 1), (std::vector<image::Color>{{1200 / 11, 400 / 11, 7 / 11, 255}}));
  // The widest channel splits first, red (200) before green (100), each
  // box keeping the lower half of its sorted pixels.
  EXPECT_EQ(medianCut(img, 2), (std::vector<image::Color>{{0, 80, 1, 255}, {200, 0, 0, 255}}));
  // Boxes stop splitting once every range is below 4, however many colours
  // are asked for; halves of one colour repeat it.
  EXPECT_EQ(medianCut(img, 6), (std::vector<image::Color>{
                                   {0, 0, 7, 255}, {200, 0, 0, 255}, {0, 100, 0, 255}, {0, 100, 0, 255}}));
  // Colours closer than 4 in every channel are not split.
  image::Image close = Solid(3, 1, {10, 10, 10, 255});
  close.Set(1, 0, {13, 12, 11, 255});
  EXPECT_EQ(medianCut(close, 6).size(), 1u);
  // Nothing opaque: black.
  EXPECT_EQ(medianCut(Solid(3, 3, {200, 100, 50, 8}), 6), (std::vector<image::Color>{{0, 0, 0, 255}}));
}

TEST(Trace, MajorityKeepsTiesWithTheOwnLabelAndLowestBeater) {
  struct Case {
    std::vector<uint8_t> grid;  // 3 x 3; the centre is checked
    int want;
  } cases[] = {
      {{1, 1, 1, 0, 2, 0, 0, 0, 1}, 0},  // two labels beat the own one equally: the lowest
      {{2, 2, 2, 1, 2, 1, 1, 1, 0}, 2},  // a label only as frequent as the own one: kept
      {{1, 1, 1, 2, 0, 2, 2, 2, 2}, 2},  // a later label with more
      {{3, 3, 3, 3, 0, 3, 3, 3, 3}, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(majority(c.grid, 3, 3, 4)[4], c.want);
  // Outside the grid, the edge repeats: a lone corner pixel is outvoted.
  EXPECT_EQ(majority({1, 0, 0, 0}, 2, 2, 2), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Douglas-Peucker as usually written, recursing.
void Recursive(const Loop& l, size_t a, size_t b, double tol, std::vector<bool>& keep) {
  if (b - a < 2) return;
  double far = -1;
  size_t at = a;
  const double dx = l[b].x - l[a].x, dy = l[b].y - l[a].y, len = std::hypot(dx, dy);
  for (size_t i = a + 1; i < b; i++) {
    const double d = len < 1e-9 ? std::hypot(l[i].x - l[a].x, l[i].y - l[a].y)
                                : std::abs(dx * (l[i].y - l[a].y) - dy * (l[i].x - l[a].x)) / len;
    if (d > far) far = d, at = i;
  }
  if (far <= tol) return;
  keep[at] = true;
  Recursive(l, a, at, tol, keep);
  Recursive(l, at, b, tol, keep);
}

TEST(Trace, SimplifiesLikeTheRecursionWithoutItsDepth) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0, 20);
  for (int n : {3, 4, 5, 9, 40, 300}) {
    Loop loop{size_t(n)};
    for (TracePoint& p : loop) p = {std::round(u(rng)), std::round(u(rng))};
    loop.back() = loop.front();  // ends less than 1e-9 apart
    for (double tol : {1.0, 2.25, 3.5}) {
      std::vector<bool> keep(size_t(n), n < 5);
      keep.front() = keep.back() = true;
      if (n >= 5) Recursive(loop, 0, size_t(n) - 1, tol, keep);
      Loop want;
      for (int i = 0; i < n; i++)
        if (keep[size_t(i)]) want.push_back(loop[size_t(i)]);
      EXPECT_EQ(simplifyLoop(loop, tol), want) << n << " points, tolerance " << tol;
    }
  }

  // A zigzag whose swings grow keeps every point and would recurse once per
  // point; on a thread with a 64 KiB stack it must still finish.
  Loop zigzag;
  for (int i = 0; i < 10000; i++) zigzag.push_back({double(i), double(i % 2 ? i : -i)});
  struct Job {
    const Loop* in;
    size_t kept = 0;
  } job{&zigzag};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  j->kept = simplifyLoop(*j->in, 1).size();
                  return nullptr;
                },
                &job),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.kept, zigzag.size());
}

TEST(Trace, RasterTakesEachRegionsColourAndKeepsAlpha) {
  image::Image img = CutOut(30, 20);
  const image::Image out = traceImage(img, TraceStep(0, 0, 3));
  const Quantized q = quantized(img, TraceStep(0, 0, 3));
  ASSERT_EQ(q.palette.size(), 3u);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 30; x++) {
      EXPECT_EQ(out.At(x, y)[3], img.At(x, y)[3]);
      const image::Color c = q.palette[q.labels[size_t(x) + size_t(30) * y]];
      EXPECT_EQ(out.ColorAt(x, y), (image::Color{c.r, c.g, c.b, img.At(x, y)[3]})) << x << "," << y;
    }
  // A photo larger than the grid: each pixel reads the cell it falls in.
  const image::Image wide = Pattern(1536, 10);
  const image::Image traced = traceImage(wide, TraceStep());
  const Quantized wq = quantized(wide, TraceStep());
  ASSERT_EQ(wq.w, 768);
  for (int x : {0, 1, 2, 3, 1534, 1535}) {
    const image::Color c = wq.palette[wq.labels[size_t(x / 2) + size_t(768) * 3]];  // row 7 of 10 on 5
    EXPECT_EQ(traced.ColorAt(x, 7), c) << x;
  }
}

}  // namespace
}  // namespace fx
