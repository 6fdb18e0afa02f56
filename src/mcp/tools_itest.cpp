// The picture, photo, brand and reference tools as an agent calls them:
// the official MCP TypeScript SDK client on Node.js against our server,
// with the real account client and photo finder talking to their loopback
// fakes, a real effects cache and a store's project.
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "cloud/client.h"
#include "cloud/fake_service_testing.h"
#include "fx/cache.h"
#include "image/image.h"
#include "lumarel/kits.h"
#include "lumarel/store.h"
#include "mcp/peer_testing.h"
#include "mcp/server.h"
#include "mcp/pictures_testing.h"
#include "mcp/server_testing.h"
#include "photos/fakes_testing.h"
#include "secure/keychain.h"

namespace mcp {
namespace {

// Fixes the source folder, so the fixture can hold the peer as a plain member without passing
// arguments.
class Peer : public testing::Peer {
 public:
  Peer() : testing::Peer(LUMAREL_SOURCE_DIR) {}
};

using testing::Flat;
using testing::JPEG;
using testing::Noise;
using testing::PhotoLike;
using testing::PNG;

// Each test gets a whole setup: a project made by a real store, fakes for the account service, the
// photo services and the renderer, a started server and a connected SDK client. Calls go through
// the client, so a test sees results in their protocol form, with pictures in base64, and checks
// the project's files on disk.
class ToolsThroughSDK : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = lumarel::Store::New({.root = dir_ / "projects"});
    ASSERT_TRUE(store) << store.error().Text();
    auto created = (*store)->Create("Launch", "feed", 0, 0);
    ASSERT_TRUE(created) << created.error().Text();
    // Put and Read work relative to this folder, which is also the one registered with the server.
    folder_ = created->path;

    // The account service cuts every upload to the same 640x480 picture.
    account_.Edit([uploads = uploads_](cloud::testing::FakeService::Script& s) {
      s.override_ = [uploads](const httplib::Request& q, httplib::Response& r) {
        if (q.path != "/lumarel/v1/cutout" || !q.get_header_value("Authorization").starts_with("Bearer ")) {
          // False hands the request back to the fake. This handler takes nothing but cut-out
          // requests that carry a bearer token and an image part.
          return false;
        }
        if (!q.has_file("image")) return false;
        auto f = q.get_file_value("image");
        // Recorded after the checks above, so the list holds real uploads with their file names
        // and bytes.
        uploads->push_back({f.filename, f.content});
        image::Image cut = Flat(640, 480, {20, 90, 200, 255});
        // The top 100 of 480 rows are made transparent, so the preview has a place where its grey
        // backing shows.
        image::FillRect(cut, {0, 0, 640, 100}, image::Color{0, 0, 0, 0});
        // The figures are scripted, not measured from the picture: 0.61 and 0.04 have to come back
        // as "61%" and "4%" in the tool's text, and the one warning as its list of doubts.
        base::Json data{{"ok", true},
                        {"reasons", base::Json::array()},
                        {"warnings", {"the hair is soft"}},
                        {"coverage", 0.61},
                        {"uncertain", 0.04},
                        {"width", 640},
                        {"height", 480},
                        {"box", nullptr},
                        {"cutout", base::Base64(PNG(cut))},
                        {"mask", base::Base64(PNG(Flat(640, 480, {255, 255, 255, 255})))}};
        r.status = 200;
        r.set_content(base::Json{{"data", data}}.dump(), "application/json");
        return true;
      };
    });
    cloud::Options co;
    co.base = account_.Base();
    co.store = keychain_;
    account_client_ = std::make_shared<cloud::Client>(std::move(co));
    auto [access, refresh] = account_.IssueTokens();
    // Saved after the client was made, and a test clears them later, so the client has to look in
    // the keychain when it is called and not when it is built.
    ASSERT_TRUE(keychain_->SaveTokens({access, refresh, ""}));

