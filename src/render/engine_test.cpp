#include "render/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"
#include "image/image.h"

namespace render {
namespace {

using namespace std::chrono_literals;

Job page(int64_t w = 1080, int64_t h = 1080) {
  Job j;
  j.HTML = "<p>x</p>";
  j.Width = w;
  j.Height = h;
  return j;
}

TEST(Normalise, RefusesWithTheFirstFailingRule) {
  struct Case {
    const char* name;
    std::function<void(Job&)> edit;
    const char* want;  // "" = accepted
  };
  const Case cases[] = {
      {"neither page", [](Job& j) { j.HTML.clear(); }, "render: set exactly one of PageURL or HTML"},
      {"both pages", [](Job& j) { j.PageURL = "http://127.0.0.1/"; }, "render: set exactly one of PageURL or HTML"},
      {"zero width", [](Job& j) { j.Width = 0; }, "render: bad size 0x1080"},
      {"negative height", [](Job& j) { j.Height = -5; }, "render: bad size 1080x-5"},
      {"scale 0 is 1", [](Job& j) { j.Scale = 0; }, ""},
      {"scale 0.25", [](Job& j) { j.Scale = 0.25; }, ""},
      {"scale 4", [](Job& j) { j.Scale = 4; }, ""},
      {"scale 0.2", [](Job& j) { j.Scale = 0.2; }, "render: scale 0.2 outside 0.25..4"},
      {"scale 4.5", [](Job& j) { j.Scale = 4.5; }, "render: scale 4.5 outside 0.25..4"},
      {"scale NaN", [](Job& j) { j.Scale = std::nan(""); }, "render: scale NaN outside 0.25..4"},
      {"format jpeg", [](Job& j) { j.Format = "jpeg"; }, "render: unknown format \"jpeg\""},
      {"format jpg", [](Job& j) { j.Format = "jpg"; }, ""},
      {"panorama pdf", [](Job& j) { j.Format = "pdf"; j.Frames = 2; j.Width = 2160; },
       "render: panorama PDF is not supported yet"},
      {"uneven frames", [](Job& j) { j.Width = 1000; j.Frames = 3; }, "render: width 1000 does not split into 3 frames"},
      {"three frames", [](Job& j) { j.Width = 3240; j.Frames = 3; }, ""},
      {"scene not json", [](Job& j) { j.Scene = "{\"layers\":"; }, "render: scene is not valid JSON"},
      {"scene json", [](Job& j) { j.Scene = "{\"layers\":[]}"; }, ""},
      // What one tab can lay out and capture.
      {"side beyond the browser", [](Job& j) { j.Width = 1000000000; }, "render: bad size 1000000000x1080"},
      {"captured side too large", [](Job& j) { j.Width = 8000; j.Scale = 4; }, "render: bad size 8000x1080"},
      {"long panorama", [](Job& j) { j.Width = 80000; j.Frames = 10; }, ""},
      {"too many frames", [](Job& j) { j.Width = 1000 * 65; j.Frames = 65; }, "render: bad size 65000x1080"},
  };
  for (const auto& c : cases) {
    Job j = page();
    c.edit(j);
    auto r = j.normalise();
    if (*c.want == '\0') {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error().Text());
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().Text(), c.want) << c.name;
    }
  }
}

TEST(Normalise, FillsDefaults) {
  Job j = page();
  j.Quality = 101;
  ASSERT_TRUE(j.normalise());
  EXPECT_EQ(j.Scale, 1);
  EXPECT_EQ(j.Format, "png");
  EXPECT_EQ(j.Frames, 1);
  EXPECT_EQ(j.Quality, 92);
  EXPECT_EQ(j.ReadyTimeout, 20s);
  Job k = page();
  k.Quality = 0;
  k.Frames = -2;
  k.ReadyTimeout = 1500ms;
  ASSERT_TRUE(k.normalise());
  EXPECT_EQ(k.Quality, 92);
  EXPECT_EQ(k.Frames, 1);
  EXPECT_EQ(k.ReadyTimeout, 1500ms);
}

TEST(InjectScript, SetsTheFourGlobals) {
  Job j;
  EXPECT_EQ(*j.injectScript(),
            "window.__lumarelScene=null;window.__lumarelLayers={};window.__lumarelBrand=null;"
            "window.__lumarelFiles=\"\";");
  j.Scene = "{\"b\":1,\"a\":[1.50]}";
  j.Brand = "{\"z\":true}";
  j.Files = "http://127.0.0.1:9/t/x/files/p/";
  j.Layers = {{"poster.tsx", "export default ()=>\"</script>\""}};
  auto s = j.injectScript();
  ASSERT_TRUE(s);
  // Scene and brand bytes are kept as they are; layer text is JSON that
  // cannot close an HTML script element.
  EXPECT_EQ(*s,
            "window.__lumarelScene={\"b\":1,\"a\":[1.50]};"
            "window.__lumarelLayers={\"poster.tsx\":\"export default ()=\\u003e\\\"\\u003c/script\\u003e\\\"\"};"
            "window.__lumarelBrand={\"z\":true};window.__lumarelFiles=\"http://127.0.0.1:9/t/x/files/p/\";");
}

TEST(InjectScript, DamagedBrandBecomesNull) {
  Job j;
  j.Brand = "{\"colors\": [";  // half-written file
  j.Scene = "{}";
  auto s = j.injectScript();
  ASSERT_TRUE(s);
  EXPECT_NE(s->find("window.__lumarelBrand=null;"), std::string::npos) << *s;
  EXPECT_NE(s->find("window.__lumarelScene={};"), std::string::npos) << *s;
}

