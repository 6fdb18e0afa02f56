// The tools that work on pictures: cutout through a fake background
// removal, the verdicts look adds on the images a design shows, the
// preview on grey, the quality measure of stock photos, and photo_preview
// on a real effects cache.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "cloud/client.h"
#include "fx/cache.h"
#include "image/image.h"
#include "lumarel/brand.h"
#include "lumarel/project_folder.h"
#include "mcp/pictures.h"
#include "mcp/pictures_testing.h"
#include "mcp/server_testing.h"
#include "mcp/tools.h"

namespace mcp {
namespace {

using testing::Flat;
using testing::JPEG;
using testing::Noise;
using testing::PhotoLike;
using testing::PNG;
using testing::ServerFixture;

// The picture with its top `rows` rows made fully transparent.
image::Image ClearTop(image::Image img, int rows) {
  // The image comes in by value, so the caller's copy keeps its pixels. The fill has to replace
  // what is there: blending a colour of alpha 0 would leave the rows as they were.
  image::FillRect(img, {0, 0, img.Width(), rows}, image::Color{0, 0, 0, 0});
  return img;
}
// The picture inside a transparent frame `border` pixels wide.
image::Image Framed(const image::Image& subject, int border) {
  // Framed(200x200, 30) is 260x260, so 27600 of its 67600 pixels, about 41 %, belong to the frame.
  // That is far above the 5 % that makes a picture count as a cut-out.
  image::Image img(image::ColorModel::kNRGBA, subject.Width() + 2 * border, subject.Height() + 2 * border);
  // kSrc copies the subject's pixels, alpha included, instead of blending them over the empty
  // frame.
  image::Draw(img, {border, border, border + subject.Width(), border + subject.Height()}, subject, 0, 0,
              image::Op::kSrc);
  return img;
}

// Opaque, and compared exactly in the preview test, so scaling a flat area must not shift its
// colour.
const image::Color kRed{230, 20, 40, 255};

// What the fake background removal was asked, and what it answers.
struct FakeCutout {
  // Held only inside operator(). Tests set reply and read the other fields without it, so they
  // must do that between tool calls, not during one.
  std::mutex mu;
  // Counts up over a whole test and is not reset, so later checks in a test expect the running
  // total.
  int calls = 0;
  std::string name, image;
  // A Result, so a test can make the service fail as well as answer. It stays in force for each
  // call until the test sets another.
  base::Result<cloud::CutoutResult> reply = cloud::CutoutResult{};

  base::Result<cloud::CutoutResult> operator()(const base::Context&, const std::string& n, std::string_view img) {
    std::lock_guard l(mu);
    ++calls;
    name = n;
    // Copied, because the view's bytes belong to the caller and need not outlive the call.
    image = std::string(img);
    return reply;
  }
};

// Runs the tools against a project on disk, with background removal faked and the effects cache
// real. Tests place files with put, set cutout_->reply, call a tool, then check the answer, the
// files and what the fake was asked.
class PictureToolsTest : public ServerFixture {
 protected:
  void more(Deps& deps) override {
    // The pointer is captured by value, so the server's function and the test share one
    // FakeCutout: a reply set after the server is built still takes effect, and the object lives
    // as long as either side needs it.
    deps.cutout = [c = cutout_](const base::Context& ctx, const std::string& n, std::string_view img) {
      return (*c)(ctx, n, img);
    };
    // PhotoPreviewRendersAtTheSizeItShows walks this same folder to count renders, so the name
    // must match there.
    auto cache = fx::NewCache(dir_ / "fx-cache");
    ASSERT_TRUE(cache) << cache.error().Text();
    deps.fx = *cache;
  }
  // Makes the parent folders and writes the file. A failed ASSERT here only leaves put; the
  // calling test goes on, with the failure recorded.
  void put(const std::string& rel, const std::string& bytes) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(project_ + "/" + rel)));
    ASSERT_TRUE(base::WriteFile(project_ + "/" + rel, bytes));
  }
  std::string read(const std::string& rel) { return base::ReadFile(project_ + "/" + rel).value_or("<none>"); }
  // A usable cut-out reply: the picture, a mask, the numbers.
  cloud::CutoutResult okReply(const image::Image& cut) {
    // The answer text is built from these numbers: coverage 0.4213 is shown as 42% and uncertain
    // 0.026 as 3%. The mask has the picture's own size, because a mask of another size is refused.
    // No box is set, so the plain answer has no "Subject box" sentence.
    cloud::CutoutResult r;
    r.ok = true;
    r.width = cut.Width();
    r.height = cut.Height();
    r.coverage = 0.4213;
    r.uncertain = 0.026;
    r.cutout = base::Base64(PNG(cut));
    r.mask = base::Base64(PNG(Flat(cut.Width(), cut.Height(), {255, 255, 255, 255})));
    return r;
  }
  // The notes look gives for a scene.
  std::vector<render::Issue> notes(const std::string& scene) {
    // Asks designImages directly, without a tool call. Calls within one test share the same
    // server, so the check that a changed file is judged again runs against whatever the server
    // kept from the call before.
    Tools t{server_.get(), key_, project_};
    return t.designImages(scene);
  }

  std::shared_ptr<FakeCutout> cutout_ = std::make_shared<FakeCutout>();
};