    // Openverse alone (no keys), with its pictures on the image host.
    const std::string files = services_.images.Base();
    services_.openverse.Answer([files](const base::http::Request& q, base::http::Response& w) {
      w.SetHeader("Content-Type", "application/json");
      const std::string& path = q.path;
      if (path == "/v1/images/") {
        // The smaller photo comes first in this reply, so a list that starts with o2 shows that
        // the finder put them in order itself.
        w.body = photos::testing::OpenverseReply(
            {photos::testing::OpenverseImage("o1", 1800, 1200, files),
             photos::testing::OpenverseImage("o2", 2400, 1600, files)});
      } else if (path == "/v1/images/o1/") {
        // o1 is the one photo with a details page. Any other id gets the 404 below, which is how a
        // test asks for a photo that is gone.
        w.body = photos::testing::OpenverseImage("o1", 1800, 1200, files).dump();
      } else {
        w.status = 404;
        w.body = R"({"detail":"Not found."})";
      }
    });
    // The short side is exactly 1200, the least that save_photo accepts. Noise gives the photo
    // enough sharpness to pass the measurement.
    const std::string photo = JPEG(Noise(1800, 1200), 85);
    const std::string thumb = JPEG(PhotoLike(120, 80), 80);
    services_.images.Answer([photo, thumb](const base::http::Request& q, base::http::Response& w) {
      const std::string& path = q.path;
      w.SetHeader("Content-Type", "image/jpeg");
      // The host has o1's photo and thumbnail and nothing of o2, so o2 is listed without a
      // preview.
      if (path == "/o1.jpg") {
        w.body = photo;
      } else if (path == "/o1/thumb/") {
        w.body = thumb;
      } else {
        w.status = 404;
      }
    });

    Deps deps;
    // The callbacks hold shared copies of the fake and the client, so they stay valid for as long
    // as the server keeps them.
    deps.render = [r = render_](const base::Context& ctx, const render::Job& job) { return (*r)(ctx, job); };
    deps.cutout = [c = account_client_](const base::Context& ctx, const std::string& name, std::string_view img) {
      return c->Cutout(ctx, name, img);
    };
    deps.photos = FinderPhotos({}, services_.Bases());
    auto cache = fx::NewCache(dir_ / "fx-cache");
    ASSERT_TRUE(cache) << cache.error().Text();
    deps.fx = *cache;
    deps.kits = std::make_shared<const lumarel::Kits>(dir_ / "kits");
    server_ = Server::New(std::move(deps));
    auto base = server_->Start(nullptr);
    ASSERT_TRUE(base) << base.error().Text();
    // The address and the token are both asked for by key, so the folder has to be registered
    // before the client can connect.
    key_ = server_->Register(folder_);
    // The name "a" given here is what each later call uses to pick this connection.
    auto c = peer_.Run({{"op", "connect"},
                        {"client", "a"},
                        {"url", server_->URL(key_)},
                        {"headers", {{"Authorization", "Bearer " + server_->MCPToken(key_)}}}});
    ASSERT_TRUE(c["ok"]) << c.dump();
  }

  // A tool's result as the SDK client hands it over.
  base::Json Call(const std::string& tool, base::Json args) {
    // "ok" says that the exchange with the server worked. A tool's own failure still arrives with
    // ok set and is marked inside the result, so this check holds for refused calls too. The dump
    // is cut to 2000 characters because results can carry whole pictures.
    auto r = peer_.Run({{"op", "call"}, {"client", "a"}, {"tool", tool}, {"args", std::move(args)}});
    EXPECT_TRUE(r["ok"]) << r.dump().substr(0, 2000);
    return r["result"];
  }
  // The mark may be absent, which counts as success.
  static bool Failed(const base::Json& result) { return result.value("isError", false); }
  static std::string LastText(const base::Json& result) {
    // The tools put their text after the pictures. An empty result, or one that ends in a picture,
    // gives an empty string, so a comparison fails instead of reading a missing field.
    const auto& c = result["content"];
    return c.empty() || c.back()["type"] != "text" ? "" : c.back()["text"].get<std::string>();
  }
  // The picture of an image item, decoded.
  static image::Decoded Picture(const base::Json& item) {
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value, so a failure
    // is recorded and an empty picture returned; the caller's size checks then fail as well.
    EXPECT_EQ(item["type"], "image");
    auto bytes = base::Unbase64(item["data"].get<std::string>());
    EXPECT_TRUE(bytes);
    auto d = image::Decode(bytes.value_or(""));
    EXPECT_TRUE(d) << (d ? "" : d.error().Text());
    return d ? *d : image::Decoded{};
  }
  void Put(const std::string& rel, const std::string& bytes) {
    // A failed assertion leaves this helper but not the test that called it.
    ASSERT_TRUE(base::MkdirAll(base::Dir(folder_ + "/" + rel)));
    ASSERT_TRUE(base::WriteFile(folder_ + "/" + rel, bytes));
  }
  std::string Read(const std::string& rel) { return base::ReadFile(folder_ + "/" + rel).value_or("<none>"); }

