/*
 * Runs the store against real folders in a work root and checks both what the calls return and
 * what is then on disk. Apart from the name tables and the default roots, the tests use the
 * StoreTest fixture: they set its now_ to fix stamps, list order and trash names, and read the
 * retry waits from its clock_. Failures are provoked from outside the store, by a limit on file
 * sizes, a held folder, a failing brief writer or malformed JSON, and the test then looks at what
 * was left behind. A held folder is released before the assertions that may end the test.
 */
#include "lumarel/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/testing/held_folder.h"
#include "lumarel/store_internal.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using testing::FileSizeLimit;
using testing::readManifest;
using testing::StoreTest;
using testing::writeManifest;

// The control-character case passes its length, 9, because a plain literal would end at the NUL
// and never test it. Replacement is one for one, so nine forbidden characters give nine hyphens,
// while dots and blanks go only from the ends.
TEST(FolderNameTest, Table) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"Poster", "Poster.lumarel"},
      {"a/b:c", "a-b-c.lumarel"},
      {"<>:\"/\\|?*", "---------.lumarel"},
      {std::string("tab\tnul\0x", 9), "tab-nul-x.lumarel"},
      {"...", "Untitled.lumarel"},
      {" . Spring. ", "Spring.lumarel"},
      {"", "Untitled.lumarel"},
  };
  for (const auto& c : cases) EXPECT_EQ(folderName(c.name), c.want) << c.name;
}

// Names are cut at a UTF-8 boundary so that the folder, its numbered forms
// and every name made from them (the trash's "-<nanoseconds>", the
// library's ".sealing") fit in 255 bytes.
TEST(FolderNameTest, LongNamesAreCutToFit) {
  std::string cjk;
  for (int i = 0; i < 80; ++i) cjk += "\xe6\xbc\xa2";  // 80 letters, 240 bytes
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xc3\xa9";  // 300 bytes
  struct Case {
    std::string name;
    int64_t n;
    // 255 bytes less 20 for derived names and 8 for ".lumarel" leave 227 for stem and number. " 2"
    // takes 2 more (225) and " 12345" takes 6 (221). With 3-byte letters 227 falls to 225, and "
    // 100" leaves 223, which falls to 222; 2-byte letters stop at 226.
    size_t want_stem;  // bytes before " <n>.lumarel"
  } cases[] = {
      {std::string(300, 'a'), 1, 227},
      {std::string(227, 'a'), 1, 227},
      {std::string(300, 'a'), 2, 225},
      {std::string(300, 'a'), 12345, 221},
      {cjk, 1, 225},
      {cjk, 2, 225},
      {cjk, 100, 222},
      {accents, 1, 226},
      {std::string(226, 'a') + " .x", 1, 226},  // cut before the blank: trimmed
  };
  for (const auto& c : cases) {
    std::string got = projectFileName(c.name, c.n);
    std::string number = c.n > 1 ? " " + std::to_string(c.n) : "";
    SCOPED_TRACE(got);
    EXPECT_TRUE(base::HasSuffix(got, number + ".lumarel"));
    // 8 is the length of ".lumarel", so what remains is the stem alone.
    EXPECT_EQ(got.size() - number.size() - 8, c.want_stem);
    // 20 is kDerivedRoom: a hyphen and the 19 digits of a nanosecond time.
    EXPECT_LE(got.size() + 20, 255u);
    EXPECT_TRUE(base::ValidUTF8(got));
    EXPECT_EQ(got.substr(0, c.want_stem), c.name.substr(0, c.want_stem));
  }
}

