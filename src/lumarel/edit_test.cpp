/*
 * Runs scene edits end to end against a real design folder: a test writes scene.json, parses a
 * JSON list of operations, applies it through the project and checks both the returned document
 * and the file read back. The fixture holds the temporary folder and the opened project, and its
 * helpers all work on the single design d1. Table-driven tests rewrite the file before each case,
 * so no case depends on the one before it. The nesting test also calls applyOp directly on a
 * parsed document, without the file. Later tests cover outside changes between edits, edits from
 * several threads and the restore of an earlier text.
 */
#include "lumarel/edit.h"

#include <stdlib.h>

#include <atomic>
#include <optional>
#include <variant>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lumarel/store_testing.h"

#include "base/files.h"
#include "base/gofmt.h"
#include "base/testing/temp_dir.h"
#include "lumarel/edit_internal.h"
#include "lumarel/project_folder.h"
#include "lumarel/scene.h"
#include "lumarel/scene_internal.h"

namespace lumarel {
namespace {

using base::Json;

using testing::J;

// A project folder with one design "d1" whose scene.json is given, opened
// with a scene cache as the store opens it.
class EditTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use project_ without
  // checking that it holds a value.
  void SetUp() override {
    folder_ = tmp_.path();
    ASSERT_TRUE(base::MkdirAll(folder_ + "/designs/d1"));
    auto p = ProjectFolder::Open(folder_, std::make_shared<SceneCache>());
    ASSERT_TRUE(p) << p.error().Text();
    project_.emplace(std::move(*p));
  }
  // Declared before project_ because members are destroyed in reverse order: the project goes
  // first and its folder is removed after it.
  base::TempDir tmp_{"edit"};
  std::optional<ProjectFolder> project_;

  std::string scenePathD1() const { return folder_ + "/designs/d1/scene.json"; }
  // The ASSERT returns from this helper alone. A failed write marks the test as failed, but the
  // calling test carries on.
  void writeScene(std::string_view text) { ASSERT_TRUE(base::WriteFile(scenePathD1(), text)); }
  // A failed read gives a marker text instead of stopping, so the comparison in the caller fails
  // and shows why.
  std::string readSceneText() const {
    auto t = base::ReadFile(scenePathD1());
    return t ? *t : "<unreadable>";
  }
  // The operations must parse even in tests that expect a refusal, because those refusals come
  // from applying them. If parsing fails, the failure is recorded and an empty list is applied, so
  // nothing dereferences a missing value.
  base::Result<EditResult> edit(std::string_view ops_json) {
    auto ops = ParseOps(ops_json);
    EXPECT_TRUE(ops.has_value()) << ops_json;
    return project_->EditScene("d1", ops ? *ops : std::vector<Op>{});
  }

  std::string folder_;
};

// The layer tree as "id id[child child] id" (ids only, in order).
std::string shape(const Json& layers) {
  std::string out;
  for (const Json& l : anyList(layers)) {
    if (!out.empty()) out += ' ';
    out += str(field(l, "id"));
    const Json& ch = field(l, "children");
    // Brackets appear only for a list with something in it, so a layer with no children, an empty
    // list or a children value of another kind prints as its bare id. In kScene the group becomes
    // g[h1 c2 c3].
    if (ch.is_array() && !ch.empty()) out += "[" + shape(ch) + "]";
  }
  return out;
}

// The id h1 is there twice, inside g and again at the top level, so the cases can show which one
// an operation picks. A depth-first search meets the one inside g first, and removing h1 therefore
// gives "bg g[c2 c3] h1 logo".
constexpr std::string_view kScene = R"({
  "v": 1,
  "canvas": {"w": 100, "h": 100},
  "layers": [
    {"id": "bg", "type": "kit:Ground"},
    {"id": "g", "type": "group", "children": [
      {"id": "h1", "type": "kit:Headline"},
      {"id": "c2", "type": "image"},
      {"id": "c3", "type": "image"}
    ]},
    {"id": "h1", "type": "kit:Headline", "name": "top"},
    {"id": "logo", "type": "image"}
  ]
})";

