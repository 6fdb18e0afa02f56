/*
 * Runs listing, opening, importing, finding uses and deleting of assets against real files in
 * temporary folders. Most tests share the project that AssetsTest makes: they plant files in it,
 * call the store or a free function, then check both the answer and what lies on disk. Measuring
 * leaves a .preflight.json record beside a file, so checks on folder contents have to count or
 * skip those records. The naming rules are tested on their own, without a project.
 */
#include "lumarel/assets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assets/preflight.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "image/image.h"
#include "lumarel/project_file.h"
#include "lumarel/store_internal.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using testing::FileSizeLimit;
using testing::Folder;

std::string Png(int w, int h, image::Color c = {40, 40, 40, 255}) {
  image::Image img(image::ColorModel::kNRGBA, w, h);
  image::Fill(img, c);
  auto bytes = image::EncodePNG(img).value();
  return std::string(bytes.begin(), bytes.end());
}

// What a listing shows of each asset: id, kind, ok and issues.
std::vector<std::string> Shown(const std::vector<Asset>& as) {
  std::vector<std::string> out;
  for (const auto& a : as) {
    std::string s = a.id + " " + a.kind + (a.preflight.ok ? " ok" : " not-ok");
    for (const auto& i : a.preflight.issues) s += " | " + i;
    out.push_back(s);
  }
  return out;
}

// Names in a folder that a failed or racing copy might leave behind.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> out;
  const auto entries = base::ListDir(dir).value();
  for (const auto& e : entries) {
    if (base::HasSuffix(e.name, ".tmp")) out.push_back(e.name);
  }
  return out;
}

// Each test gets its own project P. src() writes into outside_, not into the project, and returns
// the full path, so an import has to copy from one folder to another.
class AssetsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    p_ = create("P");
  }
  std::string src(const std::string& name, std::string_view data) {
    write(outside_.path() + "/" + name, data);
    return outside_.path() + "/" + name;
  }
  base::TempDir outside_{"outside"};
  Project p_;
};

// Five of the planted entries come back, sorted by name within each folder. requests.json,
// records, .tmp files and what lies in a subfolder are left out, while a hidden file and a
// symbolic link are kept.
TEST_F(AssetsTest, ListsAssetsThenLogosMeasuringFilesWithoutARecord) {
  write(p_.path + "/assets/team.png", Png(30, 20));
  write(p_.path + "/assets/.DS_Store", "hidden files are listed");
  write(p_.path + "/assets/notes.txt", "text");
  write(p_.path + "/assets/requests.json", "[]");
  write(p_.path + "/assets/gone.png.preflight.json", "{}");
  write(p_.path + "/assets/half.png.8f3a.tmp", "being written");
  write(p_.path + "/assets/photos/stock.jpg", "not listed: one level only");
  write(p_.path + "/brand/logo/mark.png", Png(640, 320));  // a logo whatever its name says
  write(p_.path + "/brand/logo/requests.json", "[]");
  write(p_.path + "/brand/logo/mark.png.preflight.json.tmp", "{");
  // The link target is relative to assets/, so manifest.png leads to the project's own manifest.
  // The listing must show the link as not ok without following it, which is why neither the link
  // nor lumarel.json may gain a record below.
  ASSERT_EQ(::symlink("../lumarel.json", (p_.path + "/assets/manifest.png").c_str()), 0);

  auto project = Folder(p_.path);
  const std::vector<std::string> want = {
      "assets/.DS_Store other ok",
      "assets/manifest.png image not-ok | assets/manifest.png: path goes through a symbolic link",
      "assets/notes.txt other ok",
      "assets/team.png image ok",
      "brand/logo/mark.png logo not-ok | logo is 640px on its long edge; use an SVG or a PNG of at least 1000px",
  };
  EXPECT_EQ(Shown(Assets(project)), want);
  // Records were written beside the files, and only there.
  EXPECT_EQ(assets::ParseReport(read(p_.path + "/brand/logo/mark.png.preflight.json"))->kind, "logo");
  EXPECT_EQ(assets::ParseReport(read(p_.path + "/assets/team.png.preflight.json"))->width, 30);
  EXPECT_FALSE(base::Exists(p_.path + "/assets/manifest.png.preflight.json"));
  EXPECT_FALSE(base::Exists(p_.path + "/lumarel.json.preflight.json"));
  EXPECT_FALSE(base::Exists(p_.path + "/assets/photos/stock.jpg.preflight.json"));
  // The second listing reads the records.
  EXPECT_EQ(Shown(Assets(project)), want);

  // A deleted record is made again, by the file's name.
  ASSERT_TRUE(base::RemoveAll(p_.path + "/assets/team.png.preflight.json"));
  ASSERT_TRUE(base::RemoveAll(p_.path + "/assets/team.png"));
  write(p_.path + "/assets/team-logo.png", Png(30, 20));
  auto again = Assets(project);
  ASSERT_EQ(again.size(), 5u);
  EXPECT_EQ(again[3].id, "assets/team-logo.png");
  EXPECT_EQ(again[3].kind, "logo");

  auto text = base::Pretty(ToJson(again[0]));
  EXPECT_EQ(*text, "{\n  \"id\": \"assets/.DS_Store\",\n  \"name\": \".DS_Store\",\n  \"path\": \"" + p_.path +
                       "/assets/.DS_Store\",\n  \"kind\": \"other\",\n  \"preflight\": {\n    \"ok\": true,\n"
                       "    \"issues\": []\n  }\n}\n");
}