TEST_F(StoreTest, LongNamesGoThroughEveryOperation) {
  std::string cjk;
  for (int i = 0; i < 80; ++i) cjk += "\xe6\xbc\xa2";
  for (const std::string& name : {cjk, std::string(300, 'n')}) {
    SCOPED_TRACE(name.size());
    auto p = store_->Create(name, "feed", 0, 0);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->name, name);
    EXPECT_LE(base::BaseName(p->path).size(), 255u);
    auto copy = store_->Duplicate(p->id);
    ASSERT_TRUE(copy) << copy.error().Text();
    EXPECT_EQ(copy->name, name + " copy");
    // " copy" lies beyond the cut, so the copy wants the same folder name as the original, finds
    // it taken and gets the second numbered form.
    EXPECT_EQ(base::BaseName(copy->path), projectFileName(name, 2));
    auto renamed = store_->Rename(p->id, name + " and more words");
    ASSERT_TRUE(renamed) << renamed.error().Text();
    EXPECT_EQ(renamed->path, p->path);  // the cut name is the same
    auto del = store_->Delete(p->id);
    // The streamed text is evaluated only when the assertion fails, so the error is dereferenced
    // only when there is one.
    ASSERT_TRUE(del.ok()) << del.error->Text();
    auto trashed = store_->Trashed();
    ASSERT_TRUE(trashed);
    ASSERT_EQ(trashed->size(), 1u);
    auto back = store_->RestoreTrashed((*trashed)[0].key);
    ASSERT_TRUE(back) << back.error().Text();
    // The copy still holds the numbered name, but deleting the original freed the first one, so
    // the restored project returns to exactly its old path.
    EXPECT_EQ(back->path, p->path);
    ASSERT_TRUE(store_->Delete(copy->id).ok());
    ASSERT_TRUE(store_->Delete(p->id).ok());
    // The trash must be empty before the next name's round, which expects to find exactly one
    // entry there.
    ASSERT_TRUE(store_->EmptyTrash().ok());
  }
}

// A full disk (files refused past a few bytes) or a failing brief writer:
// Create reports the error and leaves nothing in the work root.
TEST_F(StoreTest, FailedCreateLeavesNothing) {
  // The limits let different files through, so Create can fail at different points: 0 refuses any
  // content, while 200 has room for the 84 bytes of taste.md but not for the manifest.
  for (rlim_t limit : {rlim_t{0}, rlim_t{200}, rlim_t{1000}}) {
    SCOPED_TRACE(limit);
    FileSizeLimit full(limit);
    auto r = store_->Create("Full", "feed", 0, 0);
    EXPECT_FALSE(r);
    EXPECT_TRUE(base::ListDir(root_)->empty());
  }
  auto opt = options();
  opt.agent.brief_writers = {
      [](const ProjectFolder&, const Brief&) -> base::Result<void> { return base::Fail(base::Error("no room")); }};
  open(opt);
  auto r = store_->Create("Writer", "feed", 0, 0);
  ASSERT_FALSE(r);
  // During Create a writer's failure is the operation's own error and arrives unchanged; after a
  // later change of an existing project it would only be a warning.
  EXPECT_EQ(r.error().Text(), "no room");
  EXPECT_TRUE(base::ListDir(root_)->empty());
  EXPECT_TRUE(store_->List()->empty());
}

TEST_F(StoreTest, CreateNamesFolders) {
  EXPECT_EQ(create("  ").path, root_ + "/Untitled.lumarel");
  EXPECT_EQ(create("").path, root_ + "/Untitled 2.lumarel");
  EXPECT_EQ(create("\t").path, root_ + "/Untitled 3.lumarel");
  auto dots = create("...");
  // Only blanks are trimmed from the project's name, so "..." survives in the manifest. The folder
  // name loses its dots as well, becomes "Untitled" and takes the next free number.
  EXPECT_EQ(dots.name, "...");
  EXPECT_EQ(dots.path, root_ + "/Untitled 4.lumarel");
  EXPECT_EQ(create(" a/b:c ").path, root_ + "/a-b-c.lumarel");
  // A dangling link holds its name without being seen by stat.
  ASSERT_EQ(::symlink("/nonexistent", (root_ + "/Linked.lumarel").c_str()), 0);
  EXPECT_EQ(create("Linked").path, root_ + "/Linked 2.lumarel");
  // The link must still be there: claiming a folder may neither replace it nor create anything
  // through it.
  EXPECT_TRUE(base::IsSymlink(root_ + "/Linked.lumarel"));
}

// A size of 0 takes the format's own, and an explicit size wins while the format name stays.
// Format names are case-sensitive: "Story" is unknown, so it becomes "custom" at 1080 by 1080.
TEST_F(StoreTest, CreateResolvesFormat) {
  struct Case {
    std::string format;
    int64_t w, h;
    std::string want_format;
    int64_t want_w, want_h;
  } cases[] = {
      {"story", 0, 0, "story", 1080, 1920},
      {"story", 500, 500, "story", 500, 500},
      {"Story", 0, 0, "custom", 1080, 1080},
  };
  for (const auto& c : cases) {
    auto p = create("P", c.format, c.w, c.h);
    EXPECT_EQ(p.format, c.want_format);
    EXPECT_EQ(p.width, c.want_w);
    EXPECT_EQ(p.height, c.want_h);
    auto scene = readJSON(p.path + "/designs/d_01-untitled/scene.json");
    EXPECT_EQ(scene["canvas"]["w"], c.want_w);
    EXPECT_EQ(scene["canvas"]["format"], c.want_format);
  }
}