// Every operation on the layer tree, and each refusal with its exact text;
// a refused edit leaves the file byte for byte as it was.
TEST_F(EditTest, OperationsOnTheLayerTree) {
  // Indexes are held to the list: -3 becomes 0 and 99 becomes the end. A move counts its index
  // after the layer is taken out: bg taken from [bg g h1 logo] leaves [g h1 logo], and index 2
  // puts it between h1 and logo. An add checks the new layer's own id against the whole tree but
  // lets a child repeat an existing id, as n[h1] shows. The number in an error is the position of
  // the failing operation, counted from 1.
  struct Case {
    const char* ops;
    const char* want;  // the tree after the edit, or the error text
  } cases[] = {
      {R"([{"op":"add","layer":{"id":"n","type":"image"},"index":0}])", "n bg g[h1 c2 c3] h1 logo"},
      {R"([{"op":"add","layer":{"id":"n","type":"image"},"index":-3}])", "n bg g[h1 c2 c3] h1 logo"},
      {R"([{"op":"add","layer":{"id":"n","type":"image"},"index":99}])", "bg g[h1 c2 c3] h1 logo n"},
      {R"([{"op":"add","layer":{"id":"n","type":"image"}}])", "bg g[h1 c2 c3] h1 logo n"},
      {R"([{"op":"add","layer":{"id":"n","type":"image"},"parent":null}])", "bg g[h1 c2 c3] h1 logo n"},
      {R"([{"op":"add","layer":{"id":"n","type":"code:layers/Card.tsx"},"parent":"g","index":1}])",
       "bg g[h1 n c2 c3] h1 logo"},
      {R"([{"op":"add","layer":{"id":"n","type":"group","children":[{"id":"h1","type":"image"}]},"parent":"logo"}])",
       "bg g[h1 c2 c3] h1 logo[n[h1]]"},
      {R"([{"op":"add","layer":{"id":"n","type":"image"},"parent":"nope"}])", "edit 1 (add): layer nope: not found"},
      {R"([{"op":"add","layer":{"id":"h1","type":"image"}}])",
       "edit 1 (add): that edit cannot be applied: layer h1 already exists"},
      {R"([{"op":"add","layer":{"id":"c3","type":"image"}}])",
       "edit 1 (add): that edit cannot be applied: layer c3 already exists"},
      {R"([{"op":"move","id":"h1","parent":"g","index":2}])", "bg g[c2 c3 h1] h1 logo"},
      {R"([{"op":"move","id":"bg","index":2}])", "g[h1 c2 c3] h1 bg logo"},
      {R"([{"op":"move","id":"c2"}])", "bg g[h1 c3] h1 logo c2"},
      {R"([{"op":"move","id":"logo","parent":"c2","index":-1}])", "bg g[h1 c2[logo] c3] h1"},
      {R"([{"op":"move","id":"g","parent":"c2"}])", "edit 1 (move): that edit cannot be applied: a layer cannot go inside itself"},
      {R"([{"op":"move","id":"g","parent":"g"}])", "edit 1 (move): that edit cannot be applied: a layer cannot go inside itself"},
      {R"([{"op":"move","id":"nope"}])", "edit 1 (move): layer nope: not found"},
      {R"([{"op":"move","id":"bg","parent":"nope"}])", "edit 1 (move): layer nope: not found"},
      {R"([{"op":"remove","id":"g"}])", "bg h1 logo"},
      {R"([{"op":"remove","id":"c3"}])", "bg g[h1 c2] h1 logo"},
      {R"([{"op":"remove","id":"h1"}])", "bg g[c2 c3] h1 logo"},
      {R"([{"op":"remove","id":"h1"},{"op":"remove","id":"h1"}])", "bg g[c2 c3] logo"},
      {R"([{"op":"remove","id":"logo"},{"op":"remove","id":"logo"}])", "edit 2 (remove): layer logo: not found"},
      {R"([{"op":"add","layer":{"id":"x","type":"image"}},{"op":"move","id":"x","parent":"g","index":0},{"op":"remove","id":"zz"}])",
       "edit 3 (remove): layer zz: not found"},
      {R"([{"op":"resize","id":"bg"}])", "edit 1 (resize): that edit cannot be applied: unknown op \"resize\""},
      {R"([{"id":"bg"}])", "edit 1 (): that edit cannot be applied: unknown op \"\""},
  };
  for (const auto& c : cases) {
    // A fresh copy for every case, since a successful edit changes the file.
    writeScene(kScene);
    auto r = edit(c.ops);
    const std::string want = c.want;
    // No expected tree starts with "edit ", so this prefix is enough to tell a refusal from a
    // result.
    if (want.starts_with("edit ")) {
      ASSERT_FALSE(r) << c.ops;
      EXPECT_EQ(r.error().Text(), want) << c.ops;
      // The last refused cases fail on their second or third operation, so this also shows that
      // the operations before it were not saved.
      EXPECT_EQ(readSceneText(), kScene) << c.ops;
      continue;
    }
    ASSERT_TRUE(r) << c.ops << ": " << r.error().Text();
    EXPECT_EQ(shape(r->scene["layers"]), want) << c.ops;
    // The old text comes back as it stood in the file, not as a reformatted copy of the parsed
    // document.
    EXPECT_EQ(r->before, kScene);
    // Compared as parsed JSON because the file is written in the store's own layout, while the
    // result is a document in memory.
    auto written = J(readSceneText());
    EXPECT_EQ(written, r->scene) << c.ops;
  }
}

