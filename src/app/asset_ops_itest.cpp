// The page's asset, request and brand operations through the lumarel-call
// harness, with the open dialog answered by --dialog, on real project
// folders and pictures made by ImageMagick.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/testing/call_session.h"
#include "base/files.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"

namespace app::testkit {
namespace {

using base::Json;

class AssetOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::MkdirAll(tmp_ / "tmp"));
    ASSERT_TRUE(base::MkdirAll(tmp_ / "in"));
    for (const char* name : {"red.png", "blue.png"}) {
      base::SpawnOptions o;
      o.argv = {"convert", "-size", "64x48", std::string("xc:") + (name[0] == 'r' ? "red" : "blue"), tmp_ / (std::string("in/") + name)};
      auto r = base::Run(base::Context::WithTimeout(base::Context(), std::chrono::seconds(60)), o);
      ASSERT_TRUE(r && r->exit.Success()) << name;
    }
  }
  // A harness whose dialogs all answer `dialog` (empty: no --dialog), with
  // one project.
  void Start(const std::string& dialog = "") {
    CallSession::Options o{LUMAREL_CALL, tmp_ / "user", false, {{"TMPDIR", tmp_ / "tmp"}}};
    if (!dialog.empty()) o.args = {"--dialog", dialog};
    auto s = CallSession::Start(o);
    ASSERT_TRUE(s) << s.error().Text();
    s_ = std::move(*s);
    auto p = s_->CreateProject("Poster");
    ASSERT_FALSE(p.id.empty());
    id_ = p.id;
    dir_ = p.path;
    ASSERT_TRUE(base::WriteFile(dir_ + "/assets/requests.json",
                                R"([{"id": "hero", "title": "A hero photo", "kind": "photo", "status": ""}])"));
  }
  std::string In(const std::string& name) { return tmp_ / ("in/" + name); }

  base::TempDir tmp_{"assetops"};
  std::unique_ptr<CallSession> s_;
  std::string id_, dir_;
};

TEST_F(AssetOps, AssetsAndRequestsWithTheFilesGiven) {
  Start();
  Json up = s_->Call("UploadAssets", {id_, Json::array({In("red.png"), In("blue.png")})});
  ASSERT_TRUE(up["ok"]) << up;
  ASSERT_EQ(up["result"].size(), 2u);
  EXPECT_EQ(up["result"][0]["id"], "assets/red.png");
  EXPECT_EQ(up["result"][1]["id"], "assets/blue.png");
  EXPECT_EQ(s_->Call("Assets", {id_})["result"].size(), 2u);
  EXPECT_EQ(s_->Call("AssetUses", {id_, "assets/red.png"}), Json::parse(R"({"ok":true,"result":[]})"));

  Json reqs = s_->Call("Requests", {id_});
  ASSERT_EQ(reqs["result"].size(), 1u) << reqs;
  EXPECT_EQ(reqs["result"][0]["status"], "open");
  Json fill = s_->Call("FillRequest", {id_, "hero", In("blue.png")});
  ASSERT_TRUE(fill["ok"]) << fill;
  EXPECT_EQ(fill["result"]["ok"], true) << fill;
  EXPECT_EQ(s_->Call("Requests", {id_})["result"][0]["status"], "filled");

  EXPECT_EQ(s_->Error("DeleteAsset", {id_, "assets/red.png"}), "");
  EXPECT_FALSE(base::Exists(dir_ + "/assets/red.png"));
  EXPECT_EQ(s_->Error("Assets", {"nobody"}), "project nobody: not found");
  EXPECT_EQ(s_->Error("UploadAssets", {"nobody", Json::array({In("red.png")})}), "project nobody: not found");
}

