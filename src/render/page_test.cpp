/*
 * Checks how the render page is built, served and confined, from single functions up to a running
 * server on the loopback address. The Page tests call its handler in process through get(), so
 * status, headers and body are compared without a socket. The Files fixture lays out a project
 * folder beside an outside folder and opens a Root over the project, which its tests hand to
 * ServeFile and DesignJob. Served extends that fixture with a PageServer and talks to it through
 * the curl program. A test that fakes the bundler sets it before the first request, because a
 * failed first build is kept and not tried again.
 */
#include "render/page.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/files.h"
#include "base/strings.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"

namespace render {
namespace {

// Calls the handler directly, setting nothing but the path and the query. The method stays at the
// Request default and there is no Host header, so tests that depend on either build their own
// Request.
base::http::Response get(Page& p, const std::string& path, std::map<std::string, std::string> query = {}) {
  base::http::Request req;
  req.path = path;
  req.query = std::move(query);
  base::http::Response resp;
  p.ServeHTTP(req, resp);
  return resp;
}

// Stands in for the bundler and ignores the folder it is given. The two bodies differ, so a route
// that returned the wrong script would show up in the body comparison.
base::Result<PageScripts> fakeScripts(const std::string&) {
  return PageScripts{{"render.js", "/*js*/"}, {"scene3d-draw.js", "/*3d*/"}};
}

// Builds a small source tree holding one font. Its bytes start like a WOFF2 file but cannot be
// decoded, which lets one file cover both the plain 200 and the 422 for a failed conversion. The
// font under sub really exists, so the 404 for it comes from the nested path and not from a
// missing file.
class PageServe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::MkdirAll(root_ + "/packages/tokens/fonts"));
    ASSERT_TRUE(base::WriteFile(root_ + "/packages/tokens/fonts/Switzer-400.woff2", "wOF2 not really"));
    ASSERT_TRUE(base::MkdirAll(root_ + "/packages/tokens/fonts/sub"));
    ASSERT_TRUE(base::WriteFile(root_ + "/packages/tokens/fonts/sub/x.woff2", "x"));
  }
  base::TempDir tmp_{"lumarel-page-test"};
  // Must stay below tmp_: members are initialised in the order they are declared, and this one
  // reads the path of the finished folder.
  std::string root_ = tmp_.path();
};

TEST_F(PageServe, Routes) {
  Page p(root_);
  p.SetBundlerForTest(fakeScripts);
  struct Row {
    std::string path;
    std::map<std::string, std::string> query;
    int status;
    std::string type, cache, body;
  };
  // An empty type means the Content-Type is not compared, while an empty cache is compared and
  // means the header must have no value. The fonts/../fonts row would name an existing font once
  // its dots were resolved, so its 404 shows that the name is refused as written.
  const std::vector<Row> rows = {
      {"/", {}, 200, "text/html; charset=utf-8", "no-store", std::string(kPageTemplate)},
      {"/index.html", {}, 200, "text/html; charset=utf-8", "no-store", std::string(kPageTemplate)},
      {"/render.js", {}, 200, "text/javascript; charset=utf-8", "private, max-age=86400, immutable", "/*js*/"},
      {"/scene3d-draw.js", {}, 200, "text/javascript; charset=utf-8", "private, max-age=86400, immutable", "/*3d*/"},
      {"/other.js", {}, 404, "", "", "404 page not found"},
      {"/sub/render.js", {}, 404, "", "", "404 page not found"},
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
    // Only the page itself carries the policy.
    EXPECT_EQ(!resp.Header("Content-Security-Policy").empty(), r.type.starts_with("text/html"));
  }
}

TEST(PageTemplate, HoldsTheFontsAndScriptInOrder) {
  std::string_view t = kPageTemplate;
  EXPECT_TRUE(t.starts_with("<!doctype html>"));
  size_t prev = 0;
  // Each search starts where the previous part was found, so a part that exists only earlier in
  // the template fails just like a missing one. Keep the list in template order when adding to it.
  for (std::string_view part : {"<html lang=\"en\">", "<meta charset=\"utf-8\">", "<title>Lumarel render</title>",
                                "fonts/Switzer-400.woff2", "fonts/Switzer-500.woff2", "fonts/Switzer-600.woff2",
                                "\"Stack Sans Headline\"", "fonts/StackSansHeadline-400.woff2",
                                "<div id=\"root\"></div>", "<script src=\"render.js\"></script>",
                                "<link rel=\"preload\" href=\"fonts/Switzer-400.woff2\" as=\"font\""}) {
    size_t at = t.find(part, prev);
    ASSERT_NE(at, std::string_view::npos) << part;
    prev = at;
  }
  // The page loads render.js as a classic script, so no script tag of the module type may appear.
  EXPECT_EQ(t.find("type=\"module\""), std::string_view::npos);
}