TEST_F(EditTest, AddRefusesBadIdsAndTypes) {
  // The longest id that is accepted. With one more character, 65 in all, the add is refused.
  const std::string id64(64, 'a');
  const char* bad_layers[] = {
      R"({"id":"a b","type":"image"})",         R"({"id":"n","type":"kit:headline"})",
      R"({"id":"n","type":"code:layers/A.ts"})", R"({"id":"n","type":"code:.tsx"})",
      R"({"id":"n","type":"code:a\n.tsx"})",     R"({"id":"n","type":"kit:"})",
      R"({"id":"n","type":"kit:Big_Name"})",     R"({"id":"n","type":"images"})",
      R"({"id":"","type":"image"})",             R"({"id":5,"type":"image"})",
      R"({"type":"image"})",                     R"({"id":"n"})",
  };
  // Written once for the whole loop: every edit in it must be refused, so the file has to stay the
  // same until the check after the loop.
  writeScene(kScene);
  for (const char* layer : bad_layers) {
    auto r = edit(std::string(R"([{"op":"add","layer":)") + layer + "}]");
    ASSERT_FALSE(r) << layer;
    EXPECT_EQ(r.error().Text(), "edit 1 (add): that edit cannot be applied: a new layer needs an id and a type")
        << layer;
    // Callers can test for the kind of error as well as its text, so both are held fixed.
    EXPECT_TRUE(base::Is(r.error(), ErrBadEdit));
  }
  auto too_long = edit(R"([{"op":"add","layer":{"id":")" + id64 + R"(b","type":"image"}}])");
  EXPECT_FALSE(too_long);
  EXPECT_EQ(readSceneText(), kScene);
  // The accepting case comes last because it changes the file. It also shows that a digit is
  // allowed in a kit name.
  EXPECT_TRUE(edit(R"([{"op":"add","layer":{"id":")" + id64 + R"(","type":"kit:Big9"}}])"));
}