TEST_F(StoreTest, CreateRefusesHugeSizes) {
  auto r = store_->Create("Big", "custom", 100000, 100000);
  ASSERT_FALSE(r);
  // The message has to name the limit, 16384, which both sides of 100000 exceed. The refusal also
  // leaves no folder under the requested name.
  EXPECT_NE(r.error().Text().find("16384"), std::string::npos);
  EXPECT_FALSE(base::Exists(root_ + "/Big.lumarel"));
}

TEST_F(StoreTest, CreateWritesTheStarterFiles) {
  auto p = create("Launch", "feed");
  std::string id = p.id;
  EXPECT_TRUE(base::IsCanonicalUUID(id));
  // Index 14 is the first character of the UUID's third group (8 + 1 + 4 + 1), which holds the
  // version: 4 means random.
  EXPECT_EQ(id[14], '4');
  // Compared byte for byte, so key order, indentation and the final newline are part of what is
  // checked; a new manifest field has to be added here too.
  EXPECT_EQ(read(p.path + "/lumarel.json"), R"({
  "v": 1,
  "id": ")" + id + R"(",
  "name": "Launch",
  "format": "feed",
  "width": 1080,
  "height": 1440,
  "brand": "brand/brand.json",
  "designs": [
    {
      "id": "d_01-untitled",
      "name": "Untitled"
    }
  ],
  "created": "2026-01-02T03:04:05Z",
  "edited": "2026-01-02T03:04:05Z"
}
)");
  EXPECT_EQ(read(p.path + "/taste.md"),
            "# Taste\n\nNotes on what was accepted, rejected or edited. The agent reads this file.\n");
  EXPECT_EQ(read(p.path + "/taste.md").size(), 84u);
  EXPECT_EQ(read(p.path + "/brief.md").size(), 118u);
  EXPECT_EQ(read(p.path + "/brand/brand.json"), R"({
  "colors": {
    "accent": "#3861f9",
    "ink": "#0b0b0c",
    "paper": "#ffffff"
  },
  "fonts": {
    "head": {
      "family": "Switzer",
      "source": "app"
    },
    "text": {
      "family": "Stack Sans Headline",
      "source": "app"
    }
  },
  "logo": {},
  "voice": ""
}
)");
  for (const char* d : {"assets", "brand/logo", "brand/fonts", "exports", ".lumarel/brief",
                        "designs/d_01-untitled/layers", "designs/d_01-untitled/versions"}) {
    struct stat st{};
    ASSERT_EQ(::stat((p.path + "/" + d).c_str(), &st), 0) << d;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
  }
  struct stat st{};
  ASSERT_EQ(::stat((p.path + "/taste.md").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(p.updated_at, "2026-01-02T03:04:05Z");
  // Create reports no opened time, although List fills this field from the edited time for a
  // project that was never opened.
  EXPECT_EQ(p.opened_at, "");
  EXPECT_EQ(p.designs, 1);
}

TEST_F(StoreTest, ConcurrentCreatesOfOneNameGetTheirOwnFolders) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes only its own slot and no lock is needed. A
  // failed Create leaves an empty Project there, which the checks after the join catch.
  std::vector<Project> made(kThreads);
  std::atomic<bool> go{false};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto p = store_->Create("Same", "feed", 0, 0);
      if (p) made[i] = *p;
    });
  }
  // Released only once all the threads exist, so that their Create calls overlap and compete for
  // the same folder name.
  go = true;
  for (auto& t : threads) t.join();
  std::set<std::string> paths, ids;
  for (const auto& p : made) {
    paths.insert(p.path);
    ids.insert(p.id);
    auto m = readManifest(p.path);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, p.id);
  }
  EXPECT_EQ(paths.size(), size_t(kThreads));
  EXPECT_EQ(ids.size(), size_t(kThreads));
  auto list = store_->List();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), size_t(kThreads));
}

