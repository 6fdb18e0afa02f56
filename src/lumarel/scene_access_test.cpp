/*
 * Checks reading, editing and patching a design's scene when the caller holds just a project id.
 * The fixture creates a project in a temporary folder, and the tests then overwrite its files on
 * disk to bring about broken brands and scenes. The scene calls go through the store by id, while
 * the final restore works on the project folder itself.
 */
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "lumarel/edit.h"
#include "lumarel/scene.h"
#include "lumarel/scene_internal.h"
#include "lumarel/store.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using base::Json;
using testing::Folder;

// A store with one freshly created project.
class SceneAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    auto s = Store::New({.root = root_});
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
    auto p = store_->Create("Poster", "feed", 0, 0);
    ASSERT_TRUE(p) << p.error().Text();
    project_ = *p;
    // The design id is read back from the new project, so the tests do not depend on the id that
    // Create picks.
    auto designs = Folder(project_.path).Designs();
    ASSERT_TRUE(designs && !designs->empty());
    design_ = (*designs)[0].id;
  }
  base::TempDir tmp_{"scene-access"};

  std::string root_;
  std::unique_ptr<Store> store_;
  Project project_;
  std::string design_;
};

TEST_F(SceneAccessTest, SceneComesWithTheBrandWhenItIsAnObject) {
  auto doc = store_->Scene(project_.id, design_);
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_TRUE(doc->scene.contains("layers"));
  ASSERT_TRUE(doc->brand.has_value());
  EXPECT_TRUE(doc->brand->contains("colors"));

  const std::string brand = project_.path + "/brand/brand.json";
  // A list, text that does not parse and a null all count as no brand: the read succeeds, and the
  // JSON form omits the key instead of writing null.
  for (const char* text : {"[1,2]", "{broken", "null"}) {
    ASSERT_TRUE(base::WriteFile(brand, text));
    auto d = store_->Scene(project_.id, design_);
    ASSERT_TRUE(d) << text;
    EXPECT_FALSE(d->brand.has_value()) << text;
    EXPECT_FALSE(ToJson(*d).contains("brand")) << text;
  }
  ASSERT_TRUE(base::RemoveAll(brand));
  auto no_brand = store_->Scene(project_.id, design_);
  ASSERT_TRUE(no_brand);
  EXPECT_FALSE(no_brand->brand.has_value());
}

TEST_F(SceneAccessTest, FailuresOfTheProjectDesignAndScene) {
  auto bad_design = store_->Scene(project_.id, "a/b");
  ASSERT_FALSE(bad_design);
  EXPECT_EQ(bad_design.error().Text(), "design \"a/b\": not found");

  auto no_project = store_->Scene("nope", design_);
  ASSERT_FALSE(no_project);
  EXPECT_TRUE(base::Is(no_project.error(), ErrNotFound));
  EXPECT_FALSE(store_->EditScene("nope", design_, {}));
  EXPECT_FALSE(store_->SetLayer("nope", design_, "h1", {}));

  // The text stops in the middle, so it does not parse; unlike a broken brand, this fails the
  // whole read.
  ASSERT_TRUE(base::WriteFile(project_.path + "/designs/" + design_ + "/scene.json", "{\"layers\":"));
  EXPECT_FALSE(store_->Scene(project_.id, design_));
}

TEST_F(SceneAccessTest, EditAndSetLayerByProjectId) {
  auto ops = ParseOps(R"([{"op":"patch","id":"h1","patch":{"frame":{"x":5}}}])");
  ASSERT_TRUE(ops);
  auto r = store_->EditScene(project_.id, design_, *ops);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(findLayer(r->scene["layers"], "h1")->at("frame")["x"], 5.0);

  ASSERT_TRUE(store_->SetLayer(project_.id, design_, "h1", LayerPatch{.hidden = true}));
  auto doc = store_->Scene(project_.id, design_);
  ASSERT_TRUE(doc);
  const Json* h1 = findLayer(doc->scene["layers"], "h1");
  ASSERT_NE(h1, nullptr);
  EXPECT_EQ(h1->at("hidden"), true);
  // The pins name frame, which the patch of x touched, and not hidden.
  EXPECT_EQ(h1->at("pins"), Json::array({"frame"}));

  // The text before the edit restores the design exactly.
  ASSERT_TRUE(Folder(project_.path).RestoreScene(design_, r->before));
  // The before text was taken ahead of the patch, so equal bytes show that the later hidden change
  // is gone as well.
  auto back = base::ReadFile(project_.path + "/designs/" + design_ + "/scene.json");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r->before);
}

}  // namespace
}  // namespace lumarel
