// Everything inside a project folder is hostile: the agent may plant a link
// at any element. No operation of the store may read through it, write or
// move anything outside the project, or quote what lies behind it.
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "lumarel/assets.h"
#include "lumarel/project_file.h"
#include "lumarel/project_folder.h"
#include "lumarel/requests.h"
#include "lumarel/store.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using base::Json;
using testing::Folder;
using testing::J;
using testing::StoreTest;

// SetUp spells this word out in each file it places outside, so finding it in a result proves that
// something was read through a link. The two must change together.
constexpr std::string_view kSecret = "SECRET";

// Every entry below dir, not following links: path -> content ("dir/" for
// folders, "-> target" for links).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // A sorted map, so two snapshots compare equal whatever order the folder was walked in.
  std::map<std::string, std::string> out;
  auto fd = base::Root::Open(dir);
  // A folder that cannot be opened gives the same empty map as an empty one.
  if (!fd) return out;
  (void)base::WalkDirAt(fd->Fd(), dir, [&](const base::WalkEntry& e) -> base::Result<base::WalkNext> {
    if (S_ISDIR(e.st.st_mode)) {
      out[e.rel + "/"] = "";
    } else if (S_ISLNK(e.st.st_mode)) {
      char buf[4096];
      // readlinkat does not end the text with a zero byte, so the string is built from the
      // returned length; a failure (-1) gives an empty target.
      ssize_t n = ::readlinkat(e.dirfd, e.name.c_str(), buf, sizeof buf);
      out[e.rel] = "-> " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    } else {
      out[e.rel] = base::ReadFile(e.path).value_or("<unreadable>");
    }
    return base::WalkNext::kDescend;
  });
  return out;
}

// Pairs a store under test with a folder beside it that is laid out like a project. A link planted
// at any of the tested places therefore leads to something the store would accept if it followed
// it.
class ConfineTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    outside_ = dir_ + "/outside";
    // What lies outside: another project's files, all marked.
    const std::string scene = R"({"name":"SECRET","canvas":{"w":1,"h":1},"layers":[{"id":"h1","type":"image","name":"SECRET"}]})";
    write(outside_ + "/designs/d_01-untitled/scene.json", scene);
    write(outside_ + "/designs/d_02-second/scene.json", scene);
    write(outside_ + "/components/c.json", R"({"id":"c","name":"SECRET","layers":[{"id":"t"}]})");
    write(outside_ + "/brand/brand.json", R"({"colors":{"paper":"SECRET"}})");
    write(outside_ + "/board.json", R"({"notes":"SECRET"})");
    write(outside_ + "/plain.txt", "SECRET, and not JSON");
    write(outside_ + "/assets/a.png", "SECRET");
    write(outside_ + "/assets/requests.json", R"([{"id":"r","title":"SECRET","kind":"image"}])");
    write(outside_ + "/brand/logo/mark.png", "SECRET");
    // These two start out empty, so anything moved or written into them through a link shows in
    // the snapshot.
    ASSERT_TRUE(base::MkdirAll(outside_ + "/trash"));
    ASSERT_TRUE(base::MkdirAll(outside_ + "/agent"));
  }

  // A fresh project with two designs and the given element replaced by a
  // link to `target` below the outside folder.
  Project plant(const std::string& rel, const std::string& target) {
    Project p = create("P");
    // Both designs must exist before the link is planted, since planting may replace the very
    // folder that creation needs.
    EXPECT_TRUE(store_->CreateDesign(p.id, "Second", "feed", 0, 0, 1));
    // symlink fails when the name is taken, so whatever the new project has there goes first. The
    // parent is then made again because some elements, such as assets/a.png, may lack one.
    EXPECT_TRUE(base::RemoveAll(p.path + "/" + rel));
    EXPECT_TRUE(base::MkdirAll(base::Dir(p.path + "/" + rel)));
    EXPECT_EQ(::symlink((outside_ + "/" + target).c_str(), (p.path + "/" + rel).c_str()), 0) << rel;
    return p;
  }

  std::string outside_;
};

// The text of a result: its error, or what it hands the caller.
template <typename T>
std::string shown(const base::Result<T>& r) {
  if (!r) return r.error().Text();
  // The branch is chosen at compile time and the others are dropped for that type, so a type
  // without a ToJson of its own still compiles.
  if constexpr (std::is_void_v<T>) {
    return "";
  } else if constexpr (std::is_same_v<T, std::vector<Json>> || std::is_same_v<T, std::string> ||
                       std::is_same_v<T, std::vector<std::string>>) {
    return Json(*r).dump();
  } else if constexpr (std::is_same_v<T, std::vector<AssetRequest>>) {
    std::string out;
    for (const auto& x : *r) out += ToJson(x).dump();
    return out;
  } else {
    return ToJson(*r).dump();
  }
}
template <typename T>
std::string shown(const Partial<T>& r) {
  // Shows the value even beside an error, since a partial result can leak through either half.
  return (r.error ? r.error->Text() : "") + Json(r.value).dump();
}

