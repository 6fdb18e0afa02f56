// The page's design, scene, component, board and paste operations through
// the lumarel-call harness on real project folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/testing/call_session.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"

namespace app::testkit {
namespace {

using base::Json;
using ::testing::MatchesRegex;

// Gives each test a fresh project in its own temporary folder and a running call session. The id,
// path and first design of that project are kept for the tests to use.
class DesignOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before the session starts, since the session's TMPDIR points here. Keeping it apart
    // from the projects lets a test list what the paste operation leaves behind.
    ASSERT_TRUE(base::MkdirAll(tmp_ / "tmp"));
    auto s = CallSession::Start({LUMAREL_CALL, tmp_.path(), false, {{"TMPDIR", tmp_ / "tmp"}}});
    // A fatal failure in SetUp keeps the test body from running, so the tests may use the session
    // without checking it.
    ASSERT_TRUE(s) << s.error().Text();
    s_ = std::move(*s);
    auto p = s_->CreateProject("Poster");
    ASSERT_FALSE(p.id.empty());
    id_ = p.id;
    dir_ = p.path;
    // A new project already holds a design, and the tests work on that one.
    design_ = s_->Call("Designs", {id_})["result"][0]["id"];
  }
  // An image made by ImageMagick, as bytes.
  std::string Picture(const std::string& spec) {
    // The part of spec before the colon serves as both file extension and format: "png:" gives the
    // file pic.png and the output argument "png:" followed by its path.
    const std::string out = tmp_ / ("pic." + spec.substr(0, spec.find(':')));
    base::SpawnOptions o;
    o.argv = {"convert", "-size", "40x30", "xc:#3366cc", spec.substr(0, spec.find(':')) + ":" + out};
    auto r = base::Run(base::Context::WithTimeout(base::Context(), std::chrono::seconds(60)), o);
    // A fatal assertion cannot be used in a function that returns a value. When the conversion
    // fails, the failure is recorded and the result is whatever can be read, or an empty string.
    EXPECT_TRUE(r && r->exit.Success()) << spec;
    return base::ReadFile(out).value_or("");
  }

  // Members are destroyed in reverse order, so the session declared below goes before the folder
  // it works in.
  base::TempDir tmp_{"designops"};
  std::unique_ptr<CallSession> s_;
  std::string id_, dir_, design_;
};

// The steps build on one another within a single project: the later counts, scene texts and board
// entries depend on what the earlier calls left.
TEST_F(DesignOps, EachOperationAnswersThroughTheBridge) {
  Json made = s_->Call("CreateDesign", {id_, "Story", "story", 0, 0, 1});
  ASSERT_TRUE(made["ok"]) << made;
  const std::string story = made["result"]["id"];
  // The project's first design came with it, so this second one is numbered 02.
  EXPECT_EQ(story, "d_02-story");
  Json copy = s_->Call("DuplicateDesign", {id_, story});
  ASSERT_TRUE(copy["ok"]) << copy;
  EXPECT_EQ(s_->Call("RenameDesign", {id_, story, "Story two"})["result"]["name"], "Story two");
  // Names two of the three designs. The answer must still hold all three, with the named copy in
  // front.
  Json order = s_->Call("ReorderDesigns", {id_, Json::array({copy["result"]["id"], design_})});
  ASSERT_EQ(order["result"].size(), 3u) << order;
  EXPECT_EQ(order["result"][0]["id"], copy["result"]["id"]);
  // Error gives an empty string for a call that succeeded, which is how the calls without a result
  // are checked here.
  EXPECT_EQ(s_->Error("DeleteDesign", {id_, copy["result"]["id"]}), "");
  EXPECT_EQ(s_->Call("Designs", {id_})["result"].size(), 2u);

  // Scenes: read, edit, a refused edit changes nothing, a hand patch, and
  // an earlier text written back.
  Json doc = s_->Call("Scene", {id_, design_});
  ASSERT_TRUE(doc["result"]["scene"]["layers"].is_array()) << doc;
  const std::string scene = dir_ + "/designs/" + design_ + "/scene.json";
  const std::string before = *base::ReadFile(scene);
  Json edited = s_->Call("EditScene", {id_, design_, Json::array({{{"op", "remove"}, {"id", "h1"}}})});
  ASSERT_TRUE(edited["ok"]) << edited;
  // The edit hands back the exact earlier file text, which is what RestoreScene takes further
  // down.
  EXPECT_EQ(edited["result"]["before"], before);
  const std::string after = *base::ReadFile(scene);
  // Edits are counted from 1 in error texts, so the sole edit of this list is edit 1.
  EXPECT_EQ(s_->Error("EditScene", {id_, design_, Json::array({{{"op", "remove"}, {"id", "nothing"}}})}),
            "edit 1 (remove): layer nothing: not found");
  EXPECT_EQ(*base::ReadFile(scene), after);
  EXPECT_EQ(s_->Error("EditScene", {id_, design_, "remove"}), "EditScene: argument 3 (ops) must be a list of edits");
  EXPECT_EQ(s_->Error("SetLayer", {id_, design_, "bg", {{"hidden", true}}}), "");
  // The layer patch came after the edit, so matching the first text again shows that the restore
  // undoes both.
  EXPECT_EQ(s_->Error("RestoreScene", {id_, design_, before}), "");
  EXPECT_EQ(*base::ReadFile(scene), before);
  // This is valid JSON with layers of the wrong type, so parsing alone would not refuse it.
  EXPECT_EQ(s_->Error("RestoreScene", {id_, design_, "{\"layers\":7}"}), "not a valid scene");

  // Components and the board.
  const Json component = {{"id", "badge"},
                          {"name", "Badge"},
                          {"layers", Json::array({{{"id", "t"}, {"type", "kit:Headline"}}})}};
  EXPECT_EQ(s_->Error("SaveComponent", {id_, component}), "");
  Json components = s_->Call("Components", {id_});
  ASSERT_EQ(components["result"].size(), 1u) << components;
  EXPECT_EQ(components["result"][0]["name"], "Badge");
  // The test puts the component into no scene, and the list of changed designs comes back empty.
  EXPECT_EQ(s_->Call("SyncComponent", {id_, "badge"})["result"], Json::array());
  EXPECT_EQ(s_->Error("SetBoardAt", {id_, design_, 10.4, -3.6}), "");
  auto board = base::ParseJSON(*base::ReadFile(dir_ + "/board.json"));
  ASSERT_TRUE(board);
  // Positions are rounded to the nearest whole number: 10.4 becomes 10 and -3.6 becomes -4, where
  // cutting off the fraction would give -3.
  EXPECT_EQ((*board)["at"][design_], Json::array({10, -4}));

  // The live page comes from the tool server started with the preview
  // side, and it serves that page.
  Json live = s_->Call("LiveURL", {id_, design_});
  ASSERT_TRUE(live["ok"]) << live;
  const std::string url = live["result"];
  EXPECT_THAT(url, MatchesRegex("^http://127\\.0\\.0\\.1:[0-9]+/t/[0-9a-f]{48}/live/[0-9a-f]{16}/d_.*"));
  // Asking again gives the same address, so a page already showing it need not reload.
  EXPECT_EQ(s_->Call("LiveURL", {id_, design_})["result"], url);
  // The page carries the design's scene and built code (a build that
  // cannot find its bundler answers an error page instead).
  base::SpawnOptions curl;
  // The -w text makes curl append a new line with the status and content type after the body, so
  // one check of the output's end covers both.
  curl.argv = {"curl", "-s", "-w", "\n%{http_code} %{content_type}", url};
  auto got = base::Run(base::Context::WithTimeout(base::Context(), std::chrono::seconds(60)), curl);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_THAT(got->out, ::testing::EndsWith("\n200 text/html; charset=utf-8"));
  EXPECT_THAT(got->out, ::testing::HasSubstr("window.__lumarelScene={"));
  EXPECT_THAT(got->out, ::testing::Not(::testing::HasSubstr("does not build")));
  // The preview is running here, yet an unknown project gets the store's error.
  EXPECT_EQ(s_->Error("LiveURL", {"nope", design_}), "project nope: not found");
}

