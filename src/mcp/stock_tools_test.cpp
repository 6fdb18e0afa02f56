// find_photo and save_photo over a recording photo source, save_brand over
// a kits folder of the test's own, and the built-in reference posters.
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "image/image.h"
#include "lumarel/kits.h"
#include "mcp/pictures_testing.h"
#include "mcp/server_testing.h"

namespace mcp {
namespace {

using testing::ServerFixture;

// A sharp, mid-grey photo of that size.
std::string Photo(int w, int h, image::Format f = image::Format::kJPEG) {
  return f == image::Format::kPNG ? testing::PNG(testing::Noise(w, h)) : testing::JPEG(testing::Noise(w, h), 80);
}

// The shell's photo source: scripted answers, and what it was asked.
struct FakePhotos : PhotoSource {
  // Held by all three overrides, so tool calls arriving on different threads do not tear the
  // recorded fields. The tests read and set the fields without it, which relies on doing so
  // between tool calls.
  std::mutex mu;
  // Handed back whole, whatever count was asked for; the count is just recorded. That is how a
  // test gets five rows from a search for four.
  std::vector<photos::Photo> found;
  // Wins over the found photos when set, so a test need not empty that list to script a failure.
  std::optional<base::Error> search_error;
  std::map<std::string, std::string> thumbs;  // url -> bytes; others fail
  std::string bytes;                          // every download
  std::optional<base::Error> download_error;
  // Starts at -1, a count that none of the tests expects, so a search that did not run cannot pass
  // for one that did.
  int asked_count = -1;
  std::string asked_query, asked_orientation, asked_id;

  base::Result<std::pair<std::string, photos::Photo>> Download(const base::Context&, const std::string& id) override {
    std::lock_guard l(mu);
    // Recorded before the failure check, so the id is known for a failed download too.
    asked_id = id;
    if (download_error) return base::Fail(*download_error);
    // The title has spaces around it to show that the credit line trims them. The stated size,
    // 2400x1600, differs on purpose from the 1600x1200 bytes the tests serve: a reply that says
    // 1600x1200 must have measured the bytes instead of repeating the source.
    photos::Photo p{id, "  Red bicycle at dawn ", "Ana Ruiz on Unsplash", "Unsplash License",
                    "https://unsplash.com/photos/x", "", 2400, 1600};
    return std::pair{bytes, p};
  }
  base::Result<std::vector<photos::Photo>> Search(const base::Context&, const std::string& q, const std::string& o,
                                                  int count) override {
    std::lock_guard l(mu);
    asked_query = q;
    asked_orientation = o;
    asked_count = count;
    if (search_error) return base::Fail(*search_error);
    return found;
  }
  base::Result<std::string> Thumb(const base::Context&, const std::string& url) override {
    std::lock_guard l(mu);
    auto it = thumbs.find(url);
    // An address without scripted bytes is an error, which find_photo has to turn into a "(no
    // preview)" mark on that photo's line and not into a failed search.
    if (it == thumbs.end()) return base::Fail("thumbs.example answered 404 Not Found");
    return it->second;
  }
};

// Runs the tools on a server whose photo source is the fake above. The fake is shared between the
// test and the server's dependencies, so a test can change the script after the server is built
// and read back what was asked.
class StockToolsTest : public ServerFixture {
 protected:
  void more(Deps& deps) override {
    deps.photos = photos_;
    // Kits go under the test's own directory, beside the project and not in it, which lets the
    // brand test look at the saved files directly.
    deps.kits = std::make_shared<const lumarel::Kits>(dir_ / "kits");
  }
  std::string read(const std::string& rel) { return base::ReadFile(project_ + "/" + rel).value_or("<none>"); }

