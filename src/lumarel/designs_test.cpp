/*
 * Runs the design list operations of the store against a real project folder and checks both sides
 * of the result: the manifest's list and the folders under designs/. Each fixture test starts from
 * a new project that already holds d_01-untitled, so the first design a test creates gets number
 * 2. Tests change the disk directly with addScene or write to stand in for an agent, then call the
 * store and read the files back. Times come from now_, which counts nanoseconds and moves only
 * when a test sets it.
 */
#include "lumarel/store_internal.h"

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using testing::Folder;
using testing::readManifest;
using testing::StoreTest;
using testing::writeManifest;

class DesignListTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    project_ = create("P");
  }
  std::string designs() const { return project_.path + "/designs/"; }
  // Reads the manifest from disk rather than asking the store, so it shows what was really saved.
  // An unreadable manifest gives an empty list, which then fails the comparison in the caller.
  std::vector<std::string> manifestIds() {
    std::vector<std::string> out;
    if (auto m = readManifest(project_.path)) {
      for (const auto& d : m->designs) out.push_back(d.id);
    }
    return out;
  }
  // Writes only scene.json and leaves the manifest alone, so the folder is a readable design that
  // is not listed yet. The name is pasted into the JSON as it is, so it must not hold quotes or
  // backslashes.
  void addScene(const std::string& id, const std::string& name = "") {
    write(designs() + id + "/scene.json",
          name.empty() ? R"({"layers": []})" : R"({"name": ")" + name + R"(", "layers": []})");
  }
  Project project_;
};

TEST(DesignSlugTest, Table) {
  // The two alphabet rows sit on either side of the 32 character cut. In the first, 26 letters, a
  // hyphen and "abcde" make exactly 32. In the second, 31 letters come before the space, so the
  // hyphen would be character 32 and end the slug; it is trimmed and 31 remain. In "Café 2" the é
  // and the space fall into one hyphen.
  struct Case {
    std::string name, want;
  } cases[] = {
      {"Launch Cover!", "launch-cover"},
      {"Untitled", "untitled"},
      {"!!!", "design"},
      {"Привет", "design"},
      {"  --a--b--  ", "a-b"},
      {"abcdefghijklmnopqrstuvwxyz abcdefgh", "abcdefghijklmnopqrstuvwxyz-abcde"},
      {"abcdefghijklmnopqrstuvwxyzabcde fgh", "abcdefghijklmnopqrstuvwxyzabcde"},
      {"Café 2", "caf-2"},
  };
  for (const auto& c : cases) EXPECT_EQ(designSlug(c.name), c.want) << c.name;
}

TEST_F(DesignListTest, NumbersGrowAndComeBack) {
  addScene("d_07-old");
  // The next number is the highest one on disk plus one, so the gap from 1 to 7 is not filled: 7
  // gives 8.
  auto d = store_->CreateDesign(project_.id, "New", "feed", 0, 0, 1);
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->id, "d_08-new");
  // Deleting moves the folder out of designs/, so 7 is the highest number again and 08 is given a
  // second time.
  ASSERT_TRUE(store_->DeleteDesign(project_.id, "d_08-new").ok());
  EXPECT_EQ(newDesignID(Folder(project_.path), "New"), "d_08-new");
  // A file with a design-like name counts and blocks its name.
  write(designs() + "d_08-new", "x");
  EXPECT_EQ(newDesignID(Folder(project_.path), "New"), "d_09-new");
  // Agent-made numbers past any counter are not counted, and never overflow.
  addScene("d_99999999999999999999-x");
  // Leading zeros do not matter: this one reads as 12, so the next is 13. The number above has
  // twenty digits, more than 64 bits can hold, and is passed over.
  addScene("d_0000000000000000000000012-y");
  EXPECT_EQ(newDesignID(Folder(project_.path), "New"), "d_13-new");
  write(designs() + "d_13-new", "x");
  EXPECT_EQ(newDesignID(Folder(project_.path), "New"), "d_14-new");
}

