/*
 * Checks the font catalogue, the style sheet parser, address resolution and the installer, from
 * single functions up to whole installs. The first groups feed catalogue entries or strings to the
 * code and compare the results with tables, without a request being sent. The install tests start
 * a FakeService, point an Installer at its base address, let it write into a temporary project,
 * and then compare the files on disk, the returned records and the number of requests the service
 * saw. A service's hook returns true when it has filled in the reply itself and false to leave the
 * request to the service's normal answer.
 */
#include "fonts/fonts.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "fonts/testing/fake_service.h"

namespace fonts {
namespace {

using testing::FakeService;
using testing::FontPackages;

// A generous bound: a hung transfer fails the test instead of hanging it.
base::Context Ctx() { return base::Context::WithTimeout({}, std::chrono::seconds(120)); }

// ---------------------------------------------------------------- catalogue

TEST(Catalogue, EveryEntryIsWellFormed) {
  const auto& list = List();
  // An empty list would let every check in the loop pass without running, so the test stops here.
  ASSERT_FALSE(list.empty());
  const std::set<std::string> kCategories = {"Sans Serif", "Display", "Handwriting", "Serif", "Monospace"};
  // The names are collected in lower case because Find ignores case: two entries differing only in
  // case could not both be found.
  std::set<std::string> names, seen_categories;
  for (const Family& f : list) {
    SCOPED_TRACE(f.family);
    EXPECT_EQ(base::TrimSpace(f.family), f.family);
    EXPECT_FALSE(f.family.empty());
    EXPECT_TRUE(base::ValidPathElement(f.family)) << "installs make a folder of the name";
    EXPECT_TRUE(kCategories.count(f.category)) << f.category;
    seen_categories.insert(f.category);
    EXPECT_TRUE(names.insert(base::ToLowerASCII(f.family)).second) << "names are unique without regard to case";
    // A family without weights would skip the loop below and get a style sheet address without a
    // weight list.
    ASSERT_FALSE(f.weights.empty());
    for (size_t i = 0; i < f.weights.size(); ++i) {
      EXPECT_GE(f.weights[i], 1);
      EXPECT_LE(f.weights[i], 1000);
      if (i > 0) {
        // Strictly less covers order and duplicates in one check: 500 before 400 fails, and so
        // does 400 before 400. The installer keeps this order when it builds the weight list of
        // the address.
        EXPECT_LT(f.weights[i - 1], f.weights[i]) << "ascending, each once";
      }
    }
  }
  // The equality works in both directions. An unknown category already failed above; this also
  // fails when one of the five expected categories has no family left.
  EXPECT_EQ(seen_categories, kCategories);
}

// Case and surrounding blanks are forgiven, but the whole name has to match: "Inter Bold" finds
// nothing rather than falling back to Inter.
TEST(Catalogue, FindIgnoresCaseAndBlanks) {
  struct Case {
    const char* name;
    const char* want;  // "" : not found
  };
  for (const Case& c : std::vector<Case>{{"Inter", "Inter"},
                                         {" inter ", "Inter"},
                                         {"OPEN SANS", "Open Sans"},
                                         {"stack sans headline", "Stack Sans Headline"},
                                         {"Switzer", ""},
                                         {"Inter Bold", ""},
                                         {"", ""}}) {
    auto f = Find(c.name);
    // A miss is turned into an empty string, so one comparison serves both the found and the not
    // found rows.
    EXPECT_EQ(f ? f->family : "", c.want) << c.name;
  }
  auto inter = Find("inter");
  ASSERT_TRUE(inter);
  EXPECT_EQ(inter->category, "Sans Serif");
  // The catalogue keeps the full set of weights. Narrowing it to 400 to 700 is left to the
  // installer.
  EXPECT_EQ(inter->weights, (std::vector<int64_t>{100, 200, 300, 400, 500, 600, 700, 800, 900}));
}

// The picker lists in catalogue order: the committed list of the most used
// families first, in its order, then every other family alphabetically.
TEST(Catalogue, ListsPopularFamiliesFirst) {
  auto text = base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/src/fonts/catalogue/popular.txt");
  ASSERT_TRUE(text) << text.error().Text();
  std::vector<std::string> popular;
  for (const std::string& line : base::Split(*text, "\n")) {
    std::string name(base::TrimSpace(line));
    // The name is trimmed before the test for '#', so indented comment lines and lines of blanks
    // are skipped as well.
    if (!name.empty() && name[0] != '#') popular.push_back(name);
  }
  const auto& list = List();
  // The lower bound catches a list that was cut short or misread, which would make the rank checks
  // below nearly empty.
  ASSERT_GE(popular.size(), 100u);
  // This keeps the indexing by rank below within bounds, and makes sure that there are unranked
  // families to check.
  ASSERT_GT(list.size(), popular.size());
  for (size_t i = 0; i < popular.size(); ++i) EXPECT_EQ(list[i].family, popular[i]) << "rank " << i + 1;
  // Starts one past the first unranked family because each step looks back by one. With 100
  // popular names the first pair compared is 100 and 101; the pair 99 and 100 spans the two groups
  // and has no order to keep. The comparison is by byte, so capitals sort before small letters.
  for (size_t i = popular.size() + 1; i < list.size(); ++i) {
    EXPECT_LT(list[i - 1].family, list[i].family) << "unranked families are alphabetical";
  }
  struct Case {
    size_t at;
    const char* family;
  };
  // These ranks are written out here so that a change made to popular.txt and the catalogue
  // together still shows up as a failure.
  for (const Case& c : std::vector<Case>{{0, "Roboto"}, {1, "Open Sans"}, {2, "Montserrat"}, {3, "Inter"}, {10, "Playfair Display"}}) {
    EXPECT_EQ(list[c.at].family, c.family);
  }
}

// ---------------------------------------------------------------- CSS address

TEST(Installer, StyleSheetAddress) {
  // The trailing slash has to be dropped by the constructor, or the addresses below would contain
  // "//css2". No request is sent: CSSURL only builds text.
  Installer inst("https://fonts.test/");
  struct Case {
    Family f;
    const char* want;
  };
  // The rows cover each way the weight list can come out. Stack Sans Headline loses 200 and 300
  // and keeps the four from 400 to 700. Buda and Thin have nothing in that range, so they are
  // asked for with all their weights, and an empty list drops the ":wght@" part altogether. The
  // last row shows the escaping of the name: a reserved character becomes one percent code, and é
  // becomes two, one for each of its UTF-8 bytes.
  for (const Case& c : std::vector<Case>{
           {{"Stack Sans Headline", "Sans Serif", {200, 300, 400, 500, 600, 700}},
            "https://fonts.test/css2?family=Stack+Sans+Headline:wght@400;500;600;700&display=swap"},
           {{"Inter", "", {100, 200, 300, 400, 500, 600, 700, 800, 900}},
            "https://fonts.test/css2?family=Inter:wght@400;500;600;700&display=swap"},
           {{"Buda", "", {300}}, "https://fonts.test/css2?family=Buda:wght@300&display=swap"},
           {{"Thin", "", {100, 900}}, "https://fonts.test/css2?family=Thin:wght@100;900&display=swap"},
           {{"None", "", {}}, "https://fonts.test/css2?family=None&display=swap"},
           {{"A&B/C=é", "", {400}}, "https://fonts.test/css2?family=A%26B%2FC%3D%C3%A9:wght@400&display=swap"},
       }) {
    EXPECT_EQ(inst.CSSURL(c.f), c.want);
  }
}

// ---------------------------------------------------------------- style sheets

TEST(ParseCSS, ReadsEachRuleAsTheServiceWritesIt) {
  // Five rules in deliberately different shapes: spread over lines and packed into one, either
  // kind of quote or none, property names in capitals, blanks inside url() and before a colon, and
  // a last declaration with or without its semicolon.
  const std::string css =
      "/* cyrillic */\n@font-face {\n  font-family: 'Inter';\n  font-style: normal;\n  font-weight: 400;\n"
      "  src: url(https://h/c.woff2) format('woff2');\n  unicode-range: U+0400-045F;\n}\n"
      "@font-face{font-family:\"Mono\";FONT-WEIGHT:100 900;font-style:italic;SRC:url( 'https://h/a.woff2' ) "
      "format('woff2'), url(https://h/b.woff) format('woff');}\n"
      "/* latin-ext */ @font-face { font-weight: bold; src: url(\"rel/x.woff2\"); }\n"
      "/* latin */\n@font-face {\n  font-family: 'NoSource';\n  font-weight: 700;\n}\n"
      "@font-face { font-weight: ; src: local(Inter), url(https://h/d.woff2); font-style : oblique 10deg ; }";
  auto faces = ParseCSS(css);
  // The loop below indexes four faces, so a different count has to end the test here.
  ASSERT_EQ(faces.size(), 4u) << "the rule without an address is dropped";
  struct Want {
    const char* subset;
    const char* family;
    const char* style;
    int64_t weight;
    const char* url;
    const char* range;
  };
  // What the odd values turn into: the range "100 900" counts as its first number, 100, while
  // "bold" and an empty weight fall back to 400, and a missing style is "normal". The first url()
  // of a src is taken, and local() is passed over. A subset comes only from the comment directly
  // before its rule: the "latin" of the dropped rule does not carry over to the last face, which
  // has none.
  const Want want[] = {
      {"cyrillic", "Inter", "normal", 400, "https://h/c.woff2", "U+0400-045F"},
      {"", "Mono", "italic", 100, "https://h/a.woff2", ""},
      {"latin-ext", "", "normal", 400, "rel/x.woff2", ""},
      {"", "", "oblique 10deg", 400, "https://h/d.woff2", ""},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(faces[i].subset, want[i].subset);
    EXPECT_EQ(faces[i].family, want[i].family);
    EXPECT_EQ(faces[i].style, want[i].style);
    EXPECT_EQ(faces[i].weight, want[i].weight);
    EXPECT_EQ(faces[i].url, want[i].url);
    EXPECT_EQ(faces[i].unicode_range, want[i].range);
  }
  // Empty input is an ordinary case that gives no faces, not an error.
  EXPECT_TRUE(ParseCSS("").empty());
  EXPECT_TRUE(ParseCSS("@font-face { src: url(x)").empty()) << "a rule that never closes is not a rule";
}

// Guards against a parser that recurses for each rule or each character, which would run out of
// stack on a long reply. The input has 20000 complete rules and then one huge unfinished one.
TEST(ParseCSS, LongRepliesCostNoStack) {
  std::string css;
  for (int i = 0; i < 20000; ++i) css += "/* latin */ @font-face { src: url(https://h/" + std::to_string(i) + ".woff2); }\n";
  // The last rule opens a comment of 4 MiB that is never closed, so neither the comment nor the
  // rule ends. It must give no face, which is why the last face expected below is number 19999 and
  // not "last".
  css += "@font-face { src: url(https://h/last.woff2); /*" + std::string(4 << 20, 'x');
  auto faces = ParseCSS(css);
  ASSERT_EQ(faces.size(), 20000u);
  EXPECT_EQ(faces.back().url, "https://h/19999.woff2");
}

// A relative reference replaces everything after the last slash of the path, including the query:
// "css2?family=..." goes and "/fonts/" stays. A leading slash replaces the whole path, a leading
// "//" keeps only the scheme, and a full address replaces everything.
TEST(ResolveURL, AgainstTheStyleSheet) {
  const std::string css = "http://127.0.0.1:8/fonts/css2?family=Inter:wght@400&display=swap";
  struct Case {
    const char* ref;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{"s/inter/a.woff2", "http://127.0.0.1:8/fonts/s/inter/a.woff2"},
                                         {"./a.woff2", "http://127.0.0.1:8/fonts/a.woff2"},
                                         {"../a.woff2", "http://127.0.0.1:8/a.woff2"},
                                         {"/a.woff2", "http://127.0.0.1:8/a.woff2"},
                                         {"//cdn.test/a.woff2", "http://cdn.test/a.woff2"},
                                         {"https://cdn.test/a.woff2", "https://cdn.test/a.woff2"}}) {
    EXPECT_EQ(ResolveURL(css, c.ref), c.want) << c.ref;
  }
  // A base that does not parse gives an empty string. Install takes that as the sign to use the
  // reference just as it was written.
  EXPECT_EQ(ResolveURL("not an address", "a.woff2"), "");
}

// The answer depends on the id an error carries, not on its text. An error with none of the final
// ids counts as one that may pass, which is why the bare "Connection refused" and the full disk
// are true. The wrapped row shows that an id is still found beneath added context.
TEST(Offline, OnlyFailuresThatMayPass) {
  struct Case {
    base::Error err;
    bool offline;
  };
  for (const Case& c : std::vector<Case>{
           {base::Error("Inter: not on Google Fonts", ErrNotOnGoogleFonts), false},
           {base::Wrapf(base::Error("x: no font files in the Google Fonts reply", ErrNoFontFiles), "install"), false},
           {base::Error("GET https://h/css2: HTTP 404", ErrStatus), false},
           {base::Error("GET https://h/css2: HTTP 503", ErrUnavailable), true},
           {base::Error("\"https://h/a\": not a WOFF2 font", ErrNotAFont), false},
           {base::Error("Inter: too many font files for one family", ErrTooManyFonts), false},
           {base::Error("\"ftp://h\" is not an https address", ErrRefusedAddress), false},
           {base::Error("Get \"https://h\": response body too large", base::http::ErrBodyTooLarge), false},
           {base::Error("Get \"https://h\": context deadline exceeded", base::ErrDeadlineExceeded), true},
           {base::Error("Get \"https://h\": Connection refused"), true},
           {base::SysError("mkdir", "brand/fonts", ENOSPC), true},
       }) {
    EXPECT_EQ(Offline(c.err), c.offline) << c.err.Text();
  }
}

// ---------------------------------------------------------------- downloads

class InstallTest : public ::testing::Test {
 protected:
  // Opens the test's folder anew on each call, so several installs in one test share what is on
  // disk. EXPECT is used because ASSERT can't be used in a function that returns a value.
  base::Root project() {
    auto r = base::Root::Open(dir_.path());
    EXPECT_TRUE(r) << r.error().Text();
    return std::move(*r);
  }
  // A file that can't be read gives a marker text, so the comparison fails with something
  // readable. The marker differs from the one in package(), so two absent files never compare as
  // equal.
  std::string read(const std::string& rel) { return base::ReadFile(dir_.path() + "/" + rel).value_or("<missing>"); }
  static std::string package(const std::string& file) {
    return base::ReadFile(FontPackages() + "/inter/files/" + file).value_or("<no package file>");
  }
  // The fixture is constructed once for each test, so no test sees files left by another.
  base::TempDir dir_{"fonts"};
};

// fontTools, an independent reader of the files that arrived.
std::string FontToolsTables(const std::string& path) {
  base::SpawnOptions o;
  // The path is handed over as an argument and read as sys.argv[1], so it needs no quoting inside
  // the script.
  o.argv = {"/usr/bin/python3", "-c",
            "import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\n"
            "print(f.flavor, f['name'].getBestFamilyName(), f['OS/2'].usWeightClass)",
            path};
  o.pipe_stdout = true;
  o.pipe_stderr = true;
  auto r = base::Run(Ctx(), o);
  // Failures are returned as text rather than reported here: the caller compares with a line such
  // as "woff2 Inter 400", and the mismatch then prints the reason.
  if (!r) return r.error().Text();
  return std::string(base::TrimSpace(r->exit.Success() ? r->out : r->err));
}

// The variable service gives all weights of a subset the same address. The blanks and lower case
// of " inter " are resolved by Find, so the folder takes the catalogue's spelling while the file
// names are in lower case.
TEST_F(InstallTest, OneDownloadPerAddressFromTheServiceShape) {
  FakeService svc({.variable = true});
  Installer inst(svc.Base());
  auto files = inst.Install(Ctx(), project(), " inter ");
  ASSERT_TRUE(files) << files.error().Text();
  // Four weights of latin-ext and latin, the faces of one subset sharing one
  // address: two downloads, a file record per face.
  ASSERT_EQ(files->size(), 8u);
  const std::string dir = "brand/fonts/Inter/";
  for (size_t i = 0; i < 8; ++i) {
    // The faces come weight by weight, latin-ext before latin. Record 5 is therefore latin with
    // weight 400 + 2 * 100 = 600, yet its file is still called inter-400-latin, because a shared
    // file is named after the face that first fetched it.
    const bool ext = i % 2 == 0;
    SCOPED_TRACE(i);
    EXPECT_EQ((*files)[i].file, dir + (ext ? "inter-400-latin-ext.woff2" : "inter-400-latin.woff2"));
    EXPECT_EQ((*files)[i].weight, 400 + int64_t(i / 2) * 100);
    EXPECT_EQ((*files)[i].style, "normal");
    // Only the first range is compared. It is enough to tell the two subsets apart without
    // repeating the whole list.
    EXPECT_EQ((*files)[i].unicode_range.substr(0, 11), ext ? "U+0100-02BA" : "U+0000-00FF");
  }
  EXPECT_EQ(svc.Count("/s/"), 2);
  EXPECT_EQ(svc.Count("/css2?family=Inter:wght@400;500;600;700&display=swap"), 1);
  EXPECT_EQ(svc.LastAgent(), kUserAgent);
  // The files must arrive byte for byte as the service's packages hold them.
  EXPECT_EQ(read(dir + "inter-400-latin.woff2"), package("inter-latin-400-normal.woff2"));
  EXPECT_EQ(read(dir + "inter-400-latin-ext.woff2"), package("inter-latin-ext-400-normal.woff2"));
  EXPECT_EQ(FontToolsTables(dir_.path() + "/" + dir + "inter-400-latin.woff2"), "woff2 Inter 400");
  // Comparing the dumped text also fixes the order of the keys, which a comparison of parsed
  // values would miss.
  EXPECT_EQ(ToJson((*files)[1]).dump(),
            "{\"file\":\"brand/fonts/Inter/inter-400-latin.woff2\",\"weight\":400,\"style\":\"normal\","
            "\"unicodeRange\":\"" + (*files)[1].unicode_range + "\"}");
  // An empty range leaves the key out instead of writing an empty string.
  EXPECT_EQ(ToJson(File{"f", 700, "italic", ""}).dump(), R"({"file":"f","weight":700,"style":"italic"})");
}

// Here each face has its own address, so nothing is shared: four weights times two subsets make
// eight downloads, and each file name carries its own weight.
TEST_F(InstallTest, StaticFacesAndRelativeAddresses) {
  FakeService svc({.relative = true});
  auto files = Installer(svc.Base()).Install(Ctx(), project(), "Inter");
  ASSERT_TRUE(files) << files.error().Text();
  ASSERT_EQ(files->size(), 8u);
  EXPECT_EQ(svc.Count("/s/inter/"), 8) << "relative url()s resolve against the style sheet";
  for (int w : {400, 500, 600, 700}) {
    const std::string name = "brand/fonts/Inter/inter-" + std::to_string(w) + "-latin.woff2";
    EXPECT_EQ(read(name), package("inter-latin-" + std::to_string(w) + "-normal.woff2")) << name;
    EXPECT_EQ(FontToolsTables(dir_.path() + "/" + name), "woff2 Inter " + std::to_string(w));
  }
}

// The first rule has no subset comment and is named "all". The second gets its style as a suffix
// after the subset. The greek one is passed over before its address is requested, as the count at
// the end shows.
TEST_F(InstallTest, NamesAfterSubsetAndStyle) {
  FakeService svc({.css_body =
                       "@font-face { font-weight: 400; src: url(/s/inter/inter-latin-400-normal.woff2); }\n"
                       "/* latin */ @font-face { font-style: italic; font-weight: 700; "
                       "src: url(/s/inter/inter-latin-700-italic.woff2); }\n"
                       "/* greek */ @font-face { src: url(/s/inter/inter-greek-400-normal.woff2); }\n"});
  auto files = Installer(svc.Base()).Install(Ctx(), project(), "Inter");
  ASSERT_TRUE(files) << files.error().Text();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].file, "brand/fonts/Inter/inter-400-all.woff2");
  EXPECT_EQ((*files)[1].file, "brand/fonts/Inter/inter-700-latin-italic.woff2");
  EXPECT_EQ((*files)[1].style, "italic");
  EXPECT_EQ(read((*files)[1].file), package("inter-latin-700-italic.woff2"));
  EXPECT_EQ(svc.Count("/s/inter/inter-greek"), 0);
}

