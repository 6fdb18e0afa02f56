/*
 * Drives saving, listing, rebuilding and syncing of components against real files in a temporary
 * folder. The tests write JSON by hand or through SaveComponent, run one operation, then compare
 * the returned value and the files left on disk. Saving and listing cover the component documents
 * themselves, while applyComponent is tested alone on JSON values before SyncComponent runs the
 * same rebuild over whole designs. The last test sets syncs against edits from a second thread,
 * which puts the locking around a scene file under test.
 */
#include "lumarel/project_folder.h"

#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lumarel/store_testing.h"

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "lumarel/edit.h"
#include "lumarel/scene.h"
#include "lumarel/scene_internal.h"

namespace lumarel {
namespace {

using base::Json;

using testing::Folder;
using testing::J;

// Each test gets its own temporary folder as the project, so ids such as "price" or "c" can be
// used again without one test seeing another's files.
class ComponentsTest : public ::testing::Test {
 protected:
  // Must stay declared above folder_, whose initialiser calls tmp_.path(); members are built in
  // the order of declaration.
  base::TempDir tmp_{"components"};

  // Makes the parent folders first, so a test can name a deep path straight away. A failed ASSERT
  // here records the failure but returns from this helper alone, not from the test.
  void write(const std::string& rel, std::string_view text) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(folder_ + "/" + rel)));
    ASSERT_TRUE(base::WriteFile(folder_ + "/" + rel, text));
  }
  // Gives a marker text when the file cannot be read, so a missing file shows up as a readable
  // mismatch in the caller's EXPECT_EQ.
  std::string read(const std::string& rel) {
    auto t = base::ReadFile(folder_ + "/" + rel);
    return t ? *t : "<unreadable>";
  }

  std::string folder_ = tmp_.path();
};

// Several rows break two rules at once to pin the order of the checks: id "tag" with a blank name
// and no layers must complain about the layers, not the name. The two ids made of the letter a
// stand on either side of the length limit, the longer refused and the shorter saved.
TEST_F(ComponentsTest, SaveChecksIdThenLayersThenName) {
  struct Case {
    const char* doc;
    const char* want;  // "" when saved
  } cases[] = {
      {R"({"id":"Price-tag","name":"T","layers":[{}]})", "that component cannot be saved: a component id is lowercase letters, digits and dashes"},
      {R"({"id":"-tag","name":"T","layers":[{}]})", "that component cannot be saved: a component id is lowercase letters, digits and dashes"},
      {R"({"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","name":"T","layers":[{}]})",
       "that component cannot be saved: a component id is lowercase letters, digits and dashes"},
      {R"({"id":"../x","name":"T","layers":[{}]})", "that component cannot be saved: a component id is lowercase letters, digits and dashes"},
      {R"({"id":7,"name":"T","layers":[{}]})", "that component cannot be saved: a component id is lowercase letters, digits and dashes"},
      {R"({"id":"tag","name":"   ","layers":[]})", "that component cannot be saved: it needs at least one layer"},
      {R"({"id":"tag","name":"T","layers":{"a":1}})", "that component cannot be saved: it needs at least one layer"},
      {R"({"id":"tag","name":"   ","layers":[{}]})", "that component cannot be saved: it needs a name"},
      {R"({"id":"tag","layers":[{}]})", "that component cannot be saved: it needs a name"},
      {R"({"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","name":"T","layers":[{}]})", ""},
      {R"({"id":"price-tag","name":"Price tag","w":300,"layers":[{"id":"t"}],"extra":{"b":1,"a":"<"}})", ""},
  };
  for (const auto& c : cases) {
    auto r = Folder(folder_).SaveComponent(J(c.doc));
    // A saved component counts as the empty text, so one comparison covers both outcomes and the
    // exact wording of a refusal.
    EXPECT_EQ(r ? "" : r.error().Text(), c.want) << c.doc;
    if (!r) {
      EXPECT_TRUE(base::Is(r.error(), ErrBadComponent));
    }
  }
  // Pins the bytes on disk: keys sorted at each depth, two-space indent, "<" written as an escape
  // and a newline at the end. The key "extra" shows that keys the checks do not look at are saved
  // too.
  EXPECT_EQ(read("components/price-tag.json"),
            "{\n  \"extra\": {\n    \"a\": \"\\u003c\",\n    \"b\": 1\n  },\n  \"id\": \"price-tag\",\n"
            "  \"layers\": [\n    {\n      \"id\": \"t\"\n    }\n  ],\n  \"name\": \"Price tag\",\n  \"w\": 300\n}\n");
  // The refused first row left no file. The name differs from the saved price-tag.json by case
  // alone, so this presumes a file system that tells case apart.
  EXPECT_FALSE(base::Exists(folder_ + "/components/Price-tag.json"));
}

