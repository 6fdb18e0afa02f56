/*
 * Checks how a project's brand.json is read and changed through ReadBrand, SetBrandColor and
 * SetBrandLogo, on real files in temporary folders. A typical test writes a document, makes one or
 * more changes and then looks at the file itself or at what ReadBrand makes of it. Whole-text
 * comparisons pin the layout and member order, while Jq queries look at single values whatever the
 * layout. Calls share no state but the files on disk, which is why the tests can mix direct writes
 * with calls.
 */
#include "lumarel/brand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "image/image.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using testing::Folder;
using testing::Jq;

// One flat, opaque colour is enough, as the logo tests depend on the size of the picture and not
// on its content.
std::string Png(int w, int h) {
  image::Image img(image::ColorModel::kNRGBA, w, h);
  image::Fill(img, {20, 40, 200, 255});
  auto bytes = image::EncodePNG(img).value();
  return std::string(bytes.begin(), bytes.end());
}

// Counted in nanoseconds so that a rewrite within the same second still shows: 2 s and 5 ns give
// 2000000005. A file that cannot be examined gives -1.
int64_t MtimeNs(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// dir_ is the project folder itself, and outside_ holds pictures that are not part of it, so a
// logo must be copied in before the document can point to it.
class BrandTest : public ::testing::Test {
 protected:
  std::string path(const std::string& rel) const { return dir_.path() + "/" + rel; }
  // Creates the parent folders first, because a test starts with an empty project folder. A failed
  // ASSERT leaves just this helper; the test goes on.
  void write(const std::string& rel, std::string_view data) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(path(rel))));
    ASSERT_TRUE(base::WriteFile(path(rel), data));
  }
  // An absent file reads as "<missing>", which keeps it apart from one that exists but is empty.
  std::string read(const std::string& rel) const { return base::ReadFile(path(rel)).value_or("<missing>"); }
  std::string brandJSON() {
    auto b = ReadBrand(project());
    EXPECT_TRUE(b) << b.error().Text();
    return b ? ToJson(*b).dump() : "";
  }
  ProjectFolder project() { return Folder(dir_.path()); }
  std::string source(const std::string& name, std::string_view data) {
    const std::string p = outside_.path() + "/" + name;
    EXPECT_TRUE(base::WriteFile(p, data));
    return p;
  }

  base::TempDir dir_{"brand"};
  base::TempDir outside_{"outside"};
};

TEST_F(BrandTest, AChangeKeepsEveryOtherMemberAsItWas) {
  // A key given twice keeps its first place and its last value; members the
  // store does not know keep their place and meaning.
  write("brand/brand.json",
        "{\"voice\": \"a<b & c>d\", \"colors\": {\"ink\": \"#000\", \"paper\":\"#fff\", \"ink\": \"#111\"},\n"
        " \"x-agent\": {\"b\": [1, 2.5, {\"z\": null, \"a\": true}], \"a\": 1e3},\n"
        " \"voice\": \"calm\", \"name\": \"Kelvaro\"}");
  // The role is trimmed to accent, and FFF gains its # and turns to lower case. As a new role it
  // goes after the existing colours.
  ASSERT_TRUE(SetBrandColor(project(), " accent ", "FFF"));
  // Compared byte for byte: two-space indents, a final newline, and 1e3 kept as it was written
  // instead of becoming 1000.
  EXPECT_EQ(read("brand/brand.json"),
            "{\n"
            "  \"voice\": \"calm\",\n"
            "  \"colors\": {\n"
            "    \"ink\": \"#111\",\n"
            "    \"paper\": \"#fff\",\n"
            "    \"accent\": \"#fff\"\n"
            "  },\n"
            "  \"x-agent\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2.5,\n"
            "      {\n"
            "        \"z\": null,\n"
            "        \"a\": true\n"
            "      }\n"
            "    ],\n"
            "    \"a\": 1e3\n"
            "  },\n"
            "  \"name\": \"Kelvaro\"\n"
            "}\n");
  // jq's plain keys would sort the names and hide a change of order; keys_unsorted shows them as
  // they stand.
  EXPECT_EQ(Jq("keys_unsorted", path("brand/brand.json")), R"(["voice","colors","x-agent","name"])");
  EXPECT_EQ(Jq(".colors | keys_unsorted", path("brand/brand.json")), R"(["ink","paper","accent"])");
  // The text escapes of the store's layout.
  ASSERT_TRUE(SetBrandColor(project(), "a<b>&", "#000"));
  EXPECT_NE(read("brand/brand.json").find("\"a\\u003cb\\u003e\\u0026\": \"#000\""), std::string::npos);
}