  std::shared_ptr<FakePhotos> photos_ = std::make_shared<FakePhotos>();
};

// Covers the three ways a photo ends up without a preview: an empty address (photo 3), an address
// that fails (photo 4, absent from the scripted thumbnails) and bytes that are not a picture
// (photo 5). None of them drops the photo from the list or shifts its number.
TEST_F(StockToolsTest, FindPhotoListsEveryPhotoWithItsPreview) {
  const std::string jpeg = Photo(40, 30), png = Photo(30, 40, image::Format::kPNG);
  photos_->found = {
      {"unsplash:a1", " Red bicycle ", "Ana on Unsplash", "", "", "http://t/1", 2400, 1600, 12},
      {"pixabay:22", "bicycle, red", "bo on Pixabay", "", "", "http://t/2", 1280, 853, 0},
      {"openverse:x-y", "Bike", "Cy", "", "", "", 3000, 2000, 0},
      {"unsplash:b2", "Wheel", "Di on Unsplash", "", "", "http://t/4", 2000, 3000, 0},
      {"unsplash:c3", "Spokes", "Ed on Unsplash", "", "", "http://t/5", 2000, 3000, 0},
  };
  photos_->thumbs = {{"http://t/1", jpeg}, {"http://t/2", png}, {"http://t/5", "<html>not a picture</html>"}};
  auto res = CallTool("find_photo", R"({"query":"red bicycle","orientation":"wide"})");
  ASSERT_FALSE(res.is_error) << TextOf(res);
  EXPECT_EQ(photos_->asked_query, "red bicycle");
  EXPECT_EQ(photos_->asked_orientation, "wide");
  // The call gave no count, so this is the default.
  EXPECT_EQ(photos_->asked_count, 4);
  // Two usable previews and the closing text. Five photos are still listed, because the fake
  // ignores the count and the tool prints what it got.
  ASSERT_EQ(res.content.size(), 3u);
  EXPECT_EQ(res.content[0].mime, "image/jpeg");
  EXPECT_TRUE(res.content[0].data == jpeg);
  // The thumbnail addresses have no extension, so the type has to come from the picture's bytes.
  EXPECT_EQ(res.content[1].mime, "image/png");
  // A photo without a picture says so on its line, so lines and pictures
  // are never matched by counting.
  EXPECT_EQ(TextOf(res),
            "Previews in order:\n"
            "1. id unsplash:a1: Red bicycle, 2400x1600, by Ana on Unsplash\n"
            "2. id pixabay:22: bicycle, red, 1280x853, by bo on Pixabay\n"
            "3. id openverse:x-y: Bike, 3000x2000, by Cy (no preview)\n"
            "4. id unsplash:b2: Wheel, 2000x3000, by Di on Unsplash (no preview)\n"
            "5. id unsplash:c3: Spokes, 2000x3000, by Ed on Unsplash (no preview)\n"
            "Pick the strongest for the brief (clear subject, light that fits, room for the type) and call save_photo "
            "with its id.");

  // Pairs of the count given and the count that reaches the source. Zero and negative values fall
  // back to the default 4, values from 1 to 6 pass unchanged, and 10 is held to 6.
  for (auto [count, asked] : std::vector<std::pair<int, int>>{{0, 4}, {-3, 4}, {1, 1}, {6, 6}, {10, 6}}) {
    SCOPED_TRACE(count);
    EXPECT_FALSE(CallTool("find_photo", R"({"query":"bike","count":)" + std::to_string(count) + "}").is_error);
    EXPECT_EQ(photos_->asked_count, asked);
  }

  // An empty result is an error with advice, not an empty list. The query comes back quoted and
  // escaped, so quotes inside it cannot be mistaken for its end.
  photos_->found.clear();
  auto none = CallTool("find_photo", R"({"query":"a \"red\" bike"})");
  EXPECT_TRUE(none.is_error);
  EXPECT_EQ(TextOf(none), R"(no photos for "a \"red\" bike": try simpler, more concrete words)");
  // The found list is still empty here, yet the reply must name the source's error and not say
  // that there were no photos: a broken search and a fruitless one call for different next steps.
  photos_->search_error = base::Error("unsplash: api.unsplash.com answered 503 Service Unavailable");
  auto failed = CallTool("find_photo", R"({"query":"bike"})");
  EXPECT_TRUE(failed.is_error);
  EXPECT_EQ(TextOf(failed),
            "the photo search did not work: unsplash: api.unsplash.com answered 503 Service Unavailable");
}

TEST_F(StockToolsTest, SavePhotoNamesAndCredits) {
  photos_->bytes = Photo(1600, 1200);
  // The arguments as raw JSON, so a row can leave the name out or carry an escaped control
  // character, and the path the photo must land at.
  struct Row {
    std::string args, path;
  };
  // A given name is lowercased, each run of other characters becomes one dash, and dashes at the
  // ends go: "Launch Hero!" gives launch-hero, and the accented letters in the last row act as
  // separators, leaving t-paris. Without a usable name the file is "photo-" plus the id's part
  // after the colon, cut to eight characters before cleaning: "../../etc" is cut to "../../et",
  // and et remains. If nothing remains, or there is no colon, it is plain photo.
  const std::vector<Row> rows = {
      {R"({"id":" unsplash:AbCdEfGhIjK ","name":"Launch Hero!"})", "assets/photos/launch-hero.jpg"},
      {R"({"id":"unsplash:AbCdEfGhIjK"})", "assets/photos/photo-AbCdEfGh.jpg"},
      {R"({"id":"unsplash:AbCdEfGhIjK","name":"!!! ???"})", "assets/photos/photo-AbCdEfGh.jpg"},
      // An id from elsewhere cannot reach a folder or a hidden name.
      {R"({"id":"x:../../etc"})", "assets/photos/photo-et.jpg"},
      {R"({"id":"x:/.\\\u0001"})", "assets/photos/photo.jpg"},
      {R"({"id":"no-colon"})", "assets/photos/photo.jpg"},
      {R"({"id":"x:1","name":"  Été à Paris "})", "assets/photos/t-paris.jpg"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args);
    auto res = CallTool("save_photo", r.args);
    ASSERT_FALSE(res.is_error) << TextOf(res);
    const std::string text = TextOf(res);
    // The sharpness figure depends on the noise and the encoder, so the text is pinned on both
    // sides of it and the number is left open.
    EXPECT_TRUE(text.starts_with("Measured: 1600x1200, sharpness ")) << text;
    EXPECT_TRUE(text.ends_with(" Saved " + r.path + " (1600x1200). Use it as an \"image\" layer: \"src\": \"" +
                               r.path +
                               "\" (fit cover; clip it to a shape if the layout wants one), or cut the subject out "
                               "with cutout. Credit noted in assets/credits.md."))
        << text;
    // The download is stored byte for byte, not encoded again. Comparing inside EXPECT_TRUE keeps
    // binary data out of a failure message.
    EXPECT_TRUE(read(r.path) == photos_->bytes);
  }
  // This is the last row's id: the source gets it whole, prefix included, while the file name uses
  // just the part after the colon.
  EXPECT_EQ(photos_->asked_id, "x:1");
  struct stat st{};
  ASSERT_EQ(::stat((project_ + "/assets/photos").c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and leaves the permissions: the owner may write,
  // everyone may read, and the folder may be entered.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((project_ + "/assets/photos/launch-hero.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Each save adds its line; the same name twice replaces the file.
  const std::string credits = read("assets/credits.md");
  // Seven saves give seven lines, and the newline after the last one makes Split return an empty
  // eighth piece. The rows that share a path still add a line each.
  EXPECT_EQ(base::Split(credits, "\n").size(), rows.size() + 1) << credits;
  EXPECT_TRUE(credits.starts_with("- assets/photos/launch-hero.jpg: \"Red bicycle at dawn\" by Ana Ruiz on Unsplash, "
                                  "Unsplash License, https://unsplash.com/photos/x\n"))
      << credits;

  // The format decides the extension; a GIF keeps its bytes under ".jpg".
  for (auto [format, ext] : std::vector<std::pair<image::Format, std::string>>{{image::Format::kPNG, ".png"}}) {
    // The id and name carry no hint of the format, so the extension can come from nothing but the
    // bytes.
    photos_->bytes = Photo(1600, 1200, format);
    EXPECT_FALSE(CallTool("save_photo", R"({"id":"x:1","name":"p"})").is_error);
    EXPECT_TRUE(read("assets/photos/p" + ext) == photos_->bytes);
  }
  // Asserted, so a missing test file stops the test here; empty bytes would be refused as well and
  // the check below would pass for the wrong reason.
  auto gif = base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/testdata/image/bomb.gif");
  ASSERT_TRUE(gif);
  photos_->bytes = *gif;  // a GIF that claims a giant picture is no photo
  auto bomb = CallTool("save_photo", R"({"id":"x:1","name":"bomb"})");
  EXPECT_TRUE(bomb.is_error);
  EXPECT_EQ(TextOf(bomb), "the download is not a photo Lumarel can use; pick another");
  // Refused before anything is written, so no file is left at the name it would have had.
  EXPECT_EQ(read("assets/photos/bomb.jpg"), "<none>");
}

TEST_F(StockToolsTest, SavePhotoRefusals) {
  // The expected text is a beginning, not the whole, because the refusal of a small photo goes on
  // with measured figures.
  struct Row {
    std::string name, bytes;
    std::optional<base::Error> error;
    std::string text;
  };
  // The last row is 1080x1620: its long side is well over 1200, so it shows that the limit applies
  // to the short side.
  const std::vector<Row> rows = {
      {"download failed", "", base::Error("images.example answered 404 Not Found"),
       "could not get that photo (images.example answered 404 Not Found); pick another"},
      {"not a picture", "<html>", std::nullopt, "the download is not a photo Lumarel can use; pick another"},
      {"too small", Photo(1080, 1620), std::nullopt, "refused: the photo is too small (1080px on the short side; "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Bytes and error are both set on each turn, so an error from the row before cannot leak into
    // the next one.
    photos_->bytes = r.bytes;
    photos_->download_error = r.error;
    auto res = CallTool("save_photo", R"({"id":"unsplash:abc","name":"hero"})");
    EXPECT_TRUE(res.is_error);
    EXPECT_TRUE(TextOf(res).starts_with(r.text)) << TextOf(res);
  }
  // Relies on the loop's last row still being scripted: the small photo, with no error. A row
  // added after it would change what this call sees.
  const std::string small = TextOf(CallTool("save_photo", R"({"id":"unsplash:abc","name":"hero"})"));
  EXPECT_NE(small.find("posters need 1200 or more). Measured: 1080x1620, sharpness "), std::string::npos) << small;
  EXPECT_TRUE(small.ends_with("%. Pick another from find_photo")) << small;
  // Four refused calls used this name, and none may leave a file.
  EXPECT_EQ(read("assets/photos/hero.jpg"), "<none>");
}

// A credit that cannot be written is not reported as noted: the agent gets
// the line to add. A link at the photo's name is replaced, not followed.
TEST_F(StockToolsTest, SavePhotoWhenTheCreditCannotBeWritten) {
  photos_->bytes = Photo(1600, 1200);
  // A folder in the place of the credits file makes the append fail on any system, even for a user
  // whom file permissions would not stop.
  ASSERT_TRUE(base::MkdirAll(project_ + "/assets/credits.md"));
  ASSERT_TRUE(base::MkdirAll(project_ + "/assets/photos"));
  ASSERT_TRUE(base::WriteFile(dir_ / "victim.jpg", "outside"));
  // The link sits at exactly the path the name "hero" leads to, and its target is outside the
  // project. Its folder has to be made first, as the tool has not run yet.
  ASSERT_EQ(::symlink((dir_ / "victim.jpg").c_str(), (project_ + "/assets/photos/hero.jpg").c_str()), 0);
  auto res = CallTool("save_photo", R"({"id":"unsplash:abc","name":"hero"})");
  // The photo itself was saved, so the call succeeds; a missing credit is told in the text and
  // does not undo the save.
  ASSERT_FALSE(res.is_error) << TextOf(res);
  const std::string text = TextOf(res);
  EXPECT_EQ(text.find("Credit noted"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("; add this line to it:\n- assets/photos/hero.jpg: \"Red bicycle at dawn\" by Ana Ruiz "
                             "on Unsplash, Unsplash License, https://unsplash.com/photos/x"))
      << text;
  // Two checks are needed, since reading follows links: the outside file is unchanged and the
  // project's path gives the new photo, so the link was replaced by a file.
  EXPECT_EQ(base::ReadFile(dir_ / "victim.jpg").value_or(""), "outside");
  EXPECT_TRUE(read("assets/photos/hero.jpg") == photos_->bytes);

  // A link planted at the credits file is never appended through.
  ASSERT_TRUE(base::RemoveAll(project_ + "/assets/credits.md"));
  // The folder used above had to be removed to free this name. Now an append would succeed if it
  // followed the link, so the unchanged target is what proves the refusal.
  ASSERT_EQ(::symlink((dir_ / "victim.jpg").c_str(), (project_ + "/assets/credits.md").c_str()), 0);
  EXPECT_EQ(TextOf(CallTool("save_photo", R"({"id":"unsplash:abc","name":"hero"})")).find("Credit noted"),
            std::string::npos);
  EXPECT_EQ(base::ReadFile(dir_ / "victim.jpg").value_or(""), "outside");
  // Nor is a photo saved into a folder outside through a linked folder.
  ASSERT_TRUE(base::MkdirAll(dir_ / "elsewhere"));
  ASSERT_TRUE(base::RemoveAll(project_ + "/assets/photos"));
  ASSERT_EQ(::symlink((dir_ / "elsewhere").c_str(), (project_ + "/assets/photos").c_str()), 0);
  // Here the save fails, unlike with the link at the photo's own name: replacing a link is enough
  // for one file, but a linked folder would carry the write out of the project.
  EXPECT_TRUE(CallTool("save_photo", R"({"id":"unsplash:abc","name":"hero"})").is_error);
  EXPECT_TRUE(base::ListDir(dir_ / "elsewhere").value().empty());
}

TEST_F(StockToolsTest, SaveBrandKeepsAKit) {
  // Has to run before the brand folder is written below, while the project has nothing to save.
  auto none = CallTool("save_brand", R"({"code":"kelvaro","name":"Kelvaro"})");
  EXPECT_TRUE(none.is_error);
  EXPECT_EQ(TextOf(none), "the project has no brand/brand.json to save");

  ASSERT_TRUE(base::MkdirAll(project_ + "/brand/refs"));
  // Two colours here and one poster in refs are the numbers the reply has to count.
  ASSERT_TRUE(base::WriteFile(project_ + "/brand/brand.json",
                              R"({"name":"Kelvaro","colors":{"ink":"#111111","accent":"#ff5500"}})"));
  ASSERT_TRUE(base::WriteFile(project_ + "/brand/refs/ref-01.jpg", Photo(8, 8)));
  auto bad = CallTool("save_brand", R"({"code":"k","name":"Kelvaro"})");
  EXPECT_TRUE(bad.is_error);
  EXPECT_EQ(TextOf(bad), "a brand code is 2 to 40 lowercase letters, digits and dashes, got \"k\"");

  // A leading @ is dropped and the code lowercased, and the name is trimmed, so "@Kelvaro" and "
  // Kelvaro " are stored as kelvaro and Kelvaro.
  auto saved = CallTool("save_brand", R"({"code":"@Kelvaro","name":" Kelvaro "})");
  ASSERT_FALSE(saved.is_error) << TextOf(saved);
  EXPECT_EQ(TextOf(saved),
            "Saved as @kelvaro (Kelvaro): 2 colours, 1 reference posters. Tell the user they can now type @kelvaro in "
            "any project to design in this brand.");
  // A kit of that code may be another project's: the agent's save never
  // replaces it, and another code is free.
  ASSERT_TRUE(base::WriteFile(project_ + "/brand/refs/ref-02.jpg", Photo(8, 8)));
  // The second poster and the other name make a replacement visible: a kit that had been
  // overwritten would hold ref-02.jpg and a changed kit.json.
  const std::string kit_before = base::ReadFile(dir_ / "kits/kelvaro/kit.json").value_or("");
  auto again = CallTool("save_brand", R"({"code":"kelvaro","name":"Other"})");
  EXPECT_TRUE(again.is_error);
  EXPECT_EQ(TextOf(again), "@kelvaro is already taken");
  EXPECT_EQ(base::ReadFile(dir_ / "kits/kelvaro/kit.json").value_or(""), kit_before);
  EXPECT_FALSE(base::Exists(dir_ / "kits/kelvaro/refs/ref-02.jpg"));
  // Nor may the refused save leave a second folder beside the kit.
  EXPECT_FALSE(base::Exists(dir_ / "kits/kelvaro.new"));
  // The refusal was about the code alone: the same project saves under a free one, now with both
  // posters counted.
  EXPECT_TRUE(TextOf(CallTool("save_brand", R"({"code":"kelvaro-2","name":"Kelvaro"})"))
                  .starts_with("Saved as @kelvaro-2 (Kelvaro): 2 colours, 2 reference posters."));
}

TEST_F(StockToolsTest, ReferencesByName) {
  const std::string list = RefsList();
  // The list ends with a newline, so it is trimmed first; otherwise Split would add an empty piece
  // to the 47 lines.
  const auto lines = base::Split(std::string(base::TrimSpace(list)), "\n");
  ASSERT_EQ(lines.size(), 47u);
  EXPECT_TRUE(list.ends_with("\n"));
  EXPECT_TRUE(lines[0].starts_with("- `VL_01` (3d, object-led, vorlin")) << lines[0];

  struct Row {
    std::string names;
    size_t images;
    std::string text;
  };
  // The text after the closing bracket, colon and space, which are the 3 characters skipped. The
  // tool gives this same text next to the picture, so the rows need no copy of it.
  const std::string vl01 = lines[0].substr(lines[0].find("): ") + 3);
  // Names match in any case, with spaces around them and a .jpg ending dropped, but a folder in
  // front is not accepted. The row of eight names gives five pictures: the limit of six counts the
  // names asked for, and x, which is unknown, uses up one place. An empty text means the text is
  // not checked in that row.
  const std::vector<Row> rows = {
      {R"(["VL_01"])", 1, "VL_01: " + vl01},
      {R"(["vl_01"])", 1, "VL_01: " + vl01},
      {R"([" VL_01.jpg "])", 1, "VL_01: " + vl01},
      {R"(["VL_01.JPG "])", 1, "VL_01: " + vl01},
      {R"(["refs/VL_01","nope"])", 0, "Not a reference name: refs/VL_01, nope. The names are in the brief's list."},
      {R"(["VL_01","x","VL_02","VL_03","IMG_6827","IMG_6862","IMG_6837","VL_04"])", 5, ""},
      {R"([])", 0, "Name the references to see. The list:\n" + list},
      {R"(null)", 0, "Name the references to see. The list:\n" + list},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.names);
    auto res = CallTool("references", R"({"names":)" + r.names + "}");
    // An unknown name or an empty list is answered with help, not flagged as an error.
    EXPECT_FALSE(res.is_error);
    ASSERT_EQ(res.content.size(), r.images + 1);
    for (size_t i = 0; i < r.images; ++i) {
      EXPECT_EQ(res.content[i].mime, "image/jpeg");
      auto d = image::Decode(res.content[i].data);
      ASSERT_TRUE(d);
      EXPECT_EQ(d->format, image::Format::kJPEG);
    }
    if (!r.text.empty()) {
      EXPECT_EQ(TextOf(res), r.text);
    }
  }
  // Eight names: the first six, then the limit, then the names not found.
  auto eight = TextOf(CallTool("references", R"({"names":["VL_01","x","VL_02","VL_03","IMG_6827","IMG_6837",
      "VL_04","VL_05"]})"));
  auto got = base::Split(eight, "\n");
  // Four pictures' lines, the limit and the unknown names. VL_04 and VL_05 fall past the limit, so
  // they are neither shown nor reported as unknown.
  ASSERT_EQ(got.size(), 6u) << eight;
  EXPECT_TRUE(got[0].starts_with("VL_01: "));
  EXPECT_TRUE(got[3].starts_with("IMG_6827: "));
  EXPECT_EQ(got[4], "Only the first 6 are shown; ask again for the rest.");
  EXPECT_EQ(got[5], "Not a reference name: x, IMG_6837. The names are in the brief's list.");
}

}  // namespace
}  // namespace mcp
