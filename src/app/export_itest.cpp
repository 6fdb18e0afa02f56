// Export and thumbnails through the lumarel-call harness with the real
// render page and Debian's chromium; pictures measured with ImageMagick's
// identify and PDFs with pdfinfo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/testing/call_session.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"

namespace app::testkit {
namespace {

using base::Json;
using ::testing::ContainsRegex;

constexpr auto kRender = std::chrono::seconds(120);

std::string Output(std::vector<std::string> argv) {
  base::SpawnOptions so;
  so.argv = std::move(argv);
  so.pipe_stdout = true;
  so.pipe_stderr = true;
  auto r = base::Run(base::Context(), std::move(so));
  return r ? r->out + r->err : r.error().Text();
}
std::string Size(const std::string& path) { return Output({"identify", "-format", "%wx%h", path}); }

// The event of a thumbnail drawn for the project (the library's own
// "projects:changed" carries null).
bool Drawn(const Json& e, const std::string& id) {
  return e["event"] == "projects:changed" && e["payload"].is_object() && e["payload"].value("projectId", "") == id;
}

class ExportFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = CallSession::Start({LUMAREL_CALL, tmp_.path(), false, {{"LUMAREL_EXPORTS", tmp_ / "exports"}}, {}});
    ASSERT_TRUE(s) << s.error().Text();
    s_ = std::move(*s);
  }
  std::string Folder() const { return tmp_ / "exports/Lumarel by Ondrel/Spring sale"; }
  std::string Export(const std::string& id, const std::string& design, int scale, const std::string& format) {
    Json r = s_->Call("Export", {id, design, scale, format});
    EXPECT_TRUE(r["ok"]) << r;
    return r["ok"] ? r["result"].get<std::string>() : std::string();
  }
  std::vector<int> Progress(size_t from) const {
    std::vector<int> out;
    auto all = s_->Events();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i]["event"] == "export:progress") out.push_back(all[i]["payload"]["pct"]);
    }
    return out;
  }
  // Projects, then the "projects:changed" of the drawings it started (both
  // may run at once), then each project's thumbnail of the next listing.
  std::vector<std::string> Thumbnails(const std::vector<std::string>& ids) {
    size_t from = s_->Events().size();
    (void)s_->Call("Projects");
    for (const std::string& id : ids) {
      EXPECT_TRUE(s_->WaitEvent([&](const Json& e) { return Drawn(e, id); }, from, kRender)) << "not drawn: " << id;
    }
    Json list = s_->Call("Projects");
    std::vector<std::string> out;
    for (const std::string& id : ids) {
      std::string data;
      for (const Json& p : list["result"]) {
        if (p["id"] == id) data = p.value("thumbnail", "");
      }
      out.push_back(data);
    }
    return out;
  }
  std::string ThumbSize(const std::string& data_url) {
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_TRUE(base::HasPrefix(data_url, prefix)) << data_url.substr(0, 40);
    std::string b64 = tmp_ / ("thumb-" + std::to_string(n_) + ".b64");
    std::string file = tmp_ / ("thumb-" + std::to_string(n_++) + ".jpg");
    EXPECT_TRUE(base::WriteFile(b64, data_url.substr(prefix.size())));
    EXPECT_TRUE(base::WriteFile(file, Output({"base64", "-d", b64})));
    return Size(file);
  }

  base::TempDir tmp_{"export"};
  std::unique_ptr<CallSession> s_;
  int n_ = 0;
};

TEST_F(ExportFlow, FilesNamesAndSentences) {
  auto p = s_->CreateProject("Spring sale");
  ASSERT_FALSE(p.id.empty());
  Json designs = s_->Call("Designs", {p.id});
  const std::string d = designs["result"][0]["id"];
  const std::string name = designs["result"][0]["name"];

  size_t from = s_->Events().size();
  std::string first = Export(p.id, d, 2, "png");
  EXPECT_EQ(first, Folder() + "/" + name + "@2x.png");
  EXPECT_EQ(Size(first), "2160x2880");
  EXPECT_EQ(Progress(from), (std::vector<int>{8, 25, 100}));
  EXPECT_EQ(Export(p.id, d, 2, "png"), Folder() + "/" + name + "@2x (2).png");
  EXPECT_EQ(Export(p.id, d, 2, "png"), Folder() + "/" + name + "@2x (3).png");

  std::string pdf = Export(p.id, d, 1, "pdf");
  std::string info = Output({"pdfinfo", pdf});
  EXPECT_THAT(info, ContainsRegex("Pages: +1\n"));
  // One design page, no margins: the page is the poster's 3:4.
  EXPECT_THAT(info, ContainsRegex("Page size: +810 x 1080 pts")) << info;

  // A carousel: five slides per export, and the next export moves on.
  Json carousel = s_->Call("CreateDesign", {p.id, "Carousel", "feed", 0, 0, 5});
  ASSERT_TRUE(carousel["ok"]) << carousel;
  const std::string c = carousel["result"]["id"];
  EXPECT_EQ(Export(p.id, c, 1, "png"), Folder() + "/Carousel@1x-1.png");
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(Size(Folder() + "/Carousel@1x-" + std::to_string(i) + ".png"), "1080x1440");
  EXPECT_EQ(Export(p.id, c, 1, "png"), Folder() + "/Carousel@1x (2)-1.png");
  EXPECT_TRUE(base::Exists(Folder() + "/Carousel@1x (2)-5.png"));

  from = s_->Events().size();
  for (const auto& [scale, format] : std::vector<std::pair<int, std::string>>{{0, "png"}, {5, "png"}, {2, "jpeg"}}) {
    EXPECT_EQ(s_->Error("Export", {p.id, d, scale, format}), "The export didn't finish. Try again in a moment.")
        << scale << format;
  }
  EXPECT_TRUE(Progress(from).empty());
  EXPECT_EQ(s_->Error("Export", {"no-such-project", d, 2, "png"}), "project no-such-project: not found");
}