TEST_F(DesignListTest, NumbersPastNinetyNine) {
  addScene("d_99-x");
  // Two digits are the least width, not a limit: 99 + 1 gives d_100.
  EXPECT_EQ(newDesignID(Folder(project_.path), "a"), "d_100-a");
}

TEST_F(DesignListTest, CreateSizes) {
  // An unknown format becomes "custom" and keeps the given size only when both sides are set. With
  // a width of 0 the height of 700 is dropped too, and 1080 by 1080 is used. Frame counts below 1
  // become 1.
  struct Case {
    std::string format;
    int64_t w, h, frames;
    std::string want_format;
    int64_t want_w, want_h, want_frames;
  } cases[] = {
      {"story", 0, 0, 1, "story", 1080, 1920, 1},
      {"banner", 500, 700, 1, "custom", 500, 700, 1},
      {"banner", 0, 700, 1, "custom", 1080, 1080, 1},
      {"feed", 0, 0, 0, "feed", 1080, 1440, 1},
      {"carousel", 0, 0, -4, "carousel", 1080, 1440, 1},
  };
  for (const auto& c : cases) {
    auto d = store_->CreateDesign(project_.id, "D", c.format, c.w, c.h, c.frames);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(d->format, c.want_format);
    EXPECT_EQ(d->width, c.want_w);
    EXPECT_EQ(d->height, c.want_h);
    EXPECT_EQ(d->frames, c.want_frames);
    auto scene = readJSON(designs() + d->id + "/scene.json");
    EXPECT_EQ(scene["name"], "D");
    // The whole listing is compared, so a temporary file left behind by the scene write would fail
    // here as well.
    auto entries = base::ListDir(designs() + d->id);
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"layers", "scene.json", "versions"}));
  }
  // Sizes over the limits are refused, not clamped. The count of 2^40 has only zeros in its low 32
  // bits, so narrowing it before the check would turn it into 0, which is accepted as one frame.
  for (auto [w, h, f] : {std::tuple<int64_t, int64_t, int64_t>{20000, 100, 1}, {100, 100, 51}, {100, 100, int64_t(1) << 40}}) {
    auto r = store_->CreateDesign(project_.id, "Huge", "custom", w, h, f);
    ASSERT_FALSE(r);
  }
  // One design from SetUp and five from the table; the three refused calls added nothing.
  EXPECT_EQ(manifestIds().size(), 6u);
}

TEST_F(DesignListTest, CreateNamesAndErrors) {
  auto d = store_->CreateDesign(project_.id, "   ", "feed", 0, 0, 1);
  ASSERT_TRUE(d);
  // A name of only spaces is trimmed to nothing and replaced before the slug is made, so the id
  // ends in "untitled" and not in "design".
  EXPECT_EQ(d->name, "Untitled");
  EXPECT_EQ(d->id, "d_02-untitled");
  auto again = store_->CreateDesign(project_.id, "   ", "feed", 0, 0, 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, "d_03-untitled");
  EXPECT_EQ(manifestIds(), (std::vector<std::string>{"d_01-untitled", "d_02-untitled", "d_03-untitled"}));
  auto m = readManifest(project_.path);
  EXPECT_EQ(m->edited, "2026-01-02T03:04:05Z");
  auto missing = store_->CreateDesign("nope", "x", "feed", 0, 0, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "project nope: not found");
}

// A full disk before or halfway through the new scene: the claimed folder
// goes, so no half-made design is adopted later and the next number is not
// skipped.
TEST_F(DesignListTest, FailedCreationsLeaveNoFolder) {
  // With 0 the first written byte fails. With 512 short files still fit and the failure comes
  // later, when part of the design may already be on disk.
  for (rlim_t limit : {rlim_t{0}, rlim_t{512}}) {
    SCOPED_TRACE(limit);
    {
      // The limit must end with this block, because the checks after it and the final create need
      // normal file writes.
      testing::FileSizeLimit full(limit);
      EXPECT_FALSE(store_->CreateDesign(project_.id, "Two", "feed", 0, 0, 1));
      EXPECT_FALSE(store_->DuplicateDesign(project_.id, "d_01-untitled"));
    }
    EXPECT_EQ(base::ListDir(designs())->size(), 1u);
    EXPECT_EQ(manifestIds(), std::vector<std::string>{"d_01-untitled"});
  }
  auto d = store_->CreateDesign(project_.id, "Two", "feed", 0, 0, 1);
  ASSERT_TRUE(d) << d.error().Text();
  // Four failed attempts came before this one, yet the number is still 2.
  EXPECT_EQ(d->id, "d_02-two");
}