TEST_F(PictureToolsTest, CutoutRefusesPathsOutsideAndFilesItCannotRead) {
  // A folder with a picture's name: the extension alone must not be enough to pass.
  ASSERT_TRUE(base::MkdirAll(project_ + "/assets/folder.jpg"));
  ASSERT_TRUE(base::WriteFile(dir_ / "outside.jpg", JPEG(Noise(64, 64))));
  // The link points at a real JPEG, so the refusal comes from the link itself and not from what it
  // leads to.
  ASSERT_EQ(::symlink((dir_ / "outside.jpg").c_str(), (project_ + "/assets/link.jpg").c_str()), 0);
  for (const std::string asset : {"../outside.jpg", "/etc/passwd", "assets/missing.jpg", "assets/folder.jpg",
                                  "assets/link.jpg", ".lumarel/x.jpg", ""}) {
    SCOPED_TRACE(asset);
    // QuoteJSON gives the quoted string, and the opening of the object is inserted before it:
    // a.jpg becomes {"asset":"a.jpg"}.
    auto res = CallTool("cutout", base::QuoteJSON(asset).insert(0, R"({"asset":)") + "}");
    EXPECT_TRUE(res.is_error);
    // One text for every reason, with the path echoed as it was asked, even when it is empty.
    EXPECT_EQ(TextOf(res), asset + " is not a file inside this project");
  }
  // The refusal must come before anything is sent to the service.
  EXPECT_EQ(cutout_->calls, 0);
}

// A finished design is not sent unless the user confirmed it; a file that
// is no picture at all goes to the service as it is.
TEST_F(PictureToolsTest, CutoutJudgesFinishedDesignsFirst) {
  // One flat colour is enough to be judged a finished design.
  put("assets/flyer.png", PNG(Flat(400, 300, kRed)));
  auto res = CallTool("cutout", R"({"asset":"assets/flyer.png"})");
  // Declining to cut is a normal answer that tells the agent what to do next, so it is not flagged
  // as an error.
  EXPECT_FALSE(res.is_error);
  ASSERT_EQ(res.content.size(), 1u);
  const std::string text = TextOf(res);
  EXPECT_TRUE(text.starts_with("Not cut: assets/flyer.png looks like a finished design, not a photo of the subject "
                               "alone.\n- "))
      << text;
  EXPECT_NE(text.find("flat graphic colour"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\nA cut-out of it would keep its text, cards and graphics. Tell the user and ask for "
                             "the original photo (ask_user or an asset request). Call cutout with confirmed: true "
                             "only if the user says this is a plain photo."))
      << text;
  EXPECT_EQ(cutout_->calls, 0);
  EXPECT_EQ(read("assets/flyer.cutout.png"), "<none>");

  // The same file again: only the confirmed flag differs, so it alone lets the picture through.
  cutout_->reply = okReply(Flat(400, 300, kRed));
  EXPECT_FALSE(CallTool("cutout", R"({"asset":"assets/flyer.png","confirmed":true})").is_error);
  EXPECT_EQ(cutout_->calls, 1);

  put("assets/notes.jpg", "this is not a picture");
  EXPECT_FALSE(CallTool("cutout", R"({"asset":"assets/notes.jpg"})").is_error);
  EXPECT_EQ(cutout_->calls, 2);
  EXPECT_EQ(cutout_->image, "this is not a picture");
}