  // Declared first and so destroyed last: members go in reverse order, first the peer, then the
  // server, then the fakes and clients it calls, and the folder they all write to at the end.
  base::TempDir dir_{"lumarel-mcp-tools"};
  std::string folder_, key_;
  // What the account service was sent to cut (name, bytes); its handler
  // runs under the fake's lock.
  std::shared_ptr<std::vector<std::pair<std::string, std::string>>> uploads_ =
      std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  cloud::testing::FakeService account_;
  // The tokens stay in memory, so a test run does not touch the keychain of the machine.
  std::shared_ptr<secure::Keychain> keychain_ = std::make_shared<secure::Keychain>(secure::MemoryBackend());
  std::shared_ptr<cloud::Client> account_client_;
  photos::testing::Services services_;
  std::shared_ptr<testing::FakeRender> render_ = std::make_shared<testing::FakeRender>();
  std::unique_ptr<Server> server_;
  Peer peer_;
};

TEST_F(ToolsThroughSDK, CutsOutAPhotoThroughTheAccountService) {
  Put("assets/founder.jpg", JPEG(PhotoLike(640, 480), 85));
  auto res = Call("cutout", {{"asset", "assets/founder.jpg"}});
  ASSERT_FALSE(Failed(res)) << res.dump().substr(0, 2000);
  ASSERT_EQ(res["content"].size(), 2u);
  image::Decoded preview = Picture(res["content"][0]);
  EXPECT_EQ(res["content"][0]["mimeType"], "image/png");
  // The longer side is brought to 512 and the other follows: 640x480 times 0.8 is 512x384.
  EXPECT_EQ(preview.image.Width(), 512);
  EXPECT_EQ(preview.image.Height(), 384);
  // The 100 transparent rows become 80 at this scale, so row 10 lies well inside them and shows
  // the plain grey.
  EXPECT_EQ(preview.image.ColorAt(256, 10), (image::Color{128, 128, 128, 255}));
  EXPECT_EQ(LastText(res),
            "Saved assets/founder.cutout.png and assets/founder.mask.png (640x480, same size as the photo). Quality: "
            "subject covers 61%, soft edges 4%. The preview shows it on grey; check the edges before using it.\n"
            "Before placing it, show the user this cut-out and ask whether it is clean (ask_user); if not, ask for a "
            "better photo:\n- the hair is soft");
  // One upload, the photo under its own name.
  ASSERT_EQ(account_.Count("/lumarel/v1/cutout"), 1);
  ASSERT_EQ(uploads_->size(), 1u);
  // The folder is left out of the name that is sent: assets/founder.jpg goes up as founder.jpg.
  EXPECT_EQ((*uploads_)[0].first, "founder.jpg");
  EXPECT_TRUE((*uploads_)[0].second == Read("assets/founder.jpg"));
  auto cut = image::Decode(Read("assets/founder.cutout.png"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->image.Width(), 640);
  EXPECT_NE(Read("assets/founder.mask.png"), "<none>");

  // Refusals the agent reads.
  Put("assets/flyer.png", PNG(Flat(400, 300, {230, 20, 40, 255})));
  // One flat colour is judged a finished design. That is an answer and not an error, since the
  // agent can go on by asking the user.
  auto designed = Call("cutout", {{"asset", "assets/flyer.png"}});
  EXPECT_FALSE(Failed(designed));
  EXPECT_TRUE(LastText(designed).starts_with("Not cut: assets/flyer.png looks like a finished design")) << designed;
  auto outside = Call("cutout", {{"asset", "../Other.lumarel/x.jpg"}});
  EXPECT_TRUE(Failed(outside));
  EXPECT_EQ(LastText(outside), "../Other.lumarel/x.jpg is not a file inside this project");
  // Done last, because signing out ends what the account client can do in this test.
  ASSERT_TRUE(keychain_->ClearTokens());
  auto signed_out = Call("cutout", {{"asset", "assets/founder.jpg"}});
  EXPECT_TRUE(Failed(signed_out));
  EXPECT_EQ(LastText(signed_out), "background removal is not available: sign in to Lumarel");
  // Still the one upload from the start: the finished design, the path outside the project and the
  // signed-out call were all stopped before a request went out.
  EXPECT_EQ(account_.Count("/lumarel/v1/cutout"), 1);
}

// look adds a note for a finished design placed as a photo.
TEST_F(ToolsThroughSDK, LookNotesADesignPlacedAsAPhoto) {
  Put("assets/flyer.png", PNG(Flat(400, 300, {230, 20, 40, 255})));
  // The layer names its picture by the path inside the project, which is what lets the tool open
  // the file and judge it.
  Put("designs/check/scene.json", R"({"canvas":{"w":1080,"h":1350},"layers":[
      {"id":"hero","type":"image","props":{"src":"assets/flyer.png"}}]})");
  // The frame is blank and half the size of the 1080x1350 canvas, in line with the default scale
  // of 0.5. The note below therefore comes from the scene and the placed file, not from what was
  // drawn.
  render_->frames = {PNG(Flat(540, 675, {255, 255, 255, 255}))};
  auto res = Call("look", {{"design", "check"}});
  ASSERT_FALSE(Failed(res)) << LastText(res);
  const std::string report = LastText(res);
  EXPECT_TRUE(report.starts_with("Rendered at 0.5x. 1 note(s); fix the ones that matter:\n- [image-design] layer hero: "
                                 "assets/flyer.png is a finished design, not a photo ("))
      << report;
}