// Eight threads make the first requests together. They must share one build, and each must receive
// the full error text with status 500.
TEST(PageScript, OneBuildForConcurrentFirstRequestsAndFailureKept) {
  Page p("/nowhere");
  std::atomic<int> builds{0};
  p.SetBundlerForTest([&](const std::string&) -> base::Result<PageScripts> {
    builds++;
    // Holds the build open long enough for the other threads to arrive while it is still running.
    // Without the pause the first build could finish before they start, and the shared wait would
    // go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return base::Fail("render: bundle the render page: x.ts:1: broken");
  });
  std::vector<std::thread> ts;
  std::atomic<int> fails{0};
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&, i] {
      base::http::Request req;
      // Odd threads ask for the page script and even ones for the 3D module, four of each, so a
      // separate build per script would raise the count to 2.
      req.path = i % 2 ? "/render.js" : "/scene3d-draw.js";
      base::http::Response resp;
      p.ServeHTTP(req, resp);
      if (resp.status == 500 && resp.body == "render: bundle the render page: x.ts:1: broken") fails++;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(fails.load(), 8);
  // A later call gets the stored failure. The count checked after it is still 1, which shows that
  // the call did not start a second build.
  EXPECT_FALSE(p.Script());
  EXPECT_EQ(builds.load(), 1);
}

TEST_F(PageServe, FindRootWalksUpFromEachCandidate) {
  ASSERT_TRUE(base::MkdirAll(root_ + "/packages/render-page/src"));
  ASSERT_TRUE(base::WriteFile(root_ + "/packages/render-page/src/main.tsx", ""));
  ASSERT_TRUE(base::MkdirAll(root_ + "/a/b"));
  // The empty candidate and the missing folder are passed over. The third succeeds two levels up:
  // from a/b to a, and then to the root, which holds packages/render-page.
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
  // Compares plain text, so a candidate spelled differently but leading to the same folder would
  // not be caught.
  for (const auto& c : SourceRootCandidates()) EXPECT_NE(c, std::string(cwd));
}

TEST(PageLive, EscapesTheInjectedScript) {
  Job job;
  job.scene = R"({"layers":[{"id":"t","props":{"text":"</script><!--<script>alert(1)</script>"}}]})";
  job.brand = R"({"colors": {"ink": "#000")";  // cut short: must not break the script
  job.layers["layers/A.tsx"] = "const s = \"</script>\"; export default () => s;";
  job.files = "http://127.0.0.1:1/files/";
  auto html = LiveHTML("/t/tok/render/", job);
  ASSERT_TRUE(html);
  const std::string& h = *html;
  EXPECT_TRUE(h.starts_with("<!doctype html>"));
  // The base address has to come first in the head, because relative addresses after it, such as
  // render.js, are resolved against it.
  size_t head = h.find("<head><base href=\"/t/tok/render/\"><script>");
  ASSERT_NE(head, std::string::npos);
  size_t start = head + std::string("<head><base href=\"/t/tok/render/\"><script>").size();
  // Finds the first closing tag after the script starts, as an HTML parser would. If a closing tag
  // from the scene or the layer went in unescaped, the slice would end there and the template
  // checks further down would start from the wrong place.
  size_t end = h.find("</script>", start);
  ASSERT_NE(end, std::string::npos);
  std::string script = h.substr(start, end - start);
  // Nothing in the script can end it or put the parser into its escaped states.
  EXPECT_EQ(script.find("</"), std::string::npos);
  EXPECT_EQ(script.find("<!--"), std::string::npos);
  // In a JavaScript string the sequence \/ reads as a plain slash, so the text keeps its value
  // while the HTML parser no longer sees a closing tag.
  EXPECT_NE(script.find("<\\/script>"), std::string::npos);
  // The brand text is not complete JSON, so null takes its place. Copied in as it stands, its open
  // brace would be a syntax error and stop the whole script, scene included.
  EXPECT_NE(script.find("window.__lumarelBrand=null;"), std::string::npos);
  // The rest of the template follows intact.
  EXPECT_NE(h.find("<div id=\"root\"></div>", end), std::string::npos);
  EXPECT_NE(h.find("<script src=\"render.js\"></script>", end), std::string::npos);
}

}  // namespace
}  // namespace render