TEST_F(PictureToolsTest, CutoutRepliesOfTheService) {
  put("assets/team/founder.jpg", JPEG(PhotoLike(300, 200)));
  // Written the agent's other ways, the path names the same photo.
  const std::vector<std::string> spellings = {"assets/team/founder.jpg", "assets\\\\team\\\\founder.jpg",
                                              "./assets/team/founder.jpg", "assets/./team//founder.jpg"};
  // The spelling is pasted into the JSON text unescaped. The four backslashes in the C++ literal
  // are two in the string, which JSON reads as one, so the tool sees assets\team\founder.jpg.
  for (const auto& asset : spellings) {
    SCOPED_TRACE(asset);
    cutout_->reply = okReply(Flat(300, 200, kRed));
    auto res = CallTool("cutout", R"({"asset":")" + asset + R"("})");
    EXPECT_FALSE(res.is_error) << TextOf(res);
    // The service gets only the file's own name, without the project's folders.
    EXPECT_EQ(cutout_->name, "founder.jpg");
  }

  // Each row starts from a good reply and edits only what it tests; text is the complete answer,
  // not a part of it.
  struct Row {
    std::string name;
    std::function<void(cloud::CutoutResult&)> edit;
    bool error;
    std::string text;
  };
  const std::string saved =
      "Saved assets/team/founder.cutout.png and assets/team/founder.mask.png (300x200, same size as the photo). "
      "Quality: subject covers 42%, soft edges 3%.";
  const std::string edges = " The preview shows it on grey; check the edges before using it.";
  const std::vector<Row> rows = {
      {"plain", [](cloud::CutoutResult&) {}, false, saved + edges},
      {"box and warnings",
       [](cloud::CutoutResult& r) {
         // The last two numbers are width and height, not a far corner: the answer reads 250x160
         // px.
         r.box = cloud::Box{12, 30, 250, 160};
         r.warnings = {"the hair is soft", "a hand is cut"};
       },
       false,
       saved + " Subject box: x 12, y 30, 250x160 px." + edges +
           "\nBefore placing it, show the user this cut-out and ask whether it is clean (ask_user); if not, ask for "
           "a better photo:\n- the hair is soft\n- a hand is cut"},
      {"refused",
       [](cloud::CutoutResult& r) {
         // A refusal by the service is an answer, not a failure: is_error stays false, yet no file
         // may be written.
         r.ok = false;
         r.reasons = {"no clear subject", "too blurry"};
       },
       false,
       "The cut-out was refused, so nothing was saved:\n- no clear subject\n- too blurry\nTell the user and ask for a "
       "better photo; do not place this photo as a cut-out."},
      {"broken picture", [](cloud::CutoutResult& r) { r.mask = "%%%"; }, true, "the server sent a broken image"},
      // What the account fake answers: a PNG signature and a word.
      {"no pictures",
       [](cloud::CutoutResult& r) {
         r.cutout = "iVBORw0KGgo=";
         r.mask = "bWFzaw==";
       },
       true, "the server sent a broken image: the cut-out is not a PNG picture"},
      {"a mask of another size",
       [](cloud::CutoutResult& r) { r.mask = base::Base64(PNG(Flat(150, 100, {255, 255, 255, 255}))); }, true,
       "the server sent a broken image: the mask is 150x100, the cut-out 300x200"},
  };
  // Both files are removed before each row; otherwise those saved by an earlier row would pass for
  // this row's output.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ::unlink((project_ + "/assets/team/founder.cutout.png").c_str());
    ::unlink((project_ + "/assets/team/founder.mask.png").c_str());
    cloud::CutoutResult reply = okReply(Noise(300, 200));
    r.edit(reply);
    cutout_->reply = reply;
    auto res = CallTool("cutout", R"({"asset":"assets/team/founder.jpg"})");
    EXPECT_EQ(res.is_error, r.error);
    EXPECT_EQ(TextOf(res), r.text);
    // Files appear only when the service agreed and its pictures held up. The "refused" row has
    // error false but ok false, so both parts are needed.
    const bool wrote = reply.ok && !r.error;
    EXPECT_EQ(ImagesOf(res), wrote ? 1u : 0u);
    EXPECT_EQ(read("assets/team/founder.cutout.png") != "<none>", wrote);
    // Both files or neither.
    EXPECT_EQ(read("assets/team/founder.mask.png") != "<none>", wrote);
    if (wrote) {
      // The saved file is byte for byte the PNG the service sent, not one encoded again.
      EXPECT_TRUE(read("assets/team/founder.cutout.png") == *base::Unbase64(reply.cutout));
    }
  }

  cutout_->reply = base::Fail("POST /lumarel/v1/cutout: 500 busy");
  auto failed = CallTool("cutout", R"({"asset":"assets/team/founder.jpg"})");
  EXPECT_TRUE(failed.is_error);
  EXPECT_EQ(TextOf(failed), "background removal failed: POST /lumarel/v1/cutout: 500 busy");
  // The signed-out error is wrapped, so the tool has to recognise it through the wrapping; the
  // sentence it answers with shows neither the wrapper's text nor the "failed" prefix used above.
  cutout_->reply = base::Fail(base::Wrapf(base::Error(cloud::ErrSignedOut), "cutout"));
  auto signed_out = CallTool("cutout", R"({"asset":"assets/team/founder.jpg"})");
  EXPECT_TRUE(signed_out.is_error);
  EXPECT_EQ(TextOf(signed_out), "background removal is not available: sign in to Lumarel");
}