TEST_F(EditTest, SetGuidesPatchAndPart) {
  // A canvas side of 0.5 is refused, while 1 and 1.9 pass and are kept unrounded. Guides with one
  // axis given store null for the other, but two empty axes, or no scene at all, remove the whole
  // key. Patching frame adds "frame" to the layer's pins, whereas patching name adds none. After a
  // remove, a children value of 5 or "x" has become an empty list, while null stays null.
  struct Case {
    const char* name;
    const char* scene;
    const char* ops;
    const char* want;  // the whole scene after the edit, or the error text
  } cases[] = {
      {"set refuses a half pixel canvas", R"({"layers":[]})", R"([{"op":"set","scene":{"canvas":{"w":0.5,"h":100}}}])",
       "edit 1 (set): that edit cannot be applied: the scene needs canvas.w and canvas.h"},
      {"set refuses text sizes", R"({"layers":[]})", R"([{"op":"set","scene":{"canvas":{"w":"9","h":100}}}])",
       "edit 1 (set): that edit cannot be applied: the scene needs canvas.w and canvas.h"},
      {"set needs a scene", R"({"layers":[]})", R"([{"op":"set"}])",
       "edit 1 (set): that edit cannot be applied: the scene needs canvas.w and canvas.h"},
      {"set replaces everything", R"({"v":1,"layers":[{"id":"a","type":"image"}],"guides":{"x":[1]}})",
       R"([{"op":"set","scene":{"canvas":{"w":1,"h":1.9}}}])", R"({"canvas":{"w":1,"h":1.9}})"},
      {"later ops work on the set scene", R"({"layers":[]})",
       R"([{"op":"set","scene":{"canvas":{"w":5,"h":5}}},{"op":"add","layer":{"id":"a","type":"image"}}])",
       R"({"canvas":{"w":5,"h":5},"layers":[{"id":"a","type":"image"}]})"},
      {"huge canvas numbers are kept", R"({"layers":[]})", R"([{"op":"set","scene":{"canvas":{"w":1e300,"h":1e20}}}])",
       R"({"canvas":{"w":1e300,"h":1e20}})"},
      {"guides both empty delete", R"({"guides":{"x":[1]},"layers":[]})", R"([{"op":"guides","scene":{"x":[],"y":[]}}])",
       R"({"layers":[]})"},
      {"guides without scene delete", R"({"guides":{"x":[1]},"layers":[]})", R"([{"op":"guides"}])", R"({"layers":[]})"},
      {"guides one axis", R"({"layers":[]})", R"([{"op":"guides","scene":{"x":[10]}}])",
       R"({"layers":[],"guides":{"x":[10],"y":null}})"},
      {"guides keep an empty axis beside a full one", R"({"layers":[]})", R"([{"op":"guides","scene":{"x":[],"y":[3,4]}}])",
       R"({"layers":[],"guides":{"x":[],"y":[3,4]}})"},
      {"guides refused", R"({"layers":[]})", R"([{"op":"guides","scene":{"x":["1"]}}])",
       "edit 1 (guides): that edit cannot be applied: a guide must be a number"},
      {"patch acts on the first of two equal ids", R"({"layers":[{"id":"g","children":[{"id":"a"}]},{"id":"a"}]})",
       R"([{"op":"patch","id":"a","patch":{"name":"first","frame":{"x":2}}}])",
       R"({"layers":[{"id":"g","children":[{"id":"a","name":"first","frame":{"x":2},"pins":["frame"]}]},{"id":"a"}]})"},
      {"patch of a missing layer", R"({"layers":[]})", R"([{"op":"patch","id":"logo","patch":{"name":"x"}}])",
       "edit 1 (patch): layer logo: not found"},
      {"patch value refused", R"({"layers":[{"id":"a"}]})", R"([{"op":"patch","id":"a","patch":{"opacity":2}}])",
       "edit 1 (patch): that edit cannot be applied: opacity is from 0 to 1"},
      {"part", R"({"layers":[]})", R"([{"op":"part","id":"title","patch":{"dx":4,"text":"Hi"}}])",
       R"({"layers":[],"parts":{"title":{"dx":4,"text":"Hi"}}})"},
      {"part without id", R"({"layers":[]})", R"([{"op":"part","patch":{"dx":4}}])",
       "edit 1 (part): that edit cannot be applied: a part needs its id"},
      {"children that are not lists become lists on a take",
       R"({"layers":[{"id":"a","children":5},{"id":"b","children":null},{"id":"c","children":[{"id":"d","children":"x"}]},{"id":"e"}]})",
       R"([{"op":"remove","id":"e"}])",
       R"({"layers":[{"id":"a","children":[]},{"id":"b","children":null},{"id":"c","children":[{"id":"d","children":[]}]}]})"},
      {"a null scene reads as an empty one", "null", R"([{"op":"add","layer":{"id":"a","type":"image"}}])",
       R"({"layers":[{"id":"a","type":"image"}]})"},
      {"layers that is not a list starts empty", R"({"layers":{"a":1}})",
       R"([{"op":"add","layer":{"id":"a","type":"image"}}])", R"({"layers":[{"id":"a","type":"image"}]})"},
  };
  for (const auto& c : cases) {
    writeScene(c.scene);
    auto r = edit(c.ops);
    const std::string want = c.want;
    if (want.starts_with("edit ")) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Text(), want) << c.name;
      // Compared with the case's own scene text, so even the original spacing must survive a
      // refusal.
      EXPECT_EQ(readSceneText(), c.scene) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    // Comparing documents ignores the order of object keys, so the expected text may list them in
    // any order.
    EXPECT_EQ(r->scene, J(want)) << c.name << ": got " << r->scene.dump();
    EXPECT_EQ(J(readSceneText()), J(want)) << c.name;
  }
}