TEST_F(StoreTest, RenameMovesTheFolderUnlessOnlyTheCaseDiffers) {
  auto a = create("Poster");
  auto r = store_->Rename(a.id, "POSTER");
  ASSERT_TRUE(r);
  // The manifest takes the new spelling, but the folder stays: on a file system that ignores case,
  // "POSTER.lumarel" would be the project's own folder.
  EXPECT_EQ(r->path, a.path);
  EXPECT_EQ(r->name, "POSTER");

  create("Taken");
  now_ += 60'000'000'000;
  r = store_->Rename(a.id, " Taken ");
  ASSERT_TRUE(r);
  // The name is trimmed first, then the folder steps aside for the existing "Taken". The project's
  // name carries no number, so two projects may share a name but not a folder.
  EXPECT_EQ(r->path, root_ + "/Taken 2.lumarel");
  EXPECT_EQ(r->name, "Taken");
  EXPECT_EQ(r->updated_at, "2026-01-02T03:05:05Z");
  EXPECT_FALSE(base::Exists(a.path));
  // The id must lead to the new folder at once, not to a remembered old one.
  EXPECT_EQ(*store_->Path(a.id), r->path);

  r = store_->Rename(a.id, "   ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Untitled");
  EXPECT_EQ(r->path, root_ + "/Untitled.lumarel");
}

TEST_F(StoreTest, RenameOfAnUnpackedProjectMovesToItsName) {
  auto a = create("Hello");
  std::string unpacked = root_ + "/" + a.id + ".lumarel";
  ASSERT_TRUE(base::MoveDir(a.path, unpacked));
  // The name equals the one in the manifest, yet this is no empty operation: the folder is still
  // called after the id and has to move.
  auto r = store_->Rename(a.id, "Hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, root_ + "/Hello.lumarel");
}

TEST_F(StoreTest, DuplicateCopiesUnderANewId) {
  auto a = create("Poster");
  write(a.path + "/assets/photo.jpg", "jpeg bytes");
  auto d = store_->Duplicate(a.id);
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->name, "Poster copy");
  EXPECT_EQ(d->path, root_ + "/Poster copy.lumarel");
  EXPECT_NE(d->id, a.id);
  EXPECT_EQ(read(d->path + "/assets/photo.jpg"), "jpeg bytes");
  auto m = readManifest(d->path);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->designs.size(), 1u);
  // Only the project gets a new id; design ids are kept, since they need to be unique only within
  // their project.
  EXPECT_EQ(m->designs[0].id, "d_01-untitled");
  EXPECT_EQ(*store_->Path(a.id), a.path);
  auto dd = store_->Duplicate(d->id);
  ASSERT_TRUE(dd);
  EXPECT_EQ(dd->name, "Poster copy copy");
  // No staging folder is left behind.
  auto entries = base::ListDir(root_);
  ASSERT_TRUE(entries);
  // Every entry of the root is checked, hidden ones included, because copies are assembled in a
  // hidden folder there.
  for (const auto& e : *entries) EXPECT_TRUE(base::HasSuffix(e.name, ".lumarel")) << e.name;
}