namespace render {
namespace {

// Every shipped app font: a face in the page's own style sheet (so a heavy
// headline is not drawn with a lighter face made bolder), served from the
// source tree and as TrueType.
TEST(PageFonts, AppFontsFromTheSourceTreeAsTrueType) {
  Page p(LUMAREL_SOURCE_DIR);
  auto files = base::ListDir(std::string(LUMAREL_SOURCE_DIR) + "/packages/tokens/fonts");
  ASSERT_TRUE(files);
  std::vector<std::string> names;
  for (const auto& e : *files) {
    if (base::HasSuffix(e.name, ".woff2")) names.push_back(e.name);
  }
  // Keeps the loop below from passing on an empty or nearly empty listing.
  EXPECT_GE(names.size(), 10u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Takes the three characters after the last hyphen, so Switzer-400.woff2 gives 400. A font
    // added to the folder must follow this naming, or the search for its style rule fails.
    const std::string weight = name.substr(name.rfind('-') + 1, 3);
    EXPECT_NE(kPageTemplate.find("url(\"fonts/" + name + "\") format(\"woff2\"); font-weight: " + weight + ";"),
              std::string_view::npos);
    EXPECT_NE(kPageTemplate.find("<link rel=\"preload\" href=\"fonts/" + name + "\" as=\"font\" type=\"font/woff2\" crossorigin>"),
              std::string_view::npos);
    auto woff = get(p, std::string("/fonts/") + name);
    ASSERT_EQ(woff.status, 200);
    EXPECT_TRUE(woff.body.starts_with("wOF2"));
    auto ttf = get(p, std::string("/fonts/") + name, {{"ttf", "1"}});
#ifdef LUMAREL_HAVE_WOFF2
    ASSERT_EQ(ttf.status, 200) << ttf.body;
    EXPECT_EQ(ttf.Header("Content-Type"), "font/ttf");
    // The explicit length of 4 matters: the literal starts with a zero byte, and without a length
    // the string would come out empty.
    EXPECT_EQ(ttf.body.substr(0, 4), std::string("\0\1\0\0", 4));
    EXPECT_EQ(ttf.Header("Cache-Control"), "");
#endif
  }
}

// The 3D library is a module of its own, which the page script only names.
void expectThreeApart(Page& p) {
  // Shared by the embedded page and the one built from source, so both must split their scripts in
  // the same way.
  auto js = p.Script();
  ASSERT_TRUE(js) << js.error().Text();
  EXPECT_GT(js->size(), 100000u);
  EXPECT_EQ(get(p, "/render.js").body.size(), js->size());
  auto draw3d = get(p, "/scene3d-draw.js");
  ASSERT_EQ(draw3d.status, 200);
  // WebGLRenderer serves as the mark of the 3D library. It has to occur in the module and be
  // absent from the page script, otherwise the library would be bundled into both.
  EXPECT_NE(draw3d.body.find("WebGLRenderer"), std::string::npos);
  EXPECT_NE(draw3d.body.find("export"), std::string::npos);
  EXPECT_EQ(js->find("WebGLRenderer"), std::string::npos);
  // The import is relative, so it relies on both scripts being served side by side from the same
  // folder.
  EXPECT_NE(js->find("import(\"./scene3d-draw.js\")"), std::string::npos);
}

TEST(PageEmbedded, ScriptAndExactlyTheFourFonts) {
  auto p = Embedded();
  // The skip returns from the test, so the pointer is only dereferenced when there is a page.
  if (!p) GTEST_SKIP() << "built without the render page";
  expectThreeApart(*p);
  EXPECT_EQ(get(*p, "/fonts/Switzer-500.woff2").status, 200);
  EXPECT_EQ(get(*p, "/fonts/LICENSE-Inter.txt").status, 404);
}

// A development build makes both scripts from the source tree, as the
// build does.
TEST(PageFromSource, BundlesTheScriptAndThe3DModule) {
  auto es = Esbuild::Start();
  ASSERT_TRUE(es) << es.error().Text();
  // The page is given a bare pointer to the bundler process. Declaring es first means it is
  // destroyed after the page that uses it.
  Page p(LUMAREL_SOURCE_DIR, {.esbuild = es->get()});
  expectThreeApart(p);
}

// ---- the page's policy ----

// The policy names the page server's own origin, by both of its loopback
// names when the request came by one of them, and otherwise 'self' alone.
TEST(PagePolicy, OwnOriginOnly) {
  struct Row {
    std::string host, sources;
  };
  // The host name is matched without regard to case and needs a port. The row with a space in it
  // shows why the header cannot simply be copied: the text after the space would become one more
  // allowed source.
  const std::vector<Row> rows = {
      {"127.0.0.1:8123", "'self' http://127.0.0.1:8123 http://localhost:8123"},
      {"LocalHost:8123", "'self' http://127.0.0.1:8123 http://localhost:8123"},
      {"evil.example:8123", "'self'"},
      {"127.0.0.1:8123 http://evil.example", "'self'"},
      {"127.0.0.1:", "'self'"},
      {"", "'self'"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.host);
    base::http::Request req;
    // The empty row sends no Host header at all, rather than an empty one.
    if (!r.host.empty()) req.headers.emplace("Host", r.host);
    std::string p = PagePolicy(req);
    EXPECT_TRUE(p.starts_with("default-src " + r.sources + " data: blob:; script-src " + r.sources +
                              " data: blob: 'unsafe-inline' 'wasm-unsafe-eval'; "))
        << p;
    // The opening quote is part of the search. Without it the text would also match inside
    // 'wasm-unsafe-eval', which the policy does contain and which allows compiling WebAssembly but
    // not evaluating strings.
    EXPECT_EQ(p.find("'unsafe-eval'"), std::string::npos);
  }
  // Scoped to one project's routes: nothing else of the origin.
  base::http::Request req;
  // With a path given, 'self' is gone from the list, since it would admit the whole origin again.
  // The path ends in a slash, which in a policy source covers everything below it.
  req.headers.emplace("Host", "127.0.0.1:8123");
  const std::string sources = "http://127.0.0.1:8123/t/abc/ http://localhost:8123/t/abc/";
  EXPECT_TRUE(PagePolicy(req, "/t/abc/").starts_with("default-src " + sources + " data: blob:; script-src " + sources +
                                                     " data: blob: "))
      << PagePolicy(req, "/t/abc/");
}

// ---- the files route ----

std::string drain(const base::http::Response& resp) {
  // An answer carries either a ready body or a stream. A stream is read by offset, with the bytes
  // gathered so far as the next position: 10000 bytes take at least three reads with this buffer.
  // A result of zero or less ends the loop, so a failed read gives a short body instead of a hang.
  if (!resp.stream) return resp.body;
  std::string out;
  char buf[4096];
  while (out.size() < resp.stream->length) {
    int64_t n = resp.stream->read(out.size(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

// Sets up one file or link for each kind of name the server must accept or refuse. The refused
// ones mostly exist on disk, so their 404 cannot be put down to a missing file.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::WriteFile(outside_ / "secret.png", kSecret));
    ASSERT_TRUE(base::WriteFile(dir_ / "photo.png", "PNG bytes"));
    ASSERT_TRUE(base::WriteFile(dir_ / "Shot.JPG", "JPEG bytes"));
    ASSERT_TRUE(base::WriteFile(dir_ / "notes.xyz", "notes"));
    ASSERT_TRUE(base::WriteFile(dir_ / "bad.woff2", "wOF2 damaged"));
    ASSERT_TRUE(base::MkdirAll(dir_ / "sub"));
    ASSERT_TRUE(base::WriteFile(dir_ / "sub/a:b.png", "colon"));
    ASSERT_TRUE(base::MkdirAll(dir_ / ".lumarel/brief"));
    ASSERT_TRUE(base::WriteFile(dir_ / ".lumarel/brief/kit.md", "kit"));
    ASSERT_TRUE(base::WriteFile(dir_ / "sub/.hidden.png", "hidden"));
    // The three links cover different cases: a file outside the project, a file inside it, and an
    // outside folder used as a step in a longer path.
    ASSERT_EQ(::symlink((outside_ / "secret.png").c_str(), (dir_ / "link.png").c_str()), 0);
    ASSERT_EQ(::symlink("photo.png", (dir_ / "inlink.png").c_str()), 0);
    ASSERT_EQ(::symlink(outside_.path().c_str(), (dir_ / "linkdir").c_str()), 0);
    // Opening a pipe for reading normally blocks until a writer appears, so a server that opened
    // it like a plain file would hang this test.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0644), 0);
    // Sparse: a file past the cap that costs no disk.
    ASSERT_TRUE(base::WriteFile(dir_ / "huge.png", ""));
    // One byte over the cap is the smallest size that must be refused.
    ASSERT_EQ(::truncate((dir_ / "huge.png").c_str(), off_t(kMaxServedFile + 1)), 0);
    auto root = base::Root::Open(dir_.path(), {.refuse_hidden = true});
    ASSERT_TRUE(root) << root.error().Text();
    root_.emplace(std::move(*root));
  }

  // Passes the name to ServeFile as it is, with no routing or decoding in between, so the tests
  // can use names that an HTTP client would rewrite first.
  base::http::Response serve(const std::string& rel, std::string method = "GET",
                             std::map<std::string, std::string> query = {}) {
    base::http::Request req;
    req.method = std::move(method);
    req.query = std::move(query);
    base::http::Response resp;
    ServeFile(*root_, rel, req, resp);
    return resp;
  }

  static constexpr std::string_view kSecret = "root:$y$secret:19000:0:99999:7:::";
  base::TempDir dir_{"lumarel-files-test"};
  base::TempDir outside_{"lumarel-files-outside"};
  std::optional<base::Root> root_;
};

TEST_F(Files, AnswersPlainFilesAndRefusesEverythingElse) {
  struct Row {
    std::string method, rel;
    std::map<std::string, std::string> query;
    int status;
    std::string type, body;
  };
  // The type follows the extension in any letter case, and an unknown extension is served with no
  // type. The ttf query has no effect on an image, and the damaged font fails only when a
  // conversion is asked for.
  const std::vector<Row> rows = {
      {"GET", "photo.png", {}, 200, "image/png", "PNG bytes"},
      {"HEAD", "photo.png", {}, 200, "image/png", "PNG bytes"},
      {"GET", "Shot.JPG", {}, 200, "image/jpeg", "JPEG bytes"},
      {"GET", "notes.xyz", {}, 200, "", "notes"},
      {"GET", "photo.png", {{"ttf", "1"}}, 200, "image/png", "PNG bytes"},
      {"GET", "bad.woff2", {{"ttf", "1"}}, 422, "text/plain; charset=utf-8", "this font could not be unpacked"},
      {"GET", "bad.woff2", {}, 200, "font/woff2", "wOF2 damaged"},
      {"POST", "photo.png", {}, 404, "text/plain; charset=utf-8", "404 page not found"},
      {"PUT", "photo.png", {}, 404, "text/plain; charset=utf-8", "404 page not found"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.method + " " + r.rel);
    auto resp = serve(r.rel, r.method, r.query);
    EXPECT_EQ(resp.status, r.status);
    EXPECT_EQ(resp.Header("Content-Type"), r.type);
    EXPECT_EQ(drain(resp), r.body);
    if (r.status == 200) {
      // Matters most for notes.xyz, which has no type: the header tells the browser not to guess
      // one from the content.
      EXPECT_EQ(resp.Header("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(resp.Header("Cache-Control"), "no-store");
    }
  }
  // Every refusal is the same 404; nothing of a refused file is read.
  for (const std::string& rel : std::vector<std::string>{".lumarel/brief/kit.md", "sub/.hidden.png", ".", "..", "sub/../photo.png", "sub//a.png",
                          "./photo.png", "photo.png/", "", "sub", "sub\\a.png", "sub/a:b.png",
                          std::string("photo.png\0x", 11), "/etc/passwd", "link.png", "inlink.png",
                          "linkdir/secret.png", "pipe.png", "huge.png", "missing.png"}) {
    // The name with a zero byte is given its length of 11, so the two bytes after photo.png
    // survive. Cut at the zero byte, it would name a file that exists. The link inlink.png is
    // refused although its target lies inside the project.
    SCOPED_TRACE(rel);
    auto resp = serve(rel);
    EXPECT_EQ(resp.status, 404);
    EXPECT_EQ(drain(resp), "404 page not found");
  }
}

#ifdef LUMAREL_HAVE_WOFF2
TEST_F(Files, WoffFontsAsTrueType) {
  auto font = base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/packages/tokens/fonts/Switzer-400.woff2");
  ASSERT_TRUE(font);
  ASSERT_TRUE(base::WriteFile(dir_ / "brand.woff2", *font));
  auto resp = serve("brand.woff2", "GET", {{"ttf", "1"}});
  ASSERT_EQ(resp.status, 200);
  EXPECT_EQ(resp.Header("Content-Type"), "font/ttf");
  EXPECT_EQ(drain(resp).substr(0, 4), std::string("\0\1\0\0", 4));
}
#endif

// The agent flips a name between a plain file and a link to an outside
// secret while the page asks for it: the answer is the plain file or a
// 404, never the secret. Both sides run until each has done its share.
TEST_F(Files, RacingLinkNeverServesTheOutsideFile) {
  constexpr int kRounds = 3000;
  std::atomic<int> flips{0};
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    const std::string name = dir_ / "flip.png", tmp = dir_ / "flip.tmp";
    const std::string secret = outside_ / "secret.png";
    while (!stop) {
      (void)::unlink(tmp.c_str());
      // The rename replaces flip.png in one step, so from the first swap on the name always
      // exists, as either the link or the plain file. The unlink before it clears a leftover,
      // because symlink fails on an existing name.
      if (::symlink(secret.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), name.c_str()) != 0) break;
      // The rename above has moved the link away from the temporary name, so this write has no
      // link to follow into the outside file.
      if (!base::WriteFile(tmp, "plain") || ::rename(tmp.c_str(), name.c_str()) != 0) break;
      flips++;
    }
  });
  int requests = 0, served = 0;
  std::string leaked;
  while ((requests < kRounds || flips < kRounds) && leaked.empty()) {
    auto resp = serve("flip.png");
    std::string body = drain(resp);
    ++requests;
    if (resp.status == 200) {
      ++served;
      if (body != "plain") leaked = body;
    } else if (body != "404 page not found") {
      leaked = body;
    }
  }
  // The flag has to be set before the join, or the flipper would never end. The join in turn has
  // to come before the locals that the thread holds by reference go away.
  stop = true;
  flipper.join();
  EXPECT_EQ(leaked, "");
  EXPECT_GE(flips.load(), kRounds) << "the flipper stopped early";
  // Only recorded, not checked, because how many requests meet the plain file depends on timing.
  RecordProperty("served", served);
}

// ---- the development server ----

struct Curl {
  std::string head, body;
  // Stays -1 when the program could not be run, and otherwise becomes 0 for success and 1 for any
  // failure.
  int exit = -1;
};

// Has curl write the headers to standard output ahead of the body and splits the two at the first
// blank line. Its own limit of 120 seconds is shorter than the 150 given to the process, so curl
// normally gets to report a timeout itself.
Curl curl(const std::vector<std::string>& args) {
  base::SpawnOptions o;
  o.argv = {"curl", "-sS", "--max-time", "120", "-D", "-"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.pipe_stdout = true;
  auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(150)), o);
  Curl c;
  if (!r) return c;
  c.exit = r->exit.Success() ? 0 : 1;
  size_t end = r->out.find("\r\n\r\n");
  // With no blank line in the output, end is npos and everything counts as head, leaving the body
  // empty.
  c.head = r->out.substr(0, end);
  if (end != std::string::npos) c.body = r->out.substr(end + 4);
  return c;
}

// Runs a real server over the project folder of the base fixture. The server takes a second Root
// of its own, so root_ stays usable, and page_ is declared before server_ so that it outlives the
// server holding its pointer.
class Served : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    page_.SetBundlerForTest(fakeScripts);
    auto root = base::Root::Open(dir_.path(), {.refuse_hidden = true});
    ASSERT_TRUE(root);
    server_ = std::make_unique<PageServer>(&page_, std::move(*root));
    ASSERT_TRUE(server_->Start());
    port_ = server_->Base().substr(std::string("http://127.0.0.1:").size());
    port_ = port_.substr(0, port_.find('/'));
  }
  Page page_{"/nowhere"};
  std::unique_ptr<PageServer> server_;
  std::string port_;
};

