// Traces against real peers: xmllint reads the SVG the cache serves, and
// Debian's chromium draws it close to the raster trace of the same recipe
// and covering the whole picture.
#include <gtest/gtest.h>

#include <cmath>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/process.h"
#include "base/strings.h"
#include "fx/cache.h"
#include "fx/testing.h"
#include "fx/treat.h"

namespace fx {
namespace {

// A small landscape: a sky gradient, a sun, hills and a house.
image::Image Scene(int w, int h) {
  // Later tests overwrite earlier ones, so the drawing order decides what shows: sky, sun, hills,
  // walls, roof. Sizes are fractions of w and h, which lets the same scene serve at 400 x 300 and
  // 800 x 600.
  image::Image img(image::ColorModel::kNRGBA, w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double t = double(y) / h;
      // With t below 1 the channels stay under 200, 220 and 250, so the casts cannot overflow.
      image::Color c{uint8_t(90 + 110 * t), uint8_t(150 + 70 * t), uint8_t(230 + 20 * t), 255};
      if (std::hypot(x - 0.8 * w, y - 0.2 * h) < 0.075 * w) c = {250, 210, 60, 255};
      // The hills' edge is a sine wave: at h = 300 it swings 21 rows either side of row 165.
      if (y > 0.55 * h + 0.07 * h * std::sin(x / (0.1 * w))) c = {60, uint8_t(150 - 40 * t), 70, 255};
      const double left = 0.2 * w, right = 0.45 * w, top = 0.47 * h, bottom = 0.77 * h;
      if (x >= left && x < right && y >= top && y < bottom) c = {190, 60, 50, 255};
      // The roof widens linearly from its tip to the top of the walls. At 400 x 300 it starts at
      // row 96 around x = 130 and reaches a half-width of 60 at row 141, about 10 pixels past the
      // walls on either side.
      if (y < top && y > 0.32 * h && std::abs(x - (left + right) / 2) < (y - 0.32 * h) / (0.15 * h) * 0.15 * w)
        c = {90, 50, 40, 255};
      img.Set(x, y, c);
    }
  return img;
}

// Path data as written: each outline a move, then lines or quadratic
// curves, then a close; numbers without signs, with at most one decimal.
bool WellFormedPath(std::string_view d) {
  // One cursor shared by both lambdas. A failed match leaves it part way, which is harmless
  // because the whole check then returns false.
  size_t i = 0;
  // Takes one decimal and stops, leaving a second one to the caller: in "12.34 5" it consumes
  // "12.3", and the "4" fails where a space or a command is due.
  auto number = [&] {
    const size_t start = i;
    while (i < d.size() && d[i] >= '0' && d[i] <= '9') i++;
    if (i == start) return false;
    if (i < d.size() && d[i] == '.') {
      i++;
      if (i >= d.size() || d[i] < '0' || d[i] > '9') return false;
      i++;
    }
    return true;
  };
  // Reads n numbers with exactly one space between them, none before the first or after the last.
  auto numbers = [&](int n) {
    for (int k = 0; k < n; k++) {
      if (k > 0 && (i >= d.size() || d[i++] != ' ')) return false;
      if (!number()) return false;
    }
    return true;
  };
  // The loop below would accept an empty string, so it is turned down here.
  if (d.empty()) return false;
  while (i < d.size()) {
    if (d[i++] != 'M' || !numbers(2)) return false;
    // Only a Z ends an outline; running out of text first is a failure. After the Z the outer loop
    // expects another M or the end.
    for (;;) {
      if (i >= d.size()) return false;
      const char c = d[i++];
      if (c == 'Z') break;
      if (!((c == 'L' && numbers(2)) || (c == 'Q' && numbers(4)))) return false;
    }
  }
  return true;
}

// Round shapes on white: smoothed outlines follow them closely, and what the
// rounding takes off the photo's frame shows the white page behind.
image::Image Discs(int w, int h) {
  // Radii scale with the width alone, so the discs stay round. At 400 x 300 none reaches the
  // frame, and the yellow disc overlaps the blue one and lies on top, being drawn later.
  image::Image img = testing::Solid(w, h, {255, 255, 255, 255});
  struct Disc {
    double x, y, r;
    image::Color c;
  } discs[] = {{0.25, 0.33, 0.15, {200, 40, 40, 255}},
               {0.65, 0.53, 0.2, {40, 60, 200, 255}},
               {0.75, 0.23, 0.075, {240, 200, 40, 255}},
               {0.33, 0.73, 0.11, {40, 160, 60, 255}}};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (const Disc& d : discs)
        if (std::hypot(x - d.x * w, y - d.y * h) < d.r * w) img.Set(x, y, d.c);
  return img;
}

class TraceWithPeers : public testing::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    Write("p/lumarel.json", "{}");
    Write("p/scene.png", testing::PNG(Scene(400, 300)));
    Write("p/discs.png", testing::PNG(Discs(400, 300)));
    // Wider than the 768-pixel grid, so this one is traced at 768 x 576 and its outlines are
    // scaled back up by 800 / 768.
    Write("p/scene-800.png", testing::PNG(Scene(800, 600)));
    Write("p/photo.jpg", base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/testdata/imagecheck/photo.jpg").value());
    auto c = NewCache(Path("cache"));
    // A fatal failure here makes gtest skip the test body, so no test runs with a null cache_.
    ASSERT_TRUE(c) << c.error().Text();
    cache_ = *c;
  }