TEST_F(StoreTest, DuplicateDoesNotFollowLinks) {
  auto a = create("Poster");
  write(dir_ + "/secret.txt", "private key");
  ASSERT_EQ(::symlink((dir_ + "/secret.txt").c_str(), (a.path + "/assets/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.c_str(), (a.path + "/assets/outside").c_str()), 0);
  auto d = store_->Duplicate(a.id);
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_FALSE(base::Exists(d->path + "/assets/link.txt"));
  // Links are left out of the copy altogether, neither followed nor recreated, and they do not
  // make the duplication fail.
  EXPECT_FALSE(base::IsSymlink(d->path + "/assets/link.txt"));
  EXPECT_FALSE(base::Exists(d->path + "/assets/outside"));
}

TEST_F(StoreTest, FailedDuplicateLeavesNoSecondFolderWithTheId) {
  auto a = create("P");
  // A file the disk has no room for: the copy fails half way.
  write(a.path + "/assets/big.bin", std::string(256 * 1024, 'b'));
  // 64 KiB against a file of 256 KiB. The limit starts after the file is written, or the test
  // could not set up its own source.
  FileSizeLimit full(64 * 1024);
  auto d = store_->Duplicate(a.id);
  ASSERT_FALSE(d);
  auto entries = base::ListDir(root_);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "P.lumarel");
  EXPECT_EQ(*store_->Path(a.id), a.path);
}

TEST_F(StoreTest, DeleteNamesTheTrashEntryByClock) {
  auto a = create("Poster");
  now_ = 1767323045123456789;
  auto r = store_->Delete(a.id);
  ASSERT_TRUE(r.ok()) << r.error->Text();
  // The whole nanosecond value goes between stem and suffix, so the entry still ends in ".lumarel"
  // and two deletions of one name at different times do not collide.
  EXPECT_EQ(r.value, root_ + "/.trash/Poster-1767323045123456789.lumarel");
  EXPECT_TRUE(base::IsDir(r.value));
  EXPECT_FALSE(base::Exists(a.path));
  auto gone = store_->Path(a.id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "project " + a.id + ": not found");
  EXPECT_TRUE(base::Is(gone.error(), ErrNotFound));
  // The trash is not searched by id, so a second deletion finds no project.
  EXPECT_FALSE(store_->Delete(a.id).ok());
}

TEST_F(StoreTest, DeleteWaitsForAHeldFolder) {
  auto a = create("Held");
  auto b = create("Stuck");
  // Made beforehand, because a held root would refuse the new trash folder and the test would no
  // longer be about moving the project.
  ASSERT_TRUE(base::MkdirAll(store_->TrashDir()));
  // A held work root refuses the move with a permission error, as a
  // folder held by another program does.
  if (!base::HoldFolder(root_, true)) GTEST_SKIP() << "no way to hold a folder here";
  // The other program lets go during the second wait.
  clock_.OnSleep([&](int n) {
    if (n == 2) base::HoldFolder(root_, false);
  });
  auto freed = store_->Delete(a.id);
  EXPECT_TRUE(freed.ok()) << freed.error->Text();
  // Two refused attempts, each followed by a wait, and then a third that succeeds.
  EXPECT_EQ(clock_.Sleeps().size(), 2u);

  // Without clearing the hook, a second wait could release the folder again and the next deletion
  // would not stay stuck.
  clock_.OnSleep({});
  ASSERT_TRUE(base::HoldFolder(root_, true));
  auto start = clock_.Slept();
  auto stuck = store_->Delete(b.id);
  auto waited = clock_.Slept() - start;
  // Released before the assertions: an ASSERT that fails returns at once and would leave the root
  // held for the cleanup.
  base::HoldFolder(root_, false);
  ASSERT_FALSE(stuck.ok());
  EXPECT_TRUE(base::IsPermission(*stuck.error)) << stuck.error->Text();
  // The retries must last at least 3.1 seconds in total before giving up, and less than 4.5, so
  // that the caller gets its answer in bounded time.
  EXPECT_GE(waited, std::chrono::milliseconds(3100));
  EXPECT_LT(waited, std::chrono::milliseconds(4500));
  EXPECT_TRUE(base::IsDir(b.path));
  EXPECT_FALSE(stuck.value.empty());
}

// A folder that cannot take its new name keeps the old one, and so does
// the project.
TEST_F(StoreTest, RenameThatCannotMoveKeepsTheOldName) {
  auto a = create("Poster");
  if (!base::HoldFolder(root_, true)) GTEST_SKIP() << "no immutable folders here";
  auto r = store_->Rename(a.id, "Other");
  base::HoldFolder(root_, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::IsPermission(r.error())) << r.error().Text();
  EXPECT_EQ(readManifest(a.path)->name, "Poster");
  // The edited stamp has to be the old one too, since a rename that failed is no change of the
  // project.
  EXPECT_EQ(readManifest(a.path)->edited, a.updated_at);
  EXPECT_EQ(*store_->Path(a.id), a.path);
}

TEST_F(StoreTest, RestorePicksAFreeName) {
  auto a = create("Poster");
  auto del = store_->Delete(a.id);
  ASSERT_TRUE(del.ok());
  create("Poster");
  auto r = store_->Restore(del.value);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, root_ + "/Poster 2.lumarel");
  EXPECT_EQ(r->id, a.id);
  // Restoring is not an edit: the project keeps its stamp and its id, and only the folder name
  // gives way to the new "Poster".
  EXPECT_EQ(r->updated_at, a.updated_at);
}

TEST_F(StoreTest, ListOrdersByOpenedOrEdited) {
  const int64_t t = now_ + 7200'000'000'000;  // "now" for this test
  const int64_t minute = 60'000'000'000;
  now_ = t - 60 * minute;
  auto edited_hour_ago = create("A");
  auto opened = create("B");
  auto edited_after_open = create("C");
  now_ = t - 1 * minute;
  store_->MarkOpened(opened.id);
  now_ = t - 3 * minute;
  store_->MarkOpened(edited_after_open.id);
  now_ = t - 30'000'000'000;
  ASSERT_TRUE(store_->Rename(edited_after_open.id, "C2"));
  auto list = store_->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, edited_after_open.id);
  // C was opened at 05:01:05 and renamed at 05:03:35; the field shows the later of the two, which
  // puts it ahead of B, opened at 05:03:05. A was never opened and shows its edited time,
  // 04:04:05.
  EXPECT_EQ((*list)[0].opened_at, "2026-01-02T05:03:35Z");
  EXPECT_EQ((*list)[1].id, opened.id);
  EXPECT_EQ((*list)[1].opened_at, "2026-01-02T05:03:05Z");
  EXPECT_EQ((*list)[2].id, edited_hour_ago.id);
  EXPECT_EQ((*list)[2].opened_at, "2026-01-02T04:04:05Z");
}