TEST_F(ComponentsTest, ListingSkipsWhatIsNotAComponentAndSortsByName) {
  // The components folder does not exist yet; that must read as an empty list and not as an error.
  auto none = Folder(folder_).Components();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // File order a, b, c gives the names gamma, beta, Alpha, the reverse of the expected order, so a
  // listing left in file order would fail.
  write("components/b.json", R"({"id":"b","name":"beta"})");
  write("components/a.json", R"({"id":"a","name":"gamma"})");
  write("components/c.json", R"({"id":"c","name":"Alpha"})");
  write("components/notes.txt", R"({"id":"t","name":"text"})");
  write("components/upper.JSON", R"({"id":"u","name":"upper"})");
  write("components/broken.json", R"({"id":"x",)");
  write("components/noid.json", R"({"name":"no id"})");
  write("components/list.json", R"([1])");
  write("components/dir.json/inner.json", R"({"id":"d","name":"dir"})");
  // The link points at a valid component, so following it would list "beta" twice.
  ASSERT_EQ(::symlink((folder_ + "/components/b.json").c_str(), (folder_ + "/components/link.json").c_str()), 0);

  auto list = Folder(folder_).Components();
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::string> names;
  for (const auto& c : *list) names.push_back(str(field(c, "name")));
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
}

// The instance rebuild: kept props and "hidden" survive per child, the rest
// comes from the component, vanished children go, new ones appear.
TEST_F(ComponentsTest, RebuildKeepsTheInstancesOwnValues) {
  // The title child carries one case per prop: "text" is kept, "color" must come from the
  // component, "url" is null and "size" has no place in the result. The child tag--bg has no
  // partner in the component and must vanish.
  Json instance = J(R"({
    "id": "tag", "type": "group", "name": "My tag",
    "props": {"component": "price", "layout": {"dir": "row"}},
    "frame": {"x": 10, "y": 20, "w": 1, "h": 50},
    "children": [
      {"id": "tag--title", "type": "kit:Text", "hidden": true,
       "props": {"text": "Sale", "color": "#ffffff", "url": null, "size": 9}},
      {"id": "tag--bg", "type": "kit:Box"}
    ]})");
  // The width 300 replaces the instance's 1, while a height of 0 leaves its 50 alone. The bare
  // string among the layers must be skipped without failing the rebuild.
  Json component = J(R"({
    "id": "price", "name": "Price", "w": 300, "h": 0,
    "layers": [
      {"id": "title", "type": "kit:Text", "props": {"text": "Price", "color": "#000000"},
       "children": [{"id": "inner", "type": "image"}]},
      {"id": "badge", "type": "kit:Badge"},
      "not a layer"
    ]})");
  ASSERT_TRUE(applyComponent(instance, component));
  // "url" survives as null because a kept prop counts by being present, not by its value. Only the
  // top layers get the "tag--" prefix; the nested "inner" keeps its id. The group's own name,
  // props and position stay as they were.
  EXPECT_EQ(instance, J(R"({
    "id": "tag", "type": "group", "name": "My tag",
    "props": {"component": "price", "layout": {"dir": "row"}},
    "frame": {"x": 10, "y": 20, "w": 300, "h": 50},
    "children": [
      {"id": "tag--title", "type": "kit:Text", "hidden": true,
       "props": {"text": "Sale", "color": "#000000", "url": null},
       "children": [{"id": "inner", "type": "image"}]},
      {"id": "tag--badge", "type": "kit:Badge"}
    ]})"))
      << instance.dump();

  // A child whose id lacks the prefix is still matched by its plain id.
  Json plain = J(R"({"id":"tag","type":"group","props":{"component":"price"},
                     "children":[{"id":"title","props":{"text":"Own"}}]})");
  ASSERT_TRUE(applyComponent(plain, component));
  // The match by plain id happens once: the rebuilt child now has the prefixed id, so the next
  // rebuild finds it that way.
  EXPECT_EQ(plain["children"][0]["id"], "tag--title");
  EXPECT_EQ(plain["children"][0]["props"]["text"], "Own");
  // The component has a width, but an instance without a frame is not given one.
  EXPECT_FALSE(plain.contains("frame"));
}

