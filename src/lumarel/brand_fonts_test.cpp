/*
 * Checks how font slots in brand/brand.json are read, written, resolved and filled by uploads. The
 * slot helpers are tested on plain JSON text, without a project. The fixture's tests write a brand
 * document to a temporary project, run EnsureFonts against a fake font service or upload files
 * from a second folder, then compare the fonts member on disk with the expected text. Request
 * counts on the fake service show whether a run fetched anything, and one test changes the
 * document from inside a download.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "fonts/testing/fake_service.h"
#include "lumarel/brand.h"
#include "lumarel/brand_internal.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using fonts::testing::FakeService;
using testing::Folder;

// A generous bound: a hung transfer fails the test instead of hanging it.
base::Context Ctx() { return base::Context::WithTimeout({}, std::chrono::seconds(120)); }

// Numbers as written: the document's whole numbers stay whole.
const base::ParseOptions kExact{.numbers_as_double = false};

// Parsing and dumping removes differences of spacing but keeps the order of members, which the
// tests rely on. Text that does not parse gives a marker that no real fonts member equals.
std::string Compact(const std::string& text) {
  auto v = base::ParseOrderedJSON(text, kExact);
  return v ? v->dump() : "<invalid>";
}

// The project lives in dir_. Files to upload come from outside_, so one that turns up in the
// project must have been copied there.
class BrandFontsTest : public ::testing::Test {
 protected:
  std::string path(const std::string& rel) const { return dir_.path() + "/" + rel; }
  // Replaces the whole document. The colour beside the fonts is there so that tests can see
  // whether other members survive a change of fonts. A failed assertion here leaves only this
  // helper, not the calling test.
  void writeBrand(std::string_view fonts) {
    ASSERT_TRUE(base::MkdirAll(path("brand")));
    ASSERT_TRUE(base::WriteFile(path("brand/brand.json"),
                                std::string(R"({"colors": {"ink": "#000"}, "fonts": )") + std::string(fonts) + "}"));
  }
  // The fonts member as it is on disk, compact.
  std::string fontsOnDisk() {
    // A document that is absent or unreadable becomes empty text, fails to parse and ends as the
    // same marker as one without fonts.
    auto doc = base::ParseOrderedJSON(base::ReadFile(path("brand/brand.json")).value_or(""), kExact);
    return doc && doc->contains("fonts") ? (*doc)["fonts"].dump() : "<none>";
  }
  ProjectFolder project() { return Folder(dir_.path()); }
  // Hands over an installer aimed at the fake service; with a null pointer EnsureFonts would take
  // the default one.
  base::Result<bool> ensure(const FakeService& svc) {
    fonts::Installer inst(svc.Base());
    return EnsureFonts(Ctx(), project(), &inst);
  }
  // The content includes the file name, so a copy can be traced to its source after it has been
  // renamed.
  std::string source(const std::string& name) {
    const std::string p = outside_.path() + "/" + name;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(base::WriteFile(p, "font bytes of " + name));
    return p;
  }

  base::TempDir dir_{"brandfonts"};
  base::TempDir outside_{"outside"};
};

// The slot's own name is tried first, then its aliases in the order of the slot table, whatever
// their order in the document. One field of the wrong type discards the whole record, and the
// search goes on with the next key: the array under head is passed over for display. Weights may
// be written 400.0 but not 400.5.
TEST(BrandFontSlots, ReadingASlot) {
  struct Case {
    const char* fonts;
    const char* slot;
    const char* family;  // "" : no usable font
  };
  for (const Case& c : std::vector<Case>{
           {R"({"head": "  Inter "})", "head", "Inter"},
           {R"({"head": {"family": " Inter ", "source": "google"}})", "head", "Inter"},
           {R"({"display": "Inter"})", "head", "Inter"},
           {R"({"head": "", "display": "Inter", "heading": "Roboto"})", "head", "Inter"},
           {R"({"heading": "Roboto", "display": "Inter"})", "head", "Inter"},
           {R"({"head": null})", "head", ""},
           {R"({"head": "   "})", "head", ""},
           {R"({"head": {"family": "Inter", "weights": "400"}})", "head", ""},
           {R"({"head": {"family": "Inter", "weights": [400.5]}})", "head", ""},
           {R"({"head": {"family": "Inter", "files": [{"weight": "bold"}]}})", "head", ""},
           {R"({"head": {"family": 5}})", "head", ""},
           {R"({"head": [1], "display": {"family": "Lato", "weights": [400.0]}})", "head", "Lato"},
           {R"({"body": "Lato"})", "text", "Lato"},
           {R"({"script": "Caveat", "serif": "Lora"})", "accent", "Caveat"},
           {R"({"serif": "Lora"})", "accent", "Lora"},
           {R"({"serif": "Lora"})", "head", ""},
       }) {
    auto fonts = base::Ordered::Parse(c.fonts).value();
    auto f = slotFont(fonts, c.slot);
    EXPECT_EQ(f ? f->family : "", c.family) << c.fonts << " " << c.slot;
  }
}

// Both aliases of head go, while head keeps its place between x and body because the key was
// already there. The alias body belongs to another slot and stays. An empty unicodeRange is not
// written.
TEST(BrandFontSlots, WritingASlotDropsItsAliases) {
  auto fonts = base::Ordered::Parse(R"({"display": "A", "x": 1, "head": "", "heading": "B", "body": "C"})").value();
  putSlot(fonts, "head", BrandFont{.family = "Inter", .source = "google", .weights = {400},
                                   .files = {{"brand/fonts/Inter/a.woff2", 400, "normal", ""}}, .status = "installed"});
  EXPECT_EQ(fonts.Marshal(),
            R"({"x":1,"head":{"family":"Inter","source":"google","weights":[400],)"
            R"("files":[{"file":"brand/fonts/Inter/a.woff2","weight":400,"style":"normal"}],"status":"installed"},)"
            R"("body":"C"})");
}

// The extension is cut at the last dot after the last slash, separators are dropped, and the first
// matching word in the weight table wins. "Lato_Ultra Light" becomes "latoultralight", so 200 is
// found before light's 300. In "dir.bold/Thin" the dot belongs to the folder, nothing is cut, and
// bold stands before thin in the table. "Fruit" counts as italic because its stem ends in "it".
TEST(BrandFontSlots, FacesFromFileNames) {
  struct Case {
    const char* name;
    int64_t weight;
    const char* style;
  };
  for (const Case& c : std::vector<Case>{{"Switzer-SemiboldItalic.otf", 600, "italic"},
                                         {"Inter-BoldIt.ttf", 700, "italic"},
                                         {"Roboto-ExtraBlack.ttf", 900, "normal"},
                                         {"Roboto-ExtraBold.ttf", 800, "normal"},
                                         {"Lato_Ultra Light.woff", 200, "normal"},
                                         {"Regular.woff2", 400, "normal"},
                                         {"Fruit.ttf", 400, "italic"},
                                         {"dir.bold/Thin", 700, "normal"},
                                         {"Heavy.Medium.woff2", 900, "normal"}}) {
    const FaceGuess g = guessFace(c.name);
    EXPECT_EQ(g.weight, c.weight) << c.name;
    EXPECT_EQ(g.style, c.style) << c.name;
  }
  // Characters are replaced first, then dots and spaces are trimmed from both ends; a name with
  // nothing left becomes "Uploaded". The length 4 covers x, the tab, y and the control character,
  // and each of the two control characters becomes a dash.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"Inter", "Inter"},
                                                                         {"a<b>:c\"d/e\\f|g?h*i", "a-b--c-d-e-f-g-h-i"},
                                                                         {" ..My Font.. ", "My Font"},
                                                                         {std::string("x\ty\x01", 4), "x-y-"},
                                                                         {"...", "Uploaded"},
                                                                         {"", "Uploaded"}}) {
    EXPECT_EQ(folderSafe(in), out) << in;
  }
}

// Covers the outcomes that need no failing service: an application font, an unknown family, a web
// font under an alias or its own key, and values that cannot be read. A slot without a usable font
// is not rewritten, so the text "400" under weights stays as it was.
TEST_F(BrandFontsTest, EnsureFontsResolvesEachSlot) {
  FakeService svc({.variable = true});
  struct Case {
    std::string name;
    std::string fonts;
    std::string want;  // the fonts member afterwards, compact
    int downloads;
  };
  // Only the first 40 characters are used, which end inside the first file path at
  // "brand/fonts/Inter/inte". The expected text is therefore a prefix, and the rest of the file
  // list is not compared.
  const std::string inter_files =
      R"("files":[{"file":"brand/fonts/Inter/inter-400-latin-ext.woff2","weight":400,"style":"normal","unicodeRange":"U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF"},)";
  for (const Case& c : std::vector<Case>{
           {"app fonts, no network", R"({"head": "switzer", "text": {"family": "stack sans", "weights": [400]}})",
            R"({"head":{"family":"Switzer","source":"app"},"text":{"family":"Stack Sans Headline","source":"app","weights":[400]}})",
            0},
           {"not in the catalogue", R"({"head": "Comic Brandless"})",
            R"({"head":{"family":"Comic Brandless","status":"missing"}})", 0},
           {"an alias moves to its slot, last", R"({"display": "inter", "text": "Switzer"})",
            R"({"text":{"family":"Switzer","source":"app"},"head":{"family":"Inter","source":"google","weights":[400,500,600,700],)" +
                inter_files.substr(0, 40),
            2},
           {"an empty slot keeps its place", R"({"head": "", "display": "Inter"})",
            R"({"head":{"family":"Inter","source":"google","weights":[400,500,600,700],)" + inter_files.substr(0, 40), 2},
           {"not an object", "null", "{}", 0},
           {"unusable value left alone", R"({"head": {"family": "Inter", "weights": "400"}, "other": [1]})",
            R"({"head":{"family":"Inter","weights":"400"},"other":[1]})", 0},
       }) {
    SCOPED_TRACE(c.name);
    writeBrand(c.fonts);
    // The cases share one service, so its counter keeps growing and each case is judged by the
    // difference.
    const int before = svc.Count("/s/");
    auto changed = ensure(svc);
    ASSERT_TRUE(changed) << changed.error().Text();
    const std::string got = fontsOnDisk();
    EXPECT_TRUE(got.starts_with(c.want)) << got;
    // The result must say whether the fonts member changed, not whether anything was downloaded.
    // For "null" the member becomes {}, which counts as a change without any request.
    EXPECT_EQ(*changed, Compact(c.fonts) != got);
    EXPECT_EQ(svc.Count("/s/") - before, c.downloads);
    // Searches the raw text for the colour, since fontsOnDisk shows only the fonts member.
    EXPECT_NE(base::ReadFile(path("brand/brand.json")).value_or("").find(R"("ink": "#000")"), std::string::npos);
  }
}

// A failure that counts as offline leaves the slot pending with its source, so the next run tries
// again. Any other failure makes it missing without a source, and needsInstall then refuses it
// until the family is chosen anew.
TEST_F(BrandFontsTest, InstallOutcomesBecomeStatuses) {
  FakeService not_found({.css_status = 404});
  // The stylesheet arrives but has only a Greek face, which must end like a family that does not
  // exist.
  FakeService no_latin({.css_body = "/* greek */ @font-face { src: url(/s/inter/inter-greek-400-normal.woff2); }"});
  // A busy or failing service is tried again later, never given up on.
  FakeService busy({.css_status = 429});
  FakeService failing({.css_status = 502});
  std::string closed;
  {
    // The address is taken while the service runs and outlives it, so connecting to it later
    // fails.
    FakeService gone;
    closed = gone.Base();
  }
  struct Case {
    std::string service;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {not_found.Base(), R"({"head":{"family":"Inter","status":"missing"}})"},
           {no_latin.Base(), R"({"head":{"family":"Inter","status":"missing"}})"},
           {closed, R"({"head":{"family":"Inter","source":"google","status":"pending"}})"},
           {busy.Base(), R"({"head":{"family":"Inter","source":"google","status":"pending"}})"},
           {failing.Base(), R"({"head":{"family":"Inter","source":"google","status":"pending"}})"},
       }) {
    SCOPED_TRACE(c.service);
    // Written in lower case on purpose: the expected records carry the catalogue's spelling, even
    // when the install fails.
    writeBrand(R"({"head": "inter"})");
    fonts::Installer inst(c.service);
    auto changed = EnsureFonts(Ctx(), project(), &inst);
    ASSERT_TRUE(changed) << changed.error().Text();
    EXPECT_EQ(fontsOnDisk(), c.want);
  }
  // A missing family is not tried again until it is chosen again.
  writeBrand(R"({"head": {"family": "Inter", "status": "missing"}})");
  FakeService svc;
  EXPECT_FALSE(*ensure(svc));
  // The path "/" matches any request, so this shows that the service was not contacted at all.
  EXPECT_EQ(svc.Count("/"), 0);
  // Choosing the family stores a bare record with the name trimmed. Without status or source it
  // needs an install again, and the next run makes one stylesheet request.
  ASSERT_TRUE(SetBrandFont(project(), "head", " Inter "));
  EXPECT_EQ(fontsOnDisk(), R"({"head":{"family":"Inter"}})");
  EXPECT_TRUE(*ensure(svc));
  EXPECT_EQ(svc.Count("/css2"), 1);
}