TEST_F(AssetsTest, OpenListsTheAssets) {
  write(p_.path + "/assets/team.png", Png(30, 20));
  auto o = store_->Open(p_.id);
  ASSERT_TRUE(o) << o.error().Text();
  EXPECT_EQ(Shown(o->assets), std::vector<std::string>{"assets/team.png image ok"});
  EXPECT_EQ(o->assets[0].path, p_.path + "/assets/team.png");
  EXPECT_TRUE(base::Exists(p_.path + "/assets/team.png.preflight.json"));  // measured on the first open
}

// CopyName takes the last path component and puts a dash for colons, backslashes and control
// characters. The long cases come out at 232 bytes: with 15 for .preflight.json and 8 spare for a
// number that makes 255. A stem of 300 is cut to 228 plus .png, while an extension of 201 bytes is
// not kept whole: 100 + 1 + 131.
TEST(CopyNameTest, NamesThatTheGateServesAndThatLeaveRoomForNumbersAndRecords) {
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"/home/me/Pictures/Team Photo.JPG", "Team Photo.JPG"},
      {"Screenshot from 2019-05-01 12:34:56.png", "Screenshot from 2019-05-01 12-34-56.png"},
      {"a\\b\tc\x7f.png", "a-b-c-.png"},
      {std::string(300, 'x') + ".png", std::string(228, 'x') + ".png"},
      {std::string(100, 'x') + "." + std::string(200, 'y'), std::string(100, 'x') + "." + std::string(131, 'y')},
      {std::string(110, 'x') + std::string(40, '\xc3') + "\xa9.png", ""},  // checked below: cut at a boundary
  };
  for (const auto& c : cases) {
    std::string got = CopyName(c.name);
    EXPECT_LE(got.size() + assets::kRecordSuffix.size() + 8, kMaxNameBytes) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
  // The name is 120 + 120 + 4 = 244 bytes, 12 too many. Six of the two-byte characters go, 54 stay
  // and the extension is kept: 120 + 108 + 4 = 232.
  const std::string accents = std::string(120, 'x') + [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "\xc3\xa9";  // é
    return s;
  }() + ".png";
  std::string cut = CopyName(accents);
  EXPECT_TRUE(cut.ends_with("\xc3\xa9.png")) << cut;
  EXPECT_EQ(cut.size(), 120u + 2 * 54 + 4);

  // Number 1 means the name as it is; from 2 on, a dash and the number go before the last dot. In
  // .env that dot comes first, so the stem is empty and the result is -2.env.
  struct Free {
    const char* name;
    int n;
    const char* want;
  } frees[] = {{"photo.jpg", 1, "photo.jpg"}, {"photo.jpg", 2, "photo-2.jpg"}, {"photo.jpg", 3, "photo-3.jpg"},
               {".env", 2, "-2.env"},         {"README", 2, "README-2"},       {"a.b.c", 12, "a.b-12.c"}};
  for (const auto& f : frees) EXPECT_EQ(FreeName(f.name, f.n), f.want);
}

