#include "render/engine.h"
#include "render/engine_internal.h"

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
  j.html = "<p>x</p>";
  j.width = w;
  j.height = h;
  return j;
}

TEST(Normalise, RefusesWithTheFirstFailingRule) {
  struct Case {
    const char* name;
    std::function<void(Job&)> edit;
    const char* want;  // "" = accepted
  };
  const Case cases[] = {
      {"neither page", [](Job& j) { j.html.clear(); }, "render: set exactly one of PageURL or HTML"},
      {"both pages", [](Job& j) { j.page_url = "http://127.0.0.1/"; }, "render: set exactly one of PageURL or HTML"},
      {"zero width", [](Job& j) { j.width = 0; }, "render: bad size 0x1080"},
      {"negative height", [](Job& j) { j.height = -5; }, "render: bad size 1080x-5"},
      {"scale 0 is 1", [](Job& j) { j.scale = 0; }, ""},
      {"scale 0.25", [](Job& j) { j.scale = 0.25; }, ""},
      {"scale 4", [](Job& j) { j.scale = 4; }, ""},
      {"scale 0.2", [](Job& j) { j.scale = 0.2; }, "render: scale 0.2 outside 0.25..4"},
      {"scale 4.5", [](Job& j) { j.scale = 4.5; }, "render: scale 4.5 outside 0.25..4"},
      {"scale NaN", [](Job& j) { j.scale = std::nan(""); }, "render: scale NaN outside 0.25..4"},
      {"format jpg", [](Job& j) { j.format = Format::kJPG; }, ""},
      {"panorama pdf", [](Job& j) { j.format = Format::kPDF; j.frames = 2; j.width = 2160; },
       "render: panorama PDF is not supported yet"},
      {"uneven frames", [](Job& j) { j.width = 1000; j.frames = 3; }, "render: width 1000 does not split into 3 frames"},
      {"three frames", [](Job& j) { j.width = 3240; j.frames = 3; }, ""},
      {"scene not json", [](Job& j) { j.scene = "{\"layers\":"; }, "render: scene is not valid JSON"},
      {"scene json", [](Job& j) { j.scene = "{\"layers\":[]}"; }, ""},
      // What one tab can lay out and capture.
      {"side beyond the browser", [](Job& j) { j.width = 1000000000; }, "render: bad size 1000000000x1080"},
      {"captured side too large", [](Job& j) { j.width = 8000; j.scale = 4; }, "render: bad size 8000x1080"},
      {"long panorama", [](Job& j) { j.width = 80000; j.frames = 10; }, ""},
      {"too many frames", [](Job& j) { j.width = 1000 * 65; j.frames = 65; }, "render: bad size 65000x1080"},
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
  j.quality = 101;
  ASSERT_TRUE(j.normalise());
  EXPECT_EQ(j.scale, 1);
  EXPECT_EQ(j.format, Format::kPNG);
  EXPECT_EQ(j.frames, 1);
  EXPECT_EQ(j.quality, 92);
  EXPECT_EQ(j.ready_timeout, 20s);
  Job k = page();
  k.quality = 0;
  k.frames = -2;
  k.ready_timeout = 1500ms;
  ASSERT_TRUE(k.normalise());
  EXPECT_EQ(k.quality, 92);
  EXPECT_EQ(k.frames, 1);
  EXPECT_EQ(k.ready_timeout, 1500ms);
}

TEST(ParseFormat, TheThreeNamesAndNothingElse) {
  struct Case {
    const char* text;
    Format want;
    const char* err;  // "" = accepted
  };
  const Case cases[] = {
      {"", Format::kPNG, ""},
      {"png", Format::kPNG, ""},
      {"jpg", Format::kJPG, ""},
      {"pdf", Format::kPDF, ""},
      {"jpeg", Format::kPNG, "render: unknown format \"jpeg\""},
      {"PNG", Format::kPNG, "render: unknown format \"PNG\""},
  };
  for (const auto& c : cases) {
    auto f = ParseFormat(c.text);
    if (*c.err == '\0') {
      ASSERT_TRUE(f) << c.text;
      EXPECT_EQ(*f, c.want) << c.text;
      EXPECT_EQ(FormatName(*f), std::string_view(*c.text ? c.text : "png"));
    } else {
      ASSERT_FALSE(f) << c.text;
      EXPECT_EQ(f.error().Text(), c.err);
    }
  }
}

TEST(InjectScript, SetsTheFourGlobals) {
  Job j;
  EXPECT_EQ(*j.injectScript(),
            "window.__lumarelScene=null;window.__lumarelLayers={};window.__lumarelBrand=null;"
            "window.__lumarelFiles=\"\";");
  j.scene = "{\"b\":1,\"a\":[1.50]}";
  j.brand = "{\"z\":true}";
  j.files = "http://127.0.0.1:9/t/x/files/p/";
  j.layers = {{"poster.tsx", "export default ()=>\"</script>\""}};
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
  j.brand = "{\"colors\": [";  // half-written file
  j.scene = "{}";
  auto s = j.injectScript();
  ASSERT_TRUE(s);
  EXPECT_NE(s->find("window.__lumarelBrand=null;"), std::string::npos) << *s;
  EXPECT_NE(s->find("window.__lumarelScene={};"), std::string::npos) << *s;
}

TEST(Issues, ReadFromThePageAndWrittenInKeyOrder) {
  std::vector<Issue> one = {{"t1", "contrast", "\"Hi\" has 1.0:1"}};
  EXPECT_EQ(IssuesJSON(one), R"([{"layer":"t1","kind":"contrast","message":"\"Hi\" has 1.0:1"}])");
  EXPECT_EQ(IssuesJSON({}), "[]");
  // The page's own order of keys does not matter; findings are appended
  // after the page's.
  auto page = IssuesFromJSON(*base::ParseJSON(R"([{"message":"m","kind":"overflow","layer":"a"}])"));
  ASSERT_TRUE(page);
  page->insert(page->end(), one.begin(), one.end());
  EXPECT_EQ(IssuesJSON(*page),
            R"([{"layer":"a","kind":"overflow","message":"m"},{"layer":"t1","kind":"contrast","message":"\"Hi\" has 1.0:1"}])");
  // Members that are not texts read as empty; anything but a list is no
  // list of findings.
  auto odd = IssuesFromJSON(*base::ParseJSON(R"([{"kind":"x","layer":3},7])"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, (std::vector<Issue>{{"", "x", ""}, {"", "", ""}}));
  EXPECT_FALSE(IssuesFromJSON(*base::ParseJSON(R"({"layer":"a"})")));
  EXPECT_FALSE(IssuesFromJSON(base::Json()));
}

