/*
 * Pins down the scene rules with worked values: canvas sizes, starter layouts, design paths, layer
 * walks and design listings. The first tests call plain functions on values in memory. Those on
 * designs write scenes and manifests into a project folder and read them back, since the listing
 * depends on what the manifest and the disk say together. Many inputs are malformed on purpose,
 * because a scene may be written by an agent and one odd value must not spoil the rest.
 */
#include "lumarel/scene.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "lumarel/scene_internal.h"
#include "lumarel/store.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using testing::Folder;
using testing::readManifest;
using testing::StoreTest;
using testing::writeManifest;

// A size counts only when both sides are positive: poster with 800 by 0 falls back to 1080 by
// 1080, and feed with 0 by 500 to its preset. A known format keeps its name even with a size of
// its own, as square at 500 by 500 does. An unknown name becomes custom, and names are
// case-sensitive, so Story is unknown.
TEST(SizeTest, PresetsAndCustom) {
  struct Case {
    std::string format;
    int64_t w, h;
    SizeResult want;
  } cases[] = {
      {"feed", 0, 500, {"feed", 1080, 1440}},
      {"poster", 800, 600, {"custom", 800, 600}},
      {"poster", 800, 0, {"custom", 1080, 1080}},
      {"square", 500, 500, {"square", 500, 500}},
      {"story", 0, 0, {"story", 1080, 1920}},
      {"Story", 0, 0, {"custom", 1080, 1080}},
      {"linkedin", -1, 10, {"linkedin", 1200, 627}},
      {"a4", 0, 0, {"a4", 2480, 3508}},
      {"carousel", 0, 0, {"carousel", 1080, 1440}},
  };
  for (const auto& c : cases) {
    SizeResult got = Size(c.format, c.w, c.h);
    EXPECT_EQ(got.format, c.want.format) << c.format;
    EXPECT_EQ(got.width, c.want.width) << c.format;
    EXPECT_EQ(got.height, c.want.height) << c.format;
  }
}

TEST(SizeTest, BoundsGiveASentence) {
  EXPECT_TRUE(CheckSize(16384, 16384, 50));
  EXPECT_TRUE(CheckSize(1, 1, 1));
  // Each case leaves the allowed range by one step on one value: sides run from 1 to 16384 and
  // frames up to 50. The message has to be a full sentence, with a capital first and a period
  // last.
  for (auto [w, h, f] : {std::tuple{16385, 100, 1}, {100, 16385, 1}, {0, 100, 1}, {100, 100, 51}}) {
    auto r = CheckSize(w, h, f);
    ASSERT_FALSE(r) << w << "x" << h << "x" << f;
    EXPECT_EQ(r.error().Text().back(), '.');
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(r.error().Text()[0])));
  }
}

// Layer ids in order, for comparing starter layouts.
std::vector<std::string> ids(const base::Json& scene) {
  std::vector<std::string> out;
  for (const auto& l : scene["layers"]) out.push_back(l["id"].get<std::string>());
  return out;
}

TEST(StarterSceneTest, WorkedValues) {
  base::Json feed = StarterScene("feed", 1080, 1440, 1);
  const auto& h1 = feed["layers"][1];
  // The side margins are equal: 1080 less 83 on the left and 83 on the right leaves a width of
  // 914. The top is a twelfth of the height, 1440 / 12 = 120.
  EXPECT_EQ(h1["frame"], (base::Json{{"x", 83}, {"y", 120}, {"w", 914}}));
  EXPECT_EQ(h1["props"]["size"], 180);
  EXPECT_EQ(ids(feed), (std::vector<std::string>{"bg", "h1", "marks"}));
  EXPECT_FALSE(feed.contains("name"));

  base::Json story = StarterScene("story", 1080, 1920, 1);
  EXPECT_EQ(ids(story), (std::vector<std::string>{"bg", "h1", "sub", "marks"}));
  EXPECT_EQ(story["layers"][1]["frame"]["y"], 160);
  // The sub line starts two headline sizes below the headline: 160 + 2 * 180 = 520. The a4 scene
  // below agrees, with 292 + 2 * 413 = 1118.
  EXPECT_EQ(story["layers"][2]["frame"]["y"], 520);

  base::Json li = StarterScene("linkedin", 1200, 627, 2);
  EXPECT_EQ(li["layers"][1]["frame"], (base::Json{{"x", 92}, {"y", 52}, {"w", 1016}}));
  // The first headline is sized by the shorter side: 627 / 6 gives 104 after the fraction is
  // dropped.
  EXPECT_EQ(li["layers"][1]["props"]["size"], 104);
  EXPECT_EQ(li["layers"][2]["props"]["size"], 200);  // extra frames use W/6

  base::Json a4 = StarterScene("a4", 2480, 3508, 1);
  EXPECT_EQ(a4["layers"][1]["frame"], (base::Json{{"x", 190}, {"y", 292}, {"w", 2100}}));
  EXPECT_EQ(a4["layers"][1]["props"]["size"], 413);
  EXPECT_EQ(a4["layers"][2]["frame"]["y"], 1118);
}