// Once the design list is written the change stands: agent files that
// cannot be refreshed are a warning, and the caller learns of the design.
TEST_F(DesignListTest, AgentFileFailuresAfterAChangeAreWarnings) {
  std::vector<std::string> warnings;
  auto opt = options();
  opt.agent.brief_writers = {
      [](const ProjectFolder&, const Brief&) -> base::Result<void> { return base::Fail(base::Error("no room")); }};
  opt.warn = [&](const base::Error& e) { warnings.push_back(e.Text()); };
  open(opt);
  const std::string why = "agent files of " + project_.path + ": no room";
  // The cases share one store and build on each other, so their order matters. The list goes from
  // [1, 2] to [1, 3, 2] with the copy, to [2, 1, 3] with the reorder and to [1, 3] with the
  // delete.
  struct Case {
    const char* what;
    std::function<bool()> change;
  } cases[] = {
      {"create", [&] { return store_->CreateDesign(project_.id, "Two", "feed", 0, 0, 1).has_value(); }},
      {"duplicate", [&] { return store_->DuplicateDesign(project_.id, "d_01-untitled").has_value(); }},
      {"rename", [&] { return store_->RenameDesign(project_.id, "d_01-untitled", "Cover").has_value(); }},
      {"reorder", [&] { return store_->ReorderDesigns(project_.id, {"d_02-two"}).has_value(); }},
      {"delete", [&] { return store_->DeleteDesign(project_.id, "d_02-two").ok(); }},
      {"rename project", [&] { return store_->Rename(project_.id, "P").has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    warnings.clear();
    EXPECT_TRUE(c.change());
    // Exactly one warning for each change: a second one would mean that the agent files were tried
    // twice.
    EXPECT_EQ(warnings, std::vector<std::string>{why});
  }
  EXPECT_EQ(manifestIds(), (std::vector<std::string>{"d_01-untitled", "d_03-untitled-copy"}));
}

TEST_F(DesignListTest, ConcurrentCreatesGetDistinctIds) {
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  // Sized before the threads start and never resized, so each thread can write its own slot
  // without a lock.
  std::vector<std::string> ids(6);
  for (size_t i = 0; i < ids.size(); ++i) {
    // The threads spin until all of them exist, so that the creates really overlap.
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      if (auto d = store_->CreateDesign(project_.id, "Same", "feed", 0, 0, 1)) ids[i] = d->id;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // A failed create leaves an empty string, so two failures show up as a repeated id. A single
  // failure is caught by the manifest count below, which also includes the first design.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(manifestIds().size(), ids.size() + 1);
}

TEST_F(DesignListTest, DuplicateSitsAfterItsSource) {
  for (const char* n : {"Hero", "Second", "Third"}) ASSERT_TRUE(store_->CreateDesign(project_.id, n, "feed", 0, 0, 1));
  // Renaming changes the shown name only; the id and the folder stay d_01-untitled, as the list
  // below expects.
  ASSERT_TRUE(store_->RenameDesign(project_.id, "d_01-untitled", "First"));
  write(designs() + "d_02-hero/poster.tsx", "export default () => null;");
  write(designs() + "d_02-hero/versions/v1.tsx", "old");
  auto d = store_->DuplicateDesign(project_.id, "d_02-hero");
  ASSERT_TRUE(d) << d.error().Text();
  // The number and the place are chosen apart: 5 follows the highest number in use, while the
  // entry goes right behind its source.
  EXPECT_EQ(d->id, "d_05-hero-copy");
  EXPECT_EQ(d->name, "Hero copy");
  EXPECT_EQ(manifestIds(),
            (std::vector<std::string>{"d_01-untitled", "d_02-hero", "d_05-hero-copy", "d_03-second", "d_04-third"}));
  EXPECT_EQ(read(designs() + "d_05-hero-copy/poster.tsx"), "export default () => null;");
  EXPECT_EQ(read(designs() + "d_05-hero-copy/versions/v1.tsx"), "old");
  EXPECT_EQ(readJSON(designs() + "d_05-hero-copy/scene.json")["name"], "Hero copy");
  auto dd = store_->DuplicateDesign(project_.id, "d_05-hero-copy");
  ASSERT_TRUE(dd);
  EXPECT_EQ(dd->name, "Hero copy copy");
}

TEST_F(DesignListTest, DuplicateOfUnlistedAndMissing) {
  // The source is on disk but not in the manifest. Its name is therefore taken from the scene
  // file, and the copy ends up last in the list.
  addScene("d_09-extra", "Extra");
  auto d = store_->DuplicateDesign(project_.id, "d_09-extra");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "Extra copy");
  EXPECT_EQ(manifestIds().back(), d->id);
  // Ids that would lead out of designs/ get the same answer as one that does not exist, and the
  // error can still be matched with ErrNotFound through its wrapping.
  for (std::string bad : {"d_50-none", "..", "a/b"}) {
    auto r = store_->DuplicateDesign(project_.id, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "design " + bad + ": not found");
    EXPECT_TRUE(base::Is(r.error(), ErrNotFound));
  }
}

TEST_F(DesignListTest, DuplicateSkipsLinks) {
  write(dir_ + "/outside.txt", "secret");
  // The target exists, so a copied link would be found below whether or not the check follows
  // links.
  ASSERT_EQ(::symlink((dir_ + "/outside.txt").c_str(), (designs() + "d_01-untitled/layers/l.tsx").c_str()), 0);
  auto d = store_->DuplicateDesign(project_.id, "d_01-untitled");
  ASSERT_TRUE(d);
  EXPECT_FALSE(base::Exists(designs() + d->id + "/layers/l.tsx"));
}

TEST_F(DesignListTest, Rename) {
  auto r = store_->RenameDesign(project_.id, "d_01-untitled", "  Cover  ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Cover");
  EXPECT_EQ(readJSON(designs() + "d_01-untitled/scene.json")["name"], "Cover");
  r = store_->RenameDesign(project_.id, "d_01-untitled", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(readManifest(project_.path)->designs[0].name, "Untitled");
  // Renaming a design that the manifest does not list also adds it to the list.
  addScene("d_04-agent");
  r = store_->RenameDesign(project_.id, "d_04-agent", "Agent");
  ASSERT_TRUE(r);
  EXPECT_EQ(manifestIds(), (std::vector<std::string>{"d_01-untitled", "d_04-agent"}));
  auto missing = store_->RenameDesign(project_.id, "d_09-none", "X");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "design d_09-none: not found");
}

TEST_F(DesignListTest, DeleteKeepsOneReadableDesign) {
  // A folder without a scene file does not count as a design, so d_01-untitled is still the last
  // one and cannot be deleted.
  ASSERT_TRUE(base::MkdirAll(designs() + "d_02-noscene"));
  auto only = store_->DeleteDesign(project_.id, "d_01-untitled");
  ASSERT_FALSE(only.ok());
  EXPECT_EQ(only.error->Text(), "a project keeps at least one design");
  EXPECT_TRUE(base::Exists(designs() + "d_01-untitled/scene.json"));

  auto second = store_->CreateDesign(project_.id, "Second", "feed", 0, 0, 1);
  ASSERT_TRUE(second);
  // The last digits are not zero, so the name in .trash shows that the full nanosecond value is
  // used and not one rounded to seconds.
  now_ = 1767323045000000042;
  auto del = store_->DeleteDesign(project_.id, "d_01-untitled");
  ASSERT_TRUE(del.ok()) << del.error->Text();
  EXPECT_EQ(del.value, project_.path + "/.trash/d_01-untitled-1767323045000000042");
  EXPECT_TRUE(base::Exists(del.value + "/scene.json"));
  EXPECT_EQ(manifestIds(), (std::vector<std::string>{second->id}));

  auto gone = store_->DeleteDesign(project_.id, "d_01-untitled");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error->Text(), "design d_01-untitled: not found");
  auto bad = store_->DeleteDesign(project_.id, "..");
  ASSERT_FALSE(bad.ok());
  // An id that is not a plain folder name is quoted in the message; a well-formed one that is
  // missing is not.
  EXPECT_EQ(bad.error->Text(), "design \"..\": not found");
}

TEST_F(DesignListTest, Reorder) {
  // The list [a, b, c] with the ids [c, x, a, c] gives [c, a, b].
  auto m = readManifest(project_.path);
  m->designs = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
  ASSERT_TRUE(writeManifest(project_.path, *m));
  for (const char* id : {"a", "b", "c"}) addScene(id);
  // Without this the first design would still be on disk next to the three listed ones and could
  // be taken into the list.
  ASSERT_TRUE(base::RemoveAll(designs() + "d_01-untitled"));
  auto r = store_->ReorderDesigns(project_.id, {"c", "x", "a", "c"});
  ASSERT_TRUE(r);
  EXPECT_EQ(manifestIds(), (std::vector<std::string>{"c", "a", "b"}));
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].id, "c");
  now_ += 5'000'000'000;
  // An empty order names nothing, so the list stays as it is, but the call still counts as an
  // edit: five seconds later the stamp moves from :05 to :10.
  ASSERT_TRUE(store_->ReorderDesigns(project_.id, {}));
  EXPECT_EQ(manifestIds(), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(readManifest(project_.path)->edited, "2026-01-02T03:04:10Z");
}