// A second run over a resolved document must neither write nor fetch. That holds only while the
// record written by the first run is already in canonical form, since any difference in the
// compact text would cause a rewrite.
TEST_F(BrandFontsTest, AResolvedBrandIsLeftAsItIs) {
  FakeService svc({.variable = true});
  writeBrand(R"({"head": "Inter", "text": "Switzer"})");
  ASSERT_TRUE(*ensure(svc));
  const std::string text = base::ReadFile(path("brand/brand.json")).value();
  // The modification time is compared in nanoseconds, with a short pause between the runs, so a
  // rewrite with identical content would show as well.
  struct stat st{};
  ASSERT_EQ(::stat(path("brand/brand.json").c_str(), &st), 0);
  ::usleep(20000);
  EXPECT_FALSE(*ensure(svc));
  struct stat again{};
  ASSERT_EQ(::stat(path("brand/brand.json").c_str(), &again), 0);
  EXPECT_EQ(again.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  EXPECT_EQ(base::ReadFile(path("brand/brand.json")).value(), text);
  // One request for two slots: Inter needs the service, while Switzer is an application font and
  // is resolved without it.
  EXPECT_EQ(svc.Count("/css2"), 1);

  // Files that were removed are installed again.
  ASSERT_TRUE(base::RemoveAll(path("brand/fonts")));
  // The missing first file makes the slot resolve again, and the install restores it. The new
  // record equals the old one, so the document is not changed and the result is false despite the
  // download.
  EXPECT_FALSE(*ensure(svc)) << "the same record comes back";
  EXPECT_EQ(svc.Count("/css2"), 2);
  EXPECT_TRUE(base::Exists(path("brand/fonts/Inter/inter-400-latin.woff2")));
  // A record whose files belong to another family is resolved again too.
  writeBrand(R"({"head": {"family": "Inter", "source": "google", "status": "installed",
                          "files": [{"file": "brand/fonts/Lato/lato-400-latin.woff2", "weight": 400, "style": "normal"}]}})");
  // The stored path lacks "/Inter/", so the files do not count as this family's and the slot is
  // installed afresh.
  EXPECT_TRUE(*ensure(svc));
  EXPECT_EQ(svc.Count("/css2"), 3);
  // A document without fonts is not touched.
  ASSERT_TRUE(base::WriteFile(path("brand/brand.json"), R"({"colors":{}})"));
  // Without a fonts member the run ends right after reading, before any slot is looked at.
  EXPECT_FALSE(*ensure(svc));
  EXPECT_EQ(base::ReadFile(path("brand/brand.json")).value(), R"({"colors":{}})");
}