TEST_F(EditTest, WritesTheStoreLayoutAndReturnsTheOldText) {
  const std::string before = "{\"b\":1.0,\"a\":{\"z\":\"<&>\",\"y\":1e3},\"layers\":[]}";
  writeScene(before);
  // An empty list of operations still reads the scene and writes it again, which shows the layout
  // without any other change.
  auto r = edit("[]");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->before, before);
  EXPECT_EQ(readSceneText(),
            "{\n  \"a\": {\n    \"y\": 1000,\n    \"z\": \"\\u003c\\u0026\\u003e\"\n  },\n  \"b\": 1,\n  \"layers\": []\n}\n");
}

TEST_F(EditTest, MissingSceneAndBadDesignIds) {
  ASSERT_TRUE(base::MkdirAll(folder_ + "/designs/empty"));
  // The design folder exists but has no scene.json. That is reported as a missing file and kept
  // apart from ErrNotFound, which the ids below give.
  auto missing = project_->EditScene("empty", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::IsNotExist(missing.error())) << missing.error().Text();
  EXPECT_FALSE(base::Is(missing.error(), ErrNotFound));

  // None of these names a folder directly under designs: they are empty, point at the folder
  // itself or its parent, or contain a slash. They are refused with the quoted id in the message.
  for (const char* id : {"..", "", ".", "a/b"}) {
    auto r = project_->EditScene(id, {});
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().Text(), "design " + base::Quote(id) + ": not found");
    EXPECT_TRUE(base::Is(r.error(), ErrNotFound));
  }

  // Valid JSON whose root is a list is no scene. The edit fails even with no operations to apply,
  // and the file is not rewritten.
  writeScene("[1,2]");
  auto list = edit("[]");
  EXPECT_FALSE(list);
  EXPECT_EQ(readSceneText(), "[1,2]");
}

