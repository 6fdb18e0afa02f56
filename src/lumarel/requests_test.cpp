/*
 * Exercises reading the request list, judging a measured file against a request, and filling a
 * request through the store. The fixture tests write the list as raw text, as the agent would,
 * offer a file from a folder outside the project, and then compare the returned result with what
 * was left on disk. The rule table calls Unmet directly on hand-made reports and needs no project.
 * The last two tests run fills on threads, one against a rewrite of the list and one against each
 * other, to show that no entry or answer is lost.
 */
#include "lumarel/requests.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/file_lock.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "image/image.h"
#include "lumarel/scene.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using testing::Folder;
using testing::Jq;

// A picture in one flat colour. With the default alpha of 255 it is opaque, which the refusal for
// missing transparency depends on.
std::string Png(int w, int h, uint8_t alpha = 255) {
  image::Image img(image::ColorModel::kNRGBA, w, h);
  image::Fill(img, {200, 30, 30, alpha});
  auto bytes = image::EncodePNG(img).value();
  return std::string(bytes.begin(), bytes.end());
}

// Gives each test its own project "P" and a separate folder for offered files. Keeping the two
// apart means a file seen in assets/ was put there by a fill and not by the test.
class RequestsTest : public testing::StoreTest {
 protected:
  // The base set-up comes first, and requests_ can only be built once the project exists and its
  // path is known.
  void SetUp() override {
    StoreTest::SetUp();
    p_ = create("P");
    requests_ = p_.path + "/assets/requests.json";
  }
  // Writes an offered file and returns its full path, the form FillRequest takes as its source.
  // The base name matters, because the copy in assets/ is named after it.
  std::string src(const std::string& name, std::string_view data) {
    write(outside_.path() + "/" + name, data);
    return outside_.path() + "/" + name;
  }
  base::TempDir outside_{"outside"};
  Project p_;
  std::string requests_;
};

TEST_F(RequestsTest, ReadsTheAgentsListTolerantly) {
  auto project = Folder(p_.path);
  EXPECT_TRUE(Requests(project)->empty());  // no file yet

  // The first entry has an empty status, a null file and an unknown key; the second has no
  // requirements at all. None of these may fail the read.
  write(requests_, R"([{"id": "logo", "title": "Your logo", "kind": "logo", "requirements": {"minPx": 1000},
                       "status": "", "file": null, "extra": 1},
                      {"id": "font", "title": "Body font", "kind": "font", "status": "filled", "file": "assets/a.woff2"}])");
  auto list = Requests(project);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].status, "open");
  EXPECT_EQ((*list)[0].requirements.min_px, 1000);
  EXPECT_EQ((*list)[1].file, "assets/a.woff2");

  // Each text must be refused with the list's path in front. Only the start of the message is
  // compared, so the parser's own wording may change behind it.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "assets/requests.json: "},
      {"{}", "assets/requests.json: json: cannot unmarshal object into requests.list of type list"},
      {R"([{"id": 7}])", "assets/requests.json: json: cannot unmarshal number into requests.list.id of type string"},
      {R"([{"requirements": {"minPx": "big"}}])", "assets/requests.json: json: cannot unmarshal string"},
      {"[1]", "assets/requests.json: json: cannot unmarshal number into requests.list of type object"},
  };
  for (const auto& c : cases) {
    write(requests_, c.text);
    auto r = Requests(project);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().Text().starts_with(c.want)) << r.error().Text();
  }
  // A bare null counts as no requests, unlike the object above, which is an error.
  write(requests_, "null");
  EXPECT_TRUE(Requests(project)->empty());
}

