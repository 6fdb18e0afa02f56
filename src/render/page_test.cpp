#include "render/page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace render {
namespace {

base::http::Response get(Page& p, const std::string& path, std::map<std::string, std::string> query = {}) {
  base::http::Request req;
  req.path = path;
  req.query = std::move(query);
  base::http::Response resp;
  p.ServeHTTP(req, resp);
  return resp;
}

class PageServe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::MkdirAll(root_ + "/packages/tokens/fonts"));
    ASSERT_TRUE(base::WriteFile(root_ + "/packages/tokens/fonts/Switzer-400.woff2", "wOF2 not really"));
    ASSERT_TRUE(base::MkdirAll(root_ + "/packages/tokens/fonts/sub"));
    ASSERT_TRUE(base::WriteFile(root_ + "/packages/tokens/fonts/sub/x.woff2", "x"));
  }
  base::TempDir tmp_{"lumarel-page-test"};
  std::string root_ = tmp_.path();
};

TEST_F(PageServe, Routes) {
  Page p(root_);
  p.SetBundlerForTest([](const std::string&) -> base::Result<std::string> { return std::string("/*js*/"); });
  struct Row {
    std::string path;
    std::map<std::string, std::string> query;
    int status;
    std::string type, cache, body;
  };
  const std::vector<Row> rows = {
      {"/", {}, 200, "text/html; charset=utf-8", "no-store", std::string(kPageTemplate)},
      {"/index.html", {}, 200, "text/html; charset=utf-8", "no-store", std::string(kPageTemplate)},
      {"/render.js", {}, 200, "text/javascript; charset=utf-8", "private, max-age=86400, immutable", "/*js*/"},
      {"/index.htm", {}, 404, "", "", "404 page not found"},
      {"/fonts/sub/x.woff2", {}, 404, "", "", "404 page not found"},
      {"/fonts/Switzer-400.woff2", {}, 200, "font/woff2", "", "wOF2 not really"},
      {"/fonts/Switzer-400.woff2", {{"ttf", "2"}}, 200, "font/woff2", "", "wOF2 not really"},
      {"/fonts/Switzer-400.woff2", {{"ttf", "1"}}, 422, "", "", "this font could not be unpacked"},
      {"/fonts/Missing.woff2", {}, 404, "", "", "404 page not found"},
      {"/fonts/..%2Fx.woff2", {}, 404, "", "", "404 page not found"},
      {"/fonts/../fonts/Switzer-400.woff2", {}, 404, "", "", "404 page not found"},
      {"/fonts/Switzer-400.ttf", {}, 404, "", "", "404 page not found"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    auto resp = get(p, r.path, r.query);
    EXPECT_EQ(resp.status, r.status);
    EXPECT_EQ(resp.body, r.body);
    if (!r.type.empty()) {
      EXPECT_EQ(resp.Header("Content-Type"), r.type);
    }
    EXPECT_EQ(resp.Header("Cache-Control"), r.cache);
  }
}

TEST(PageTemplate, HoldsTheFontsAndScriptInOrder) {
  std::string_view t = kPageTemplate;
  EXPECT_TRUE(t.starts_with("<!doctype html>"));
  size_t prev = 0;
  for (std::string_view part : {"<html lang=\"en\">", "<meta charset=\"utf-8\">", "<title>Lumarel render</title>",
                                "fonts/Switzer-400.woff2", "fonts/Switzer-500.woff2", "fonts/Switzer-600.woff2",
                                "\"Stack Sans Headline\"", "fonts/StackSansHeadline-400.woff2",
                                "<div id=\"root\"></div>", "<script src=\"render.js\"></script>"}) {
    size_t at = t.find(part, prev);
    ASSERT_NE(at, std::string_view::npos) << part;
    prev = at;
  }
  EXPECT_EQ(t.find("type=\"module\""), std::string_view::npos);
}

TEST(PageScript, OneBuildForConcurrentFirstRequestsAndFailureKept) {
  Page p("/nowhere");
  std::atomic<int> builds{0};
  p.SetBundlerForTest([&](const std::string&) -> base::Result<std::string> {
    builds++;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return base::Fail("render: bundle the render page: x.ts:1: broken");
  });
  std::vector<std::thread> ts;
  std::atomic<int> fails{0};
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      base::http::Request req;
      req.path = "/render.js";
      base::http::Response resp;
      p.ServeHTTP(req, resp);
      if (resp.status == 500 && resp.body == "render: bundle the render page: x.ts:1: broken") fails++;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(fails.load(), 8);
  EXPECT_FALSE(p.Script());
  EXPECT_EQ(builds.load(), 1);
}

TEST_F(PageServe, FindRootWalksUpFromEachCandidate) {
  ASSERT_TRUE(base::MkdirAll(root_ + "/packages/render-page/src"));
  ASSERT_TRUE(base::WriteFile(root_ + "/packages/render-page/src/main.tsx", ""));
  ASSERT_TRUE(base::MkdirAll(root_ + "/a/b"));
  auto r = FindRoot({"", "/nonexistent-folder-x", root_ + "/a/b"});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, root_);
  auto none = FindRoot({"/proc/self"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "render: render page source not found (packages/render-page)");
}

TEST(PageSourceRoot, NeverTheWorkingFolder) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  for (const auto& c : SourceRootCandidates()) EXPECT_NE(c, std::string(cwd));
}