TEST(StarterSceneTest, FramesAndSwipe) {
  base::Json c = StarterScene("carousel", 1080, 1440, 3);
  EXPECT_EQ(ids(c), (std::vector<std::string>{"bg", "h1", "h2", "h3", "marks"}));
  // Frames lie side by side in one coordinate space, so each headline moves on by a full width:
  // 1080 + 83 = 1163, then 2160 + 83 = 2243.
  EXPECT_EQ(c["layers"][2]["frame"]["x"], 1163);
  EXPECT_EQ(c["layers"][3]["frame"]["x"], 2243);
  EXPECT_EQ(c["layers"][3]["name"], "Headline 3");
  EXPECT_EQ(c["layers"][3]["props"]["text"], "Slide *3*");
  EXPECT_EQ(c["layers"][4]["props"]["swipe"], true);
  EXPECT_EQ(c["canvas"]["frames"], 3);

  // A frame count of 0 is raised to 1, and with a single frame there is nothing to swipe to.
  base::Json f0 = StarterScene("feed", 1080, 1440, 0);
  EXPECT_EQ(f0["canvas"]["frames"], 1);
  EXPECT_EQ(f0["layers"].back()["props"]["swipe"], false);
  EXPECT_EQ(ids(StarterScene("feed", 1080, 1440, 2)), (std::vector<std::string>{"bg", "h1", "h2", "marks"}));
}

TEST(StarterSceneTest, WrittenBytes) {
  auto text = base::Pretty(StarterScene("square", 1080, 1080, 1));
  ASSERT_TRUE(text);
  // The exact text matters here: keys in alphabetical order, two blanks per level and a newline at
  // the end. A change to any of these would alter every newly written scene.
  EXPECT_EQ(*text, R"({
  "canvas": {
    "bleed": 0,
    "format": "square",
    "frames": 1,
    "h": 1080,
    "w": 1080
  },
  "layers": [
    {
      "id": "bg",
      "locked": true,
      "name": "Ground",
      "props": {
        "texture": "none"
      },
      "type": "kit:Ground"
    },
    {
      "frame": {
        "w": 914,
        "x": 83,
        "y": 90
      },
      "id": "h1",
      "name": "Headline",
      "props": {
        "align": "left",
        "size": 180,
        "text": "Your *headline*"
      },
      "type": "kit:Headline"
    },
    {
      "id": "marks",
      "name": "Marks",
      "props": {
        "swipe": false
      },
      "type": "kit:Marks"
    }
  ],
  "theme": {
    "accent": "brand.accent",
    "fg": "brand.ink",
    "ground": "brand.paper"
  },
  "v": 1
}
)");
}

TEST(ScenePathTest, RefusesIdsThatAreNotOneElement) {
  // The explicit length 3 keeps the NUL inside the id; without it the string would end at the NUL
  // and become the plain id "a".
  for (std::string id : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3), "..\\x"}) {
    auto r = sceneRel(id);
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(base::Is(r.error(), ErrNotFound));
    EXPECT_EQ(r.error().Text(), "design " + base::Quote(id) + ": not found");
  }
  EXPECT_EQ(*sceneRel("d_01-x"), "designs/d_01-x/scene.json");
}

TEST(FindLayerTest, DepthFirstFirstMatch) {
  auto layers = base::ParseJSON(R"([
    3,
    {"id": "g", "children": [{"id": "x", "n": 1}, {"id": "y"}]},
    {"id": "x", "n": 2},
    {"id": 5}
  ])");
  ASSERT_TRUE(layers);
  const base::Json* x = findLayer(*layers, "x");
  ASSERT_NE(x, nullptr);
  // The nested x comes first because the children of g are searched before the next top-level
  // layer.
  EXPECT_EQ((*x)["n"], 1);
  // The last layer has the number 5 as its id, and a number does not match the text "5".
  EXPECT_EQ(findLayer(*layers, "5"), nullptr);
  EXPECT_EQ(findLayer(*layers, "nope"), nullptr);
  EXPECT_EQ(findLayer(base::Json("text"), "x"), nullptr);
}

TEST(LayerTreeTest, Summaries) {
  auto layers = base::ParseJSON(R"([
    {"id": "a", "name": "", "type": "kit:Ground", "hidden": true, "locked": "yes"},
    7,
    {"id": "g", "name": "Group", "type": "group", "children": [{"id": "c"}, null]},
    {"id": "n", "children": null}
  ])");
  ASSERT_TRUE(layers);
  auto tree = layerTree(*layers);
  // The bare 7 is dropped, which leaves three of the four entries. An empty name falls back to the
  // id, and a locked value of "yes" reads as false because it is not a boolean.
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0].name, "a");
  EXPECT_TRUE(tree[0].hidden);
  EXPECT_FALSE(tree[0].locked);
  ASSERT_EQ(tree[1].children.size(), 1u);
  EXPECT_TRUE(tree[2].children.empty());
  auto text = base::Pretty(ToJson(tree[1]));
  ASSERT_TRUE(text);
  // False flags and an empty child list are left out of the JSON, while an empty type is still
  // written.
  EXPECT_EQ(*text, R"({
  "id": "g",
  "name": "Group",
  "type": "group",
  "children": [
    {
      "id": "c",
      "name": "c",
      "type": ""
    }
  ]
}
)");
}