// Each row pairs a request with a measured file and lists the exact reasons in order, so a change
// in the order of the rules fails here too.
TEST(UnmetTest, TheFirstMatchingRuleDecides) {
  // Sets only the kind and the requirements; the other fields keep their defaults.
  auto req = [](const char* kind, int64_t min_px, bool transparent) {
    AssetRequest r;
    r.kind = kind;
    r.requirements = {min_px, transparent};
    return r;
  };
  // ok is derived from the issues, so a row cannot describe a report that contradicts itself.
  auto rep = [](const char* kind, int64_t w, int64_t h, bool alpha, bool vector, std::vector<std::string> issues) {
    assets::Report r;
    r.kind = kind;
    r.width = w;
    r.height = h;
    r.alpha = alpha;
    r.vector = vector;
    r.ok = issues.empty();
    r.issues = std::move(issues);
    return r;
  };
  // Serves both as an issue the report already carries and as an expected reason: Unmet has to
  // hand it on word for word.
  const std::string logo_issue = "logo is 640px on its long edge; use an SVG or a PNG of at least 1000px";
  const std::string font = "Tamsel asked for a font file (.woff2, .woff, .ttf or .otf).";
  const std::string image = "Tamsel asked for an image (PNG, JPG, WebP or SVG).";
  const std::string clear = "No transparency: Tamsel needs a transparent background (PNG or SVG).";
  // The 640 x 320 logo report gives three reasons for a logo request (640 is under 1000, no alpha,
  // its own issue) but only the size for an image request. The 200 x 300 picture passes a minimum
  // of 300, because the long edge counts and equality is enough. The unreadable picture returns
  // just its own issue, although size and transparency were asked for as well.
  struct Case {
    AssetRequest r;
    assets::Report p;
    std::vector<std::string> want;
  } cases[] = {
      {req("font", 0, false), rep("font", 0, 0, false, false, {}), {}},
      {req("font", 0, false), rep("image", 10, 10, false, false, {}), {font}},
      {req("image", 0, false), rep("font", 0, 0, false, false, {}), {image}},
      {req("logo", 0, false), rep("other", 0, 0, false, false, {}), {image}},
      {req("sticker", 0, false), rep("other", 0, 0, false, false, {}), {image}},
      {req("image", 500, true), rep("image", 0, 0, false, false, {"cannot read image: image: unknown format"}),
       {"cannot read image: image: unknown format"}},
      {req("logo", 1000, true), rep("logo", 640, 320, false, false, {logo_issue}),
       {"Too small: 640px on the long edge, Tamsel needs at least 1000px.", clear, logo_issue}},
      {req("image", 1000, false), rep("logo", 640, 320, false, false, {logo_issue}),
       {"Too small: 640px on the long edge, Tamsel needs at least 1000px."}},
      {req("image", 300, false), rep("image", 200, 300, false, false, {}), {}},
      {req("logo", 2000, true), rep("logo", 0, 0, true, true, {}), {}},  // vectors pass size and transparency
      {req("image", 0, true), rep("image", 10, 10, true, false, {}), {}},
  };
  // The row index is printed on failure, since the rows have no names.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Unmet(cases[i].r, cases[i].p), cases[i].want) << i;
}