TEST(AddIssues, AppendsInOrder) {
  std::vector<Issue> one = {{"t1", "contrast", "\"Hi\" has 1.0:1"}};
  EXPECT_EQ(AddIssues("", one), R"([{"layer":"t1","kind":"contrast","message":"\"Hi\" has 1.0:1"}])");
  EXPECT_EQ(AddIssues("not json", one), AddIssues("", one));
  std::string page = R"([{"message":"m","kind":"overflow","layer":"a"}])";
  EXPECT_EQ(AddIssues(page, one),
            R"([{"layer":"a","kind":"overflow","message":"m"},{"layer":"t1","kind":"contrast","message":"\"Hi\" has 1.0:1"}])");
  // Nothing to add: the page's own bytes, untouched.
  std::string odd = "[ {\"kind\":\"x\"} ]";
  EXPECT_EQ(AddIssues(odd, {}), odd);
  EXPECT_EQ(AddIssues("", {}), "");
}

TEST(BrowserGone, MatchesLostBrowserTexts) {
  EXPECT_TRUE(BrowserGone(base::Error("render: load page: browser closed")));
  EXPECT_TRUE(BrowserGone(base::Error("render: capture: Target Closed")));
  EXPECT_TRUE(BrowserGone(base::Error("context canceled")));
  EXPECT_FALSE(BrowserGone(base::Error("render: page error: boom")));
  EXPECT_FALSE(BrowserGone(base::Error("render: page not ready after 20s (window.__lumarelReady never set)")));
}

class WriteFrames : public ::testing::Test {
 protected:
  base::TempDir tmp_{"render-test"};
  std::string dir_ = tmp_.path();
};

TEST_F(WriteFrames, NamesFramesAfterTheOutput) {
  struct Case {
    std::string out;
    int frames;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a/poster.png", 1, {"a/poster.png"}},
      {"b/poster.png", 2, {"b/poster-1.png", "b/poster-2.png"}},
      {"c/poster", 2, {"c/poster-1", "c/poster-2"}},
      {"d.v2/poster", 3, {"d.v2/poster-1", "d.v2/poster-2", "d.v2/poster-3"}},
      {"e/x.tar.jpg", 2, {"e/x.tar-1.jpg", "e/x.tar-2.jpg"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> frames;
    for (int i = 0; i < c.frames; ++i) frames.push_back("frame" + std::to_string(i));
    auto got = writeFrames(base::JoinPath(dir_, c.out), frames);
    ASSERT_TRUE(got) << c.out << ": " << got.error().Text();
    ASSERT_EQ(got->size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ((*got)[i], base::JoinPath(dir_, c.want[i]));
      EXPECT_EQ(*base::ReadFile((*got)[i]), frames[i]);
      struct stat st {};
      ASSERT_EQ(::stat((*got)[i].c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
  }
  // No temporary files are left next to the frames.
  auto listing = base::ListDir(base::JoinPath(dir_, "b"));
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->size(), 2u);
}

TEST_F(WriteFrames, ReportsThePathThatFailed) {
  // A folder where the second frame should go.
  ASSERT_TRUE(base::MkdirAll(base::JoinPath(dir_, "p-2.png")));
  auto got = writeFrames(base::JoinPath(dir_, "p.png"), {"one", "two"});
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::HasPrefix(got.error().Text(), "render: write " + base::JoinPath(dir_, "p-2.png") + ": "))
      << got.error().Text();
  // Frames before the failure stay.
  EXPECT_EQ(*base::ReadFile(base::JoinPath(dir_, "p-1.png")), "one");
}

std::string stripes(int width, int height, const std::vector<image::Color>& colors) {
  image::Image img(image::ColorModel::kNRGBA, width, height);
  int sw = width / static_cast<int>(colors.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) img.Set(x, y, colors[std::min<size_t>(x / sw, colors.size() - 1)]);
  auto png = image::EncodePNG(img);
  return std::string(png->begin(), png->end());
}

TEST(CutPanorama, CutsEqualFramesLeftToRight) {
  std::vector<image::Color> colors = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  std::string png = stripes(30, 4, colors);
  for (const char* format : {"png", "jpg"}) {
    auto frames = cutPanorama(png, 3, format, 95);
    ASSERT_TRUE(frames) << frames.error().Text();
    ASSERT_EQ(frames->size(), 3u);
    for (int i = 0; i < 3; ++i) {
      auto d = image::Decode(std::string_view((*frames)[i]));
      ASSERT_TRUE(d);
      EXPECT_EQ(d->format, std::string_view(format) == "jpg" ? image::Format::kJPEG : image::Format::kPNG);
      EXPECT_EQ(d->image.Width(), 10);
      EXPECT_EQ(d->image.Height(), 4);
      image::Color c = d->image.ColorAt(5, 2);
      EXPECT_NEAR(c.r, colors[i].r, 8) << format << " frame " << i;
      EXPECT_NEAR(c.g, colors[i].g, 8) << format << " frame " << i;
      EXPECT_NEAR(c.b, colors[i].b, 8) << format << " frame " << i;
    }
  }
}

TEST(CutPanorama, Refusals) {
  auto bad = cutPanorama("not a png", 2, "png", 92);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::HasPrefix(bad.error().Text(), "render: decode panorama: ")) << bad.error().Text();
  auto uneven = cutPanorama(stripes(31, 2, {{1, 2, 3, 255}}), 3, "png", 92);
  ASSERT_FALSE(uneven);
  EXPECT_EQ(uneven.error().Text(), "render: capture width 31 does not split into 3 frames");
  // JPEG stops at 65500 pixels a side.
  auto wide = cutPanorama(stripes(140000, 1, {{1, 2, 3, 255}}), 2, "jpg", 92);
  ASSERT_FALSE(wide);
  EXPECT_TRUE(base::HasPrefix(wide.error().Text(), "render: encode frame 1: ")) << wide.error().Text();
}

}  // namespace
}  // namespace render