// The designs cover instances at the top level and nested in another layer, a scene without
// instances, a broken scene, a folder without a scene and a stray file. The last three must
// neither stop the sync nor appear in its result.
TEST_F(ComponentsTest, SyncRewritesOnlyDesignsWithInstances) {
  ASSERT_TRUE(Folder(folder_).SaveComponent(J(R"({"id":"price","name":"Price","w":200,"h":80,
                                           "layers":[{"id":"t","type":"kit:Text","props":{"text":"P"}}]})")));
  const std::string with = R"({"layers":[
      {"id":"a","type":"group","props":{"component":"price"},"frame":{"x":1,"y":2,"w":3,"h":4},"children":[]},
      {"id":"box","type":"image","children":[
        {"id":"b","type":"group","props":{"component":"price"},"children":[{"id":"b--t","props":{"text":"Own"}}]}]},
      {"id":"other","type":"group","props":{"component":"else"}}]})";
  // "pricey" begins with "price", so this design would be rewritten if names were matched by
  // prefix.
  const std::string without = R"({"layers":[{"id":"x","type":"group","props":{"component":"pricey"}}]})";
  // Written before d_01 on purpose, so the expected order comes from the folder names and not from
  // creation.
  write("designs/d_02/scene.json", with);
  write("designs/d_01/scene.json", with);
  write("designs/d_03/scene.json", without);
  write("designs/d_04/scene.json", "{broken");
  ASSERT_TRUE(base::MkdirAll(folder_ + "/designs/d_05"));
  write("designs/stray.json", "{}");

  auto r = Folder(folder_).SyncComponent("price");
  ASSERT_TRUE(r.ok()) << r.error->Text();
  EXPECT_EQ(r.value, (std::vector<std::string>{"d_01", "d_02"}));
  // Comparing the raw text also catches a rewrite that would change nothing but the layout.
  EXPECT_EQ(read("designs/d_03/scene.json"), without);
  EXPECT_EQ(read("designs/d_04/scene.json"), "{broken");

  Json scene = J(read("designs/d_01/scene.json"));
  const Json* a = findLayer(scene["layers"], "a");
  ASSERT_NE(a, nullptr);
  // Position stays with the instance and size comes from the component: 3 by 4 becomes 200 by 80.
  EXPECT_EQ(a->at("frame"), J(R"({"x":1,"y":2,"w":200,"h":80})"));
  EXPECT_EQ(a->at("children"), J(R"([{"id":"a--t","type":"kit:Text","props":{"text":"P"}}])"));
  const Json* b = findLayer(scene["layers"], "b");
  ASSERT_NE(b, nullptr);
  // The old child had no type; the rebuilt one takes it from the component and keeps the text
  // "Own".
  EXPECT_EQ(b->at("children"), J(R"([{"id":"b--t","type":"kit:Text","props":{"text":"Own"}}])"));
  EXPECT_FALSE(findLayer(scene["layers"], "other")->contains("children"));
}