// A change of a design moves the project's "edited" time (and so its place
// in the list), once per burst, and without touching the agent files.
TEST_F(StoreTest, DesignChangesMoveTheEditedTime) {
  const int64_t second = 1'000'000'000;
  const int64_t t = now_;
  auto first = create("First");
  auto second_project = create("Second");
  const std::string brief = second_project.path + "/brief.md";
  // Marker text: if MarkEdited rewrote the agent files, this would be gone at the end of the
  // steps.
  write(brief, "the agent's own notes");
  auto project = store_->OpenProject(second_project.id);
  ASSERT_TRUE(project);
  auto updated = [&](const std::string& id) {
    auto got = store_->Get(id);
    // "?" matches no expected stamp, so a failed Get shows up as a mismatch.
    return got ? got->updated_at : "?";
  };
  struct Step {
    int64_t at;        // seconds after the projects were made
    const char* want;  // the second project's time afterwards
  } steps[] = {
      {10, "2026-01-02T03:04:05Z"},  // within the step: unchanged
      {45, "2026-01-02T03:04:50Z"},
      {60, "2026-01-02T03:04:50Z"},
      {3600, "2026-01-02T04:04:05Z"},
  };
  ASSERT_EQ(updated(second_project.id), "2026-01-02T03:04:05Z");
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at);
    now_ = t + step.at * second;
    ASSERT_TRUE(store_->MarkEdited(*project));
    // The 30-second step counts from the last written stamp, not from the last call: 10 is too
    // early, 45 writes 03:04:50, 60 is only 15 seconds after that, and 3600 writes again.
    EXPECT_EQ(updated(second_project.id), step.want);
  }
  EXPECT_EQ(updated(first.id), "2026-01-02T03:04:05Z");
  EXPECT_EQ(read(brief), "the agent's own notes");
  auto list = store_->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, second_project.id);
  EXPECT_EQ((*list)[0].updated_at, "2026-01-02T04:04:05Z");

  // A stamp ahead of this clock (written on another computer) is put right.
  auto m = readManifest(second_project.path);
  ASSERT_TRUE(m);
  // The time since this stamp is negative. A plain "less than kEditedStep ago" check would skip
  // every write until 2030, so a stamp in the future has to be replaced.
  m->edited = "2030-01-01T00:00:00Z";
  ASSERT_TRUE(writeManifest(second_project.path, *m));
  ASSERT_TRUE(store_->MarkEdited(*project));
  EXPECT_EQ(updated(second_project.id), "2026-01-02T04:04:05Z");
}

TEST_F(StoreTest, OnlyProjectFoldersAreListed) {
  auto a = create("Real");
  ASSERT_TRUE(base::MkdirAll(root_ + "/NoManifest.lumarel"));
  write(root_ + "/File.lumarel", "{}");
  ASSERT_TRUE(base::MkdirAll(root_ + "/plain"));
  write(root_ + "/plain/lumarel.json", read(a.path + "/lumarel.json"));
  write(root_ + "/Broken.lumarel/lumarel.json", R"({"id": 5})");
  ASSERT_EQ(::symlink(a.path.c_str(), (root_ + "/Link.lumarel").c_str()), 0);
  auto list = store_->List();
  ASSERT_TRUE(list);
  // Each decoy misses one condition: a manifest, being a folder, the ".lumarel" suffix, a
  // well-formed id, or being a real folder instead of a link. The link would otherwise list the
  // same project twice.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].path, a.path);
}