// The two files are written to temporary names and renamed: a link planted
// at a name is replaced, never written through, and a file that cannot be
// saved leaves the other one as it was.
TEST_F(PictureToolsTest, CutoutFilesNeverGoThroughLinks) {
  put("assets/a.jpg", JPEG(PhotoLike(50, 40)));
  ASSERT_TRUE(base::WriteFile(dir_ / "victim.png", "outside"));
  ASSERT_EQ(::symlink((dir_ / "victim.png").c_str(), (project_ + "/assets/a.cutout.png").c_str()), 0);
  cutout_->reply = okReply(Flat(50, 40, kRed));
  auto res = CallTool("cutout", R"({"asset":"assets/a.jpg"})");
  ASSERT_FALSE(res.is_error) << TextOf(res);
  EXPECT_EQ(base::ReadFile(dir_ / "victim.png").value_or(""), "outside");
  // lstat looks at the name itself. stat would follow a link still standing there and report on
  // victim.png as a regular file.
  struct stat st{};
  ASSERT_EQ(::lstat((project_ + "/assets/a.cutout.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The mask's name is taken by a folder: nothing changes.
  put("assets/b.jpg", JPEG(PhotoLike(50, 40)));
  // A file cannot be renamed over a folder, so saving the mask must fail, and the cut-out that
  // belongs with it must not stay behind.
  ASSERT_TRUE(base::MkdirAll(project_ + "/assets/b.mask.png"));
  auto refused = CallTool("cutout", R"({"asset":"assets/b.jpg"})");
  EXPECT_TRUE(refused.is_error);
  EXPECT_TRUE(TextOf(refused).starts_with("could not save assets/b.mask.png: ")) << TextOf(refused);
  EXPECT_EQ(read("assets/b.cutout.png"), "<none>");
  auto left = base::ListDir(project_ + "/assets");
  ASSERT_TRUE(left);
  // The failed save must also clear away its temporary files.
  for (const auto& e : *left) EXPECT_FALSE(e.name.ends_with(".tmp")) << e.name;
}

TEST(PreviewOnGrey, SizesAndGround) {
  // The longer side shrinks to 512 and the other follows, rounded down but at least 1: 1000x3000
  // gives 1000 * 512 / 3000 = 170, and 4000x3 would give 0 but becomes 1. Pictures that already
  // fit, such as 300x200, are not enlarged.
  struct Row {
    int w, h, want_w, want_h;
  };
  for (const Row& r : std::vector<Row>{{2000, 1000, 512, 256}, {300, 200, 300, 200}, {1000, 3000, 170, 512},
                                       {512, 512, 512, 512}, {4000, 3, 512, 1}}) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    auto out = previewOnGrey(PNG(ClearTop(Flat(r.w, r.h, kRed), r.h / 2)), 512);
    ASSERT_TRUE(out) << out.error().Text();
    auto d = image::Decode(*out);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->format, image::Format::kPNG);
    EXPECT_EQ(d->image.Width(), r.want_w);
    EXPECT_EQ(d->image.Height(), r.want_h);
    EXPECT_TRUE(d->opaque || image::Opaque(d->image));
    // Leaves out 4000x3, whose single output row stands for both clear and red rows and so has
    // neither pure colour.
    if (r.h >= 4) {
      // The transparent half shows grey, the subject its colour.
      EXPECT_EQ(d->image.ColorAt(r.want_w / 2, 0), (image::Color{128, 128, 128, 255}));
      EXPECT_EQ(d->image.ColorAt(r.want_w / 2, r.want_h - 1), kRed);
    }
  }
  // With two arguments a JPEG is turned down; photoPreview passes true as the third to have it
  // accepted.
  EXPECT_FALSE(previewOnGrey(JPEG(Noise(20, 20)), 512));
  // A header that claims a giant picture is refused before any pixels.
  auto bomb = base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/testdata/image/bomb.png");
  ASSERT_TRUE(bomb);
  auto refused = previewOnGrey(*bomb, 512);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), image::ErrTooLarge)) << refused.error().Text();
}