TEST_F(ComponentsTest, SyncFailures) {
  auto missing = Folder(folder_).SyncComponent("nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::IsNotExist(*missing.error)) << missing.error->Text();

  // The id is refused by the same check as on saving, before it can become part of a path.
  auto bad_id = Folder(folder_).SyncComponent("../x");
  ASSERT_FALSE(bad_id.ok());
  EXPECT_EQ(bad_id.error->Text(), "that component cannot be saved: a component id is lowercase letters, digits and dashes");

  write("components/broken.json", "{\"id\":");
  EXPECT_FALSE(Folder(folder_).SyncComponent("broken").ok());

  // A child id that would pass 64 characters is cut and hashed as the
  // design page names it, and the instance's own text stays with it.
  ASSERT_TRUE(Folder(folder_).SaveComponent(J(R"({"id":"c","name":"C","layers":[{"id":"title","props":{"text":"New"}}]})")));
  const std::string long_id(58, 'i');  // 58 + "--" + "title" = 65
  // 55 letters, a dash and 8 hash characters make exactly 64, the longest id allowed.
  const std::string hashed = std::string(55, 'i') + "-9420938d";  // what the page computes
  EXPECT_EQ(InstanceChildId(long_id, "title"), hashed);
  EXPECT_EQ(InstanceChildId("hero", "title"), "hero--title");
  // The child is stored under the hashed id, so "Mine" survives only if the rebuild computes that
  // same id when it looks for the old child.
  write("designs/d_02/scene.json", R"({"layers":[{"id":")" + long_id +
                                       R"(","type":"group","props":{"component":"c"},"children":[{"id":")" + hashed +
                                       R"(","props":{"text":"Mine"}}]}]})");
  auto r = Folder(folder_).SyncComponent("c");
  ASSERT_TRUE(r.ok()) << r.error->Text();
  auto synced = J(read("designs/d_02/scene.json"));
  const auto& child = synced["layers"][0]["children"][0];
  EXPECT_EQ(child["id"], hashed);
  EXPECT_EQ(child["props"]["text"], "Mine");
}

// A sync and the page's edits of the same scene wait for each other: the
// edits made while instances are rebuilt all survive.
TEST_F(ComponentsTest, SyncAndEditsOfOneSceneKeepEachOthersChanges) {
  ASSERT_TRUE(Folder(folder_).SaveComponent(J(R"({"id":"c","name":"C","layers":[{"id":"t","type":"image"}]})")));
  write("designs/d1/scene.json", R"({"layers":[{"id":"i","type":"group","props":{"component":"c"}}]})");
  constexpr int kEdits = 40;
  // Each edit reads, changes and writes the whole scene file, as each sync does, so without a
  // shared lock one side would overwrite the other's result.
  std::thread editor([&] {
    for (int n = 0; n < kEdits; ++n) {
      AddOp op{.layer = Json{{"id", "e" + std::to_string(n)}, {"type", "image"}}};
      EXPECT_TRUE(Folder(folder_).EditScene("d1", {op}));
    }
  });
  for (int n = 0; n < 20; ++n) EXPECT_TRUE(Folder(folder_).SyncComponent("c").ok());
  // The editor must be finished before the scene is read, or the count below would depend on
  // timing.
  editor.join();
  Json scene = J(read("designs/d1/scene.json"));
  // 40 added layers plus the instance make 41; a lost edit would leave fewer.
  EXPECT_EQ(scene["layers"].size(), size_t{kEdits + 1});
  // A rebuilt child that the instance already had always carries "props".
  EXPECT_EQ(findLayer(scene["layers"], "i")->at("children"), J(R"([{"id":"i--t","type":"image","props":{}}])"));
}

}  // namespace
}  // namespace lumarel