TEST_F(StoreTest, DuplicateIdsResolveToTheFirstFolder) {
  auto a = create("B");
  ASSERT_TRUE(base::CopyDir(a.path, root_ + "/A.lumarel"));
  // The folder whose name sorts first wins, not the one made first.
  EXPECT_EQ(*store_->Path(a.id), root_ + "/A.lumarel");
}

TEST_F(StoreTest, PathFollowsChangesMadeOutsideTheStore) {
  auto a = create("One");
  auto b = create("Two");
  // These two lookups come first so that the moves below meet a cache that already knows both ids.
  ASSERT_EQ(*store_->Path(a.id), a.path);
  ASSERT_EQ(*store_->Path(b.id), b.path);
  // Moved by hand.
  ASSERT_TRUE(base::MoveDir(a.path, root_ + "/Moved.lumarel"));
  EXPECT_EQ(*store_->Path(a.id), root_ + "/Moved.lumarel");
  // The manifest rewritten in place with another id.
  auto m = readManifest(b.path);
  ASSERT_TRUE(m);
  std::string old_id = m->id;
  m->id = base::NewUUID();
  // Rewriting a manifest does not touch the work root's modification time, so the cache still
  // looks current. Only checking the hit against the manifest shows that the old id is gone.
  ASSERT_TRUE(writeManifest(b.path, *m));
  EXPECT_FALSE(store_->Path(old_id));
  EXPECT_EQ(*store_->Path(m->id), b.path);
  // Two stores over one root see each other's changes.
  auto other = Store::New({.root = root_});
  ASSERT_TRUE(other);
  auto c = (*other)->Create("Three", "feed", 0, 0);
  ASSERT_TRUE(c);
  EXPECT_EQ(*store_->Path(c->id), c->path);
  ASSERT_TRUE((*other)->Delete(c->id).ok());
  // The other store has its own cache, so this one learns of the deletion from the disk alone.
  EXPECT_FALSE(store_->Path(c->id));
}

TEST_F(StoreTest, OpenedTimesSurviveBadFiles) {
  write(root_ + "/.opened.json", "not json");
  EXPECT_TRUE(store_->OpenedTimes().empty());
  // The id is not checked against the projects, and the unreadable file is replaced by a good one.
  store_->MarkOpened("x");
  EXPECT_EQ(store_->OpenedTimes().at("x"), "2026-01-02T03:04:05Z");
  // One value that is not a string spoils the whole file: the valid entry "b" is dropped as well.
  write(root_ + "/.opened.json", R"({"a": 1, "b": "2026-01-01T00:00:00Z"})");
  EXPECT_TRUE(store_->OpenedTimes().empty());
}

// Null is accepted for the list and even for the whole document, and "v" may be a fraction. A
// width must be a whole number that fits the integer type, which rules out 1080.5 and 1e300, and a
// wrong type makes the whole manifest unreadable.
TEST_F(StoreTest, ManifestDecoding) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"v": 7.5, "id": "x", "width": 1080, "designs": null})", true},
      {R"(null)", true},
      {R"({"width": 1080.5})", false},
      {R"({"width": 1e300})", false},
      {R"({"name": 3})", false},
      {R"({"designs": [{"id": 1}]})", false},
      {R"([])", false},
  };
  auto a = create("P");
  for (const auto& c : cases) {
    write(a.path + "/lumarel.json", c.text);
    EXPECT_EQ(bool(readManifest(a.path)), c.ok) << c.text;
  }
  // The last case left "[]" on disk, so this is the name of a project whose manifest cannot be
  // read.
  EXPECT_EQ(ProjectName(a.path), "");
}

TEST(DefaultRootTest, NoTemporaryFallback) {
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied, because the pointers from getenv may no longer be valid once the environment changes.
  std::string saved_home = home ? home : "", saved_xdg = xdg ? xdg : "";
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  auto r = DefaultWorkRoot();
  EXPECT_EQ(DefaultRoot(), "Lumarel");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  auto with = DefaultWorkRoot();
  // The environment belongs to the whole process, so it is restored before the first ASSERT, which
  // could return early and leave later tests with the wrong folders.
  if (home) ::setenv("HOME", saved_home.c_str(), 1);
  if (xdg) {
    ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "the Lumarel folder is not available");
  ASSERT_TRUE(with);
  EXPECT_EQ(*with, "/cfg/LumarelByOndrel/projects");
}

}  // namespace
}  // namespace lumarel