// Runs the store's operations once for each planted link and does not ask whether they succeed,
// because an operation the link does not touch may well go through. What must hold each time is
// that no result quotes the marker and that the outside folder stays exactly as it was.
TEST_F(ConfineTest, PlantedLinksAreNeverFollowed) {
  struct Case {
    std::string rel, target;
  } cases[] = {
      {"designs", "designs"},
      {"designs/d_01-untitled", "designs/d_01-untitled"},
      {"designs/d_01-untitled/scene.json", "designs/d_01-untitled/scene.json"},
      {"designs/d_01-untitled/scene.json", "plain.txt"},
      {"components", "components"},
      {"brand", "brand"},
      {"brand/brand.json", "brand/brand.json"},
      {"board.json", "board.json"},
      {".trash", "trash"},
      {".lumarel", "agent"},
      {"assets", "assets"},
      {"assets/a.png", "assets/a.png"},
      {"assets/requests.json", "assets/requests.json"},
      {"brand/logo", "brand/logo"},
  };
  // An ordinary file for Import and FillRequest, so that a refusal there comes from the link and
  // not from the source.
  write(dir_ + "/offered.png", "offered");
  const std::string d = "d_01-untitled";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel + " -> " + c.target);
    // Taken anew for each case, before the link exists, so that a difference points at the case
    // that made it.
    const auto before = snapshot(outside_);
    Project p = plant(c.rel, c.target);
    ProjectFolder project = Folder(p.path);
    // Items in a braced list are evaluated from left to right, so these calls run in the written
    // order. The deletes of the designs come after the calls that read, edit, rename and copy
    // them.
    std::vector<std::string> texts = {
        shown(store_->Scene(p.id, d)),
        shown(store_->EditScene(p.id, d, {AddOp{.layer = J(R"({"id":"n","type":"image"})")}})),
        shown(store_->SetLayer(p.id, d, "h1", LayerPatch{.hidden = true})),
        shown(store_->RenameDesign(p.id, d, "Renamed")),
        shown(store_->DuplicateDesign(p.id, d)),
        shown(store_->CreateDesign(p.id, "Third", "feed", 0, 0, 1)),
        shown(store_->DeleteDesign(p.id, d)),
        shown(store_->DeleteDesign(p.id, "d_02-second")),
        shown(project.SaveComponent(J(R"({"id":"c","name":"Mine","layers":[{"id":"t"}]})"))),
        shown(project.Components()),
        shown(project.SyncComponent("c")),
        shown(project.SetBoardAt(d, 1, 2)),
        shown(project.Designs()),
        shown(store_->Open(p.id)),
        ToJson(Assets(project)).dump(),
        shown(ProjectFile(project, "assets/a.png")),
        shown(Requests(project)),
        shown(store_->AssetUses(p.id, "assets/a.png")),
        shown(store_->DeleteAsset(p.id, "assets/a.png")),
        shown(store_->DeleteAsset(p.id, "assets/requests.json")),
    };
    // The values of these two partial results go through ToJson, which the shown overload for
    // Partial does not use, so their text is put together by hand.
    auto imported = store_->Import(p.id, {dir_ + "/offered.png"});
    texts.push_back((imported.error ? imported.error->Text() : "") + ToJson(imported.value).dump());
    auto filled = store_->FillRequest(p.id, "r", dir_ + "/offered.png");
    texts.push_back((filled.error ? filled.error->Text() : "") + ToJson(filled.value).dump());
    for (const auto& t : texts) EXPECT_EQ(t.find(kSecret), std::string::npos) << t;
    // Compares names, contents and link targets together, so a file added, changed or removed
    // outside fails here.
    EXPECT_EQ(snapshot(outside_), before);
    // Two snapshots of an unopenable folder would also be equal; this read shows that the outside
    // files are really there.
    EXPECT_EQ(base::ReadFile(outside_ + "/board.json").value_or(""), R"({"notes":"SECRET"})");
  }
}

// The work root's own trash planted as a link takes no project out of it.
TEST_F(ConfineTest, LinkedTrashOfTheWorkRootIsRefused) {
  // The link here stands in the work root, one level above the projects, where deleting a whole
  // project puts it.
  Project p = create("P");
  ASSERT_EQ(::symlink((outside_ + "/trash").c_str(), (root_ + "/.trash").c_str()), 0);
  auto r = store_->Delete(p.id);
  EXPECT_FALSE(r.ok());
  // A refused delete must leave the project where it was, not half moved.
  EXPECT_TRUE(base::IsDir(p.path));
  EXPECT_TRUE(snapshot(outside_ + "/trash").empty());
}

// A manifest planted as a link makes no project: it is neither listed nor
// found.
TEST_F(ConfineTest, LinkedManifestIsNoProject) {
  Project p = create("P");
  // The outside manifest is an exact copy of the real one, so being a link is the one thing that
  // can disqualify it.
  write(outside_ + "/lumarel.json", base::ReadFile(p.path + "/lumarel.json").value());
  ASSERT_TRUE(base::RemoveAll(p.path + "/lumarel.json"));
  ASSERT_EQ(::symlink((outside_ + "/lumarel.json").c_str(), (p.path + "/lumarel.json").c_str()), 0);
  // P is the only project in the work root, so the list must come back empty, and without an
  // error.
  EXPECT_TRUE(store_->List()->empty());
  EXPECT_FALSE(store_->Path(p.id));
}

}  // namespace
}  // namespace lumarel