TEST_F(ToolsThroughSDK, PreviewsPhotoRecipes) {
  Put("assets/team.jpg", JPEG(PhotoLike(800, 600), 85));
  // The first recipe is fine and just the second names a role that the brand does not have. The
  // whole call fails and names the role, so the agent does not get half a comparison.
  auto two = Call("photo_preview", base::ParseJSON(R"({"asset":"./assets/team.jpg","steps":[{"type":"bw"}],
      "compare":[{"type":"duotone","dark":"#101010","light":"brand.nope"}]})")
                                       .value());
  EXPECT_TRUE(Failed(two));
  EXPECT_NE(LastText(two).find("brand.nope"), std::string::npos) << LastText(two);

  auto res = Call("photo_preview", base::ParseJSON(R"({"asset":"./assets/team.jpg","steps":[{"type":"bw"}],
      "compare":[{"type":"blur","radius":3}]})")
                                       .value());
  ASSERT_FALSE(Failed(res)) << LastText(res);
  const auto& c = res["content"];
  // Two pairs of a heading and a picture. The headings come first, so each picture can be told
  // apart by its place.
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0]["text"], "First recipe:");
  EXPECT_EQ(c[2]["text"], "Second recipe:");
  // Items 1 and 3 are the pictures; 800x600 is brought to 512x384, a factor of 0.64. The leading
  // "./" in the asset's path is accepted.
  for (size_t i : {1u, 3u}) {
    image::Decoded d = Picture(c[i]);
    EXPECT_EQ(d.image.Width(), 512);
    EXPECT_EQ(d.image.Height(), 384);
  }
  auto empty = Call("photo_preview", {{"asset", "assets/team.jpg"}, {"steps", base::Json::array()}});
  EXPECT_TRUE(Failed(empty));
  EXPECT_EQ(res["content"].size(), 4u);
}