// Only addresses with this run's token and Host headers naming the server
// itself are answered.
TEST_F(Served, AnswersItsTokenAndItsOwnNamesOnly) {
  const std::string base = server_->Base();
  const std::string other = "http://127.0.0.1:" + port_ + "/t/" + std::string(48, 'a') + "/";
  server_->SetLive("<!doctype html><p>live</p>");
  struct Row {
    std::vector<std::string> args;
    std::string status;
  };
  // A missing or wrong token gives 404. A foreign Host gives 421 even with the right token, which
  // is the case of another name made to resolve to this machine. The address comes last in each
  // row because the trace below prints the last argument.
  const std::vector<Row> rows = {
      {{base + "files/photo.png"}, "HTTP/1.1 200 "},
      {{base + "render/index.html"}, "HTTP/1.1 200 "},
      {{base + "render/scene3d-draw.js"}, "HTTP/1.1 200 "},
      {{"http://127.0.0.1:" + port_ + "/render/scene3d-draw.js"}, "HTTP/1.1 404 "},
      {{other + "render/scene3d-draw.js"}, "HTTP/1.1 404 "},
      {{"-H", "Host: rebound.example:" + port_, base + "render/scene3d-draw.js"}, "HTTP/1.1 421 "},
      {{base + "live"}, "HTTP/1.1 200 "},
      {{"-H", "Host: localhost:" + port_, base + "files/photo.png"}, "HTTP/1.1 200 "},
      {{"http://127.0.0.1:" + port_ + "/files/photo.png"}, "HTTP/1.1 404 "},
      {{"http://127.0.0.1:" + port_ + "/render/index.html"}, "HTTP/1.1 404 "},
      {{other + "files/photo.png"}, "HTTP/1.1 404 "},
      {{"-H", "Host: rebound.example:" + port_, base + "files/photo.png"}, "HTTP/1.1 421 "},
      {{"-H", "Host: rebound.example", base + "live"}, "HTTP/1.1 421 "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args.back());
    auto c = curl(r.args);
    EXPECT_TRUE(c.head.starts_with(r.status)) << c.head;
  }
  // A project file of the 3D module's name stays a project file.
  ASSERT_TRUE(base::WriteFile(dir_ / "scene3d-draw.js", "project bytes"));
  // The body is the one from fakeScripts, so the render route did not pick up the project file of
  // the same name.
  EXPECT_EQ(curl({base + "render/scene3d-draw.js"}).body, "/*3d*/");
  auto live = curl({base + "live"});
  EXPECT_EQ(live.body, "<!doctype html><p>live</p>");
  EXPECT_NE(live.head.find("Content-Security-Policy: default-src 'self' http://127.0.0.1:" + port_), std::string::npos)
      << live.head;
  EXPECT_NE(live.head.find("Cache-Control: no-store"), std::string::npos);
}