// At least 5 % nearly transparent pixels make a cut-out.
TEST(AlphaMask, FivePercentMakesACutout) {
  // In a 100x100 picture each cleared row is 1 % of the pixels, so 4 rows fall just short and 5
  // rows meet the limit exactly.
  for (auto [rows, cutout] : std::vector<std::pair<int, bool>>{{0, false}, {4, false}, {5, true}}) {
    SCOPED_TRACE(rows);
    auto d = image::Decode(PNG(ClearTop(Noise(100, 100), rows)));
    ASSERT_TRUE(d);
    AlphaMask m = alphaMask(*d);
    EXPECT_EQ(m.cutout, cutout);
    // The mask is checked for 4 rows too: it is filled in even when the picture does not count as
    // a cut-out.
    if (rows > 0) {
      ASSERT_EQ(m.mask.Width(), 100);
      EXPECT_EQ(m.mask.At(3, 0)[0], 0);
      EXPECT_EQ(m.mask.At(3, 99)[0], 255);
    }
  }
}

// Sharp noise whose left 40 % is black.
image::Image Crushed(int w, int h) {
  image::Image img = Noise(w, h);
  // At 1600 wide this blackens 640 columns, above the third at which the picture is refused, while
  // the noise to the right keeps it sharp and bright enough not to be refused for those reasons
  // first.
  image::FillRect(img, {0, 0, w * 2 / 5, h}, image::Color{0, 0, 0, 255});
  return img;
}

TEST(PhotoQuality, MeasuresAndRefusals) {
  struct Row {
    std::string name;
    image::Image img;
    std::string refusal;
  };
  // Apart from "small", every picture has a short side of at least 1200, so the size rule cannot
  // hide the refusal being tested. The last two arguments of Noise bound its brightness.
  const std::vector<Row> rows = {
      {"sharp noise", Noise(1600, 2400), ""},
      {"small", Noise(1080, 1620), "too small (1080px on the short side; posters need 1200 or more)"},
      {"soft", Flat(1600, 2400, {120, 130, 140, 255}), "soft or out of focus"},
      {"dark", Noise(1600, 1200, 0, 40), "too dark"},
      {"white", Noise(1600, 1200, 235, 255), "washed out"},
      {"crushed", Crushed(1600, 1200), "a third of it is crushed black"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Quality q = photoQuality(r.img);
    EXPECT_EQ(q.refusal, r.refusal) << q.measured;
    EXPECT_TRUE(q.measured.starts_with("Measured: " + std::to_string(r.img.Width()) + "x" +
                                       std::to_string(r.img.Height()) + ", sharpness "))
        << q.measured;
  }
  // Flat grey has no detail, so sharpness is exactly 0, and 128 of 255 is shown as 0.50.
  EXPECT_EQ(photoQuality(Flat(1600, 2400, {128, 128, 128, 255})).measured,
            "Measured: 1600x2400, sharpness 0.0000, brightness 0.50, clipped shadows 0%, clipped highlights 0%.");
  // Thin strips ask for no giant working copy and divide by nothing.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 20000}, {3000, 2}, {3000, 1}, {1, 1}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Quality q = photoQuality(Noise(w, h));
    // A strip one or two pixels wide may leave no pixels to average, and 0 / 0 would be printed as
    // "nan".
    EXPECT_EQ(q.measured.find("nan"), std::string::npos) << q.measured;
    EXPECT_TRUE(q.refusal.starts_with("too small (")) << q.refusal;
  }
}