  struct Ran {
    int code = -1;
    std::string out, err;
  };
  Ran Run(std::vector<std::string> argv) {
    base::SpawnOptions o;
    o.argv = std::move(argv);
    o.pipe_stdout = o.pipe_stderr = true;
    auto r = base::Run(base::Context::WithTimeout({}, std::chrono::minutes(2)), o, 16 << 20);
    // A program that could not be run is reported as code -1 with the reason in err, so callers
    // need only compare the code with 0 and print err.
    if (!r) return {-1, "", r.error().Text()};
    return {r->exit.code, r->out, r->err};
  }

  std::string XPath(const std::string& file, const std::string& expr) {
    Ran r = Run({"xmllint", "--xpath", expr, file});
    // EXPECT rather than ASSERT, which would need a function returning void. The output is trimmed
    // because the callers compare it exactly.
    EXPECT_EQ(r.code, 0) << expr << ": " << r.err;
    return std::string(base::TrimSpace(r.out));
  }

  // chromium's screenshot of the SVG on its white page, w x h.
  image::Image Draw(const std::string& svg, int w, int h, const std::string& shot) {
    std::string chromium;
    for (const char* name : {"chromium", "chromium-browser"})
      if (auto p = base::LookPath(name); p && chromium.empty()) chromium = *p;
    EXPECT_FALSE(chromium.empty()) << "chromium is not installed";
    // The SVG has a viewBox but no width or height, so it fills the window; a window of the
    // photo's size makes one SVG unit one pixel. The profile lives in the test's folder, apart
    // from the user's own.
    Ran r = Run({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
                 "--user-data-dir=" + Path("profile"), fmt::format("--window-size={},{}", w, h),
                 "--screenshot=" + shot, "file://" + svg});
    EXPECT_EQ(r.code, 0) << r.err;
    auto drawn = image::DecodeFile(shot);
    if (!drawn) return image::Image();
    return std::move(drawn->image);
  }