TEST(PageLive, EscapesTheInjectedScript) {
  Job job;
  job.Scene = R"({"layers":[{"id":"t","props":{"text":"</script><!--<script>alert(1)</script>"}}]})";
  job.Brand = R"({"colors": {"ink": "#000")";  // cut short: must not break the script
  job.Layers["layers/A.tsx"] = "const s = \"</script>\"; export default () => s;";
  job.Files = "http://127.0.0.1:1/files/";
  auto html = LiveHTML("/t/tok/render/", job);
  ASSERT_TRUE(html);
  const std::string& h = *html;
  EXPECT_TRUE(h.starts_with("<!doctype html>"));
  size_t head = h.find("<head><base href=\"/t/tok/render/\"><script>");
  ASSERT_NE(head, std::string::npos);
  size_t start = head + std::string("<head><base href=\"/t/tok/render/\"><script>").size();
  size_t end = h.find("</script>", start);
  ASSERT_NE(end, std::string::npos);
  std::string script = h.substr(start, end - start);
  // Nothing in the script can end it or put the parser into its escaped states.
  EXPECT_EQ(script.find("</"), std::string::npos);
  EXPECT_EQ(script.find("<!--"), std::string::npos);
  EXPECT_NE(script.find("<\\/script>"), std::string::npos);
  EXPECT_NE(script.find("window.__lumarelBrand=null;"), std::string::npos);
  // The rest of the template follows intact.
  EXPECT_NE(h.find("<div id=\"root\"></div>", end), std::string::npos);
  EXPECT_NE(h.find("<script src=\"render.js\"></script>", end), std::string::npos);
}

}  // namespace
}  // namespace render

namespace render {
namespace {

TEST(PageFonts, AppFontsFromTheSourceTreeAsTrueType) {
  Page p(LUMAREL_SOURCE_DIR);
  for (const char* name : {"Switzer-400.woff2", "Switzer-500.woff2", "Switzer-600.woff2", "StackSansHeadline-400.woff2"}) {
    SCOPED_TRACE(name);
    auto woff = get(p, std::string("/fonts/") + name);
    ASSERT_EQ(woff.status, 200);
    EXPECT_TRUE(woff.body.starts_with("wOF2"));
    auto ttf = get(p, std::string("/fonts/") + name, {{"ttf", "1"}});
#ifdef LUMAREL_HAVE_WOFF2
    ASSERT_EQ(ttf.status, 200) << ttf.body;
    EXPECT_EQ(ttf.Header("Content-Type"), "font/ttf");
    EXPECT_EQ(ttf.body.substr(0, 4), std::string("\0\1\0\0", 4));
    EXPECT_EQ(ttf.Header("Cache-Control"), "");
#endif
  }
}

TEST(PageEmbedded, ScriptAndExactlyTheFourFonts) {
  auto p = Embedded();
  if (!p) GTEST_SKIP() << "built without the render page";
  auto js = p->Script();
  ASSERT_TRUE(js);
  EXPECT_GT(js->size(), 100000u);
  EXPECT_EQ(get(*p, "/render.js").body.size(), js->size());
  EXPECT_EQ(get(*p, "/fonts/Switzer-500.woff2").status, 200);
  EXPECT_EQ(get(*p, "/fonts/LICENSE-Inter.txt").status, 404);
}

}  // namespace
}  // namespace render