// Runs fn on another thread and waits for it a generous while: a change
// that had to wait for the whole install (the document held across the
// download) fails the test instead of hanging it.
void ChangeMeanwhile(const std::function<void()>& fn) {
  // A future from std::async waits for its task when destroyed, so fn cannot outlive this call or
  // the references it captured.
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "a brand change waited for the font download";
  }
}

// EnsureFonts reads the document, installs without holding it, then applies the results to a fresh
// reading. The hook makes its two changes between those readings: the colour must survive, and the
// text slot must not be overwritten with the outcome for the old family.
TEST_F(BrandFontsTest, ChangesMadeDuringAnInstallSurvive) {
  std::atomic<int> fonts_served{0};
  FakeService svc({.variable = true, .hook = [&](const base::http::Request& req, base::http::Response&) {
    // The counter limits the changes to the first font file requested. It is atomic because the
    // hook may run on a thread of the service.
    if (req.path.starts_with("/s/") && fonts_served++ == 0) {
      ChangeMeanwhile([&] {
        EXPECT_TRUE(SetBrandColor(project(), "accent", "#f00"));
        EXPECT_TRUE(SetBrandFont(project(), "text", "Roboto"));
      });
    }
    return false;
  }});
  writeBrand(R"({"head": "Inter", "text": "Lato"})");
  // Lato is not in the fake's packages: its install fails; Inter's runs while
  // the colour and the text slot change.
  auto changed = ensure(svc);
  ASSERT_TRUE(changed) << changed.error().Text();
  auto doc = base::ParseOrderedJSON(base::ReadFile(path("brand/brand.json")).value(), kExact).value();
  EXPECT_EQ(doc["colors"].dump(), R"({"ink":"#000","accent":"#f00"})");
  // The head slot still held the record that was resolved, so the install result was applied to
  // it.
  EXPECT_EQ(doc["fonts"]["head"]["status"], "installed");
  EXPECT_EQ(doc["fonts"]["text"].dump(), R"({"family":"Roboto"})") << "a slot changed meanwhile keeps its new value";
}

// Follows one slot through a first upload and a second one, then replaces a web font and ends with
// a family name that cannot be a folder.
TEST_F(BrandFontsTest, Uploads) {
  writeBrand("{}");
  // The slot has no family yet, so the first file names it: "Inter_18pt-Bold" is cut at the dash
  // to "Inter_18pt" and at the underscore to "Inter". Weights follow the order of the files, 700
  // before 400.
  ASSERT_TRUE(UploadBrandFonts(project(), "head", {source("Inter_18pt-Bold.ttf"), source("Inter_18pt-Regular.ttf")}));
  EXPECT_EQ(fontsOnDisk(),
            R"({"head":{"family":"Inter","source":"upload","weights":[700,400],"files":[)"
            R"({"file":"brand/fonts/Inter/Inter_18pt-Bold.ttf","weight":700,"style":"normal"},)"
            R"({"file":"brand/fonts/Inter/Inter_18pt-Regular.ttf","weight":400,"style":"normal"}],"status":"installed"}})");
  EXPECT_EQ(base::ReadFile(path("brand/fonts/Inter/Inter_18pt-Bold.ttf")).value(), "font bytes of Inter_18pt-Bold.ttf");

  // Again into the upload slot: added, the family kept, names never taken twice.
  ASSERT_TRUE(UploadBrandFonts(project(), "head", {source("Other-LightItalic.woff2"), source("Inter_18pt-Bold.ttf")}));
  auto b = ReadBrand(project()).value();
  ASSERT_EQ(b.fonts.at("head").files.size(), 4u);
  EXPECT_EQ(b.fonts.at("head").family, "Inter");
  EXPECT_EQ(b.fonts.at("head").files[3].file, "brand/fonts/Inter/Inter_18pt-Bold-2.ttf");
  EXPECT_EQ(b.fonts.at("head").weights, (std::vector<int64_t>{700, 400, 300}));

  // Into a web-font slot: its files leave the record (not the disk).
  writeBrand(R"({"text": {"family": "Lato", "source": "google", "status": "installed",
                          "files": [{"file": "brand/fonts/Lato/l.woff2", "weight": 400, "style": "normal"}]}})");
  // The source was google, so the old file list is emptied before the new file is added, and the
  // weights come from that file alone: 900.
  ASSERT_TRUE(UploadBrandFonts(project(), "text", {source("Lato-Black.otf")}));
  EXPECT_EQ(fontsOnDisk(),
            R"({"text":{"family":"Lato","source":"upload","weights":[900],"files":[)"
            R"({"file":"brand/fonts/Lato/Lato-Black.otf","weight":900,"style":"normal"}],"status":"installed"}})");

  // A family of unsafe characters only.
  writeBrand(R"({"accent": "..."})");
  // The family "..." is trimmed to nothing for the folder name, so the file goes to "Uploaded".
  ASSERT_TRUE(UploadBrandFonts(project(), "accent", {source("x.woff")}));
  EXPECT_TRUE(base::Exists(path("brand/fonts/Uploaded/x.woff")));
}