TEST_F(DesignListTest, Sync) {
  auto m = readManifest(project_.path);
  // Neither added entry has a scene file under designs/, so both go. d_05-extra and d_06-nameless
  // are appended, d_07-empty is skipped, and three entries remain.
  m->designs.push_back({"d_03-removed", "Removed"});
  m->designs.push_back({"../escape", "Bad"});
  m->edited = "2020-01-01T00:00:00Z";
  ASSERT_TRUE(writeManifest(project_.path, *m));
  addScene("d_05-extra", "Extra");
  addScene("d_06-nameless");
  ASSERT_TRUE(base::MkdirAll(designs() + "d_07-empty"));
  auto r = store_->SyncDesigns(Folder(project_.path));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value);
  auto after = readManifest(project_.path);
  ASSERT_EQ(after->designs.size(), 3u);
  EXPECT_EQ(after->designs[1].id, "d_05-extra");
  EXPECT_EQ(after->designs[1].name, "Extra");
  EXPECT_EQ(after->designs[2].name, "d_06-nameless");
  // Bringing the list in line is not an edit by the user, so the old stamp has to survive the
  // write.
  EXPECT_EQ(after->edited, "2020-01-01T00:00:00Z");
  std::string bytes = read(project_.path + "/lumarel.json");
  auto again = store_->SyncDesigns(Folder(project_.path));
  EXPECT_TRUE(again.ok());
  EXPECT_FALSE(again.value);
  // The second run finds nothing to change and must not write at all, not even the same content in
  // another layout.
  EXPECT_EQ(read(project_.path + "/lumarel.json"), bytes);
}

TEST_F(DesignListTest, ChangesRewriteTheAgentFiles) {
  // The agent's own text in a generated file is lost with the next change to the list, since the
  // file is written again from DesignCard.
  ASSERT_TRUE(base::WriteFile(project_.path + "/.lumarel/brief/kit.md", "edited by the agent"));
  ASSERT_TRUE(store_->RenameDesign(project_.id, "d_01-untitled", "Cover"));
  EXPECT_EQ(read(project_.path + "/.lumarel/brief/kit.md"), DesignCard("kit.md"));
}

}  // namespace
}  // namespace lumarel