// Finds the line that starts with the key and reads the number after it. Parsing skips the spaces
// in front and stops at the unit. The key needs its colon, and -1 means there was no such line.
long statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stol(line.substr(std::strlen(key)));
  }
  return -1;
}

// A large file is streamed from its descriptor: the whole of it arrives
// while the server's peak memory grows by a small fraction of its size.
TEST_F(Served, LargeFilesStreamInBoundedMemory) {
  constexpr off_t kSize = off_t{512} << 20;
  ASSERT_TRUE(base::WriteFile(dir_ / "large.png", ""));
  // Extends the empty file to 512 MiB without writing data. The size must stay within
  // kMaxServedFile, or the server would answer 404.
  ASSERT_EQ(::truncate((dir_ / "large.png").c_str(), kSize), 0);
  {
    // The inner block closes the stream, so the reset has reached the kernel before the first
    // measurement.
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // the peak starts again from here
  }
  long before = statusKiB("VmRSS:");
  // The file itself goes to /dev/null and curl prints the number of bytes received after the
  // headers, so the body compared below is the text 536870912. Curl is a separate process, so its
  // memory does not count towards the figures read here.
  auto c = curl({"-o", "/dev/null", "-w", "%{size_download}", server_->Base() + "files/large.png"});
  long peak = statusKiB("VmHWM:");
  ASSERT_EQ(c.exit, 0) << c.head;
  EXPECT_EQ(c.body, std::to_string(kSize));
  // Rules out the -1 of a failed reading, which would make the difference below meaningless.
  ASSERT_GT(before, 0);
  // The limit is 64 MiB in KiB, an eighth of the file, so holding the whole file in memory would
  // go far past it.
  EXPECT_LT(peak - before, 64 * 1024) << "peak grew by " << (peak - before) << " KiB";
}

