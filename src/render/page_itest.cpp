// The render page in a real browser: design folders rendered through the
// engine with the page and the project files served on loopback, one case
// per finding and per page failure.
#include <gtest/gtest.h>

#include <future>

#include "base/files.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "render/engine.h"
#include "render/page.h"

namespace render {
namespace {

// One expected or reported finding. The tests compare all three strings exactly, so a reworded
// message in the page script fails the matching case until its text is updated here too.
struct Finding {
  std::string layer, kind, message;
};

// One design folder and the outcome its render must have. The cases are written as positional
// initialisers, so the order of these fields matters; a new field belongs at the end with a
// default.
struct Case {
  std::string name;
  // May hold the marker "FOREIGN/" once; the test swaps its first occurrence for the server's
  // address under its other loopback name before writing the file.
  std::string scene;                            // scene.json
  std::map<std::string, std::string> files;     // design-relative files (layers/*.tsx, poster.tsx)
  std::vector<Finding> want;                    // in order
  // With true, an empty want list asserts that the render reports nothing at all. The seam case
  // sets false, so extra findings beside the seam one do not fail it.
  bool exact = true;                            // false: want must appear, other findings may too
  // When not empty the render itself must fail with a text that starts with this, and want and
  // exact are not looked at.
  std::string error;                            // expected error prefix instead of findings
};

// A text layer the cases position with their frames.
const char* kText = R"(export default function T(p: any) {
  return <div style={{ fontFamily: "Switzer", fontSize: 40, lineHeight: "48px", ...p.style }}>{p.text}</div>;
}
)";

// Builds one layer by joining strings. The frame and props are raw JSON, while id and type go
// between quotes unescaped, so a quote or backslash in them would break the scene.
std::string layer(const std::string& id, const std::string& type, const std::string& frame,
                  const std::string& props = "{}") {
  return R"({"id":")" + id + R"(","type":")" + type + R"(","frame":)" + frame + R"(,"props":)" + props + "}";
}

// Wraps comma-joined layers in a scene. The default canvas is 1080 square, which is where the 54px
// in the margin messages comes from: 5% of 1080. An empty string gives a scene with an empty
// layers list, used by the designs that draw only a poster.
std::string scene(const std::string& layers, const std::string& canvas = R"({"w":1080,"h":1080})") {
  return R"({"canvas":)" + canvas + R"(,"layers":[)" + layers + "]}";
}

// A text layer drawn by layers/T.tsx, so a case using it must list that file. The style is spread
// last in the component and therefore overrides its font, size or line height. The words land in a
// JSON string unescaped.
std::string text(const std::string& id, const std::string& frame, const std::string& words,
                 const std::string& style = "{}") {
  return layer(id, "code:layers/T.tsx", frame, R"({"text":")" + words + R"(","style":)" + style + "}");
}