// photo.jpg and photo-2.jpg are taken, so the copy becomes photo-3.jpg. The answer follows the
// order of the sources. A picture that cannot be decoded is still imported: the failure shows in
// its preflight issues, not as an error of the call.
TEST_F(AssetsTest, ImportCopiesUnderFreeNamesAndMeasures) {
  write(p_.path + "/assets/photo.jpg", "old");
  write(p_.path + "/assets/photo-2.jpg", "old");
  write(p_.path + "/assets/.env", "old");
  auto r = store_->Import(p_.id, {src("photo.jpg", "new photo"), src(".env", "KEY=1"),
                                  src("Screenshot 12:34:56.png", Png(20, 10)), src("Brand logo.svg", "<svg/>")});
  ASSERT_TRUE(r.ok()) << r.error->Text();
  EXPECT_EQ(Shown(r.value), (std::vector<std::string>{
                                "assets/photo-3.jpg image not-ok | cannot read image: image: unknown format",
                                "assets/-2.env other ok",
                                "assets/Screenshot 12-34-56.png image ok",
                                "assets/Brand logo.svg logo ok",
                            }));
  EXPECT_EQ(read(p_.path + "/assets/photo.jpg"), "old");
  EXPECT_EQ(read(p_.path + "/assets/photo-3.jpg"), "new photo");
  EXPECT_EQ(read(p_.path + "/assets/-2.env"), "KEY=1");
  EXPECT_TRUE(base::Exists(p_.path + "/assets/Screenshot 12-34-56.png.preflight.json"));
  // Every imported name can be served.
  for (const auto& a : r.value) EXPECT_TRUE(ProjectFile(Folder(p_.path), a.id)) << a.id;
}

TEST_F(AssetsTest, ImportRefusesWhatIsNotARegularFileAndLeavesNothing) {
  // A pipe without a writer would block a plain open for reading, and /dev/zero has no end, so an
  // import that simply read its source would hang on either.
  ASSERT_EQ(::mkfifo((outside_.path() + "/pipe.png").c_str(), 0644), 0);
  ASSERT_TRUE(base::MkdirAll(outside_.path() + "/folder.png"));
  const std::string ok = src("first.png", Png(4, 4));
  struct Case {
    std::string source;
    std::string want;
  } cases[] = {
      {outside_.path() + "/folder.png", "import folder.png: read " + outside_.path() + "/folder.png: is a directory"},
      {outside_.path() + "/pipe.png", "import pipe.png: " + outside_.path() + "/pipe.png: not a regular file"},
      {"/dev/zero", "import zero: /dev/zero: not a regular file"},
      {outside_.path() + "/missing.png",
       "import missing.png: open " + outside_.path() + "/missing.png: no such file or directory"},
  };
  for (const auto& c : cases) {
    // The bad source stands between two good ones: the import stops at it, keeps the copy already
    // made and does not reach the third. Four rounds thus leave first.png to first-4.png with a
    // record each, the 8 entries counted below.
    auto r = store_->Import(p_.id, {ok, c.source, ok});
    ASSERT_FALSE(r.ok()) << c.source;
    EXPECT_EQ(r.error->Text(), c.want);
    ASSERT_EQ(r.value.size(), 1u);  // the ones before the failure
  }
  EXPECT_EQ(Leftovers(p_.path + "/assets"), std::vector<std::string>{});
  EXPECT_EQ(base::ListDir(p_.path + "/assets")->size(), 8u);  // four copies of first.png and their records

  // A disk that fills part way through a copy leaves nothing either.
  const std::string big = src("big.png", std::string(256 * 1024, 'b'));
  {
    // The source is 256 KiB and the limit 64 KiB, so the write fails with part of the data already
    // written. Neither the temporary file nor a cut-off big.png may remain.
    FileSizeLimit full(64 * 1024);
    auto r = store_->Import(p_.id, {big});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error->Text().starts_with("import big.png: ")) << r.error->Text();
  }
  EXPECT_EQ(Leftovers(p_.path + "/assets"), std::vector<std::string>{});
  EXPECT_FALSE(base::Exists(p_.path + "/assets/big.png"));
}