// ---- the job of a design ----

// The scene and the brand are read beneath the project: a link planted at
// either is not followed, and nothing of its target reaches the job.
// Sizes far out of range are refused before any arithmetic on them.
TEST_F(Files, DesignJobReadsOnlyBeneathTheProject) {
  auto es = Esbuild::Start();
  ASSERT_TRUE(es) << es.error().Text();
  const std::string outsideScene = R"({"canvas":{"w":100,"h":100},"layers":[],"note":"OUTSIDE"})";
  ASSERT_TRUE(base::WriteFile(outside_ / "scene.json", outsideScene));
  ASSERT_TRUE(base::WriteFile(outside_ / "brand.json", R"({"colors":{"ink":"OUTSIDE"}})"));
  ASSERT_TRUE(base::MkdirAll(dir_ / "designs/linked"));
  // The target is a valid scene, so the expected error can only come from the link being refused.
  ASSERT_EQ(::symlink((outside_ / "scene.json").c_str(), (dir_ / "designs/linked/scene.json").c_str()), 0);
  ASSERT_TRUE(base::MkdirAll(dir_ / "brand"));
  ASSERT_EQ(::symlink((outside_ / "brand.json").c_str(), (dir_ / "brand/brand.json").c_str()), 0);
  struct Row {
    std::string id, scene, error;
    int64_t w = 0, h = 0;
  };
  // The width covers all frames side by side: 1080 with 2 frames gives 2160, while the height
  // stays 1350. A value of 1e300 does not fit a 64-bit integer, so it has to be refused before it
  // is converted or multiplied. A fraction and a zero each get an error of their own.
  const std::vector<Row> rows = {
      {"linked", "", "no scene for design \"linked\""},
      {"plain", R"({"canvas":{"w":1080,"h":1350,"frames":2},"layers":[]})", "", 2160, 1350},
      {"huge", R"({"canvas":{"w":1e300,"h":1e300,"frames":1e300},"layers":[]})",
       "scene.json needs canvas.w and canvas.h of at most 16384 and canvas.frames of at most 64"},
      {"tiny", R"({"canvas":{"w":0.5,"h":10},"layers":[]})", "scene.json is not valid JSON: canvas.w is not a whole number"},
      {"flat", R"({"canvas":{"w":0,"h":10},"layers":[]})", "scene.json needs canvas.w and canvas.h"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    // An empty scene marks the linked design, whose folder and link were made above and must not
    // be overwritten.
    if (!r.scene.empty()) {
      ASSERT_TRUE(base::MkdirAll(dir_ / ("designs/" + r.id)));
      ASSERT_TRUE(base::WriteFile(dir_ / ("designs/" + r.id + "/scene.json"), r.scene));
    }
    auto job = DesignJob(**es, *root_, "designs/" + r.id, "http://p/", "http://f/");
    if (!r.error.empty()) {
      ASSERT_FALSE(job);
      EXPECT_EQ(job.error().Text(), r.error);
      continue;
    }
    ASSERT_TRUE(job) << job.error().Text();
    EXPECT_EQ(job->width, r.w);
    EXPECT_EQ(job->height, r.h);
    // The linked brand file is left out without failing the job, so a design still gets its size
    // when its brand cannot be read.
    EXPECT_EQ(job->brand, "");
  }
}

}  // namespace
}  // namespace render
