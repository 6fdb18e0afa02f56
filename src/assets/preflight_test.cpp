/*
 * Runs the measuring, storing and reading of preflight records on real files in a temporary
 * folder. The helpers make one-colour pictures, write them and shift modification times, so a test
 * can decide whether a record is older than its file. Tests of measuring call Check alone, those
 * of the stored bytes go through Write, RecordText and ParseReport, and those of staleness call
 * Read on planted records with false sizes. A false width in the answer then shows that the record
 * was served and the picture was not decoded.
 */
#include "assets/preflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/root.h"
#include "base/testing/temp_dir.h"
#include "image/image.h"

namespace assets {
namespace {

std::string Fixture(const std::string& rel) { return std::string(LUMAREL_SOURCE_DIR) + "/testdata/" + rel; }

// A failed encode is noted as a test failure and gives an empty string, so the caller goes on with
// an empty file instead of reading a missing value.
std::string Picture(int w, int h, image::Color c, bool jpeg = false) {
  image::Image img(image::ColorModel::kNRGBA, w, h);
  image::Fill(img, c);
  auto bytes = jpeg ? image::EncodeJPEG(img, 90) : image::EncodePNG(img);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Googletest builds a new fixture object for each test, so every test has its own tmp_ and root_
// and meets no records left by another.
class PreflightTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = base::Root::Open(tmp_.path()).value(); }
  std::string path(const std::string& rel) const { return tmp_.path() + "/" + rel; }
  void put(const std::string& rel, std::string_view data) { ASSERT_TRUE(base::WriteFile(path(rel), data)); }
  // Moves the file's modification time by d.
  void touch(const std::string& rel, std::chrono::seconds d) {
    struct stat st{};
    ASSERT_EQ(::stat(path(rel).c_str(), &st), 0);
    // Index 0 is the access time, written back unchanged, and index 1 the modification time. The
    // call below also sets the status change time to now, whatever d is, and Read compares that
    // time as well.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += d.count();
    ASSERT_EQ(::utimensat(AT_FDCWD, path(rel).c_str(), times, 0), 0);
  }