// look's notes on the images of a design: each path once (on the first
// layer of the walk, children first), files skipped by name, and a file
// judged again when it changes.
TEST_F(PictureToolsTest, DesignImageVerdicts) {
  put("assets/flyer.png", PNG(Flat(400, 300, kRed)));
  put("assets/photo.jpg", JPEG(PhotoLike(300, 200)));
  // This and the next two hold the same flat red as flyer.png, which does get a note, so silence
  // about them shows that the name, the folder or the extension (in either case) made look skip
  // them.
  put("assets/logo-flat.png", PNG(Flat(400, 300, kRed)));
  put("brand/flat.png", PNG(Flat(400, 300, kRed)));
  put("assets/flat.SVG", PNG(Flat(400, 300, kRed)));
  // The two cut-outs differ only in their subject: flat colour counts as kept graphics, photo-like
  // content does not.
  put("assets/kept.cutout.png", PNG(Framed(Flat(200, 200, kRed), 30)));
  put("assets/clean.cutout.png", PNG(Framed(PhotoLike(200, 200), 30)));
  // A picture too large to decode must give no note and not stop the walk.
  put("assets/huge.png", *base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/testdata/image/bomb.png"));

  auto found = notes(R"({"layers":[
    {"id":"card","props":{"src":"assets/flyer.png"},"children":[
      {"id":"inner","props":{"photo":"./assets/flyer.png"}}]},
    {"id":"skip","props":{"src":"assets/logo-flat.png","photo":"brand/flat.png","cutout":"assets/flat.SVG"}},
    {"id":"web","props":{"src":"https://example.com/flyer.png"}},
    {"id":"team","props":{"people":[{"photo":"assets/photo.jpg"},{"photo":"assets/kept.cutout.png"},"x"]}},
    {"id":"clean","props":{"cutout":"assets/clean.cutout.png","src":"assets/huge.png"}},
    {"id":"bad","props":"not an object","children":[{"id":"hidden","props":{"src":"assets/flyer.png"}}]},
    {"id":"outside","props":{"src":"../flyer.png"}}]})");
  // Only flyer.png and kept.cutout.png are reported. The web address, the path outside the
  // project, the odd "x" in a list and the props that are no object are passed over without an
  // error.
  ASSERT_EQ(found.size(), 2u);
  // Both layers name the same file once "./" is dropped. The child is visited before "card", so
  // the one note goes to "inner".
  EXPECT_EQ(found[0].layer, "inner");
  EXPECT_EQ(found[0].kind, "image-design");
  EXPECT_TRUE(found[0].message.starts_with("assets/flyer.png is a finished design, not a photo (")) << found[0].message;
  EXPECT_TRUE(found[0].message.ends_with("); use it only as a reference and ask the user for the original photo"));
  EXPECT_EQ(found[1].layer, "team");
  EXPECT_EQ(found[1].message,
            "assets/kept.cutout.png is a cut-out that kept text or graphics from a finished design; ask the user for "
            "the original photo and cut that");

  // Another picture under the same name is judged afresh.
  put("assets/flyer.png", JPEG(PhotoLike(320, 240)));
  EXPECT_TRUE(notes(R"({"layers":[{"id":"a","props":{"src":"assets/flyer.png"}}]})").empty());
  // A scene that does not parse or has the wrong shape gives no notes instead of failing.
  for (const std::string scene : {"not json", "[]", R"({"layers":{}})"}) EXPECT_TRUE(notes(scene).empty()) << scene;
}

