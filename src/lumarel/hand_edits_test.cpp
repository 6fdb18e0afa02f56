/*
 * Checks the exact sentence HandEdits builds from the parts and pins of several scene files,
 * including odd values inside them and designs that cannot be read. Scenes are written under one
 * project folder, then each case asks for a list of design ids and compares the whole text.
 */
#include "lumarel/project_folder.h"

#include <gtest/gtest.h>

#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using testing::Folder;
using testing::StoreTest;

class HandEditsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    folder_ = dir_ + "/p";
  }
  void scene(const std::string& id, const std::string& text) { write(folder_ + "/designs/" + id + "/scene.json", text); }
  std::string folder_;
};

constexpr const char* kLead = " Edited by hand (scene.json parts and pins; keep them unless the request is about them): ";

TEST_F(HandEditsTest, Sentences) {
  scene("a", R"({"parts": {"t2": {"text": "Hi", "dx": 4}}, "layers": [{"id": "logo", "pins": ["frame", "opacity"]}]})");
  // Parts come out in key order, so b precedes z, and empty parentheses mark a part without keys.
  // The pin 3 and the child 7 are skipped, and a layer without an id leaves two spaces.
  scene("b", R"({"parts": {"z": {}, "b": 5},
                 "layers": [{"id": "g", "pins": ["props.text", 3],
                             "children": [{"id": "c", "pins": ["blur"]}, 7, {"pins": ["frame"]}]},
                            {"id": "next", "pins": ["shadow"], "children": null},
                            {"id": "none", "pins": []}]})");
  scene("plain", R"({"layers": [{"id": "x"}], "parts": []})");
  scene("broken", "{");
  struct Case {
    std::vector<std::string> ids;
    std::string want;
  } cases[] = {
      {{"a"}, std::string(kLead) + "designs/a/: part t2 (dx, text); layer logo (frame, opacity)."},
      {{"b", "a"}, std::string(kLead) +
                       "designs/b/: part b (); part z (); layer g (props.text); layer c (blur); layer  (frame); "
                       "layer next (shadow) | designs/a/: part t2 (dx, text); layer logo (frame, opacity)."},
      {{"plain", "missing", "broken", "../a", ""}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Folder(folder_).HandEdits(c.ids), c.want);
}

}  // namespace
}  // namespace lumarel