TEST_F(EditTest, SetLayerPatchesOnlyTheGivenFields) {
  writeScene(R"({"layers":[{"id":"a","name":"old","hidden":true,"locked":true}]})");
  // locked is not given and keeps its value, while hidden is given as false and is stored as
  // false, not dropped. A field set to false is thus different from a field left out.
  ASSERT_TRUE(project_->SetLayer("d1", "a", LayerPatch{.name = "new", .hidden = false}));
  EXPECT_EQ(J(readSceneText()), J(R"({"layers":[{"id":"a","name":"new","hidden":false,"locked":true}]})"));

  // An empty patch still rewrites the file in the store's layout.
  writeScene(R"({"layers":[{"id":"a"}]})");
  ASSERT_TRUE(project_->SetLayer("d1", "a", LayerPatch{}));
  EXPECT_EQ(readSceneText(), "{\n  \"layers\": [\n    {\n      \"id\": \"a\"\n    }\n  ]\n}\n");

  // The error has the form of a patch operation at position 1, the same text a one-item list
  // passed to EditScene would give.
  auto r = project_->SetLayer("d1", "zz", LayerPatch{.locked = true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "edit 1 (patch): layer zz: not found");
}

// An index may be written as 1e300 or -2.0 as long as it is a whole number. One too large is held
// to 2^53, which is 9007199254740992. A null parent counts as no parent, and unknown keys such as
// "extra" are ignored.
TEST_F(EditTest, ParseOpsChecksKindsAndIndexes) {
  auto ok = ParseOps(R"([{"op":"move","id":"a","parent":null,"index":1e300,"extra":1},{"op":"add","index":-2.0}])");
  ASSERT_TRUE(ok) << ok.error().Text();
  ASSERT_EQ(ok->size(), 2u);
  // Checked with ASSERT before std::get, which throws when the variant holds another alternative.
  ASSERT_TRUE(std::holds_alternative<MoveOp>((*ok)[0]));
  ASSERT_TRUE(std::holds_alternative<AddOp>((*ok)[1]));
  EXPECT_FALSE(std::get<MoveOp>((*ok)[0]).parent.has_value());
  EXPECT_GT(*std::get<MoveOp>((*ok)[0]).index, int64_t{1} << 52);
  EXPECT_EQ(*std::get<AddOp>((*ok)[1]).index, -2);
  // Turning the operation back into JSON leaves out the absent parent and the ignored key, and
  // shows the exact value the index was held to.
  EXPECT_EQ(base::Compact(ToJson((*ok)[0])).value(), R"({"op":"move","id":"a","index":9007199254740992})");

  // The root must be a list of objects, op a text, index a whole number, layer an object and
  // parent a text or null. Cut-off and empty input fail as well.
  for (const char* bad : {R"({"op":"add"})", R"([{"op":1}])", R"([{"op":"add","index":1.5}])",
                          R"([{"op":"add","index":"1"}])", R"([{"op":"add","layer":[1]}])",
                          R"([{"op":"add","parent":3}])", R"([5])", "[", ""}) {
    EXPECT_FALSE(ParseOps(bad)) << bad;
  }
}

TEST_F(EditTest, IndexBeyondAnyListIsHeldToTheEnd) {
  writeScene(kScene);
  // Moving bg to the far end gives g h1 logo bg. The second move works on that order and brings
  // logo to the front, giving logo g h1 bg.
  auto r = edit(R"([{"op":"move","id":"bg","index":1e300},{"op":"move","id":"logo","index":-1e300}])");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(shape(r->scene["layers"]), "logo g[h1 c2 c3] h1 bg");
}

// Layers nested as deep as the JSON reader allows are edited without
// exhausting the stack; deeper files are refused by the reader untouched.
TEST_F(EditTest, DeeplyNestedScenes) {
  // Each layer adds two levels, its list and its object. nested(2) gives
  // {"layers":[{"id":"l0","children":[{"id":"l1","children":[]}]}]}, so layer i sits inside layer
  // i-1.
  auto nested = [](int depth) {
    std::string s = R"({"layers":)";
    for (int i = 0; i < depth; ++i) s += R"([{"id":"l)" + std::to_string(i) + R"(","children":)";
    s += "[]";
    for (int i = 0; i < depth; ++i) s += "}]";
    return s + "}";
  };
  // About 980 levels of lists and objects, just inside the reader's limit.
  constexpr int kDepth = 490;
  // Parsed in memory and passed to applyOp, so the operations are tried one at a time without a
  // file between them.
  auto doc = base::ParseJSON(nested(kDepth));
  ASSERT_TRUE(doc) << doc.error().Text();
  const std::string last = "l" + std::to_string(kDepth - 1);
  // The order matters. The deepest layer, l489, is patched while it still exists; removing l300
  // then takes everything below it away. l299 remains as the parent for n, which then moves up to
  // l10. The last operation names no layer and has to fail.
  auto ops = ParseOps(R"([{"op":"patch","id":")" + last + R"(","patch":{"name":"deep"}},{"op":"remove","id":"l300"},)"
                      R"({"op":"add","parent":"l299","layer":{"id":"n","type":"image"}},)"
                      R"({"op":"move","id":"n","parent":"l10"},{"op":"remove","id":"nope"}])");
  ASSERT_TRUE(ops);
  // Stops before the last operation, which is expected to fail. Writing i + 1 < size avoids
  // subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < ops->size(); ++i) ASSERT_TRUE(applyOp(*doc, (*ops)[i])) << i;
  EXPECT_FALSE(applyOp(*doc, ops->back()));
  EXPECT_NE(findLayer((*doc)["layers"], "n"), nullptr);
  // l301 was never named in an operation; it is gone because its parent l300 was removed with its
  // whole subtree.
  EXPECT_EQ(findLayer((*doc)["layers"], "l301"), nullptr);

  // The same kind of tree through the file, at a depth that the reader accepts.
  writeScene(nested(200));
  EXPECT_TRUE(edit(R"([{"op":"remove","id":"l150"}])"));

  // About 12000 levels. The edit fails although its operation is valid, and the text stays as
  // written.
  const std::string too_deep = nested(6000);
  writeScene(too_deep);
  EXPECT_FALSE(edit(R"([{"op":"remove","id":"l1"}])"));
  EXPECT_EQ(readSceneText(), too_deep);
}

// An edit whose result the reader would refuse (nested past its limit) is
// refused as a whole, and the design stays readable.
TEST_F(EditTest, EditsThatWouldNestTooDeeplyAreRefused) {
  // One object, 30 layers of two levels each and the innermost list make 62 levels.
  std::string deep_layer = R"({"id":"n","type":"group","children":)";
  for (int i = 0; i < 30; ++i) deep_layer += R"([{"id":"m)" + std::to_string(i) + R"(","children":)";
  deep_layer += "[]";
  for (int i = 0; i < 30; ++i) deep_layer += "}]";
  deep_layer += "}";
  // The root object, 480 layers of two levels each and the innermost list make 962 levels, which
  // the reader still accepts.
  std::string base = R"({"layers":)";
  for (int i = 0; i < 480; ++i) base += R"([{"id":"l)" + std::to_string(i) + R"(","children":)";
  base += "[]";
  for (int i = 0; i < 480; ++i) base += "}]";
  base += "}";
  // What counts is where the 62 levels land. The children list of l0 is at level 4, so adding
  // there reaches 66 and the tree stays 962 deep. Under l479 it would reach 962 + 62 = 1024, and
  // under l470, whose list is at level 944, it would reach 1006; both are refused. The last case
  // cuts the layers list out of base, without the key before it and the closing brace, and puts it
  // into a set operation.
  struct Case {
    std::string ops;
    bool ok;
  } cases[] = {
      {R"([{"op":"add","parent":"l0","layer":)" + deep_layer + "}]", true},
      {R"([{"op":"add","parent":"l479","layer":)" + deep_layer + "}]", false},
      {R"([{"op":"add","parent":"l0","layer":)" + deep_layer + R"(},{"op":"move","id":"n","parent":"l470"}])", false},
      {R"([{"op":"set","scene":{"canvas":{"w":1,"h":1},"layers":)" +
           base.substr(std::string(R"({"layers":)").size(), base.size() - std::string(R"({"layers":)").size() - 1) +
           "}},{\"op\":\"add\",\"parent\":\"l479\",\"layer\":" + deep_layer + "}]",
       false},
  };
  for (const auto& c : cases) {
    writeScene(base);
    auto r = edit(c.ops);
    // The message shows just the first 80 characters, since the operations hold whole nested
    // trees.
    EXPECT_EQ(bool(r), c.ok) << c.ops.substr(0, 80);
    if (c.ok) {
      // A successful edit has to leave a file that the project can read again, not merely report
      // success.
      EXPECT_TRUE(project_->ReadScene("d1")) << "written but unreadable";
      continue;
    }
    ASSERT_FALSE(r);
    // No "edit N" prefix here: the depth belongs to the result as a whole, not to one operation.
    EXPECT_EQ(r.error().Text(), "that edit cannot be applied: the layers would be nested too deeply to read back");
    EXPECT_TRUE(base::Is(r.error(), ErrBadEdit));
    EXPECT_EQ(readSceneText(), base);
  }
}

// Successive edits reuse the document of the last one only while the file
// still holds exactly what that edit wrote.
TEST_F(EditTest, SuccessiveEditsSeeEveryOutsideChange) {
  writeScene(R"({"layers":[{"id":"a","type":"image"}]})");
  // Leaves a document behind that the next edit could reuse, so the outside write that follows
  // really tests whether it is dropped.
  ASSERT_TRUE(edit(R"([{"op":"patch","id":"a","patch":{"name":"one"}}])"));

  // The agent rewrites the file between two edits of the page.
  writeScene(R"({"layers":[{"id":"agent","type":"image"}]})");
  auto r = edit(R"([{"op":"add","layer":{"id":"b","type":"image"}}])");
  ASSERT_TRUE(r);
  // A stale document would show "a b" here, because a is no longer in the file.
  EXPECT_EQ(shape(r->scene["layers"]), "agent b");

  // A refused edit whose first operation had already changed the document
  // leaves nothing of that change for the next edit.
  auto refused = edit(R"([{"op":"remove","id":"agent"},{"op":"remove","id":"nope"}])");
  ASSERT_FALSE(refused);
  auto next = edit(R"([{"op":"patch","id":"b","patch":{"hidden":true}}])");
  ASSERT_TRUE(next);
  // agent must still be there. If the refused edit's first removal had stayed in a kept document,
  // the shape would be just b.
  EXPECT_EQ(shape(next->scene["layers"]), "agent b");
  EXPECT_EQ(J(readSceneText()), next->scene);

  // A restore of the earlier text is what the next edit starts from.
  ASSERT_TRUE(project_->RestoreScene("d1", r->before));
  auto after_restore = edit("[]");
  ASSERT_TRUE(after_restore);
  EXPECT_EQ(shape(after_restore->scene["layers"]), "agent");
}

// Edits of one design from many threads wait for each other: none is lost.
TEST_F(EditTest, ConcurrentEditsKeepEveryChange) {
  writeScene(R"({"layers":[]})");
  // 8 threads with 100 edits each add 800 layers, and a single lost write would leave fewer in the
  // file.
  constexpr int kThreads = 8, kEdits = 100;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEdits; ++i) {
        // Thread and edit number together make each id unique, as in t3-17, so no add is refused
        // as a duplicate and a failure means something else went wrong.
        AddOp op{.layer = Json{{"id", "t" + std::to_string(t) + "-" + std::to_string(i)}, {"type", "image"}}};
        if (!project_->EditScene("d1", {op})) ++failures;
      }
    });
  }
  // All threads have to finish before the counter and the file are read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto scene = J(readSceneText());
  EXPECT_EQ(scene["layers"].size(), size_t{kThreads * kEdits});
}