// Both threads copy a file called same.bin and so compete for the same free number. If finding a
// free name and claiming it were two separate steps, one copy could replace the other and the
// counts of A and B would fall below 50.
TEST_F(AssetsTest, ParallelImportsOfOneNameNeverOverwriteEachOther) {
  const std::string a = src("a/same.bin", "A"), b = src("b/same.bin", "B");
  auto project = Folder(p_.path);
  auto run = [&](const std::string& source) {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(Import(project, {source}).ok());
  };
  std::thread t1(run, a), t2(run, b);
  t1.join();
  t2.join();
  std::map<std::string, int> contents;
  int files = 0;
  const auto entries = base::ListDir(p_.path + "/assets").value();
  for (const auto& e : entries) {
    if (e.name.ends_with(".preflight.json")) continue;
    ++files;
    contents[read(p_.path + "/assets/" + e.name)]++;
  }
  EXPECT_EQ(files, 100);
  EXPECT_EQ(contents["A"], 50);
  EXPECT_EQ(contents["B"], 50);
  // With no number skipped, the 100 copies are same.bin and same-2.bin up to same-100.bin.
  EXPECT_TRUE(base::Exists(p_.path + "/assets/same-100.bin"));
}

// The bare team.jpg in Plain name is no use of assets/team.jpg. Subfolders are searched, here down
// to versions/v1/layers, a symbolic link to a file that holds the path is not followed, and the
// answer gives design names rather than folder names.
TEST_F(AssetsTest, UsesAreFoundByTheExactPathInFilesOfUpTo4MiB) {
  auto design = [&](const std::string& name) { return store_->CreateDesign(p_.id, name, "feed", 0, 0, 1)->id; };
  const std::string d1 = "d_01-untitled";
  const std::string d2 = design("Plain name");
  const std::string d3 = design("Too big");
  const std::string d4 = design("Deep");
  const std::string d5 = design("Linked");
  write(p_.path + "/designs/" + d1 + "/poster.tsx", "// photo: assets/team.jpg\n");
  write(p_.path + "/designs/" + d2 + "/poster.tsx", "<img src='team.jpg'/>");
  // big.txt is 15 bytes over 4 MiB, the length of assets/team.jpg, so it is passed over although
  // the path is in it. edge.txt starts without the path; with it appended below it is exactly 4
  // MiB, and Too big joins the result.
  write(p_.path + "/designs/" + d3 + "/big.txt", std::string(4 * 1024 * 1024, ' ') + "assets/team.jpg");
  write(p_.path + "/designs/" + d3 + "/edge.txt", std::string(4 * 1024 * 1024 - 15, ' '));
  write(p_.path + "/designs/" + d4 + "/versions/v1/layers/a.tsx", "x assets/team.jpg x");
  write(outside_.path() + "/mention.txt", "assets/team.jpg");
  ASSERT_EQ(::symlink((outside_.path() + "/mention.txt").c_str(), (p_.path + "/designs/" + d5 + "/m.txt").c_str()),
            0);
  auto uses = store_->AssetUses(p_.id, "assets/team.jpg");
  ASSERT_TRUE(uses) << uses.error().Text();
  EXPECT_EQ(*uses, (std::vector<std::string>{"Untitled", "Deep"}));

  // Exactly 4 MiB is still read.
  write(p_.path + "/designs/" + d3 + "/edge.txt", std::string(4 * 1024 * 1024 - 15, ' ') + "assets/team.jpg");
  EXPECT_EQ(*store_->AssetUses(p_.id, "assets/team.jpg"), (std::vector<std::string>{"Untitled", "Too big", "Deep"}));
  EXPECT_EQ(store_->AssetUses("nope", "x").error().Text(), "project nope: not found");
}