// Each row makes an install fail at a different step and checks both the start of the message and
// what Offline says of it. All rows install into the same project folder, since none of them gets
// as far as writing a font.
TEST_F(InstallTest, FailuresAndWhetherTheyMayPassLater) {
  FakeService not_found({.css_status = 404, .css_body = "gone"});
  FakeService cyrillic_only({.css_body = "/* cyrillic */ @font-face { src: url(/s/inter/inter-cyrillic-400-normal.woff2); }"});
  FakeService huge({.hook = [](const base::http::Request& req, base::http::Response& resp) {
    if (!req.path.starts_with("/s/")) return false;
    // One byte past the cap is the smallest body that has to be refused.
    resp.body.assign(kMaxBody + 1, 'x');
    return true;
  }});
  FakeService busy({.css_status = 429, .css_body = "slow down"});
  FakeService down({.css_status = 503, .css_body = "down"});
  FakeService page({.hook = [](const base::http::Request& req, base::http::Response& resp) {
    if (!req.path.starts_with("/s/")) return false;
    // The reply has status 200, as a login page would, so only the check of the font's first bytes
    // can catch it.
    resp.body = "<html>sign in to the wifi</html>";
    return true;
  }});
  // A port that was open a moment ago and is closed now.
  std::string closed;
  {
    FakeService gone;
    closed = gone.Base();
  }
  struct Case {
    std::string name;
    std::string service;
    std::string family;
    std::string want;  // the error text starts with this
    bool offline;
  };
  // The unknown family fails in the catalogue lookup before anything is sent, so the service in
  // its row plays no part. Status 404 is final, while 429 and 503 may pass. Rows ending in a
  // partial address leave open which font was asked for first, or how the HTTP client words its
  // reason.
  for (const Case& c : std::vector<Case>{
           {"not in the catalogue", not_found.Base(), "Nope Sans", "Nope Sans: not on Google Fonts", false},
           {"status", not_found.Base(), "inter",
            "GET " + not_found.Base() + "/css2?family=Inter:wght@400;500;600;700&display=swap: HTTP 404", false},
           {"no latin face", cyrillic_only.Base(), "Inter", "Inter: no font files in the Google Fonts reply", false},
           {"over-long font", huge.Base(), "Inter", "Get \"" + huge.Base() + "/s/inter/", false},
           {"refused connection", closed, "Inter", "Get \"" + closed + "/css2", true},
           {"too many requests", busy.Base(), "Inter", "GET " + busy.Base() + "/css2", true},
           {"service down", down.Base(), "Inter", "GET " + down.Base() + "/css2", true},
           {"a page for a font", page.Base(), "Inter", "\"" + page.Base() + "/s/inter/", false},
       }) {
    SCOPED_TRACE(c.name);
    auto files = Installer(c.service).Install(Ctx(), project(), c.family);
    ASSERT_FALSE(files);
    EXPECT_TRUE(files.error().Text().starts_with(c.want)) << files.error().Text();
    EXPECT_EQ(Offline(files.error()), c.offline);
  }
  EXPECT_TRUE(base::Is(Installer(huge.Base()).Install(Ctx(), project(), "Inter").error(), base::http::ErrBodyTooLarge));
  // The latin-ext file of weight 400 is the first one an install asks for here, so it is the one
  // that an early write would have left behind.
  EXPECT_FALSE(base::Exists(dir_.path() + "/brand/fonts/Inter/inter-400-latin-ext.woff2"))
      << "nothing of an over-long reply is kept";
}