// Adds nothing to the fixture; it puts the restore tests in a suite of their own.
class RestoreSceneTest : public EditTest {};

TEST_F(RestoreSceneTest, WritesTheTextExactly) {
  writeScene(kScene);
  // Odd spacing and 1.0 are there on purpose: an edit would reformat both, while a restore has to
  // keep them.
  const std::string text = "{ \"layers\" : [],\n\"canvas\":{\"w\":1.0} }";
  ASSERT_TRUE(project_->RestoreScene("d1", text));
  EXPECT_EQ(readSceneText(), text);

  // A restored text must be one JSON object with a layers list and nothing after it. Null, an
  // object or a missing key in place of the list is refused, and the text restored before stays.
  for (const char* bad : {R"({"layers":null})", R"([{"layers":[]}])", R"({"canvas":{}})", R"({"layers":{}})",
                          R"({"layers":[]} x)", "not json", ""}) {
    auto r = project_->RestoreScene("d1", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), "not a valid scene") << bad;
    EXPECT_EQ(readSceneText(), text);
  }

  // A restore replaces an existing scene and does not create one: with the folder there but no
  // scene.json, it fails and leaves no file behind.
  ASSERT_TRUE(base::MkdirAll(folder_ + "/designs/gone"));
  auto gone = project_->RestoreScene("gone", R"({"layers":[]})");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "not found");
  EXPECT_TRUE(base::Is(gone.error(), ErrNotFound));
  EXPECT_FALSE(base::Exists(folder_ + "/designs/gone/scene.json"));

  // A malformed id gets the message that names the design, unlike the bare "not found" for a
  // missing scene.
  auto bad_id = project_->RestoreScene("a/b", R"({"layers":[]})");
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().Text(), "design \"a/b\": not found");
}

}  // namespace
}  // namespace lumarel