// Runs one project through a refusal, an acceptance, a second fill, mismatched kinds and an
// unknown id. The steps build on the files and list entries left by earlier ones, so their order
// matters.
TEST_F(RequestsTest, FillKeepsAFileThatMeetsTheRequestAndRemovesOneThatDoesNot) {
  write(requests_, R"([
    {"id": "logo", "title": "Your logo", "detail": "Square if you have one", "kind": "logo",
     "requirements": {"minPx": 1000, "transparent": true}, "status": "open", "file": null, "note": "dropped"},
    {"id": "bg", "title": "A photo", "kind": "image", "requirements": {}, "status": ""}
  ])");
  // Too small and opaque: every reason, in order, and nothing stays.
  auto refused = store_->FillRequest(p_.id, "logo", src("mark.png", Png(640, 320)));
  // A refusal is a normal outcome: ok() speaks of the lookup and the write-back, while value.ok
  // says whether the file was accepted.
  ASSERT_TRUE(refused.ok()) << refused.error->Text();
  const std::vector<std::string> reasons = {
      "Too small: 640px on the long edge, Tamsel needs at least 1000px.",
      "No transparency: Tamsel needs a transparent background (PNG or SVG).",
      "logo is 640px on its long edge; use an SVG or a PNG of at least 1000px"};
  EXPECT_FALSE(refused.value.ok);
  EXPECT_EQ(refused.value.issues, reasons);
  EXPECT_FALSE(refused.value.asset);
  EXPECT_EQ(refused.value.request.status, "open");
  EXPECT_EQ(refused.value.request.issues, reasons);
  // Both the copy and the measurement stored beside it have to go.
  EXPECT_FALSE(base::Exists(p_.path + "/assets/mark.png"));
  EXPECT_FALSE(base::Exists(p_.path + "/assets/mark.png.preflight.json"));
  // keys_unsorted shows the keys as written. The unknown "note" is gone, and "bg", which was not
  // filled, has gained "file" but has neither "detail" nor "issues", because those are left out
  // when empty.
  EXPECT_EQ(Jq("[.[] | keys_unsorted]", requests_),
            R"([["id","title","detail","kind","requirements","status","file","issues"],)"
            R"(["id","title","kind","requirements","status","file"]])");
  // The empty status of "bg" is written back as "open", so a fill also normalises the entries it
  // does not answer.
  EXPECT_EQ(Jq("[.[] | .status]", requests_), R"(["open","open"])");

  // An SVG passes size and transparency; it is accepted and recorded.
  auto filled = store_->FillRequest(p_.id, "logo", src("mark.svg", "<svg/>"));
  ASSERT_TRUE(filled.ok()) << filled.error->Text();
  EXPECT_TRUE(filled.value.ok);
  EXPECT_EQ(filled.value.issues, std::vector<std::string>{});
  ASSERT_TRUE(filled.value.asset);
  EXPECT_EQ(filled.value.asset->id, "assets/mark.svg");
  EXPECT_EQ(filled.value.asset->kind, "logo");
  // Comparing the whole entry also proves that the reasons kept from the refusal are cleared on
  // acceptance.
  EXPECT_EQ(Jq(".[0]", requests_),
            R"({"id":"logo","title":"Your logo","detail":"Square if you have one","kind":"logo",)"
            R"("requirements":{"minPx":1000,"transparent":true},"status":"filled","file":"assets/mark.svg"})");
  // In the result an empty "issues" is still written as a list, whereas the request inside it
  // drops the key.
  auto text = base::Pretty(ToJson(filled.value));
  EXPECT_TRUE(text->starts_with("{\n  \"ok\": true,\n  \"request\": {\n")) << *text;
  EXPECT_TRUE(text->ends_with("  },\n  \"issues\": []\n}\n")) << *text;

  // A photo named as one, offered for a logo, is measured as a logo.
  write(requests_, R"([{"id": "l2", "title": "t", "kind": "logo", "requirements": {}}])");
  // The long edge of 1200 is above the 1000 that the logo check asks for, so the picture passes
  // even when measured as a logo.
  auto as_logo = store_->FillRequest(p_.id, "l2", src("photo.png", Png(1200, 900)));
  ASSERT_TRUE(as_logo.ok());
  ASSERT_TRUE(as_logo.value.ok);
  EXPECT_EQ(as_logo.value.asset->kind, "logo");
  EXPECT_EQ(assets::ParseReport(read(p_.path + "/assets/photo.png.preflight.json"))->kind, "logo");
  // Filled again: the new file replaces the request's, the old one stays.
  auto again = store_->FillRequest(p_.id, "l2", src("photo.png", Png(1200, 900)));
  // photo.png is already taken by the first fill, so the second copy gets the next free name.
  EXPECT_EQ(again.value.request.file, "assets/photo-2.png");
  EXPECT_TRUE(base::Exists(p_.path + "/assets/photo.png"));

  // Fonts and pictures asked for the wrong way round.
  write(requests_, R"([{"id": "f", "kind": "font"}, {"id": "i", "kind": "image"}])");
  EXPECT_EQ(store_->FillRequest(p_.id, "f", src("pic.png", Png(10, 10))).value.issues,
            std::vector<std::string>{"Tamsel asked for a font file (.woff2, .woff, .ttf or .otf)."});
  EXPECT_EQ(store_->FillRequest(p_.id, "i", src("Body.woff2", "wOF2")).value.issues,
            std::vector<std::string>{"Tamsel asked for an image (PNG, JPG, WebP or SVG)."});
  // The refusal above left request "f" open, so the same request can still be answered with a
  // proper font.
  EXPECT_TRUE(store_->FillRequest(p_.id, "f", src("Body.woff2", "wOF2")).value.ok);

  // An unknown id is an error and not a refusal, and it must leave no copy behind.
  auto missing = store_->FillRequest(p_.id, "nope", src("x.png", Png(10, 10)));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error->Text(), "request nope: not found");
  EXPECT_TRUE(base::Is(*missing.error, ErrNotFound));
  EXPECT_FALSE(base::Exists(p_.path + "/assets/x.png"));
}