TEST_F(PictureToolsTest, PhotoPreviewWithBrandRoles) {
  // Black to white, left to right.
  image::Image ramp(image::ColorModel::kNRGBA, 256, 64);
  // Column x has grey level x, so column 0 shows the dark colour of a duotone and column 255 the
  // light one.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x) ramp.Set(x, y, {uint8_t(x), uint8_t(x), uint8_t(x), 255});
  put("assets/ramp.png", PNG(ramp));
  put("lumarel.json", R"({"id":"p1","name":"Poster"})");
  auto project = lumarel::ProjectFolder::Open(project_);
  ASSERT_TRUE(project);
  ASSERT_TRUE(lumarel::SetBrandColor(*project, "accent", "#ff0000"));
  ASSERT_TRUE(lumarel::SetBrandColor(*project, "ink", "#0000ff"));

  // The empty compare list counts as no second recipe, hence the plain "Recipe:" label and just
  // one text and one picture.
  auto res = CallTool("photo_preview", R"({"asset":"assets\\ramp.png",
      "steps":[{"type":"duotone","dark":"brand.ink","light":"brand.accent"}],"compare":[]})");
  ASSERT_FALSE(res.is_error) << TextOf(res);
  ASSERT_EQ(res.content.size(), 2u);
  EXPECT_EQ(res.content[0].text, "Recipe:");
  auto d = image::Decode(res.content[1].data);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->image.Width(), 256);
  // The white end takes the light colour, brand.accent, and the black end takes brand.ink. Exact
  // matches show that both roles were replaced by their hex values before rendering.
  EXPECT_EQ(d->image.ColorAt(255, 10), (image::Color{255, 0, 0, 255}));
  EXPECT_EQ(d->image.ColorAt(0, 10), (image::Color{0, 0, 255, 255}));

  auto two = CallTool("photo_preview", R"({"asset":"assets/ramp.png","steps":[{"type":"bw"}],
      "compare":[{"type":"blur","radius":2}]})");
  ASSERT_FALSE(two.is_error) << TextOf(two);
  ASSERT_EQ(two.content.size(), 4u);
  EXPECT_EQ(two.content[0].text, "First recipe:");
  EXPECT_EQ(two.content[2].text, "Second recipe:");
  EXPECT_EQ(ImagesOf(two), 2u);

  struct Row {
    std::string args, want;
  };
  // An unknown role stays as written, so the effects code's own error names brand.nope. In the
  // third row the first recipe is fine and the second fails.
  for (const Row& r : std::vector<Row>{
           {R"({"asset":"assets/ramp.png","steps":[{"type":"duotone","dark":"brand.ink","light":"brand.nope"}]})",
            "brand.nope"},
           {R"({"asset":"assets/ramp.png","steps":[]})", "fx: "},
           {R"({"asset":"assets/ramp.png","steps":[{"type":"bw"}],"compare":[{"type":"nope"}]})", "nope"},
           {R"({"asset":"../ramp.png","steps":[{"type":"bw"}]})", "../ramp.png is not a file inside this project"},
           {R"({"asset":"assets","steps":[{"type":"bw"}]})", "assets is not a file inside this project"}}) {
    SCOPED_TRACE(r.args);
    auto bad = CallTool("photo_preview", r.args);
    EXPECT_TRUE(bad.is_error);
    // A failure in the second recipe drops the picture already made for the first: the answer is
    // the error text alone.
    ASSERT_EQ(bad.content.size(), 1u);
    EXPECT_NE(TextOf(bad).find(r.want), std::string::npos) << TextOf(bad);
  }
}

TEST_F(PictureToolsTest, PhotoPreviewRendersAtTheSizeItShows) {
  // A photo wider than the render: the cache must hold no full-size picture.
  put("assets/wide.png", PNG(PhotoLike(2600, 300)));
  auto res = CallTool("photo_preview", R"({"asset":"assets/wide.png","steps":[{"type":"bw"}]})");
  ASSERT_FALSE(res.is_error) << TextOf(res);
  ASSERT_EQ(ImagesOf(res), 1u);
  int renders = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "fx-cache")) {
    // Folders and whatever else the cache keeps are skipped; only its PNG renders count.
    if (!e.is_regular_file() || e.path().extension() != ".png") continue;
    auto d = image::Decode(*base::ReadFile(e.path().string()));
    ASSERT_TRUE(d) << e.path();
    // 1024 is the render size photoPreview asks for, twice the 512 of the picture it shows.
    EXPECT_EQ(std::max(d->image.Width(), d->image.Height()), 1024) << e.path();
    renders++;
  }
  // Without this count the loop would also pass on an empty cache.
  EXPECT_EQ(renders, 1);
}

TEST(ResolveRoles, AtAnyDepth) {
  const std::map<std::string, std::string> roles = {{"accent", "#ff0000"}, {"ink", "#111111"}};
  // Covers objects inside arrays and arrays inside arrays. "brand.nope" has no entry, "Brand.ink"
  // fails the case-sensitive prefix, and "brand." leaves an empty role name that is not in the
  // map, so all three stay as they are, like the number, the boolean and the null.
  auto in = base::ParseJSON(R"([{"type":"gradientmap","stops":[{"color":"brand.accent","at":0},["brand.ink"]],
      "light":"brand.nope","dark":"Brand.ink","x":"brand.","n":1.5,"b":true,"z":null}])");
  ASSERT_TRUE(in);
  auto want = base::ParseJSON(R"([{"type":"gradientmap","stops":[{"color":"#ff0000","at":0},["#111111"]],
      "light":"brand.nope","dark":"Brand.ink","x":"brand.","n":1.5,"b":true,"z":null}])");
  EXPECT_EQ(ResolveRoles(*in, roles), *want);
}

}  // namespace
}  // namespace mcp