// The table of cases. Frames are chosen so that the numbers in the messages can be worked out: in
// the parts case x 20 plus dx 10 gives "30px from the edge"; in the seam case text starts at 1060,
// 20px before the cut at 1080 and so within 60px; in the align case left edges 100 and 103 are
// reported as 3.0px apart, while 600 and 600.4 must raise nothing.
std::vector<Case> cases() {
  // Shared by the cases whose layers use the plain text component; cases with their own component
  // list their own files instead.
  const std::map<std::string, std::string> t = {{"layers/T.tsx", kText}};
  // The position in this list becomes the folder name, d0, d1 and so on, and also pairs a case
  // with its result. Image sources such as "small.svg" name files at the project's top, not in the
  // design's folder.
  return {
      {"clean", scene(text("a", R"({"x":100,"y":100,"w":600})", "Hello there")), t, {}},
      {"broken",
       scene(layer("boom", "code:layers/Boom.tsx", R"({"x":100,"y":100,"w":200,"h":100})")),
       {{"layers/Boom.tsx", "export default function Boom(): any { throw new Error(\"boom\"); }\n"}},
       {{"boom", "broken", "code:layers/Boom.tsx failed to draw (boom); fix its props or code"}}},
      {"broken kit layer, unknown kit type",
       scene(layer("reg", "code:layers/Reg.tsx", R"({"x":0,"y":0,"w":10,"h":10})") + "," +
             layer("kb", "kit:Boom", R"({"x":100,"y":100,"w":200,"h":100})") + "," +
             layer("kn", "kit:Nope", R"({"x":100,"y":300,"w":200,"h":100})")),
       {{"layers/Reg.tsx", R"(import { REGISTRY } from "@lumarel/kit";
REGISTRY.Boom = { component: () => { throw new Error("kaput"); }, defaults: {}, group: "test", doc: "" };
export default function Reg() { return null; }
)"}},
       {{"kb", "broken", "kit:Boom failed to draw (kaput); fix its props or code"}}},
      {"parts patched before the checks",
       R"({"canvas":{"w":1080,"h":1080},"parts":{"title":{"text":"<p>New <script>x</script>words</p>","dx":10}},"layers":[)" +
           layer("p", "code:layers/P.tsx", R"({"x":20,"y":100,"w":600})") + "]}",
       {{"layers/P.tsx",
         "export default function P() { return <div data-layer=\"title\" style={{ fontFamily: \"Switzer\" }}>Old</div>; }\n"}},
       {{"title", "margin",
         "Text sits 30px from the edge: \"New xwords\"; keep at least 54px (5%) unless it bleeds on purpose"}}},
      {"overflow",
       scene(text("a", R"({"x":100,"y":100,"w":150})", "Far too long for this box",
                  R"({"overflow":"hidden","whiteSpace":"nowrap","width":150})")),
       t,
       {{"a", "overflow", "Text is clipped: \"Far too long for this box\""}}},
      {"widow",
       scene(text("a", R"({"x":100,"y":100,"w":500})", "Tiny words here then Extraordinarily")),
       t,
       {{"a", "widow",
         "One word alone on the last line (\"Extraordinarily\") in \"Tiny words here then Extraordinarily\""}}},
      {"off-canvas text",
       scene(text("a", R"({"x":100,"y":-30,"w":600})", "Up too high")), t,
       {{"a", "off-canvas", "Text runs off the canvas: \"Up too high\""}}},
      {"seam",
       scene(text("a", R"({"x":1060,"y":500,"w":300})", "Seam", R"({"whiteSpace":"nowrap"})"),
             R"({"w":1080,"h":1080,"frames":3})"),
       t,
       {{"a", "seam", "Text sits within 60px of the cut between slide 1 and 2: \"Seam\""}},
       false},
      {"safe-area story",
       scene(text("a", R"({"x":100,"y":200,"w":600})", "Safe"), R"({"w":1080,"h":1920,"format":"story"})"), t,
       {{"a", "safe-area", "Text sits under the story's top or reply bar: \"Safe\""}}},
      {"safe-area feed",
       scene(text("a", R"({"x":100,"y":200,"w":600})", "Safe"), R"({"w":1080,"h":1920,"format":"feed"})"), t, {}},
      {"font",
       scene(text("a", R"({"x":100,"y":100,"w":600})", "Odd face", R"({"fontFamily":"Nonexistent Face"})")), t,
       {{"a", "font", "Font \"Nonexistent Face\" is not loaded; a system fallback is showing"}}},
      {"characters without a font",
       scene(text("a", R"({"x":100,"y":100,"w":600})", "Price \U000F0000 now")), t,
       {{"a", "font", "No font has \"\U000F0000\"; it shows as empty boxes in \"Price \U000F0000 now\""}}},
      // The fonts the setup installs draw these.
      {"CJK and colour emoji",
       scene(text("a", R"({"x":100,"y":100,"w":800})", "漢字かな 한글 🦄🎉")), t, {}},
      {"low-res",
       scene(layer("pic", "image", R"({"x":100,"y":100,"w":400,"h":400})", R"({"src":"small.svg"})")), {},
       {{"pic", "low-res", "Image is 100px wide but shown at 400px; it will look soft at 2x export"}}},
      {"image",
       scene(layer("pic", "image", R"({"x":100,"y":100,"w":400,"h":400})", R"({"src":"./missing photo.png"})")),
       {},
       {{"pic", "image", "Image did not load: BASE/files/missing%20photo.png"}}},
      {"treatment refused",
       scene(layer("pic", "image", R"({"x":100,"y":100,"w":400,"h":400})",
                   R"({"src":"big.svg","fx":[{"kind":"mono"}]})")),
       {},
       {{"pic", "image", "Photo treatment refused: photo treatments are not served here"}}},
      {"layer outside",
       scene(layer("far", "code:layers/T.tsx", R"({"x":1200,"y":100,"w":100,"h":100})", R"({"text":""})")), t,
       {{"far", "off-canvas", "Layer sits fully outside the canvas"}}},
      {"covered",
       scene(text("a", R"({"x":100,"y":100,"w":600})", "Hidden") + "," +
             layer("pic", "image", R"({"x":90,"y":90,"w":300,"h":80})", R"({"src":"big.svg"})")),
       t,
       {{"a", "covered", "\"Hidden\" is 100% hidden behind layer pic; keep at least 70% of every word visible"}}},
      // Pixels of another origin cannot be read: the word is not judged,
      // and the render still succeeds.
      {"covered by a foreign image",
       scene(text("a", R"({"x":100,"y":100,"w":600})", "Hidden") + "," +
             layer("pic", "image", R"({"x":90,"y":90,"w":300,"h":80})", R"({"src":"FOREIGN/files/big.svg"})")),
       t,
       {}},
      {"align",
       scene(layer("a", "code:layers/T.tsx", R"({"x":100,"y":100,"w":200,"h":50})", R"({"text":""})") + "," +
             layer("b", "code:layers/T.tsx", R"({"x":103,"y":300,"w":300,"h":50})", R"({"text":""})") + "," +
             layer("c", "code:layers/T.tsx", R"({"x":600,"y":300,"w":100,"h":50})", R"({"text":""})") + "," +
             layer("d", "code:layers/T.tsx", R"({"x":600.4,"y":500,"w":107,"h":50})", R"({"text":""})")),
       t,
       {{"a", "align", "Its left edge is 3.0px off layer b's (100 vs 103); line them up exactly"}}},
      {"margin",
       scene(text("a", R"({"x":20,"y":100,"w":600})", "Close to the edge")), t,
       {{"a", "margin",
         "Text sits 20px from the edge: \"Close to the edge\"; keep at least 54px (5%) unless it bleeds on purpose"}}},
      {"shared modules",
       scene(layer("a", "code:layers/Uses.tsx", R"({"x":20,"y":100,"w":900})")),
       {{"layers/Uses.tsx", R"(import { useState } from "react";
import { jsx } from "react/jsx-runtime";
import { url } from "@lumarel/kit";
export default function Uses() {
  const [v] = useState(typeof jsx);
  return <div style={{ fontFamily: "Switzer" }}>{v + "|" + url("./a b.png").slice(-9)}</div>;
}
)"}},
       {{"a", "margin",
         "Text sits 20px from the edge: \"function|a%20b.png\"; keep at least 54px (5%) unless it bleeds on purpose"}}},
      {"no layers", R"({"canvas":{"w":100,"h":100}})", {}, {}, true,
       "render: page error: window.__lumarelScene is missing"},
      {"poster without component", scene(""), {{"poster.tsx", "export default 42;\n"}}, {}, true,
       "render: page error: code layer poster.tsx: no default export component"},
      {"unresolved import",
       scene(layer("c", "code:layers/Client.tsx", R"({"x":0,"y":0,"w":10,"h":10})")),
       {{"layers/Client.tsx",
         "import { createRoot } from \"react-dom/client\";\nexport default function C() { return String(createRoot); }\n"}},
       {}, true, "render: page error: code layer layers/Client.tsx: "},
  };
}

// Holds one esbuild, one page and one engine for all tests of the suite, so that they are started
// once. Each test brings its own project folder and server, which borrow the shared page.
class PageInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Ownership passes to raw static pointers here and ends in TearDownTestSuite, which gives
    // control over the order in which they are destroyed.
    auto es = Esbuild::Start();
    ASSERT_TRUE(es) << es.error().Text();
    es_ = es->release();
    // The compiled-in page is preferred. When the build has none, Embedded returns null and the
    // page is bundled from the source tree instead, at its first script request.
    page_ = Embedded().release();
    if (!page_) {
      auto root = FindRoot({LUMAREL_SOURCE_DIR});
      ASSERT_TRUE(root);
      // The page borrows es_ and does not own it, so esbuild has to stay alive for as long as this
      // page does.
      page_ = new Page(*root, {.esbuild = es_});
    }
    auto e = NewEngine(base::Context(), "", false, "");
    ASSERT_TRUE(e) << e.error().Text();
    engine_ = *e;
  }
  static void TearDownTestSuite() {
    // The engine may still be null when an assertion ended the setup early. It closes first, then
    // the page goes, and esbuild last because the page may point at it.
    if (engine_) engine_->Close();
    engine_.reset();
    delete page_;
    page_ = nullptr;
    delete es_;
    es_ = nullptr;
  }
  // A server for the project folder at dir.
  static std::unique_ptr<PageServer> serve(const std::string& dir) {
    // A folder that cannot be opened is recorded as a failure and gives null, which is why each
    // caller asserts the pointer before using it.
    auto root = base::Root::Open(dir, {.refuse_hidden = true});
    EXPECT_TRUE(root) << root.error().Text();
    if (!root) return nullptr;
    // The server takes over the root but only borrows page_, so it must be gone before the suite
    // is torn down. Each test keeps it in a local pointer, which ensures that.
    auto server = std::make_unique<PageServer>(page_, std::move(*root));
    auto st = server->Start();
    EXPECT_TRUE(st) << st.error().Text();
    return server;
  }
  static Esbuild* es_;
  static Page* page_;
  static std::shared_ptr<Engine> engine_;
};