// Both entries match "a"; the first has to stay untouched.
TEST_F(RequestsTest, TheLastOfRepeatedIdsIsFilled) {
  write(requests_, R"([{"id": "a", "title": "first", "kind": "image"}, {"id": "a", "title": "second", "kind": "image"}])");
  ASSERT_TRUE(store_->FillRequest(p_.id, "a", src("p.png", Png(10, 10))).value.ok);
  EXPECT_EQ(Jq("[.[] | [.title, .status]]", requests_), R"([["first","open"],["second","filled"]])");
}

TEST_F(RequestsTest, ARequestTheAgentAddsDuringAFillSurvives) {
  write(requests_, R"([{"id": "a", "title": "A", "kind": "image"}])");
  // The fill waits for the project's requests lock, which the test holds
  // until the agent has written its new list.
  ASSERT_TRUE(base::MkdirAll(p_.path + "/.lumarel/locks"));
  // Must be held before the thread starts, or the fill could finish before the list is rewritten.
  auto held = base::FileLock::Acquire(p_.path + "/.lumarel/locks/requests.lock");
  ASSERT_TRUE(held);
  Partial<FillResult> result;
  // The thread writes result by reference, so it may only be read after the join.
  std::thread fill([&] { result = store_->FillRequest(p_.id, "a", src("a.png", Png(10, 10))); });
  // The fill has read the list once it has copied and measured the file.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !base::Exists(p_.path + "/assets/a.png.preflight.json");) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the fill never copied its file";
    std::this_thread::yield();
  }
  // The new list puts "b" in front, which moves "a" from index 0 to 1. A fill that remembered the
  // position instead of looking up the id again would overwrite "b".
  write(requests_, R"([{"id": "b", "title": "B", "kind": "image"}, {"id": "a", "title": "A", "kind": "image"}])");
  // Assigning a failure destroys the lock held in the result and so releases it. This has to come
  // before the join, because the fill is waiting for that lock.
  held = base::Fail(base::Error("released"));
  fill.join();
  ASSERT_TRUE(result.ok()) << result.error->Text();
  EXPECT_EQ(Jq("[.[] | [.id, .status]]", requests_), R"([["b","open"],["a","filled"]])");
}

// Eight fills offer the same file to eight requests, so they compete for both the list and the
// free file name.
TEST_F(RequestsTest, ParallelFillsOfOneProjectKeepEveryAnswer) {
  std::string list = "[";
  for (int i = 0; i < 8; ++i) list += std::string(i ? "," : "") + R"({"id": "r)" + std::to_string(i) + R"(", "kind": "image"})";
  write(requests_, list + "]");
  // Written once before any thread starts, so no fill can read a half-written source.
  const std::string file = src("p.png", Png(10, 10));
  std::vector<std::thread> fills;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value, because the loop changes it while the threads run.
    fills.emplace_back([&, i] { EXPECT_TRUE(store_->FillRequest(p_.id, "r" + std::to_string(i), file).value.ok); });
  }
  for (auto& t : fills) t.join();
  // A write-back based on a stale list would leave some entry "open" and add a second value here.
  EXPECT_EQ(Jq("[.[] | .status] | unique", requests_), R"(["filled"])");
  // Eight different paths show that no two fills were given the same name for their copies.
  EXPECT_EQ(Jq("[.[] | .file] | unique | length", requests_), "8");
}

}  // namespace
}  // namespace lumarel