// What each operation that may show the open dialog answers when the person
// cancels it, when it fails, and when several files are chosen; the
// dialog's title and filters are the headless unit tests' concern.
TEST_F(AssetOps, TheOpenDialogCancelledFailedOrWithSeveralFiles) {
  {
    SCOPED_TRACE("cancel");
    Start("cancel");
    Json brand = s_->Call("Brand", {id_})["result"];
    EXPECT_EQ(s_->Call("UploadAssets", {id_, Json::array()}), Json::parse(R"({"ok":true,"result":[]})"));
    Json fill = s_->Call("FillRequest", {id_, "hero", ""});
    ASSERT_TRUE(fill["ok"]) << fill;
    EXPECT_EQ(fill["result"]["ok"], false);
    EXPECT_EQ(fill["result"]["issues"], Json::array());
    EXPECT_EQ(s_->Call("UploadLogo", {id_, "light", ""}), (Json{{"ok", true}, {"result", brand}}));
    EXPECT_EQ(s_->Call("UploadBrandFonts", {id_, "head", nullptr}), (Json{{"ok", true}, {"result", brand}}));
    EXPECT_EQ(s_->Call("Requests", {id_})["result"][0]["status"], "open");
    s_.reset();
  }
  {
    SCOPED_TRACE("error");
    Start("error");
    EXPECT_EQ(s_->Error("UploadAssets", {id_, Json::array()}), "the open dialog failed");
    EXPECT_EQ(s_->Error("FillRequest", {id_, "hero", ""}), "the open dialog failed");
    EXPECT_EQ(s_->Error("UploadLogo", {id_, "dark", ""}), "the open dialog failed");
    EXPECT_EQ(s_->Error("UploadBrandFonts", {id_, "text", Json::array()}), "the open dialog failed");
    s_.reset();
  }
  {
    SCOPED_TRACE("several files");
    Start(In("red.png") + "," + In("blue.png"));
    Json up = s_->Call("UploadAssets", {id_, Json::array()});
    ASSERT_EQ(up["result"].size(), 2u) << up;
    // Only the first chosen file is offered or made the logo.
    Json fill = s_->Call("FillRequest", {id_, "hero", ""});
    EXPECT_EQ(fill["result"]["asset"]["id"], "assets/red-2.png") << fill;
    Json logo = s_->Call("UploadLogo", {id_, "light", ""});
    ASSERT_TRUE(logo["ok"]) << logo;
    EXPECT_EQ(logo["result"]["logo"]["light"]["file"], "brand/logo/red.png") << logo;
    EXPECT_FALSE(logo["result"]["logo"].contains("dark"));
    // Pictures are not font files: the store refuses them, and the page
    // sees its refusal.
    EXPECT_THAT(s_->Error("UploadBrandFonts", {id_, "head", Json::array()}), ::testing::HasSubstr("red.png"));
  }
}

TEST_F(AssetOps, BrandColoursFontsAndKits) {
  Start();
  Json c = s_->Call("SetBrandColor", {id_, "primary", "FF8800"});
  ASSERT_TRUE(c["ok"]) << c;
  EXPECT_EQ(c["result"]["colors"].back(), Json::parse(R"({"role":"primary","hex":"#ff8800"})")) << c;
  EXPECT_EQ(s_->Error("SetBrandColor", {id_, "primary", "orange"}), "\"#orange\" is not a hex colour");
  EXPECT_EQ(s_->Call("Brand", {id_})["result"]["colors"], c["result"]["colors"]);
  // A family of the application's own needs nothing from the network.
  Json f = s_->Call("SetBrandFont", {id_, "head", "Switzer"});
  ASSERT_TRUE(f["ok"]) << f;
  EXPECT_EQ(f["result"]["fonts"]["head"]["family"], "Switzer") << f;

  Json families = s_->Call("FontFamilies");
  ASSERT_TRUE(families["ok"]);
  ASSERT_GT(families["result"].size(), 100u);
  bool inter = false;
  for (const Json& fam : families["result"]) inter = inter || fam["family"] == "Inter";
  EXPECT_TRUE(inter);

  // Kits: none yet, one saved by hand into the kits folder, renamed, deleted.
  EXPECT_EQ(s_->Call("Brands"), Json::parse(R"({"ok":true,"result":[]})"));
  const std::string kits = tmp_ / "user/config/LumarelByOndrel/brands";
  ASSERT_TRUE(base::MkdirAll(kits + "/acme"));
  ASSERT_TRUE(base::WriteFile(kits + "/acme/kit.json",
                              R"({"code": "acme", "name": "Acme", "updated": "2026-12-01T10:00:00Z"})"));
  Json list = s_->Call("Brands");
  ASSERT_EQ(list["result"].size(), 1u) << list;
  EXPECT_EQ(list["result"][0]["code"], "acme");
  Json renamed = s_->Call("RenameBrand", {"acme", "acme-two", "Acme Two"});
  ASSERT_TRUE(renamed["ok"]) << renamed;
  EXPECT_EQ(renamed["result"]["code"], "acme-two");
  EXPECT_EQ(renamed["result"]["name"], "Acme Two");
  EXPECT_EQ(s_->Error("DeleteBrand", {"acme-two"}), "");
  EXPECT_EQ(s_->Call("Brands")["result"].size(), 0u);
}

}  // namespace
}  // namespace app::testkit