Esbuild* PageInBrowser::es_ = nullptr;
Page* PageInBrowser::page_ = nullptr;
std::shared_ptr<Engine> PageInBrowser::engine_;

// An image with a known natural width, filled with one opaque colour so that it really hides text
// beneath it. At 100px wide, shown at 400px, it triggers low-res; at 1000px it exceeds the 800px
// that a 2x export of 400px needs.
std::string svg(int w, int h) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" +
         std::to_string(h) + "\"><rect width=\"100%\" height=\"100%\" fill=\"#204080\"/></svg>";
}

// Runs in three passes: write every design and build its job, render the jobs in groups, then
// compare. Results are matched to cases by index, so all three passes must keep the same order.
TEST_F(PageInBrowser, EachFindingAndFailure) {
  base::TempDir dir("lumarel-page-itest");
  std::string project = dir.path();
  ASSERT_TRUE(base::WriteFile(project + "/small.svg", svg(100, 100)));
  ASSERT_TRUE(base::WriteFile(project + "/big.svg", svg(1000, 1000)));
  auto server = serve(project);
  ASSERT_TRUE(server);
  std::string base_url = server->Base();

  auto all = cases();
  std::vector<Job> jobs;
  for (size_t i = 0; i < all.size(); ++i) {
    // This string hides the TempDir of the same name outside the loop; from here to the end of the
    // body dir means the design's folder.
    std::string dir = project + "/designs/d" + std::to_string(i);
    ASSERT_TRUE(base::MkdirAll(dir + "/layers"));
    std::string sc = all[i].scene;
    std::string foreign = "http://localhost:" + base_url.substr(base_url.rfind(':') + 1);
    bool has_foreign = false;
    if (auto at = sc.find("FOREIGN/"); at != std::string::npos) {
      // Eight is the length of "FOREIGN/" with its slash. The replacement ends in a slash as well,
      // so "FOREIGN/files/big.svg" stays a well-formed address.
      sc.replace(at, 8, foreign);
      has_foreign = true;
    }
    ASSERT_TRUE(base::WriteFile(dir + "/scene.json", sc));
    for (const auto& [name, body] : all[i].files) ASSERT_TRUE(base::WriteFile(dir + "/" + name, body));
    auto job = DesignJob(*es_, server->Project(), "designs/d" + std::to_string(i), base_url + "render/index.html",
                         base_url + "files/");
    // Every job must build, even for the cases that expect an error: a missing default export or
    // an unresolved import has to surface from the render, not from here.
    ASSERT_TRUE(job) << all[i].name << ": " << job.error().Text();
    // Only findings and errors are compared in this test, so no image is needed.
    job->no_capture = true;
    // The sandbox lets a page reach only its own origin and its files'
    // origin: the foreign origin is the files' one here.
    if (has_foreign) job->files = foreign + "files/";
    // A loaded machine (CI has two cores) must not turn slow pages into
    // time-outs.
    job->ready_timeout = std::chrono::seconds(60);
    jobs.push_back(std::move(*job));
  }
  // A few tabs at a time, in order.
  std::vector<base::Result<Result>> results;
  // Steps through the jobs in groups of four and waits for a whole group before the next starts.
  // With 25 cases that makes six full groups and a last one of a single job.
  for (size_t at = 0; at < jobs.size(); at += 4) {
    std::vector<std::future<base::Result<Result>>> wave;
    for (size_t k = at; k < std::min(jobs.size(), at + 4); ++k) {
      // Each task holds a reference into jobs. That is valid because the vector no longer grows
      // and the group is collected before the loop moves on.
      wave.push_back(std::async(std::launch::async, [this, &j = jobs[k]] { return engine_->Render(base::Context(), j); }));
    }
    // Futures are read in launch order, not in order of completion, so results[i] belongs to
    // all[i] even when a later tab finishes first.
    for (auto& f : wave) results.push_back(f.get());
  }
  for (size_t i = 0; i < all.size(); ++i) {
    const Case& c = all[i];
    SCOPED_TRACE(c.name);
    auto& res = results[i];
    if (!c.error.empty()) {
      ASSERT_FALSE(res);
      EXPECT_TRUE(res.error().Text().starts_with(c.error)) << res.error().Text();
      continue;
    }
    ASSERT_TRUE(res) << res.error().Text();
    std::vector<Finding> got;
    // An empty list skips the JSON step and leaves got empty. Otherwise the findings are compared
    // as IssuesJSON writes them, which checks that output as well.
    if (!res->checks.empty()) {
      auto parsed = base::ParseJSON(IssuesJSON(res->checks));
      ASSERT_TRUE(parsed);
      for (const auto& f : *parsed) {
        std::string msg = f.value("message", "");
        // The port and token are not known in advance, so the server's address is replaced by a
        // fixed word. One character less than its length is cut, which keeps the final slash and
        // gives "BASE/files/missing%20photo.png".
        if (auto at = msg.find(base_url); at != std::string::npos) msg.replace(at, base_url.size() - 1, "BASE");
        got.push_back({f.value("layer", ""), f.value("kind", ""), msg});
      }
    }
    std::string listing;
    for (const auto& f : got) listing += f.layer + " " + f.kind + " " + f.message + "\n";
    if (c.exact) {
      // The sizes must agree before the loop indexes both lists. A mismatch ends the whole test,
      // later cases included, and the listing shows what was reported.
      ASSERT_EQ(got.size(), c.want.size()) << listing;
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].layer, c.want[k].layer);
        EXPECT_EQ(got[k].kind, c.want[k].kind);
        EXPECT_EQ(got[k].message, c.want[k].message);
      }
    } else {
      // Each wanted finding may stand anywhere in the list; order and additional findings are
      // ignored.
      for (const auto& w : c.want) {
        bool found = false;
        for (const auto& g : got) found |= g.layer == w.layer && g.kind == w.kind && g.message == w.message;
        EXPECT_TRUE(found) << w.message << "\n--- got:\n" << listing;
      }
    }
  }
  server->Shutdown();
}