TEST_F(ToolsThroughSDK, FindsAndSavesAStockPhoto) {
  auto found = Call("find_photo", {{"query", "red bicycle"}, {"count", 2}});
  ASSERT_FALSE(Failed(found)) << LastText(found);
  // One preview and the text for two photos, as the image host does not have the other thumbnail.
  ASSERT_EQ(found["content"].size(), 2u);
  EXPECT_EQ(found["content"][0]["mimeType"], "image/jpeg");
  // The thumbnail is passed on at its own width of 120, not enlarged.
  EXPECT_EQ(Picture(found["content"][0]).image.Width(), 120);
  // The first listed is the larger one; the other has no thumbnail to show.
  EXPECT_EQ(LastText(found),
            "Previews in order:\n"
            "1. id openverse:o2: image o2, 2400x1600, by Flickr User (no preview)\n"
            "2. id openverse:o1: image o1, 1800x1200, by Flickr User\n"
            "Pick the strongest for the brief (clear subject, light that fits, room for the type) and call save_photo "
            "with its id.");

  auto saved = Call("save_photo", {{"id", "openverse:o1"}, {"name", "Launch Hero!"}});
  ASSERT_FALSE(Failed(saved)) << LastText(saved);
  EXPECT_TRUE(LastText(saved).starts_with("Measured: 1800x1200, sharpness ")) << LastText(saved);
  EXPECT_TRUE(LastText(saved).ends_with(
      " Saved assets/photos/launch-hero.jpg (1800x1200). Use it as an \"image\" layer: \"src\": "
      "\"assets/photos/launch-hero.jpg\" (fit cover; clip it to a shape if the layout wants one), or cut the subject "
      "out with cutout. Credit noted in assets/credits.md."));
  // Compared as a whole file, so this also shows that one save adds exactly one line and that the
  // search before it wrote no credit.
  EXPECT_EQ(Read("assets/credits.md"),
            "- assets/photos/launch-hero.jpg: \"image o1\" by Flickr User, BY, https://www.flickr.com/photos/x/o1\n");

  // The service does not know this id, so it fails at the lookup, before any picture is fetched.
  // The reason in brackets is left open, as its wording belongs to the photo finder.
  auto gone = Call("save_photo", {{"id", "openverse:o9"}});
  EXPECT_TRUE(Failed(gone));
  EXPECT_TRUE(LastText(gone).starts_with("could not get that photo (")) << LastText(gone);
  EXPECT_TRUE(LastText(gone).ends_with("); pick another"));
}

TEST_F(ToolsThroughSDK, SavesTheBrandAndShowsReferences) {
  auto bad = Call("save_brand", {{"code", "x"}, {"name", "Launch"}});
  EXPECT_TRUE(Failed(bad));
  EXPECT_EQ(LastText(bad), "a brand code is 2 to 40 lowercase letters, digits and dashes, got \"x\"");
  // Nothing was written to the project before this, so the save depends on the brand file that a
  // newly created project brings; without one the tool refuses.
  auto saved = Call("save_brand", {{"code", "launch-kit"}, {"name", "Launch"}});
  ASSERT_FALSE(Failed(saved)) << LastText(saved);
  EXPECT_TRUE(LastText(saved).starts_with("Saved as @launch-kit (Launch): ")) << LastText(saved);
  // The numbers of colours and posters depend on what the store puts into a new project, so they
  // are not fixed here.
  EXPECT_TRUE(LastText(saved).ends_with(" reference posters. Tell the user they can now type @launch-kit in any "
                                        "project to design in this brand."));

  auto refs = Call("references", {{"names", {"vl_01.jpg", "IMG_6837"}}});
  ASSERT_FALSE(Failed(refs));
  // One picture and the text: vl_01.jpg is found in spite of its case and ending, and IMG_6837 is
  // reported as unknown without failing the call.
  ASSERT_EQ(refs["content"].size(), 2u);
  EXPECT_EQ(refs["content"][0]["mimeType"], "image/jpeg");
  EXPECT_EQ(Picture(refs["content"][0]).format, image::Format::kJPEG);
  const std::string text = LastText(refs);
  EXPECT_TRUE(text.starts_with("VL_01: ")) << text;
  EXPECT_TRUE(text.ends_with("\nNot a reference name: IMG_6837. The names are in the brief's list.")) << text;
}

}  // namespace
}  // namespace mcp