  std::shared_ptr<Cache> cache_;
};

TEST_F(TraceWithPeers, XmllintReadsEveryTraceAsSVG) {
  // Alpha 0 is below what medianCut counts, so the palette falls back to a single black.
  Write("p/clear.png", testing::PNG(testing::Solid(30, 20, {200, 100, 50, 0})));
  struct Case {
    const char* photo;
    const char* recipe;
  } cases[] = {
      {"p/scene.png", R"([{"type":"trace"}])"},
      {"p/scene.png", R"([{"type":"trace","smooth":0.01,"levels":16,"detail":1}])"},
      {"p/scene.png", R"([{"type":"blur","radius":4},{"type":"trace","levels":2,"detail":0.1,"smooth":1}])"},
      // Nothing opaque: one black outline.
      {"p/clear.png", R"([{"type":"trace"}])"},
  };
  for (const Case& c : cases) {
    auto svg = cache_->TraceSVG(Path(c.photo), c.recipe);
    ASSERT_TRUE(svg) << svg.error().Text();
    const std::string text = base::ReadFile(*svg).value();
    int paths = 0;
    for (size_t at = text.find("<path "); at != std::string::npos; at = text.find("<path ", at + 1)) paths++;
    EXPECT_GE(paths, 1) << c.recipe;
    Ran lint = Run({"xmllint", "--noout", *svg});
    EXPECT_EQ(lint.code, 0) << c.recipe << ": " << lint.err;
    EXPECT_EQ(XPath(*svg, "name(/*)"), "svg") << c.recipe;
    // The elements are in the SVG namespace, where a bare "path" in XPath 1.0 matches nothing;
    // hence local-name() below.
    EXPECT_EQ(XPath(*svg, "namespace-uri(/*)"), "http://www.w3.org/2000/svg") << c.recipe;
    EXPECT_EQ(XPath(*svg, "count(/*/*[local-name()='path'][@fill-rule='evenodd'])"), base::Itoa(paths))
        << c.recipe;
    // Equal counts here and above mean the root has no children besides the even-odd paths.
    EXPECT_EQ(XPath(*svg, "count(/*/*)"), base::Itoa(paths)) << c.recipe;
    EXPECT_EQ(XPath(*svg, "string(/*/@viewBox)"), c.photo == std::string("p/clear.png") ? "0 0 30 20" : "0 0 400 300");
    for (int i = 1; i <= paths; i++) {
      const std::string d = XPath(*svg, fmt::format("string(/*/*[{}]/@d)", i));
      EXPECT_TRUE(WellFormedPath(d)) << c.recipe << ": " << d.substr(0, 200);
    }
  }
}

TEST_F(TraceWithPeers, ChromiumDrawsTheSVGLikeTheRaster) {
  std::string chromium;
  for (const char* name : {"chromium", "chromium-browser"})
    if (auto p = base::LookPath(name); p && chromium.empty()) chromium = *p;
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed";

  // The scene's recipes keep smooth under 0.05, where writePath emits straight lines; the discs'
  // recipes exercise the curves.
  struct Case {
    const char* photo;
    const char* recipe;
  } cases[] = {
      {"p/scene.png", R"([{"type":"trace","smooth":0.01,"detail":1}])"},
      {"p/scene.png", R"([{"type":"trace","smooth":0.04}])"},
      {"p/discs.png", R"([{"type":"trace"}])"},
      {"p/discs.png", R"([{"type":"trace","smooth":1,"detail":0.3}])"},
  };
  int n = 0;
  for (const auto& [photo, recipe] : cases) {
    auto svg = cache_->TraceSVG(Path(photo), recipe);
    auto raster = cache_->Render(Path(photo), recipe);
    ASSERT_TRUE(svg && raster) << recipe;
    const std::string shot = Path(fmt::format("shot{}.png", ++n));
    Ran r = Run({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
                 "--user-data-dir=" + Path("profile"), "--window-size=400,300", "--screenshot=" + shot,
                 "file://" + *svg});
    ASSERT_EQ(r.code, 0) << r.err;
    auto drawn = image::DecodeFile(shot);
    auto want = image::DecodeFile(*raster);
    ASSERT_TRUE(drawn && want);
    const image::Image& a = drawn->image;
    const image::Image& b = want->image;
    ASSERT_EQ(a.Width(), 400);
    ASSERT_EQ(a.Height(), 300);
    // Outlines are simplified and rounded, so edges move a little (typically
    // 1 % of the pixels, a mean of 1 or 2 levels); the regions and their
    // colours must be the same.
    double sum = 0;
    int far = 0;
    for (int y = 0; y < 300; y++)
      for (int x = 0; x < 400; x++) {
        const image::Color p = a.ColorAt(x, y), q = b.ColorAt(x, y);
        // A pixel's difference is that of its worst channel.
        const int d = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
        sum += d;
        far += d > 48;
      }
    // The mean allows a total of 480000 levels, which about 2500 pixels off by 190 would use up,
    // so strong edges meet this limit before the 3600 pixels of the next one.
    EXPECT_LT(sum / (400 * 300), 4) << recipe;
    EXPECT_LT(far, 400 * 300 * 3 / 100) << recipe;
  }
}

// Guards the full-frame path that traceSVG lays under the other colours: without it, gaps between
// rounded outlines would show the page.
TEST_F(TraceWithPeers, ChromiumFindsThePictureCoveredEdgeToEdge) {
  // Uncovered: the page's white where the raster trace has a colour.
  struct Case {
    const char* photo;
    int w, h;
    const char* recipe;
  } cases[] = {
      {"p/scene-800.png", 800, 600, R"([{"type":"trace"}])"},
      {"p/scene-800.png", 800, 600, R"([{"type":"trace","smooth":1,"detail":0.2,"levels":12}])"},
      {"p/scene-800.png", 800, 600, R"([{"type":"trace","smooth":0.01}])"},
      {"p/photo.jpg", 640, 420, R"([{"type":"trace"}])"},
      {"p/photo.jpg", 640, 420, R"([{"type":"trace","smooth":1,"levels":16}])"},
  };
  int n = 0;
  for (const auto& [photo, w, h, recipe] : cases) {
    auto svg = cache_->TraceSVG(Path(photo), recipe);
    auto raster = cache_->Render(Path(photo), recipe);
    ASSERT_TRUE(svg && raster) << recipe;
    const image::Image a = Draw(*svg, w, h, Path(fmt::format("cover{}.png", ++n)));
    auto want = image::DecodeFile(*raster);
    ASSERT_TRUE(want);
    const image::Image& b = want->image;
    ASSERT_EQ(a.Width(), w);
    ASSERT_EQ(a.Height(), h);
    int uncovered = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const image::Color p = a.ColorAt(x, y), q = b.ColorAt(x, y);
        // Counts a pixel whose darkest channel is nearly white in the drawing but clearly not in
        // the raster. The scene's sky qualifies throughout, its red staying below 200; a region
        // that is itself white does not.
        uncovered += std::min({p.r, p.g, p.b}) >= 245 && std::min({q.r, q.g, q.b}) < 200;
      }
    // One pixel in a thousand: fewer than 480 at 800 x 600, fewer than 268 at 640 x 420.
    EXPECT_LT(uncovered, w * h / 1000) << photo << " " << recipe;
  }
}

}  // namespace
}  // namespace fx