// A hostile style sheet: every weight from 1 to 1000 in three subsets and
// two styles, each at its own address.
std::string ManyFaces() {
  // The loops give 1000 * 3 * 2 = 6000 faces. An empty subset writes no comment before the rule,
  // and appears as "all" in the address so that it stays distinct.
  std::string css;
  for (int w = 1; w <= 1000; ++w) {
    for (const char* subset : {"latin", "latin-ext", ""}) {
      for (const char* style : {"normal", "italic"}) {
        if (*subset != 0) css += fmt::format("/* {} */\n", subset);
        // Doubled braces are how fmt writes a single literal one.
        css += fmt::format("@font-face {{ font-style: {}; font-weight: {}; src: url(/f/{}-{}-{}.woff2); }}\n", style,
                           w, w, *subset != 0 ? subset : "all", style);
      }
    }
  }
  return css;
}

// Two separate limits are tested: first the filter on weights, which keeps 24 of the 6000 faces,
// and then the cap on a family's total bytes, which stops the install before those 24 are done.
TEST_F(InstallTest, AStyleSheetCannotMakeItWriteWithoutBound) {
  const std::string font = package("inter-latin-400-normal.woff2");
  // If the package file were absent, package() would return its marker text, and the install would
  // fail later with a misleading error.
  ASSERT_TRUE(font.starts_with("wOF2"));
  // The hook holds the font by reference, so the font has to be declared before the service and
  // outlive it.
  FakeService real({.css_body = ManyFaces(), .hook = [&](const base::http::Request& req, base::http::Response& resp) {
    if (!req.path.starts_with("/f/")) return false;
    resp.body = font;
    return true;
  }});
  auto files = Installer(real.Base()).Install(Ctx(), project(), "Inter");
  ASSERT_TRUE(files) << files.error().Text();
  // The four weights asked for, in three subsets and two styles.
  EXPECT_EQ(files->size(), 24u);
  EXPECT_EQ(real.Count("/f/"), 24);
  for (const File& f : *files) EXPECT_TRUE(f.weight >= 400 && f.weight <= 700) << f.file;
  EXPECT_EQ(base::ListDir(dir_.path() + "/brand/fonts/Inter")->size(), 24u);

  // Large files stop at the family's byte cap.
  base::TempDir other("fonts");
  auto root = base::Root::Open(other.path());
  ASSERT_TRUE(root);
  // Exactly 1 MiB: four signature bytes and 1048572 of filler. The installer looks only at the
  // signature, and the round size lets the checks below count files as MiB.
  const std::string mib = "wOF2" + std::string((1u << 20) - 4, 'x');
  FakeService big({.css_body = ManyFaces(), .hook = [&](const base::http::Request& req, base::http::Response& resp) {
    if (!req.path.starts_with("/f/")) return false;
    resp.body = mib;
    return true;
  }});
  auto capped = Installer(big.Base()).Install(Ctx(), *root, "Inter");
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().Text(), "Inter: too many font files for one family");
  EXPECT_FALSE(Offline(capped.error()));
  // A total equal to the cap is still accepted, and the next file goes over it. With a cap of 10
  // MiB that would be 10 files kept and 11 requested, the last one downloaded but not written.
  EXPECT_EQ(big.Count("/f/"), int(kMaxFamilyBytes >> 20) + 1);
  // The files written before the cap was reached stay in the folder; a failed install does not
  // remove them.
  EXPECT_EQ(base::ListDir(other.path() + "/brand/fonts/Inter")->size(), kMaxFamilyBytes >> 20);
}