  base::TempDir tmp_{"preflight"};
  // Only a starting value: SetUp replaces it with the root of the temporary folder before a test
  // body runs.
  base::Root root_ = base::Root::Open("/").value();
};

TEST(KindOf, ByLowerCasedExtensionAndTheWordLogo) {
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {
      {"photo.JPG", "image"},       {"catalogo.png", "logo"},      {"team-logo.svg", "logo"},
      {"brand/LOGO.webp", "logo"},  {"a.jpeg", "image"},           {"b.gif", "image"},
      {"logo/photo.png", "image"},  // only the last element counts
      {"Inter.woff2", "font"},      {"x.TTF", "font"},             {"x.otf", "font"},
      {"x.woff", "font"},           {"a.bmp", "other"},            {"a.tif", "other"},
      {"logo", "other"},            {"logo.png.txt", "other"},     {".env", "other"},
      {"", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOf(c.name), c.kind) << c.name;
}

TEST_F(PreflightTest, MeasuresEachKindOfFile) {
  image::Image translucent(image::ColorModel::kNRGBA, 4, 4);
  image::Fill(translucent, {10, 20, 30, 255});
  // One pixel a single step below full opacity (254 of 255) is enough for the picture to count as
  // having alpha.
  translucent.Set(2, 2, {10, 20, 30, 254});
  put("photo.JPG", Picture(1200, 800, {128, 128, 128, 255}, true));  // grey: not flat colour
  put("shot.jpg", Picture(30, 20, {0, 0, 0, 255}));
  put("team-logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  put("small.png", Picture(640, 320, {200, 0, 0, 255}));
  // Exactly on the limit: the long edge is 1000, and 1000 < 1000 is false, so there is no issue
  // although the short edge is 200.
  put("wide.png", Picture(1000, 200, {200, 0, 0, 255}));
  auto glass = image::EncodePNG(translucent).value();
  put("glass.png", std::string(glass.begin(), glass.end()));
  put("Inter.woff2", "wOF2 not really a font");
  put("a.bmp", "BM not decoded");
  // Decoding fails before the type is overwritten, so the report keeps "png" from the extension
  // and a size of 0 by 0. As a logo such a file gets only the reading issue, since the edge rule
  // needs a width above 0.
  put("x.png", "hello\n");
  put("empty.png", "");
  ASSERT_TRUE(base::CopyFile(Fixture("imagecheck/poster.png"), path("poster.png")));
  ASSERT_TRUE(base::CopyFile(Fixture("image/bomb.png"), path("bomb.png")));

  struct Case {
    const char* file;
    std::string_view kind;
    const char* type;
    int64_t width, height;
    bool vector, alpha;
    std::vector<std::string> issues;
  } cases[] = {
      {"photo.JPG", kImage, "jpeg", 1200, 800, false, false, {}},
      {"shot.jpg", kImage, "png", 30, 20, false, false, {}},  // the content decides
      {"team-logo.svg", kLogo, "svg", 0, 0, true, true, {}},
      {"small.png", kLogo, "png", 640, 320, false, false,
       {"logo is 640px on its long edge; use an SVG or a PNG of at least 1000px"}},
      {"wide.png", kLogo, "png", 1000, 200, false, false, {}},
      {"photo.JPG", kLogo, "jpeg", 1200, 800, false, false, {}},
      {"glass.png", kImage, "png", 4, 4, false, true, {}},
      {"Inter.woff2", kFont, "woff2", 0, 0, false, false, {}},
      {"a.bmp", kOther, "bmp", 0, 0, false, false, {}},
      {"x.png", kImage, "png", 0, 0, false, false, {"cannot read image: image: unknown format"}},
      {"empty.png", kLogo, "png", 0, 0, false, false, {"cannot read image: image: unknown format"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as " + std::string(c.kind));
    Report r;
    ASSERT_TRUE(Check(root_, c.file, c.kind, r));
    EXPECT_EQ(r.file, c.file);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.vector, c.vector);
    EXPECT_EQ(r.alpha, c.alpha);
    // The expected size comes from the file on disk, because the length of an encoded picture
    // depends on the encoder.
    EXPECT_EQ(r.bytes, static_cast<int64_t>(base::ReadFile(path(c.file))->size()));
    EXPECT_EQ(r.issues, c.issues);
    EXPECT_EQ(r.ok, c.issues.empty());
    EXPECT_FALSE(r.design);  // plain colour, or not a photo's kind
  }

  // The verdict is for photos only.
  Report poster;
  ASSERT_TRUE(Check(root_, "poster.png", kImage, poster));
  EXPECT_TRUE(poster.design);
  EXPECT_FALSE(poster.design_reasons.empty());
  // The same report is passed again on purpose. Check fills a fresh Report and moves it over the
  // argument, so the verdict and reasons of the first call must be gone.
  ASSERT_TRUE(Check(root_, "poster.png", kLogo, poster));
  EXPECT_FALSE(poster.design);
  EXPECT_TRUE(poster.design_reasons.empty());

  // Pictures too small to measure are photos, not designs.
  for (auto [w, h] : {std::pair{1, 1}, {1, 500}, {3000, 1}, {5000, 2}}) {
    // Every round overwrites one file. That is fine here because Check looks at the file alone and
    // never at a stored record.
    put("strip.png", Picture(w, h, {255, 0, 0, 255}));
    Report r;
    ASSERT_TRUE(Check(root_, "strip.png", kImage, r));
    EXPECT_EQ(r.width, w);
    EXPECT_FALSE(r.design) << w << "x" << h;
  }

  // A header claiming a giant picture is refused before any pixel memory.
  Report bomb;
  // Check itself succeeds: a refused picture becomes an issue in the report, not a failed call.
  ASSERT_TRUE(Check(root_, "bomb.png", kImage, bomb));
  ASSERT_EQ(bomb.issues.size(), 1u);
  EXPECT_TRUE(bomb.issues[0].starts_with("cannot read image: image is too large (")) << bomb.issues[0];
}

TEST_F(PreflightTest, RecordIsStoredBesideTheFileInItsExactForm) {
  put("logo-small.png", Picture(640, 320, {200, 0, 0, 255}));
  Report r;
  ASSERT_TRUE(Write(root_, "logo-small.png", kLogo, r));
  auto text = base::ReadFile(path("logo-small.png.preflight.json"));
  ASSERT_TRUE(text);
  // The whole text is compared, so key order, indent, the missing final line feed and the absent
  // designReasons are all fixed here. Only the byte count is taken from the measured report.
  const std::string want = "{\n"
                           "  \"file\": \"logo-small.png\",\n"
                           "  \"kind\": \"logo\",\n"
                           "  \"type\": \"png\",\n"
                           "  \"vector\": false,\n"
                           "  \"width\": 640,\n"
                           "  \"height\": 320,\n"
                           "  \"alpha\": false,\n"
                           "  \"bytes\": " + std::to_string(r.bytes) + ",\n"
                           "  \"ok\": false,\n"
                           "  \"issues\": [\n"
                           "    \"logo is 640px on its long edge; use an SVG or a PNG of at least 1000px\"\n"
                           "  ],\n"
                           "  \"design\": false\n"
                           "}";
  EXPECT_EQ(*text, want);
  struct stat st{};
  ASSERT_EQ(::stat(path("logo-small.png.preflight.json").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Reasons, and the escapes of the store's writer.
  Report d;
  d.file = "a<b>&.png";
  d.kind = "image";
  d.design = true;
  d.design_reasons = {"It has 5 lines of text on it."};
  // Width and height are 0 and so have no keys. The value of ok stays false beside an empty issues
  // list because RecordText writes the fields as they are; only Check derives ok from the issues.
  EXPECT_EQ(*RecordText(d),
            "{\n  \"file\": \"a\\u003cb\\u003e\\u0026.png\",\n  \"kind\": \"image\",\n  \"type\": \"\",\n"
            "  \"vector\": false,\n  \"alpha\": false,\n  \"bytes\": 0,\n  \"ok\": false,\n  \"issues\": [],\n"
            "  \"design\": true,\n  \"designReasons\": [\n    \"It has 5 lines of text on it.\"\n  ]\n}");
  auto back = ParseReport(*RecordText(d));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->design_reasons, d.design_reasons);
  EXPECT_EQ(back->file, d.file);
}

TEST_F(PreflightTest, ParseReportRefusesMembersOfTheWrongType) {
  // Missing members are accepted, and so is an unknown one, even when it holds a list.
  EXPECT_TRUE(ParseReport(R"({"file":"a","width":10,"unknown":[1]})"));
  EXPECT_TRUE(ParseReport("null"));
  // Besides wrong member types this covers a fraction where a whole number is needed, a list at
  // the top level, empty text and text cut off before its closing brace. Read treats such a record
  // as if there were none.
  for (const char* bad : {R"({"width":"10"})", R"({"issues":"x"})", R"({"ok":1})", R"({"width":1.5})", "[]", "",
                          R"({"file":"a")"}) {
    EXPECT_FALSE(ParseReport(bad)) << bad;
  }
}

TEST_F(PreflightTest, ReadTrustsOnlyARecordThatStillDescribesItsFile) {
  const std::string png = Picture(40, 30, {0, 90, 0, 255});
  // A record that says 4000 pixels: served as it is while it is current,
  // so a listing decodes nothing.
  auto plant = [&](const std::string& file, const std::string& kind) {
    Report fake;
    fake.file = file;
    fake.kind = kind;
    fake.type = "png";
    fake.width = 4000;
    fake.height = 3000;
    // The byte count is the true one, so the size comparison in Read passes and only the times
    // decide whether this record is served.
    fake.bytes = static_cast<int64_t>(png.size());
    fake.ok = true;
    ASSERT_TRUE(base::WriteFile(path(file + ".preflight.json"), *RecordText(fake)));
  };

  // The picture has to be written before its record. In the other order the record could be older
  // than its file, and Read would measure again.
  put("a.png", png);
  plant("a.png", "image");
  Report r;
  ASSERT_TRUE(Read(root_, "a.png", r));
  EXPECT_EQ(r.width, 4000);

  // The file changed after its record: measured again, kind kept.
  plant("a.png", "logo");
  touch("a.png", std::chrono::seconds(5));
  ASSERT_TRUE(Read(root_, "a.png", r));
  EXPECT_EQ(r.width, 40);
  // The name a.png alone would give "image", so "logo" can only have come from the stale record.
  EXPECT_EQ(r.kind, "logo");
  EXPECT_EQ(r.issues, std::vector<std::string>{"logo is 40px on its long edge; use an SVG or a PNG of at least 1000px"});
  EXPECT_EQ(ParseReport(*base::ReadFile(path("a.png.preflight.json")))->width, 40);  // stored again

  // Replaced by another file whose modification time is older than the
  // record, of the same size or not.
  for (const std::string& other : {Picture(50, 10, {0, 0, 0, 255}), Picture(40, 30, {0, 0, 90, 255})}) {
    put("b.png", png);
    plant("b.png", "image");
    // The record is now 10 seconds old and the incoming file claims to be 60 seconds old, so by
    // modification time alone the record would look current. The file's status change time is
    // about now, later than the record, and that forces a new measurement even when the sizes are
    // equal.
    touch("b.png.preflight.json", std::chrono::seconds(-10));  // written a while ago
    ASSERT_TRUE(base::WriteFile(path("elsewhere.png"), other));
    touch("elsewhere.png", std::chrono::seconds(-60));
    ASSERT_EQ(::rename(path("elsewhere.png").c_str(), path("b.png").c_str()), 0);
    ASSERT_TRUE(Read(root_, "b.png", r));
    EXPECT_NE(r.width, 4000) << other.size() << " bytes against " << png.size();
  }

  // Unreadable records are measured again by the name, or by the kind asked.
  for (const char* broken : {"{", R"({"width":"x"})", ""}) {
    put("c.png", png);
    put("c.png.preflight.json", broken);
    ASSERT_TRUE(Read(root_, "c.png", r)) << broken;
    EXPECT_EQ(r.width, 40) << broken;
    EXPECT_EQ(r.kind, "image") << broken;
  }
  // The last round of the loop left a good record of kind "image". It has to go first, because
  // Read would serve it and never use the kind passed in.
  ASSERT_TRUE(base::RemoveAll(path("c.png.preflight.json")));
  ASSERT_TRUE(Read(root_, "c.png", r, kLogo));
  EXPECT_EQ(r.kind, "logo");
  EXPECT_FALSE(r.ok);

  // A file that is gone is never shown as fine, whatever its record says.
  put("gone.png", png);
  plant("gone.png", "image");
  ASSERT_TRUE(base::RemoveAll(path("gone.png")));
  // Read opens the file before it looks for a record, so the record still lying there is not
  // consulted.
  auto gone = Read(root_, "gone.png", r);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::IsNotExist(gone.error())) << gone.error().Text();
}

TEST_F(PreflightTest, LinksPipesAndFoldersAreNeverMeasuredOrWrittenThrough) {
  base::TempDir outside{"outside"};
  const std::string secret = outside.path() + "/secret.png";
  ASSERT_TRUE(base::WriteFile(secret, Picture(8, 8, {1, 2, 3, 255})));
  const std::string victim = outside.path() + "/victim.json";
  ASSERT_TRUE(base::WriteFile(victim, "SECRET"));

  ASSERT_EQ(::symlink(secret.c_str(), path("linked.png").c_str()), 0);
  // The pipe has no writer, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo(path("pipe.png").c_str(), 0644), 0);
  ASSERT_TRUE(base::MkdirAll(path("folder.png")));
  for (const char* rel : {"linked.png", "pipe.png", "folder.png"}) {
    Report r;
    auto c = Check(root_, rel, kImage, r);
    ASSERT_FALSE(c) << rel;
    EXPECT_TRUE(base::Is(c.error(), base::ErrPathRefused)) << c.error().Text();
    EXPECT_EQ(c.error().Text().find("SECRET"), std::string::npos);
    // Read fails at opening the file, before it gets to Write, so no record may appear beside any
    // of the three.
    EXPECT_FALSE(Read(root_, rel, r)) << rel;
    EXPECT_FALSE(base::Exists(path(std::string(rel) + ".preflight.json"))) << rel;
  }

  // A link planted where the record goes is replaced, never written through.
  put("real.png", Picture(8, 8, {1, 2, 3, 255}));
  ASSERT_EQ(::symlink(victim.c_str(), path("real.png.preflight.json").c_str()), 0);
  Report r;
  ASSERT_TRUE(Read(root_, "real.png", r));
  EXPECT_EQ(r.width, 8);
  // The finished record is renamed over the link's name, which changes the folder entry and leaves
  // the link's target alone.
  EXPECT_EQ(*base::ReadFile(victim), "SECRET");
  EXPECT_FALSE(base::IsSymlink(path("real.png.preflight.json")));
}

}  // namespace
}  // namespace assets