class DesignsTest : public StoreTest {};

// Fractions are cut toward zero, huge values stop at the int64 limits, and text in place of a
// number reads as 0. The frame count is also raised to at least 1, so 0, -3 and a null canvas all
// give one frame.
TEST_F(DesignsTest, AgentWrittenNumbersStayInRange) {
  auto p = create("P");
  struct Case {
    std::string canvas;
    int64_t w, h, frames;
  } cases[] = {
      {R"({"w": 1080.7, "h": 1440, "frames": 0})", 1080, 1440, 1},
      {R"({"w": 1e300, "h": -1e300, "frames": -3})", INT64_MAX, INT64_MIN, 1},
      {R"({"w": "wide", "frames": 2.9})", 0, 0, 2},
      {R"(null)", 0, 0, 1},
  };
  for (const auto& c : cases) {
    write(p.path + "/designs/d_01-untitled/scene.json", R"({"canvas": )" + c.canvas + "}");
    auto d = Folder(p.path).ReadDesign("d_01-untitled", "");
    ASSERT_TRUE(d) << c.canvas;
    EXPECT_EQ(d->width, c.w) << c.canvas;
    EXPECT_EQ(d->height, c.h) << c.canvas;
    EXPECT_EQ(d->frames, c.frames) << c.canvas;
  }
}

TEST_F(DesignsTest, ManifestOrderThenFolders) {
  auto p = create("P");
  // The manifest lists d_01-untitled and a design whose folder is gone;
  // d_00-early and d_09-late are on disk but unlisted; d_05-noscene has no
  // scene; a file under designs/ is not a design.
  auto m = readManifest(p.path);
  ASSERT_TRUE(m);
  m->designs.push_back({"d_03-gone", "Gone"});
  m->designs.insert(m->designs.begin(), {"d_09-late", "Late from manifest"});
  ASSERT_TRUE(writeManifest(p.path, *m));
  write(p.path + "/designs/d_00-early/scene.json", R"({"name": "Early", "canvas": {"w": 10, "h": 20}})");
  write(p.path + "/designs/d_09-late/scene.json", R"({"name": "Late", "canvas": {"format": 7}})");
  write(p.path + "/designs/d_07-bad/scene.json", "[1]");
  ASSERT_TRUE(base::MkdirAll(p.path + "/designs/d_05-noscene"));
  write(p.path + "/designs/d_06-file", "x");
  auto ds = Folder(p.path).Designs();
  ASSERT_TRUE(ds);
  std::vector<std::string> got;
  for (const auto& d : *ds) got.push_back(d.id + "=" + d.name);
  // Listed designs come first in manifest order, then the unlisted ones. The manifest's name wins
  // over the scene's own, as d_09-late shows, while d_00-early has just its scene's name. The
  // design d_07-bad drops out because its scene is a list.
  EXPECT_EQ(got, (std::vector<std::string>{"d_09-late=Late from manifest", "d_01-untitled=Untitled",
                                           "d_00-early=Early"}));
  // The scene gives the number 7 as its format, which reads as empty text.
  EXPECT_EQ((*ds)[0].format, "");
}

TEST_F(DesignsTest, FailsOnlyForTheManifest) {
  auto p = create("P");
  // A cut-off manifest fails the listing as a whole, whereas a broken scene merely loses its own
  // entry.
  write(p.path + "/lumarel.json", "{");
  EXPECT_FALSE(Folder(p.path).Designs());
}

TEST(ReadSceneTest, NullIsEmptyAndListIsAnError) {
  base::TempDir dir("scene");
  const std::string tmpl = dir.path();
  ASSERT_TRUE(base::MkdirAll(tmpl + "/designs/null"));
  ASSERT_TRUE(base::MkdirAll(tmpl + "/designs/list"));
  ASSERT_TRUE(base::WriteFile(tmpl + "/designs/null/scene.json", "null"));
  ASSERT_TRUE(base::WriteFile(tmpl + "/designs/list/scene.json", "[]"));
  auto project = Folder(tmpl);
  auto n = project.ReadScene("null");
  // Null stands for a scene with nothing in it yet, so callers get an object they can look keys up
  // in.
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->is_object() && n->empty());
  EXPECT_FALSE(project.ReadScene("list"));
  EXPECT_FALSE(project.ReadScene("missing"));
}

}  // namespace
}  // namespace lumarel