TEST_F(BrandTest, ColourTexts) {
  struct Case {
    const char* role;
    const char* value;
    // Null here means the change must be refused and the colour from before the call must remain.
    const char* stored;  // colors.<role> afterwards
    const char* error;   // "" : accepted
  };
  // The value is trimmed and given its # before it is checked, so the error quotes the completed
  // text: blue is reported as "#blue" and an empty value as "#". In the last case the line break
  // is trimmed away while the quote stays and is escaped in the message. A blank role is refused
  // with the same message, which names the colour and not the role.
  for (const Case& c : std::vector<Case>{
           {"accent", "FFF", "#fff", ""},
           {"accent", "  #AbC ", "#abc", ""},
           {"accent", "#AABBCCDD", "#aabbccdd", ""},
           {"accent", "123456", "#123456", ""},
           {"accent", "#12345", nullptr, "\"#12345\" is not a hex colour"},
           {"accent", "blue", nullptr, "\"#blue\" is not a hex colour"},
           {"accent", "#ggg", nullptr, "\"#ggg\" is not a hex colour"},
           {"accent", "", nullptr, "\"#\" is not a hex colour"},
           {"  ", "#fff", nullptr, "\"#fff\" is not a hex colour"},
           {"accent", "#fff\"\n", nullptr, "\"#fff\\\"\" is not a hex colour"},
       }) {
    SCOPED_TRACE(std::string(c.role) + "=" + c.value);
    // Written anew for each case, so that no case can pass on the colour stored by an earlier one.
    write("brand/brand.json", R"({"colors": {"accent": "#000000"}})");
    auto r = SetBrandColor(project(), c.role, c.value);
    EXPECT_EQ(r ? "" : r.error().Text(), c.error);
    EXPECT_EQ(Jq(".colors.accent", path("brand/brand.json")), std::string("\"") + (c.stored ? c.stored : "#000000") + "\"");
  }
}

TEST_F(BrandTest, ColoursInDocumentOrder) {
  write("brand/brand.json", R"({"colors": {"paper": "#fff", "n": 5, "gone": null, "ink": "#000", "o": {}}})");
  // Colours come out as a list because their order matters. A null is listed with an empty hex,
  // while the number and the object are left out.
  EXPECT_EQ(brandJSON(),
            R"({"colors":[{"role":"paper","hex":"#fff"},{"role":"gone","hex":""},{"role":"ink","hex":"#000"}],)"
            R"("fonts":{},"logo":{}})");
  ASSERT_TRUE(SetBrandColor(project(), "ink", "#222"));
  ASSERT_TRUE(SetBrandColor(project(), "brand.sky", "#0af"));
  // Replacing ink keeps its place and a new role goes last. The members ReadBrand leaves out, n
  // and o, survive in the file. The dot in brand.sky is part of one key, not a path into a nested
  // object.
  EXPECT_EQ(Jq(".colors", path("brand/brand.json")),
            R"({"paper":"#fff","n":5,"gone":null,"ink":"#222","o":{},"brand.sky":"#0af"})");

  write("brand/brand.json", R"({"colors": ["#fff"], "name": 7})");
  // Members of the wrong type read as absent instead of failing the whole document. The next
  // colour change then puts an object in place of the list.
  EXPECT_EQ(brandJSON(), R"({"colors":[],"fonts":{},"logo":{}})");
  ASSERT_TRUE(SetBrandColor(project(), "ink", "#000"));
  EXPECT_EQ(Jq(".colors", path("brand/brand.json")), R"({"ink":"#000"})");
}

TEST_F(BrandTest, MissingAndBrokenDocuments) {
  EXPECT_EQ(brandJSON(), R"({"colors":[],"fonts":{},"logo":{}})") << "no file: an empty brand, no name";
  ASSERT_TRUE(SetBrandColor(project(), "ink", "#000"));
  // The first change creates the file, and its folder too, with nothing in it but the colour.
  EXPECT_EQ(read("brand/brand.json"), "{\n  \"colors\": {\n    \"ink\": \"#000\"\n  }\n}\n");

  struct Case {
    const char* text;
    const char* error;
  };
  // An empty file is an error, unlike a missing one. For the trailing comma just the prefix is
  // given, since the check compares the start of the text and leaves the parser's wording open.
  for (const Case& c : std::vector<Case>{{"[1, 2]", "brand.json: not a JSON object"},
                                         {"null", "brand.json: not a JSON object"},
                                         {"{\"a\": 1,}", "brand.json: "},
                                         {"", "brand.json: unexpected end of JSON input"}}) {
    SCOPED_TRACE(c.text);
    write("brand/brand.json", c.text);
    auto b = ReadBrand(project());
    ASSERT_FALSE(b);
    EXPECT_TRUE(b.error().Text().starts_with(c.error)) << b.error().Text();
    EXPECT_FALSE(SetBrandColor(project(), "ink", "#000"));
    EXPECT_EQ(read("brand/brand.json"), c.text) << "nothing is written over a broken document";
  }
}

TEST_F(BrandTest, AnUnchangedDocumentIsNotWritten) {
  ASSERT_TRUE(SetBrandColor(project(), "ink", "#000"));
  const std::string before = read("brand/brand.json");
  // Identical bytes would not reveal a rewrite, so the time stamp is compared as well. The pause
  // after this gives a second write a clearly later time, even where the file system's clock is
  // coarse.
  const int64_t mtime = MtimeNs(path("brand/brand.json"));
  ::usleep(20000);
  ASSERT_TRUE(SetBrandColor(project(), "ink", "#000"));
  EXPECT_EQ(MtimeNs(path("brand/brand.json")), mtime);
  EXPECT_EQ(read("brand/brand.json"), before);
}

TEST_F(BrandTest, Logos) {
  const std::string big = source("mark.png", Png(1200, 400));
  ASSERT_TRUE(SetBrandLogo(project(), "light", big));
  ASSERT_TRUE(SetBrandLogo(project(), "dark", big));
  // The light variant is stored as primary and the dark one as on_dark. Both come from the same
  // mark.png, so the second copy is named mark-2.png and the first is not overwritten.
  EXPECT_EQ(Jq(".logo", path("brand/brand.json")), R"({"primary":"logo/mark.png","on_dark":"logo/mark-2.png"})");
  EXPECT_EQ(Jq(".kind", path("brand/logo/mark-2.png.preflight.json")), "\"logo\"");
  // Stored paths start from the brand folder and reported ones from the project, so logo/mark.png
  // is reported as brand/logo/mark.png. At 1200 pixels the long edge passes the 1000 pixel limit
  // and there is no issue.
  EXPECT_EQ(brandJSON(),
            R"({"colors":[],"fonts":{},"logo":{"dark":{"file":"brand/logo/mark-2.png","issues":[]},)"
            R"("light":{"file":"brand/logo/mark.png","issues":[]}}})");

  // A small picture named like a photo is still measured as a logo.
  ASSERT_TRUE(SetBrandLogo(project(), "light", source("shot.png", Png(300, 100))));
  auto b = ReadBrand(project());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->logo.at("light").issues,
            std::vector<std::string>{"logo is 300px on its long edge; use an SVG or a PNG of at least 1000px"});

  auto bad = SetBrandLogo(project(), "medium", big);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "logo variant \"medium\"");
  EXPECT_FALSE(SetBrandLogo(project(), "light", outside_.path() + "/none.png"));
  EXPECT_EQ(Jq(".logo.primary", path("brand/brand.json")), "\"logo/shot.png\"") << "a failed copy changes nothing";

  // A deleted logo shows as missing, whatever its old record said.
  ASSERT_EQ(::unlink(path("brand/logo/mark-2.png").c_str()), 0);
  b = ReadBrand(project());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->logo.at("dark").issues, std::vector<std::string>{"The logo file is missing."});
}

TEST_F(BrandTest, LogoPathsStayInsideTheProject) {
  base::TempDir elsewhere("elsewhere");
  // Large enough to raise no size issue, so a logo path that was followed out to it would show up
  // as one without any issues.
  ASSERT_TRUE(base::WriteFile(elsewhere.path() + "/photo.png", Png(1200, 1200)));
  write("brand/logo/real.png", Png(1200, 1200));
  // The link's own path lies inside the project and only its target does not, so checking the path
  // text alone would let it through.
  ASSERT_EQ(::symlink((elsewhere.path() + "/photo.png").c_str(), path("brand/logo/link.png").c_str()), 0);
  // The first .. merely undoes brand/, and the others climb out of the project.
  const std::string up = std::string("../../../..") + elsewhere.path() + "/photo.png";
  struct Case {
    std::string stored;
    std::string file;  // what the page is told
    bool missing;
  };
  // Dots that stay inside are resolved and the logo is found. A leading slash does not reach the
  // root of the file system: /etc/passwd is taken from the brand folder. The link and the hidden
  // file count as missing although their reported paths lie within the project.
  for (const Case& c : std::vector<Case>{
           {"logo/real.png", "brand/logo/real.png", false},
           {"logo/../logo/./real.png", "brand/logo/real.png", false},
           {up, base::CleanPath("brand/" + up), true},
           {"/etc/passwd", "brand/etc/passwd", true},
           {"logo/link.png", "brand/logo/link.png", true},
           {"logo/.hidden.png", "brand/logo/.hidden.png", true},
       }) {
    SCOPED_TRACE(c.stored);
    write("brand/brand.json", R"({"logo": {"primary": )" + base::QuoteJSON(c.stored) + "}}");
    auto b = ReadBrand(project());
    ASSERT_TRUE(b) << b.error().Text();
    EXPECT_EQ(b->logo.at("light").file, c.file);
    EXPECT_EQ(b->logo.at("light").issues.size() == 1 && b->logo.at("light").issues[0] == kLogoMissing, c.missing);
  }
  // The one entry is the photo. Measuring it as a logo would have put a preflight record beside it
  // and made two.
  EXPECT_EQ(base::ListDir(elsewhere.path())->size(), 1u) << "no record is written outside the project";
}

// Four threads add 15 roles each under names such as t2-7, none used twice, so 60 colours must
// remain. A change built on an outdated read would drop another thread's role and lower the count.
TEST_F(BrandTest, ChangesOnManyThreadsAreAllKept) {
  constexpr int kThreads = 4, kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = SetBrandColor(project(), "t" + std::to_string(t) + "-" + std::to_string(i), "#abc");
        EXPECT_TRUE(r) << r.error().Text();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Jq(".colors | length", path("brand/brand.json")), std::to_string(kThreads * kEach));
}

}  // namespace
}  // namespace lumarel