TEST_F(AssetsTest, DeleteMovesTheEntryAndItsRecordIntoTheTrash) {
  write(p_.path + "/assets/team.jpg", "team");
  write(p_.path + "/assets/team.jpg.preflight.json", "{}");
  auto trashed = store_->DeleteAsset(p_.id, "assets/team.jpg");
  ASSERT_TRUE(trashed) << trashed.error().Text();
  const std::string want = p_.path + "/.trash/" + std::to_string(now_) + "-team.jpg";
  EXPECT_EQ(*trashed, want);
  EXPECT_EQ(read(want), "team");
  EXPECT_EQ(read(want + ".preflight.json"), "{}");
  EXPECT_FALSE(base::Exists(p_.path + "/assets/team.jpg"));
  EXPECT_FALSE(base::Exists(p_.path + "/assets/team.jpg.preflight.json"));

  // A link is moved as the link: the manifest it points at stays.
  const std::string manifest = read(p_.path + "/lumarel.json");
  ASSERT_EQ(::symlink("../lumarel.json", (p_.path + "/assets/x.png").c_str()), 0);
  now_ += 1;
  auto link = store_->DeleteAsset(p_.id, "assets/x.png");
  ASSERT_TRUE(link) << link.error().Text();
  EXPECT_TRUE(base::IsSymlink(*link));
  EXPECT_EQ(read(p_.path + "/lumarel.json"), manifest);
  EXPECT_TRUE(store_->Get(p_.id));

  write(p_.path + "/brand/logo/mark.svg", "<svg/>");
  write(p_.path + "/assets/requests.json", "[]");
  write(p_.path + "/assets/photos/a.jpg", "a");
  // up points back at the project root, so assets/up/lumarel.json names the manifest by a path
  // that looks as if it lay under assets/.
  ASSERT_EQ(::symlink(p_.path.c_str(), (p_.path + "/assets/up").c_str()), 0);
  // The first three, a logo, requests.json and the manifest, are refused with the bare text. The
  // others carry the path as given: leaving assets/ by dots, a hidden name, a whole folder, a way
  // through a link, and a missing file, where the lstat error comes through.
  struct Case {
    const char* rel;
    std::string want;
  } cases[] = {
      {"brand/logo/mark.svg", "not a project file"},
      {"assets/requests.json", "not a project file"},
      {"lumarel.json", "not a project file"},
      {"assets/../lumarel.json", "asset assets/../lumarel.json: not a project file"},
      {"assets/.hidden", "asset assets/.hidden: not a project file"},
      {"assets/photos", "asset assets/photos: not a project file"},
      {"assets/up/lumarel.json", "asset assets/up/lumarel.json: not a project file"},
      {"assets/nope.png", "asset assets/nope.png: lstat " + p_.path + "/assets/nope.png: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = store_->DeleteAsset(p_.id, c.rel);
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  EXPECT_EQ(read(p_.path + "/lumarel.json"), manifest);
  EXPECT_TRUE(base::Exists(p_.path + "/assets/photos/a.jpg"));
  // Deeper files under assets/ go too.
  EXPECT_TRUE(store_->DeleteAsset(p_.id, "assets/photos/a.jpg"));
}

}  // namespace
}  // namespace lumarel