// The render page keeps what it hands back within what a render reads: a
// design with more findings than that renders with the first of them. A
// design that sets the findings itself, past the bounds, fails with its
// name in the error.
TEST_F(PageInBrowser, FindingsWithinWhatARenderReads) {
  base::TempDir dir("lumarel-page-itest");
  const std::string project = dir.path();
  // In the first design 25 boxes start at 100 and 25 at 102, and each box of one group is off each
  // of the other: 25 times 25 is 1250. The second installs a getter that returns a
  // 50-million-character message; its empty setter and configurable false keep later writes or a
  // redefinition from replacing it.
  const std::map<std::string, std::string> posters = {
      // Fifty boxes whose edges are 2px apart in pairs: 1250 alignment findings.
      {"d_01-many", R"(export default function P() {
  return <div style={{ position: "absolute", inset: 0 }}>
    {Array.from({ length: 50 }, (_, i) => (
      <div key={i} data-layer={"b" + i}
        style={{ position: "absolute", left: 100 + (i % 2) * 2, top: 10 + i * 20, width: 200, height: 10 }} />
    ))}
  </div>;
}
)"},
      {"d_02-big", R"(const big = "x".repeat(50_000_000);
Object.defineProperty(window, "__lumarelChecks", { get() { return [{ layer: "a", kind: "margin", message: big }]; }, set() {}, configurable: false });
export default function P() { return <div data-layer="a" data-name="a">hi</div>; }
)"},
  };
  auto server = serve(project);
  ASSERT_TRUE(server);
  // Filled with emplace and read with at, so an entry is never created empty by a lookup.
  std::map<std::string, base::Result<Result>> got;
  for (const auto& [id, poster] : posters) {
    ASSERT_TRUE(base::MkdirAll(project + "/designs/" + id));
    // The scene has no layers, so poster.tsx is all the design draws.
    ASSERT_TRUE(base::WriteFile(project + "/designs/" + id + "/scene.json", scene("")));
    ASSERT_TRUE(base::WriteFile(project + "/designs/" + id + "/poster.tsx", poster));
    auto job = DesignJob(*es_, server->Project(), "designs/" + id, server->Base() + "render/index.html",
                         server->Base() + "files/");
    ASSERT_TRUE(job) << job.error().Text();
    job->no_capture = true;
    job->ready_timeout = std::chrono::seconds(60);
    got.emplace(id, engine_->Render(base::Context(), *job));
  }
  auto& many = got.at("d_01-many");
  ASSERT_TRUE(many) << many.error().Text();
  // Of the 1250 findings the first 1000 are kept and the render still succeeds; the other 250 are
  // dropped rather than turned into an error.
  ASSERT_EQ(many->checks.size(), 1000u);
  for (const auto& f : many->checks) EXPECT_EQ(f.kind, "align");
  EXPECT_EQ(many->checks[0].message, "Its left edge is 2.0px off layer b1's (100 vs 102); line them up exactly");
  auto& big = got.at("d_02-big");
  ASSERT_FALSE(big);
  // The whole text is compared, so the test also fixes the design's folder name in the message and
  // the limit of 500 characters.
  EXPECT_EQ(big.error().Text(),
            "render: design \"d_02-big\" hands back more than a render reads (a finding's layer, kind or message "
            "over 500 characters); its code must leave window.__lumarelChecks and window.__lumarelText to the "
            "render page");
  server->Shutdown();
}

// The starter design (kit layers the page does not know yet draw as
// placeholders) renders without findings.
TEST_F(PageInBrowser, StarterRenders) {
  // Served straight from the source tree, with nothing written to it by the test.
  std::string project = std::string(LUMAREL_SOURCE_DIR) + "/testdata/render-page/starter";
  auto server = serve(project);
  ASSERT_TRUE(server);
  auto job = DesignJob(*es_, server->Project(), "designs/d_01-feed", server->Base() + "render/index.html",
                       server->Base() + "files/");
  ASSERT_TRUE(job) << job.error().Text();
  // Unlike the other tests this one leaves capture on, since it checks that one frame comes back;
  // the small scale keeps that picture small.
  job->scale = 0.25;
  auto res = engine_->Render(base::Context(), *job);
  ASSERT_TRUE(res) << res.error().Text();
  ASSERT_EQ(res->frames.size(), 1u);
  EXPECT_EQ(IssuesJSON(res->checks), "[]");
}

}  // namespace
}  // namespace render