TEST_F(DesignOps, PastedImages) {
  const std::string png = Picture("png:");
  const std::string signature = "\x89PNG\r\n\x1a\n";
  std::string exact = signature;
  // Zeros after a PNG signature suffice, because the paste rules look at the first bytes and the
  // size, not at whether the image decodes.
  exact.resize(26214400, '\0');
  // Both 26214400 and 26214401 bytes encode to 34952536 characters, the longest text accepted, so
  // the byte more is caught after decoding. The text of 34952540 characters is one group of four
  // longer and is refused by its length.
  struct Case {
    std::string name, text, error;
  } cases[] = {
      {"a PNG", base::Base64(png), ""},
      {"a JPEG", base::Base64(Picture("jpg:")), ""},
      {"a GIF", base::Base64(Picture("gif:")), ""},
      {"a WebP", base::Base64(Picture("webp:")), ""},
      {"exactly 25 MB", base::Base64(exact), ""},
      {"a byte more", base::Base64(exact + "x"), "that image is over 25 MB; save it as a file and drop it in"},
      {"a text too long to be 25 MB", std::string(34952540, 'A'),
       "that image is over 25 MB; save it as a file and drop it in"},
      {"a BMP", base::Base64(Picture("bmp:")), "paste a PNG, JPEG, WebP or GIF image"},
      {"an SVG", base::Base64("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), "paste a PNG, JPEG, WebP or GIF image"},
      {"nothing", "", "that paste is not an image"},
      {"not base64", "!!!!", "that paste is not an image"},
      {"a data address with its head", "data:image/png;base64," + base::Base64(png), "that paste is not an image"},
  };
  for (const Case& c : cases) {
    Json r = s_->Call("PasteImage", {id_, c.text});
    if (!c.error.empty()) {
      EXPECT_EQ(r["error"], c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r["ok"]) << c.name << ": " << r;
    const std::string asset = r["result"]["id"];
    // The optional number after the time is for a name already taken by a paste in the same
    // second.
    EXPECT_THAT(asset, MatchesRegex("assets/pasted-[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.(png|jpg|gif|webp)")) << c.name;
    // Compared inside EXPECT_TRUE so that a mismatch does not print up to 25 MB of image bytes.
    EXPECT_TRUE(base::ReadFile(dir_ + "/" + asset).value_or("") == *base::Unbase64(c.text)) << c.name;
  }
  // Two pastes of one picture are two assets, even within one second.
  Json first = s_->Call("PasteImage", {id_, base::Base64(png)});
  Json second = s_->Call("PasteImage", {id_, base::Base64(png)});
  ASSERT_TRUE(first["ok"] && second["ok"]) << first << second;
  EXPECT_NE(first["result"]["id"], second["result"]["id"]);
  EXPECT_EQ(first["result"]["kind"], "image");
  // Nothing is left in the temporary folder, whatever the outcome.
  auto left = base::ListDir(tmp_ / "tmp");
  // The loop over the entries needs a listing that succeeded; each entry then fails the test under
  // its own name.
  ASSERT_TRUE(left);
  for (const auto& e : *left) ADD_FAILURE() << "left behind: " << e.name;
}

}  // namespace
}  // namespace app::testkit