TEST_F(InstallTest, AddressesAreHttpsOnly) {
  FakeService svc({.hook = [](const base::http::Request& req, base::http::Response& resp) {
    // Each path here answers with a redirect to the address beside it. Other paths, such as the
    // font that "/to-font" leads to, are left to the service.
    static const std::map<std::string, std::string> kTo = {
        {"/to-file", "file:///etc/passwd"},         {"/to-ftp", "ftp://127.0.0.1/x"},
        {"/to-far", "http://192.0.2.1/x.woff2"},    {"/loop", "/loop"},
        {"/to-font", "/s/inter/inter-latin-400-normal.woff2"}};
    auto it = kTo.find(req.path);
    if (it == kTo.end()) return false;
    resp.status = 302;
    resp.SetHeader("Location", it->second);
    return true;
  }});
  // The service runs on this computer, so plain http to it is accepted. That lets the rows below
  // show what is refused even then.
  Installer local(svc.Base());
  struct Case {
    std::string url;
    std::string want;  // "" : fetched
  };
  // A refusal names the address that was refused, which after a redirect is the target and not the
  // one asked for. The loop's message names the starting address instead. The last row is refused
  // for its user part, although its host is this computer.
  for (const Case& c : std::vector<Case>{
           {svc.Base() + "/to-font", ""},
           {svc.Base() + "/to-file", "\"file:///etc/passwd\" is not an https address"},
           {svc.Base() + "/to-ftp", "\"ftp://127.0.0.1/x\" is not an https address"},
           {svc.Base() + "/to-far", "\"http://192.0.2.1/x.woff2\" is not an https address"},
           {svc.Base() + "/loop", "Get \"" + svc.Base() + "/loop\": stopped after 10 redirects"},
           {"file:///etc/passwd", "\"file:///etc/passwd\" is not an https address"},
           {"http://user@127.0.0.1:1/x", "\"http://user@127.0.0.1:1/x\" is not an https address"},
       }) {
    auto body = local.Get(Ctx(), c.url);
    EXPECT_EQ(body ? "" : body.error().Text(), c.want) << c.url;
  }
  // The first request comes on top of the redirects followed: with a limit of 10, the service sees
  // 11.
  EXPECT_EQ(svc.Count("/loop"), 1 + kMaxRedirects) << "redirects are bounded";
  // A service elsewhere may not send its fonts over plain http, not even
  // from this computer.
  auto plain = Installer("https://fonts.invalid").Get(Ctx(), svc.Base() + "/s/inter/inter-latin-400-normal.woff2");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(base::Is(plain.error(), ErrRefusedAddress));
  EXPECT_FALSE(Offline(plain.error()));
}

// The project's folder for the family is a link to a folder elsewhere. The install has to fail
// instead of following it, and the last check makes sure that nothing arrived on the other side.
TEST_F(InstallTest, ALinkedFontFolderIsNotWrittenThrough) {
  base::TempDir outside("outside");
  ASSERT_TRUE(base::MkdirAll(dir_.path() + "/brand/fonts"));
  // The link has to be in place before the install, exactly where the installer would otherwise
  // make its own folder.
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir_.path() + "/brand/fonts/Inter").c_str()), 0);
  FakeService svc({.variable = true});
  auto files = Installer(svc.Base()).Install(Ctx(), project(), "Inter");
  ASSERT_FALSE(files);
  EXPECT_TRUE(base::Is(files.error(), base::ErrPathRefused)) << files.error().Text();
  EXPECT_TRUE(base::ListDir(outside.path())->empty());
}

}  // namespace
}  // namespace fonts