// A PDF keeps a treated JPEG photo as JPEG, so a 0.6 MB photo makes a
// file of about that size, not one of many megabytes; and a headline at
// weight 900 is set in the app font's own black face (pdffonts names it).
TEST_F(ExportFlow, PdfKeepsAJpegPhotoSmallAndHeavyTypeHeavy) {
  auto p = s_->CreateProject("Photo poster");
  ASSERT_FALSE(p.id.empty());
  Json designs = s_->Call("Designs", {p.id});
  const std::string d = designs["result"][0]["id"];
  const std::string photo = p.path + "/assets/shore.jpg";
  ASSERT_TRUE(base::MkdirAll(p.path + "/assets"));
  Output({"convert", std::string(LUMAREL_SOURCE_DIR) + "/testdata/fx/chelsea.jpg", "-resize", "2400x1600!", "-attenuate",
          "0.3", "+noise", "Gaussian", "-quality", "88", photo});
  const int64_t photo_bytes = int64_t(base::ReadFile(photo).value_or("").size());
  ASSERT_GT(photo_bytes, 400'000) << Output({"identify", photo});
  ASSERT_TRUE(base::WriteFile(p.path + "/designs/" + d + "/scene.json", R"({"canvas":{"format":"feed","w":1080,"h":1440},"layers":[
    {"id":"p","type":"kit:Photo","frame":{"x":0,"y":0,"w":1080,"h":1440},"props":{"src":"assets/shore.jpg","fx":[{"type":"blur","radius":2}]}},
    {"id":"h","type":"kit:Headline","frame":{"x":80,"y":1000,"w":920,"h":300},"props":{"text":"Summer sale","size":140,"weight":900}}]})"));

  std::string pdf = Export(p.id, d, 2, "pdf");
  ASSERT_FALSE(pdf.empty());
  const int64_t size = int64_t(base::ReadFile(pdf).value_or("").size());
  EXPECT_LT(size, 2'000'000) << Output({"pdfimages", "-list", pdf});
  EXPECT_LT(size, photo_bytes * 2);
  // The photo is in it as a JPEG picture at its own size.
  EXPECT_THAT(Output({"pdfimages", "-list", pdf}), ContainsRegex("image +[0-9]+ +[0-9]+ +(rgb|icc) +3 +8 +jpeg"));
  EXPECT_THAT(Output({"pdffonts", pdf}), ContainsRegex("Inter-Black"));
}

TEST_F(ExportFlow, ThumbnailsAreDrawnAndRedrawnOnceAfterABurst) {
  auto feed = s_->CreateProject("Spring sale");
  Json sq = s_->Call("CreateProject", {"Square", "square", 0, 0});
  ASSERT_TRUE(sq["ok"]) << sq;
  auto thumbs = Thumbnails({feed.id, sq["result"]["id"]});
  EXPECT_EQ(ThumbSize(thumbs[0]), "360x480");
  EXPECT_EQ(ThumbSize(thumbs[1]), "360x360");

  // Ten edits of the first design within a second: one redraw.
  ASSERT_TRUE(s_->Call("OpenProject", {feed.id})["ok"]);
  Json designs = s_->Call("Designs", {feed.id});
  const std::string scene = feed.path + "/designs/" + designs["result"][0]["id"].get<std::string>() + "/scene.json";
  std::string text = *base::ReadFile(scene);
  size_t from = s_->Events().size();
  auto redraws = [&] {
    int n = 0;
    auto all = s_->Events();
    for (size_t i = from; i < all.size(); ++i) {
      n += Drawn(all[i], feed.id);
    }
    return n;
  };
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(base::WriteFile(scene, text + std::string(i, ' ')));
  auto first = s_->WaitEvent(
      [&](const Json& e) { return Drawn(e, feed.id); },
      from, kRender);
  ASSERT_TRUE(first);
  // One more edit: its redraw is the second, so the burst made only one.
  size_t later = s_->Events().size();
  ASSERT_TRUE(base::WriteFile(scene, text + std::string(20, '\n')));
  ASSERT_TRUE(s_->WaitEvent(
      [&](const Json& e) { return Drawn(e, feed.id); },
      later, kRender));
  EXPECT_EQ(redraws(), 2);
}

}  // namespace
}  // namespace app::testkit
