// The tools of one project's protocol server: render jobs of designs, the
// look tool and its report, ask_user, the argument checks, and the tools
// this build does not have.
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/json.h"
#include "mcp/protocol.h"
#include "mcp/server_testing.h"
#include "mcp/tools.h"

namespace mcp {
namespace {

using testing::ServerFixture;

class ToolsTest : public ServerFixture {
 protected:
  // Writes the scene text as it stands, so a test can plant broken JSON. Only the design folder
  // and its layers folder are made, so a path in files must lie in one of those two. A second call
  // with the same id replaces the scene but leaves files from earlier calls in place. A failed
  // ASSERT here ends this helper, not the test that called it.
  void design(const std::string& id, const std::string& scene, std::map<std::string, std::string> files = {}) {
    const std::string d = project_ + "/designs/" + id;
    ASSERT_TRUE(base::MkdirAll(d + "/layers"));
    ASSERT_TRUE(base::WriteFile(d + "/scene.json", scene));
    for (const auto& [rel, text] : files) ASSERT_TRUE(base::WriteFile(d + "/" + rel, text));
  }
  ToolResult call(const std::string& tool, const std::string& args) { return CallTool(tool, args); }
  static std::string text(const ToolResult& r) { return TextOf(r); }
  static size_t images(const ToolResult& r) { return ImagesOf(r); }
};

// Each design below carries one defect, and each row expects the message for that defect.
TEST_F(ToolsTest, JobRefusalsInTheirOrder) {
  auto idle = Server::New(Deps{});
  // This test has written no design "d", yet the answer is about the render server, so that check
  // comes before the lookup of the scene.
  EXPECT_EQ(idle->Job(project_, "d", 1).error().Text(), "the render server is not running");

  design("bad-json", "{");
  // This width is a number but not whole, while the next one is a string. Both get the same
  // message, so the text "10" is not converted to a number.
  design("half", R"({"canvas":{"w":1.5,"h":10}})");
  design("text-w", R"({"canvas":{"w":"10","h":10}})");
  design("no-canvas", R"({"layers":[]})");
  // A width of 0 is answered like a canvas that is missing altogether.
  design("flat", R"({"canvas":{"w":0,"h":10}})");
  // 20000 is over the limit of 16384 for a side, and the 100 frames of the next design are over
  // the limit of 64. The two share one message that names both limits.
  design("wide", R"({"canvas":{"w":20000,"h":10}})");
  design("many", R"({"canvas":{"w":10,"h":10,"frames":100}})");
  design("broken-layer", R"({"canvas":{"w":10,"h":10}})",
         {{"layers/A.tsx", "export default function A() { return null; }\n"}, {"layers/B.tsx", "export default (\n"}});
  design("broken-poster", R"({"canvas":{"w":10,"h":10}})", {{"poster.tsx", "export default (\n"}});
  const std::string id_error = "design must be a design id (a folder name under designs/)";
  struct Row {
    std::string id, error;  // error: exact, or its beginning when it ends in "..."
  };
  const std::vector<Row> rows = {
      {"", id_error},
      {"a/b", id_error},
      {"b/", id_error},
      {".x", id_error},
      {"..", id_error},
      {"missing", "no scene for design \"missing\""},
      {"bad-json", "scene.json is not valid JSON: ..."},
      {"half", "scene.json is not valid JSON: canvas.w is not a whole number"},
      {"text-w", "scene.json is not valid JSON: canvas.w is not a whole number"},
      {"no-canvas", "scene.json needs canvas.w and canvas.h"},
      {"flat", "scene.json needs canvas.w and canvas.h"},
      {"wide", "scene.json needs canvas.w and canvas.h of at most 16384 and canvas.frames of at most 64"},
      {"many", "scene.json needs canvas.w and canvas.h of at most 16384 and canvas.frames of at most 64"},
      // One layer that fails refuses the whole job.
      {"broken-layer", "a code layer does not build: bundle: B.tsx:2:1: Unexpected end of file"},
      {"broken-poster", "poster.tsx does not build: bundle: ..."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    auto job = server_->Job(project_, r.id, 1);
    ASSERT_FALSE(job);
    // A row ending in "..." is compared only up to the dots, because the rest is the parser's or
    // bundler's own wording. For "scene.json is not valid JSON: ..." that is 33 characters less 3,
    // so the first 30 must match. The full message is printed on failure, since the comparison
    // shows only the cut texts.
    if (r.error.ends_with("...")) {
      EXPECT_EQ(job.error().Text().substr(0, r.error.size() - 3), r.error.substr(0, r.error.size() - 3))
          << job.error().Text();
    } else {
      EXPECT_EQ(job.error().Text(), r.error);
    }
  }
}

TEST_F(ToolsTest, JobOfADesign) {
  // Page and files share one prefix that carries the path token of the project's key.
  const std::string pages = base_ + "/t/" + server_->PathToken(key_) + "/";
  struct Row {
    std::string name, scene;
    int frames;
    int64_t width;
  };
  // The job's width is that of all frames side by side: 3 frames of 1080 give 3240, while the
  // height stays 1350. A frame count of -1 is taken as a single frame.
  const std::vector<Row> rows = {
      {"single", R"({"canvas":{"w":1080,"h":1350},"layers":[]})", 1, 1080},
      {"carousel", R"({"canvas":{"w":1080,"h":1350,"frames":3},"layers":[]})", 3, 3240},
      {"negative frames", R"({"canvas":{"w":1080,"h":1350,"frames":-1},"layers":[]})", 1, 1080},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    design("d", r.scene);
    // The scale of 0.5 is handed on in the job and not worked into its size: the width expected
    // below is still 1080 for one frame.
    auto job = server_->Job(project_, "d", 0.5);
    ASSERT_TRUE(job) << job.error().Text();
    EXPECT_EQ(job->frames, r.frames);
    EXPECT_EQ(job->width, r.width);
    EXPECT_EQ(job->height, 1350);
    EXPECT_EQ(job->scale, 0.5);
    EXPECT_EQ(job->page_url, pages + "render/index.html");
    EXPECT_EQ(job->files, pages + "files/" + key_ + "/");
    EXPECT_EQ(job->scene, r.scene);  // no poster.tsx: the scene as written
    // A plain job leaves the pixel checks off; the look tool turns them on, as the test of look
    // expects.
    EXPECT_FALSE(job->pixel_checks);
    EXPECT_EQ(job->brand, "");
  }
  // The brand file is written only after the loop, because the rows above expect an empty brand.
  // From here on the job carries the file's text unchanged.
  ASSERT_TRUE(base::MkdirAll(project_ + "/brand"));
  ASSERT_TRUE(base::WriteFile(project_ + "/brand/brand.json", R"({"name":"Kelvaro"})"));
  design("d", R"({"canvas":{"w":10,"h":10}})", {{"layers/T.tsx", "export default function T() { return null; }\n"}});
  auto job = server_->Job(project_, "d", 1);
  ASSERT_TRUE(job) << job.error().Text();
  EXPECT_EQ(job->brand, R"({"name":"Kelvaro"})");
  // Layers are keyed by their path relative to the design folder.
  EXPECT_EQ(job->layers.count("layers/T.tsx"), 1u);
}

// With a poster.tsx the poster layer comes first; the scene is written
// compactly with sorted top-level keys and every value's text kept.
TEST_F(ToolsTest, PosterLayerFirst) {
  const std::string poster = "export default function P() { return null; }\n";
  const std::string entry = R"({"id":"poster","name":"Poster","type":"code:poster.tsx"})";
  ASSERT_EQ(entry.size(), 56u);
  struct Row {
    std::string name, scene, want;
  };
  // In the first row z, layers, big, canvas come out as big, canvas, layers, z. Inside canvas, w
  // stays before h, so only the top level is sorted. The 23-digit number does not fit 64 bits and
  // would lose digits as a double, so it shows that values are copied as text. A "layers" value
  // that is not a list is dropped and replaced by a list holding just the poster.
  const std::vector<Row> rows = {
      {"layers kept after it",
       R"({"z": 1, "layers": [ {"id":"a"} ], "big": 12345678901234567890123, "canvas": {"w":10, "h":10}})",
       R"({"big":12345678901234567890123,"canvas":{"w":10,"h":10},"layers":[)" + entry + R"(,{"id":"a"}],"z":1})"},
      {"no layers", R"({"canvas":{"w":10,"h":10}})", R"({"canvas":{"w":10,"h":10},"layers":[)" + entry + "]}"},
      {"layers not a list", R"({"canvas":{"w":10,"h":10},"layers":{"a":1}})",
       R"({"canvas":{"w":10,"h":10},"layers":[)" + entry + "]}"},
      {"empty list", R"({"canvas":{"w":10,"h":10},"layers":[]})",
       R"({"canvas":{"w":10,"h":10},"layers":[)" + entry + "]}"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    design("p", r.scene, {{"poster.tsx", poster}});
    auto job = server_->Job(project_, "p", 1);
    ASSERT_TRUE(job) << job.error().Text();
    EXPECT_EQ(job->scene, r.want);
    EXPECT_EQ(job->layers.count("poster.tsx"), 1u);
  }
}

TEST_F(ToolsTest, LookScalesFramesAndReport) {
  design("car", R"({"canvas":{"w":100,"h":100,"frames":3},"layers":[]})");
  design("one", R"({"canvas":{"w":100,"h":100},"layers":[]})");
  // These strings stand for the PNG data of the three slides, so the rows can tell which frames
  // came back.
  render_->frames = {"one", "two", "three"};
  struct Row {
    std::string args;
    double scale;
    std::vector<std::string> frames;
  };
  // A scale of 0 or below means the default of 0.5; others are held between 0.25 and 1, so 0.1
  // becomes 0.25 and 3 becomes 1. Frames count from 1: for three slides, 0 and 4 are out of range
  // and give all of them, while 3 gives the last. 1.0 passes as a whole number.
  const std::vector<Row> rows = {
      {R"({"design":"car"})", 0.5, {"one", "two", "three"}},
      {R"({"design":"car","scale":0})", 0.5, {"one", "two", "three"}},
      {R"({"design":"car","scale":-1})", 0.5, {"one", "two", "three"}},
      {R"({"design":"car","scale":0.1})", 0.25, {"one", "two", "three"}},
      {R"({"design":"car","scale":3})", 1, {"one", "two", "three"}},
      {R"({"design":"car","frame":0})", 0.5, {"one", "two", "three"}},
      {R"({"design":"car","frame":4})", 0.5, {"one", "two", "three"}},
      {R"({"design":"car","frame":3})", 0.5, {"three"}},
      {R"({"design":"car","frame":1.0})", 0.5, {"one"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args);
    auto res = call("look", r.args);
    ASSERT_FALSE(res.is_error) << text(res);
    // The images come first and one text, the report, follows them.
    ASSERT_EQ(res.content.size(), r.frames.size() + 1);
    for (size_t i = 0; i < r.frames.size(); ++i) {
      EXPECT_EQ(res.content[i].type, Content::Type::kImage);
      EXPECT_EQ(res.content[i].data, r.frames[i]);
      EXPECT_EQ(res.content[i].mime, "image/png");
    }
    // The report names all 3 slides even when only one frame was asked for.
    EXPECT_EQ(text(res), "Rendered at " + base::FormatG(r.scale) + "x, 3 slides. No notes.");
    EXPECT_EQ(render_->last->scale, r.scale);
    EXPECT_TRUE(render_->last->pixel_checks);
  }
  // A design with one frame gets no slide count in its report.
  render_->frames = {"one"};
  EXPECT_EQ(text(call("look", R"({"design":"one"})")), "Rendered at 0.5x. No notes.");
  // Of these three entries the one of kind "measure" is left out, so the report counts 2 notes.
  render_->checks = R"([{"layer":"a","kind":"overflow","message":"Text is clipped"},)"
                    R"({"layer":"b","kind":"measure","message":"42px"},{"layer":"c","kind":"font","message":"F"}])";
  EXPECT_EQ(text(call("look", R"({"design":"one"})")),
            "Rendered at 0.5x. 2 note(s); fix the ones that matter:\n- [overflow] layer a: Text is clipped\n"
            "- [font] layer c: F");
  // A failed render gives one text with the error and no images.
  render_->error = base::Error("render: the preview browser went away");
  auto failed = call("look", R"({"design":"one"})");
  EXPECT_TRUE(failed.is_error);
  ASSERT_EQ(failed.content.size(), 1u);
  EXPECT_EQ(text(failed), "render: the preview browser went away");
  // The render error set above is still in place, yet the answer is about the scene: a job that
  // can't be made never reaches the renderer.
  auto no_scene = call("look", R"({"design":"gone"})");
  EXPECT_TRUE(no_scene.is_error);
  EXPECT_EQ(text(no_scene), "no scene for design \"gone\"");
}

TEST(Report, NotesAndScale) {
  struct Row {
    std::string checks;
    int frames;
    double scale;
    std::string want;
  };
  // Checks that are empty or not JSON count as no notes. One frame gives no slide count, two give
  // "2 slides". With 0 frames and scale 0 the sentence about rendering is left out and the report
  // starts with the notes.
  const std::vector<Row> rows = {
      {"[]", 1, 0.5, "Rendered at 0.5x. No notes."},
      {"", 1, 1, "Rendered at 1x. No notes."},
      {"not JSON", 2, 0.25, "Rendered at 0.25x, 2 slides. No notes."},
      {R"([{"layer":"x","kind":"measure","message":"m"}])", 1, 0.5, "Rendered at 0.5x. No notes."},
      {R"([{"layer":"x","kind":"seam","message":"m"}])", 0, 0, "1 note(s); fix the ones that matter:\n- [seam] layer x: m"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.checks);
    EXPECT_EQ(Report(testing::IssuesOf(r.checks), r.frames, r.scale), r.want);
  }
}

// Arguments are checked against the tool's record before its handler runs.
TEST_F(ToolsTest, ArgumentsAreChecked) {
  struct Row {
    std::string tool, args, want;
  };
  // Arguments of null are treated like an empty object, so the missing property is named. 1.5 is
  // refused as not an integer, but 1e30 is a whole number: it passes that check and fails only
  // when it is decoded, hence the different beginning of its message. Nested values are named by
  // their full path, such as questions[0].choices[0].label.
  const std::vector<Row> rows = {
      {"look", "{}", R"(validating "arguments": missing property "design")"},
      {"look", "null", R"(validating "arguments": missing property "design")"},
      {"look", R"({"design":"d","zoom":2})", R"(validating "arguments": unexpected property "zoom")"},
      {"look", R"({"design":3})", R"(validating "arguments": design: want string, got number)"},
      {"look", R"({"design":"d","frame":1.5})", R"(validating "arguments": frame: want integer, got number)"},
      {"look", R"({"design":"d","frame":1e30})", R"(decoding "arguments": frame does not fit a whole number)"},
      {"look", "[]", R"(validating "arguments": want object, got array)"},
      {"ask_user", R"({"questions":[{"id":"q","text":"t"}]})",
       R"(validating "arguments": questions[0]: missing property "choices")"},
      {"ask_user", R"({"questions":[{"id":"q","text":"t","choices":[{"id":"a","label":1}]}]})",
       R"(validating "arguments": questions[0].choices[0].label: want string, got number)"},
      {"ask_user", R"({"questions":"q"})", R"(validating "arguments": questions: want array or null, got string)"},
      {"references", R"({"names":[1]})", R"(validating "arguments": names[0]: want string, got number)"},
      {"photo_preview", R"({"asset":"a.jpg","steps":[3]})",
       R"(validating "arguments": steps[0]: want object, got number)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.tool + " " + r.args);
    auto res = call(r.tool, r.args);
    EXPECT_TRUE(res.is_error);
    ASSERT_EQ(res.content.size(), 1u);
    EXPECT_EQ(text(res), r.want);
  }
}

TEST_F(ToolsTest, AskUser) {
  const std::string one = R"({"id":"q1","text":"Which?","choices":[{"id":"a","label":"A"},{"id":"b","label":"B"}]})";
  struct Row {
    std::string args;
    bool asks;
  };
  // The limits are tried on both sides: none and five are refused, four are asked. A null list
  // passes the argument check, as the handler's own message shows. The repeated id q1 does not
  // stop the four from being asked, nor does a null list of choices.
  const std::vector<Row> counts = {
      {R"({"questions":[]})", false},
      {R"({"questions":null})", false},
      {R"({"questions":[)" + one + "," + one + "," + one + "," + one + "," + one + "]}", false},
      {R"({"questions":[)" + one + "," + one + "," + one + "," + one + "]}", true},
      {R"({"questions":[{"id":"q","text":"t","choices":null}]})", true},
  };
  for (const auto& r : counts) {
    SCOPED_TRACE(r.args);
    int before = ask_->asked;
    auto res = call("ask_user", r.args);
    EXPECT_EQ(ask_->asked - before, r.asks ? 1 : 0);
    if (!r.asks) {
      EXPECT_TRUE(res.is_error);
      EXPECT_EQ(text(res), "ask 1 to 4 questions");
    }
  }

  // The questions reach the person as the agent wrote them; the answer map
  // comes back sorted, with the HTML characters escaped.
  ask_->answer = Answers{{"q2", "Mine & <yours>"}, {"q1", "b"}};
  auto res = call("ask_user", R"({"intro":"Why I ask","questions":[)" + one +
                                  R"(,{"id":"q2","text":"Own?","free":true,"choices":[{"id":"x","label":"X","image":"assets/x.png"}]}]})");
  EXPECT_FALSE(res.is_error);
  EXPECT_EQ(text(res), "The user answered (question id to choice id or their own words): "
                       R"({"q1":"b","q2":"Mine \u0026 \u003cyours\u003e"})");
  EXPECT_EQ(ask_->last_intro, "Why I ask");
  ASSERT_EQ(ask_->last.size(), 2u);
  EXPECT_EQ(ask_->last[0].choices.size(), 2u);
  EXPECT_FALSE(ask_->last[0].free);
  EXPECT_TRUE(ask_->last[1].free);
  EXPECT_EQ(ask_->last[1].choices[0].image, "assets/x.png");

  // A cancelled question becomes an error result with the reason after "no answer: ", not a failed
  // call.
  ask_->answer = base::Fail(base::ErrCanceled);
  auto cancelled = call("ask_user", R"({"questions":[)" + one + "]}");
  EXPECT_TRUE(cancelled.is_error);
  EXPECT_EQ(text(cancelled), "no answer: context canceled");

  // Whatever a handler throws stays inside the call.
  ask_->throws = true;
  auto thrown = call("ask_user", R"({"questions":[)" + one + "]}");
  EXPECT_TRUE(thrown.is_error);
  EXPECT_EQ(text(thrown), "the tool failed: the page went away");
}

class AskWithoutAnswer : public ToolsTest {
 protected:
  // The wait for an answer is cut to 50 ms, so the test below can run into the limit without
  // holding up the suite.
  Options options() override {
    Options o;
    o.ask_timeout = std::chrono::milliseconds(50);
    return o;
  }
};

// Nobody answers: the wait ends with its own limit.
TEST_F(AskWithoutAnswer, EndsWithTheDeadline) {
  ask_->block = true;
  auto res = call("ask_user", R"({"questions":[{"id":"q","text":"t","choices":[]}]})");
  EXPECT_TRUE(res.is_error);
  EXPECT_EQ(text(res), "no answer: context deadline exceeded");
}

// The protocol server is built by hand here, because the fixture's server has a function for
// asking. The arguments are valid, so the refusal comes from the handler, as an error result
// inside a call that itself succeeds.
TEST_F(ToolsTest, AskingNeedsTheShellsFunction) {
  auto bare = Server::New(Deps{});
  ASSERT_TRUE(bare->Start(nullptr));
  ProtocolServer ps(ServerInfo(), ToolTable(std::make_shared<const Tools>(Tools{bare.get(), "k", project_})));
  auto res = ps.Call(base::Context(), "ask_user", *base::ParseJSON(R"({"questions":[{"id":"q","text":"t","choices":[]}]})"));
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->is_error);
  EXPECT_EQ(res->content[0].text, "asking is not available");
}

// Tools whose service the shell did not plug in say so, whatever their
// (valid) arguments.
TEST_F(ToolsTest, ToolsWithoutTheirService) {
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"cutout", R"({"asset":"assets/a.jpg"})", "background removal is not available: sign in to Lumarel"},
      {"photo_preview", R"({"asset":"assets/a.jpg","steps":[{"type":"look","name":"film-warm"}]})",
       "photo treatments are not available in this build"},
  };
  for (const auto& [tool, args, want] : rows) {
    SCOPED_TRACE(tool);
    auto res = call(tool, args);
    EXPECT_TRUE(res.is_error);
    ASSERT_EQ(res.content.size(), 1u);
    EXPECT_EQ(text(res), want);
  }
}

}  // namespace
}  // namespace mcp