// A wrong extension and an unknown slot are refused before any copy, even when a good file comes
// first. An alias such as body is not accepted as a slot name. A source that cannot be opened
// fails later, inside the change, which then does not write the document.
TEST_F(BrandFontsTest, RefusedUploadsCopyNothing) {
  writeBrand(R"({"head": "Inter"})");
  const std::string before = base::ReadFile(path("brand/brand.json")).value();
  struct Case {
    std::string slot;
    std::vector<std::string> files;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"head", {source("A-Bold.ttf"), source("notes.txt"), source("A-Thin.ttf")},
            "notes.txt is not a font file (use .woff2, .woff, .ttf or .otf)"},
           {"body", {source("A-Bold.ttf")}, "font slot \"body\""},
           {"head", {source("A-Bold.ttf"), outside_.path() + "/missing.ttf"}, "open "},
       }) {
    auto r = UploadBrandFonts(project(), c.slot, c.files);
    ASSERT_FALSE(r);
    // Only the beginning is compared because the message for the file that cannot be opened goes
    // on with more detail.
    EXPECT_TRUE(r.error().Text().starts_with(c.error)) << r.error().Text();
    EXPECT_EQ(base::ReadFile(path("brand/brand.json")).value(), before) << "the document is not changed";
  }
  // Only the copy failure after a good file leaves that file (the document
  // does not name it).
  EXPECT_EQ(base::ListDir(path("brand/fonts/Inter"))->size(), 1u);
  EXPECT_EQ(SetBrandFont(project(), "body", "Inter").error().Text(), "font slot \"body\"");
  EXPECT_EQ(SetBrandFont(project(), "head", "  ").error().Text(), "choose a font family");
  EXPECT_TRUE(IsFontFile("A.WOFF2"));
  // Without a dot the name has no extension, even though it spells one.
  EXPECT_FALSE(IsFontFile("woff2"));
}

}  // namespace
}  // namespace lumarel