TEST(BrowserGone, OnlyTheIdentitiesOfALostBrowserOrTab) {
  struct Case {
    const char* name;
    base::Error err;
    bool gone;
  };
  const Case cases[] = {
      {"pipe ended", base::Wrapf(base::Error(ErrBrowserClosed), "render: load page"), true},
      {"tab ended", base::Wrapf(base::Error(ErrTargetClosed), "render: capture"), true},
      // Whatever words a page or a server uses, they are not a lost browser.
      {"page says connection", base::Error("render: page error: connection refused"), false},
      {"page says websocket eof", base::Error("render: page error: websocket eof"), false},
      {"text alone", base::Error("render: load page: browser closed"), false},
      {"caller cancelled", base::Error(base::ErrCanceled), false},
      {"not ready", base::Error("render: page not ready after 20s (window.__lumarelReady never set)"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(BrowserGone(c.err), c.gone) << c.name;
}

TEST(Sandbox, OriginsOfAddresses) {
  struct Case {
    const char* url;
    const char* origin;  // "" = none
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/t/x/render/index.html", "http://127.0.0.1:8080"},
      {"http://LOCALHOST/x", "http://localhost:80"},
      {"https://example.com", "https://example.com:443"},
      {"http://user:pw@127.0.0.1:9/", "http://127.0.0.1:9"},
      {"http://127.0.0.1:8080@evil.example/", "http://evil.example:80"},
      {"http://[::1]:5/a", "http://[::1]:5"},
      {"data:text/html,x", ""},
      {"file:///etc/passwd", ""},
      {"ws://127.0.0.1:5/", ""},
      {"http://127.0.0.1:99999/", ""},
      {"http://127.0.0.1:8o/", ""},
      {"http://:80/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginOf(c.url).value_or(""), c.origin) << c.url;
}

TEST(Sandbox, OnlyThePageAndItsFiles) {
  Sandbox box{.origins = {"http://127.0.0.1:8080"}};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/files/a.png", true},
      {"data:image/png;base64,AAAA", true},
      {"blob:http://127.0.0.1:8080/7f1c", true},
      {"about:blank", true},
      {"http://127.0.0.1:8081/", false},
      {"http://localhost:8080/", false},
      {"https://127.0.0.1:8080/", false},
      {"http://127.0.0.1:8080@evil.example/", false},
      {"file:///etc/passwd", false},
      {"chrome://settings", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(box.Allows(c.url), c.allowed) << c.url;
  EXPECT_EQ(box.ProxyBypass(), "<-loopback>;127.0.0.1:8080");

  Job j;
  j.page_url = "http://127.0.0.1:1/t/x/render/index.html";
  j.files = "http://localhost:1/t/x/files/p/";
  Sandbox both = Sandbox::For(j);
  EXPECT_EQ(both.origins, (std::vector<std::string>{"http://127.0.0.1:1", "http://localhost:1"}));
  EXPECT_FALSE(both.file);
  EXPECT_EQ(both.ProxyBypass(), "<-loopback>;127.0.0.1:1;localhost:1");
  // An inline page reaches nothing; a page from disk reaches the disk.
  EXPECT_TRUE(Sandbox::For(Job{}).origins.empty());
  Job disk;
  disk.page_url = "file:///srv/page.html";
  EXPECT_TRUE(Sandbox::For(disk).Allows("file:///srv/x.png"));
}

TEST(CodeCache, TheScriptBesideThePage) {
  EXPECT_EQ(CodeCache::ScriptOf("http://h:1/t/tok/render/index.html?x=1#y"), "http://h:1/t/tok/render/render.js");
  EXPECT_EQ(CodeCache::ScriptOf("http://h:1/render/"), "http://h:1/render/render.js");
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
    auto frames = cutPanorama(png, 3, std::string_view(format) == "jpg" ? Format::kJPG : Format::kPNG, 95);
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
  auto bad = cutPanorama("not a png", 2, Format::kPNG, 92);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::HasPrefix(bad.error().Text(), "render: decode panorama: ")) << bad.error().Text();
  auto uneven = cutPanorama(stripes(31, 2, {{1, 2, 3, 255}}), 3, Format::kPNG, 92);
  ASSERT_FALSE(uneven);
  EXPECT_EQ(uneven.error().Text(), "render: capture width 31 does not split into 3 frames");
  // JPEG stops at 65500 pixels a side.
  auto wide = cutPanorama(stripes(140000, 1, {{1, 2, 3, 255}}), 2, Format::kJPG, 92);
  ASSERT_FALSE(wide);
  EXPECT_TRUE(base::HasPrefix(wide.error().Text(), "render: encode frame 1: ")) << wide.error().Text();
}

}  // namespace
}  // namespace render
