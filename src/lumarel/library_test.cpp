/*
 * Runs a Library against a real Store in a temporary folder and checks what lands on disk, in the
 * index and in the project list. The fixture keeps two sibling folders: the work root with the
 * unpacked projects, and the library folder with one sealed file per project. A test changes one
 * side, runs Sync or SaveChanges, and looks at the other. Which side counts as newer depends on
 * modification times, so tests set these by hand, mostly relative to the fixture's fake clock.
 * Small scenarios are rows of one table that rebuilds the fixture for each row; those with more
 * setup are tests of their own.
 */
#include "lumarel/library.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/context.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"
#include "base/unique_fd.h"
#include "lumarel/store_internal.h"
#include "vault/vault.h"

namespace lumarel {
namespace {

// Clock readings and file times are both int64_t nanoseconds. The clock's start, 1800000000
// seconds, becomes 1.8e18, well below the int64_t limit of about 9.2e18.
constexpr int64_t kSecond = 1000000000;

class LibraryTest : public ::testing::Test {
 public:
  void SetUp() override { reset(); }
  // The library was opened on *store_, so it goes first, and the folder both work in goes last.
  // Resetting members that are already empty does nothing, so reset() can call this on a new
  // fixture too.
  void TearDown() override {
    library_.reset();
    store_.reset();
    tmp_dir_.reset();
  }

  // Also called in the middle of a test, once per table row, hence the TearDown first. clock_ is
  // not set back, so time keeps rising from row to row.
  void reset() {
    TearDown();
    tmp_dir_.emplace("library-test");
    tmp_ = tmp_dir_->path();
    root_ = tmp_ + "/root";
    lib_ = tmp_ + "/Lumarel";
    auto s = Store::New({.root = root_});
    ASSERT_TRUE(s);
    store_ = std::move(*s);
    open();
  }

  // Opens the library again on the same folders, as a restart would. The old instance is closed
  // first, and store_ must already be set because it is dereferenced here. Tests also call this
  // after changing lib_ or removing the folder.
  void open() {
    library_.reset();
    // Each reading moves the clock on by one second, so no two readings are equal; the first one
    // gives 1800000001 seconds.
    auto l = Library::OpenLibrary({.dir = lib_, .now = [this] { return clock_ += kSecond; }}, *store_);
    ASSERT_TRUE(l) << l.error().Text();
    library_ = std::move(*l);
  }

  // The project exists only in the work root until a Sync or SaveChanges seals it. If Create
  // fails, the test is marked failed but goes on with an empty Project.
  Project create(const std::string& name) {
    auto p = store_->Create(name, "story", 0, 0);
    EXPECT_TRUE(p) << (p ? "" : p.error().Text());
    return p.value_or(Project{});
  }

  // For passes that must succeed; tests that expect an error call library_->Sync() themselves. The
  // message may dereference r.error because it is evaluated only when the expectation fails.
  bool sync() {
    auto r = library_->Sync();
    EXPECT_TRUE(r.ok()) << r.error->Text();
    return r.value;
  }

  void save() {
    auto r = library_->SaveChanges();
    EXPECT_TRUE(r) << r.error().Text();
  }

  // A folder that cannot be listed gives an empty set, the same as an empty folder. Hidden names
  // and subfolders are included.
  std::set<std::string> names(const std::string& dir) {
    std::set<std::string> out;
    if (auto entries = base::ListDir(dir); entries) {
      for (const auto& e : *entries) out.insert(e.name);
    }
    return out;
  }
  std::set<std::string> libFiles() { return names(lib_); }
  // Being a set, this shows two projects of the same name as one entry; use store_->List() where
  // the number matters.
  std::set<std::string> projects() {
    std::set<std::string> out;
    for (const auto& p : store_->List().value_or(std::vector<Project>{})) out.insert(p.name);
    return out;
  }

  // Stamps access and modification time alike, and a link itself rather than its target. The time
  // is split into seconds and the rest: 1500000000 ns becomes 1 s and 500000000 ns, so ns must not
  // be negative.
  static void setTime(const std::string& path, int64_t ns) {
    struct timespec ts[2] = {{ns / kSecond, ns % kSecond}, {ns / kSecond, ns % kSecond}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  // Returns -1 when the file cannot be examined. Tests compare two readings for equality to show
  // that a sealed file was not written again.
  static int64_t modOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec * kSecond + st.st_mtim.tv_nsec;
  }
  // The marker keeps a member that cannot be read apart from one that is present but empty.
  std::string member(const std::string& file, const std::string& name) {
    return vault::ReadFile(lib_ + "/" + file, name).value_or("<missing>");
  }

  // A project folder made elsewhere (another machine's work root).
  Project foreign(const std::string& name, std::string* folder) {
    // This second Store lives only during the call, but its files stay until the temporary folder
    // goes. store_ has another root and learns of the project only once a file or folder of it is
    // put into lib_.
    auto other = Store::New({.root = tmp_ + "/elsewhere"});
    EXPECT_TRUE(other);
    auto p = (*other)->Create(name, "story", 0, 0);
    EXPECT_TRUE(p);
    *folder = p->path;
    return *p;
  }

  int64_t clock_ = 1800000000 * kSecond;
  std::optional<base::TempDir> tmp_dir_;
  std::string tmp_, root_, lib_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Library> library_;
};

// What the next Sync and SaveChanges do after a change on either side; each
// row starts from one project "Poster", sealed and indexed.
TEST_F(LibraryTest, StateTable) {
  // file() is fixed to the name "Poster", while work() asks the store each time and gives "" once
  // the project is no longer there.
  struct Ctx {
    LibraryTest* t;
    Project poster;
    std::string file() const { return t->lib_ + "/Poster.lumarel"; }
    std::string work() const { return t->store_->Path(poster.id).value_or(""); }
  };
  // A sealed version of the project with one changed file, as another
  // machine would write it.
  auto outsideVersion = [](Ctx& c, const std::string& text) {
    // The copy lies outside both root_ and lib_, so neither the store nor the library comes across
    // it.
    std::string copy = c.t->tmp_ + "/other-machine";
    (void)base::RemoveAll(copy);
    ASSERT_TRUE(base::CopyDir(c.work(), copy));
    ASSERT_TRUE(base::WriteFile(copy + "/taste.md", text));
    // Overwrites the library's file. The manifest was copied along, so the new version carries the
    // same project id.
    ASSERT_TRUE(vault::Seal(copy, c.file(), {".lumarel"}));
  };
  struct Row {
    std::string name;
    std::function<void(Ctx&)> run;
  };
  // Rows do not depend on each other. They capture nothing except outsideVersion where it is
  // needed, and reach the fixture through Ctx.
  std::vector<Row> rows = {
      {"created in the application: the next Sync seals it",
       [](Ctx& c) {
         Project p = c.t->create("Fresh");
         EXPECT_TRUE(c.t->sync());
         EXPECT_EQ(c.t->libFiles(), (std::set<std::string>{"Fresh.lumarel", "Poster.lumarel"}));
         EXPECT_EQ(c.t->library_->Index().at(p.id).file, "Fresh.lumarel");
         // With both projects sealed and indexed, a second pass has nothing to report.
         EXPECT_FALSE(c.t->sync());
       }},
      {"working copy changed: SaveChanges seals it under the same name",
       [](Ctx& c) {
         ASSERT_TRUE(base::WriteFile(c.work() + "/taste.md", "changed"));
         // An hour past the fake clock puts the change beyond the time recorded at the last
         // sealing, however quickly the row runs.
         setTime(c.work() + "/taste.md", c.t->clock_ + 3600 * kSecond);
         c.t->save();
         EXPECT_EQ(c.t->member("Poster.lumarel", "taste.md"), "changed");
         // The index records the newest time inside the working copy, agent files left out, and
         // not the moment of sealing. Comparing the two later tells whether there is anything to
         // seal.
         EXPECT_EQ(c.t->library_->Index().at(c.poster.id).saved, newest(c.work(), {".lumarel"}));
       }},
      {"renamed in the application: sealed under the new name, old file removed",
       [](Ctx& c) {
         ASSERT_TRUE(c.t->store_->Rename(c.poster.id, "Renamed"));
         c.t->save();
         EXPECT_EQ(c.t->libFiles(), (std::set<std::string>{"Renamed.lumarel"}));
       }},
      {"file renamed by the person: adopted, then sealed back under the project's name",
       [](Ctx& c) {
         // Only the file name changes; the id inside stays, and that is how the file is recognised
         // as Poster's.
         ASSERT_EQ(::rename(c.file().c_str(), (c.t->lib_ + "/Mine.lumarel").c_str()), 0);
         c.t->sync();
         EXPECT_EQ(c.t->projects(), (std::set<std::string>{"Poster"}));
         c.t->save();
         EXPECT_EQ(c.t->libFiles(), (std::set<std::string>{"Poster.lumarel"}));
         // The vanished "Poster.lumarel" must not be taken for a removed project while its id
         // turns up under another name.
         EXPECT_EQ(c.t->store_->Trashed().value_or(std::vector<Trashed>{}).size(), 0u);
       }},
      {"new file from outside: unpacked into <id>.lumarel",
       [](Ctx& c) {
         std::string folder;
         Project p = c.t->foreign("Outside", &folder);
         ASSERT_TRUE(vault::Seal(folder, c.t->lib_ + "/Outside.lumarel", {".lumarel"}));
         EXPECT_TRUE(c.t->sync());
         EXPECT_EQ(c.t->store_->Path(p.id).value_or(""), c.t->root_ + "/" + p.id + ".lumarel");
         // The folder was sealed without .lumarel, so finding it here shows that it was made on
         // this side.
         EXPECT_TRUE(
             base::IsDir(c.t->root_ + "/" + p.id + ".lumarel/.lumarel"));  // agent files written afresh
         EXPECT_EQ(c.t->library_->Index().at(p.id).file, "Outside.lumarel");
       }},
      {"file changed outside and newer: unpacked over the working copy, no change reported",
       [&](Ctx& c) {
         outsideVersion(c, "from elsewhere");
         setTime(c.file(), c.t->clock_ + 7200 * kSecond);
         // The result is false although the working copy was replaced, since the set of projects
         // is still the same.
         EXPECT_FALSE(c.t->sync());
         EXPECT_EQ(base::ReadFile(c.work() + "/taste.md").value_or(""), "from elsewhere");
         EXPECT_EQ(c.t->library_->Index().size(), 1u);
       }},
      {"file changed outside but older than the working copy: both versions survive",
       [&](Ctx& c) {
         outsideVersion(c, "from elsewhere");
         // Measured from the real clock, because the working copy's files carry the real times of
         // their creation. Two hours earlier makes the outside version clearly the older one.
         setTime(c.file(), base::NowUnixNano() - 7200 * kSecond);
         c.t->sync();
         EXPECT_NE(base::ReadFile(c.work() + "/taste.md").value_or(""), "from elsewhere");
         // A saved time of 0 cannot match the newest time of a folder with files in it, so the
         // SaveChanges that follows seals the working copy again.
         EXPECT_EQ(c.t->library_->Index().at(c.poster.id).saved, 0);
         c.t->save();
         EXPECT_NE(c.t->member("Poster.lumarel", "taste.md"), "from elsewhere");
         auto aside = c.t->names(c.t->root_ + "/.trash-files");
         ASSERT_EQ(aside.size(), 1u);
         EXPECT_TRUE(base::HasPrefix(*aside.begin(), c.poster.id + "-"));
         // The outside version is not lost: it lies among the set-aside files with its text
         // intact.
         EXPECT_EQ(vault::ReadFile(c.t->root_ + "/.trash-files/" + *aside.begin(), "taste.md").value_or(""),
                   "from elsewhere");
       }},
      {"copy of a file beside it: a new project named after the copy, the original keeps its id",
       [](Ctx& c) {
         // "A copy" sorts before "Poster": indexed names are looked at first.
         ASSERT_TRUE(base::CopyFile(c.file(), c.t->lib_ + "/A copy.lumarel"));
         EXPECT_TRUE(c.t->sync());
         auto list = c.t->store_->List().value();
         ASSERT_EQ(list.size(), 2u);
         // Picks the copy by name, so the row does not rely on the order of List.
         const Project& copy = list[0].name == "A copy" ? list[0] : list[1];
         EXPECT_EQ(copy.name, "A copy");
         EXPECT_NE(copy.id, c.poster.id);
         std::string folder = base::BaseName(copy.path);
         // The 8 is the length of ".lumarel"; what remains of the folder name must be a UUID. It
         // is not the project's id, as the next check shows.
         EXPECT_TRUE(base::IsCanonicalUUID(folder.substr(0, folder.size() - 8)));
         EXPECT_NE(folder, copy.id + ".lumarel");
         // The new id must also reach the sealed file. Otherwise two files in the library would go
         // on claiming the original's id.
         EXPECT_NE(c.t->member("A copy.lumarel", "lumarel.json").find(copy.id), std::string::npos);
         EXPECT_EQ(c.t->store_->Path(c.poster.id).value_or(""), c.poster.path);
       }},
      {"file removed from the library: the project goes to the trash",
       [](Ctx& c) {
         // The index still names the file, so its absence counts as a deletion by the person.
         ASSERT_EQ(::unlink(c.file().c_str()), 0);
         EXPECT_TRUE(c.t->sync());
         EXPECT_TRUE(c.t->projects().empty());
         auto trashed = c.t->store_->Trashed().value();
         ASSERT_EQ(trashed.size(), 1u);
         EXPECT_TRUE(base::HasPrefix(trashed[0].key, "Poster-"));
         EXPECT_TRUE(c.t->library_->Index().empty());
       }},
      {"file that can no longer be read: the project stays",
       [](Ctx& c) {
         // The file still exists under its indexed name, and damage must not be mistaken for
         // removal. The sync() helper also requires that the pass reports no error.
         ASSERT_TRUE(base::WriteFile(c.file(), "not a sealed file at all"));
         EXPECT_FALSE(c.t->sync());
         EXPECT_EQ(c.t->projects(), (std::set<std::string>{"Poster"}));
         EXPECT_EQ(c.t->library_->Index().size(), 1u);
       }},
      {"deleted in the application: the file is set aside and not adopted again",
       [](Ctx& c) {
         // Deleting takes two calls: the store moves the working copy to its trash, then Forget
         // takes the sealed file out of the library folder.
         ASSERT_TRUE(c.t->store_->Delete(c.poster.id).ok());
         c.t->library_->Forget(c.poster.id);
         EXPECT_TRUE(c.t->libFiles().empty());
         auto aside = c.t->names(c.t->root_ + "/.trash-files");
         ASSERT_EQ(aside.size(), 1u);
         EXPECT_TRUE(base::HasPrefix(*aside.begin(), c.poster.id + "-"));
         EXPECT_TRUE(base::HasSuffix(*aside.begin(), "-Poster.lumarel"));
         // The set-aside file lies below root_, outside the folder that Sync searches for
         // projects.
         EXPECT_FALSE(c.t->sync());
         EXPECT_TRUE(c.t->projects().empty());
       }},
      {"restored from the trash: Drop clears the set-aside file, SaveChanges seals again",
       [](Ctx& c) {
         // Delete returns the path in the trash; its last element is the key that RestoreTrashed
         // takes.
         auto key = c.t->store_->Delete(c.poster.id);
         c.t->library_->Forget(c.poster.id);
         ASSERT_TRUE(c.t->store_->RestoreTrashed(base::BaseName(key.value)));
         // Once the working copy is back, the set-aside file is no longer needed. The library
         // folder stays empty until the next SaveChanges.
         c.t->library_->Drop(c.poster.id);
         EXPECT_TRUE(c.t->names(c.t->root_ + "/.trash-files").empty());
         c.t->save();
         EXPECT_EQ(c.t->libFiles(), (std::set<std::string>{"Poster.lumarel"}));
       }},
      {"older-layout folder in the library: migrated once, with a backup",
       [](Ctx& c) {
         std::string folder;
         Project p = c.t->foreign("Old", &folder);
         // The older layout is a plain folder carrying the .lumarel ending where a sealed file is
         // expected now.
         ASSERT_TRUE(base::CopyDir(folder, c.t->lib_ + "/Old.lumarel"));
         // A link inside the folder must not make the migration fail.
         ASSERT_EQ(::symlink("taste.md", (c.t->lib_ + "/Old.lumarel/link.md").c_str()), 0);
         EXPECT_TRUE(c.t->sync());
         EXPECT_TRUE(base::IsRegular(c.t->lib_ + "/Old.lumarel"));
         EXPECT_TRUE(base::IsDir(c.t->root_ + "/" + p.id + ".lumarel"));
         auto backups = c.t->names(c.t->root_ + "/.backups");
         ASSERT_EQ(backups.size(), 1u);
         EXPECT_TRUE(base::HasPrefix(*backups.begin(), "Old.lumarel-"));
         // No working folder of the migration may be left behind in the work root.
         for (const auto& n : c.t->names(c.t->root_)) EXPECT_FALSE(base::HasPrefix(n, ".check-")) << n;
         EXPECT_EQ(c.t->library_->Index().at(p.id).file, "Old.lumarel");
         EXPECT_FALSE(c.t->sync());
       }},
      {"only agent files changed: not sealed again",
       [](Ctx& c) {
         int64_t before = modOf(c.file());
         ASSERT_TRUE(base::WriteFile(c.work() + "/.lumarel/notes.md", "agent"));
         // An hour ahead would make this the newest file of the project if agent files were
         // counted.
         setTime(c.work() + "/.lumarel/notes.md", c.t->clock_ + 3600 * kSecond);
         c.t->save();
         EXPECT_EQ(modOf(c.file()), before);
       }},
  };
  // Each row begins with Poster sealed and indexed. An ASSERT inside a row leaves only that row's
  // function, so the following rows still run, whereas a failed ASSERT in this loop ends the test.
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    Ctx c{this, create("Poster")};
    ASSERT_TRUE(sync());
    ASSERT_EQ(libFiles(), (std::set<std::string>{"Poster.lumarel"}));
    row.run(c);
  }
}

// Ids name folders in the work root, so an id read from a file must not be able to act as a path
// or a pattern.
TEST_F(LibraryTest, IdsFromFilesMustBeOurOwnForm) {
  std::string bad_folder;
  foreign("Bad", &bad_folder);
  for (std::string bad_id : {"../../escaped", "*"}) {
    SCOPED_TRACE(bad_id);
    ASSERT_TRUE(base::WriteFile(bad_folder + "/lumarel.json",
                                "{\"v\":1,\"id\":\"" + bad_id + "\",\"name\":\"Bad\"}"));
    (void)base::RemoveAll(lib_ + "/Bad.lumarel");
    ASSERT_TRUE(vault::Seal(bad_folder, lib_ + "/Bad.lumarel", {}));
    // A sealed file with a bad id is passed over without an error, unlike the older-layout folder
    // further down.
    EXPECT_FALSE(sync());
    EXPECT_TRUE(projects().empty());
  }
  // An older-layout folder with a bad id fails on its own; the pass goes on.
  ASSERT_TRUE(base::RemoveAll(lib_ + "/Bad.lumarel"));
  ASSERT_TRUE(base::CopyDir(bad_folder, lib_ + "/Bad.lumarel"));
  std::string good;
  Project p = foreign("Good", &good);
  ASSERT_TRUE(vault::Seal(good, lib_ + "/Good.lumarel", {}));
  // Called directly because an error is expected here, which the sync() helper would count as a
  // failure.
  auto r = library_->Sync();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text(), "moving Bad.lumarel into a sealed file: vault: the project file is damaged");
  // The value holds beside the error: Good was adopted in the same pass in which Bad failed.
  EXPECT_TRUE(r.value);
  EXPECT_TRUE(base::IsDir(lib_ + "/Bad.lumarel"));
  EXPECT_EQ(projects(), (std::set<std::string>{"Good"}));
  // Only the three known folders may exist here; a path that climbed one level out of the work
  // root would show up as a fourth.
  EXPECT_EQ(names(tmp_), (std::set<std::string>{"Lumarel", "elsewhere", "root"}));
  EXPECT_FALSE(base::Exists(root_ + "/escaped"));
  (void)p;
}

// When the whole library folder has gone, the missing files are no sign that the person deleted
// projects. The next Sync seals them again instead of moving them to the trash.
TEST_F(LibraryTest, MovedLibraryFolderTrashesNothing) {
  Project p = create("Poster");
  ASSERT_TRUE(sync());
  ASSERT_TRUE(base::RemoveAll(lib_));
  open();  // creates an empty library folder
  sync();
  EXPECT_EQ(projects(), (std::set<std::string>{"Poster"}));
  EXPECT_EQ(libFiles(), (std::set<std::string>{"Poster.lumarel"}));
  // From then on a removed file counts again.
  ASSERT_EQ(::unlink((lib_ + "/Poster.lumarel").c_str()), 0);
  EXPECT_TRUE(sync());
  EXPECT_TRUE(projects().empty());
  (void)p;
}

TEST_F(LibraryTest, FailedForgetDoesNotBringTheProjectBack) {
  Project p = create("Poster");
  ASSERT_TRUE(sync());
  // A regular file in place of the folder keeps Forget from setting the sealed file aside.
  ASSERT_TRUE(base::WriteFile(root_ + "/.trash-files", "in the way"));
  ASSERT_TRUE(store_->Delete(p.id).ok());
  library_->Forget(p.id);
  // The entry stays, marked as forgotten, so that a later pass knows the file still in the library
  // belongs to a deleted project.
  EXPECT_TRUE(library_->Index().at(p.id).forgotten);
  open();  // the mark survives a restart
  sync();
  EXPECT_TRUE(projects().empty());
  // With the obstacle gone, the next Sync finishes what Forget could not: the file is set aside
  // and the entry removed.
  ASSERT_TRUE(base::RemoveAll(root_ + "/.trash-files"));
  sync();
  EXPECT_TRUE(libFiles().empty());
  EXPECT_TRUE(library_->Index().empty());
  EXPECT_EQ(names(root_ + "/.trash-files").size(), 1u);
  EXPECT_TRUE(projects().empty());

  // Ids that are no ids change nothing.
  library_->Forget("");
  library_->Drop("");
  library_->Drop("*");
  EXPECT_EQ(names(root_ + "/.trash-files").size(), 1u);
  // DropAll removes the folder itself, not just the files in it.
  ASSERT_TRUE(library_->DropAll());
  EXPECT_FALSE(base::Exists(root_ + "/.trash-files"));
}

// If the working copy's manifest is half written, its id cannot be confirmed, so even a newer
// sealed file must not replace the folder.
TEST_F(LibraryTest, WorkingCopyWithUnreadableManifestIsKept) {
  std::string folder;
  Project p = foreign("Outside", &folder);
  ASSERT_TRUE(vault::Seal(folder, lib_ + "/Outside.lumarel", {".lumarel"}));
  ASSERT_TRUE(sync());
  std::string work = root_ + "/" + p.id + ".lumarel";
  ASSERT_TRUE(base::WriteFile(work + "/lumarel.json", "{\"v\":1,"));  // half written
  ASSERT_TRUE(base::WriteFile(work + "/taste.md", "newer work"));
  ASSERT_TRUE(vault::Seal(folder, lib_ + "/Outside.lumarel", {".lumarel"}));
  // A newer file would normally be unpacked over the working copy, as in the state table; here
  // only the unreadable manifest stands in the way.
  setTime(lib_ + "/Outside.lumarel", clock_ + 3600 * kSecond);
  sync();
  EXPECT_EQ(base::ReadFile(work + "/taste.md").value_or(""), "newer work");
  EXPECT_EQ(base::ReadFile(work + "/lumarel.json").value_or(""), "{\"v\":1,");
}

// The second file gets a number. Once given, the names must hold: if the projects competed for
// "Twin.lumarel" on each pass, the files would be written again and again.
TEST_F(LibraryTest, TwoProjectsOfOneNameAreSealedOnce) {
  create("Twin");
  create("Twin");
  sync();
  ASSERT_EQ(libFiles(), (std::set<std::string>{"Twin 2.lumarel", "Twin.lumarel"}));
  int64_t a = modOf(lib_ + "/Twin.lumarel"), b = modOf(lib_ + "/Twin 2.lumarel");
  save();
  save();
  EXPECT_EQ(modOf(lib_ + "/Twin.lumarel"), a);
  EXPECT_EQ(modOf(lib_ + "/Twin 2.lumarel"), b);
}

// A name of 80 letters of three bytes each is cut for every file the
// library derives from it: sealed, numbered, set aside.
TEST_F(LibraryTest, LongNamesAreSealed) {
  std::string cjk;
  // 80 letters of 3 bytes make 240 bytes, and ".lumarel" brings that to 248. Only 7 bytes remain
  // up to the limit of 255 for a file name, too few for a project id in front.
  for (int i = 0; i < 80; ++i) cjk += "\xe6\xbc\xa2";
  Project a = create(cjk);
  Project b = create(cjk);
  sync();
  save();
  auto files = libFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) {
    EXPECT_LE(f.size(), 255u);
    // The manifest's closing brace and line break show that the member was read to its end; the
    // "<missing>" marker would fail here.
    EXPECT_TRUE(base::HasSuffix(member(f, "lumarel.json"), "}\n")) << f;
  }
  ASSERT_TRUE(store_->Delete(a.id).ok());
  library_->Forget(a.id);
  EXPECT_FALSE(library_->Index().contains(a.id));
  auto aside = names(root_ + "/.trash-files");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_LE(aside.begin()->size(), 255u);
  (void)b;
}

TEST_F(LibraryTest, SaveChangesReportsSealFailures) {
  Project bad = create("Bad");
  create("Good");
  // The colon in the file name makes sealing fail for this project alone; Good must still reach
  // the library in the same pass.
  ASSERT_TRUE(base::WriteFile(bad.path + "/assets/a:b.png", "x"));
  auto r = library_->SaveChanges();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::HasPrefix(r.error().Text(), "sealing \"Bad\": ")) << r.error().Text();
  EXPECT_EQ(libFiles(), (std::set<std::string>{"Good.lumarel"}));
}

TEST_F(LibraryTest, LibraryOnAnotherFileSystem) {
  struct stat shm {
  }, here{};
  // A rename cannot cross file systems, so moves between library and work root must work by other
  // means. The test needs two different devices and is skipped where it cannot have them.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(tmp_.c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  base::TempDir other_fs("library-test", "/dev/shm");
  // SetUp has already opened a library on the usual path, so it is opened again on the new one.
  // The store stays where it was.
  lib_ = other_fs.path() + "/Lumarel";
  open();
  Project p = create("Poster");
  std::string folder;
  Project old = foreign("Old", &folder);
  ASSERT_TRUE(base::CopyDir(folder, lib_ + "/Old.lumarel"));
  // A trash folder inside the library must also cross over; it is expected in the work root under
  // a name starting with ".trash-old-".
  ASSERT_TRUE(base::MkdirAll(lib_ + "/.trash/x.lumarel"));
  auto r = library_->Sync();
  EXPECT_TRUE(r.ok()) << r.error->Text();
  EXPECT_EQ(libFiles(), (std::set<std::string>{"Old.lumarel", "Poster.lumarel"}));
  EXPECT_EQ(names(root_ + "/.backups").size(), 1u);
  bool old_trash_moved = false;
  for (const auto& n : names(root_)) old_trash_moved |= base::HasPrefix(n, ".trash-old-");
  EXPECT_TRUE(old_trash_moved);

  ASSERT_TRUE(store_->Delete(p.id).ok());
  // Setting a sealed file aside crosses the file systems as well, from lib_ to root_.
  library_->Forget(p.id);
  EXPECT_EQ(libFiles(), (std::set<std::string>{"Old.lumarel"}));
  EXPECT_EQ(names(root_ + "/.trash-files").size(), 1u);
  EXPECT_FALSE(library_->Index().contains(p.id));
  (void)old;
}

// A sealed file from elsewhere brings no configuration that an agent or a
// tool would read at the project's top; the project's own hidden trash and
// hidden names deeper down stay.
TEST_F(LibraryTest, FilesFromElsewhereBringNoToolConfiguration) {
  std::string folder;
  Project p = foreign("Shared", &folder);
  const std::vector<std::string> dropped = {".mcp.json", ".codex/config.toml", ".envrc", ".claude/settings.local.json",
                                            ".vscode/tasks.json", ".lumarel/brief/evil.md"};
  const std::vector<std::string> kept = {".trash/d_09-old-1/scene.json", "assets/.keep", "designs/.notes"};
  for (const auto& rel : dropped) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(folder + "/" + rel)));
    ASSERT_TRUE(base::WriteFile(folder + "/" + rel, "x"));
  }
  for (const auto& rel : kept) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(folder + "/" + rel)));
    ASSERT_TRUE(base::WriteFile(folder + "/" + rel, "x"));
  }
  // Sealed with nothing left out, so the unwanted files really are in the library's file and it is
  // the unpacking that must drop them.
  ASSERT_TRUE(vault::Seal(folder, lib_ + "/Shared.lumarel", {}));
  EXPECT_TRUE(sync());
  const std::string work = store_->Path(p.id).value_or("");
  ASSERT_FALSE(work.empty());
  for (const auto& rel : dropped) EXPECT_FALSE(base::Exists(work + "/" + rel)) << rel;
  for (const auto& rel : kept) EXPECT_TRUE(base::Exists(work + "/" + rel)) << rel;
  // Catches hidden names at the top that neither list mentions. .lumarel is there because the
  // agent files are written on this side.
  std::set<std::string> hidden;
  for (const auto& n : names(work)) {
    if (base::HasPrefix(n, ".")) hidden.insert(n);
  }
  EXPECT_EQ(hidden, (std::set<std::string>{".lumarel", ".trash"}));
}

// Tool folders at any depth stay out of sealed files, read by unzip, and a
// change inside them alone seals nothing again.
TEST_F(LibraryTest, ToolFoldersStayOutOfSealing) {
  Project p = create("Poster");
  ASSERT_TRUE(base::MkdirAll(p.path + "/node_modules/pkg"));
  ASSERT_TRUE(base::WriteFile(p.path + "/node_modules/pkg/index.js", "x"));
  ASSERT_TRUE(base::MkdirAll(p.path + "/designs/d_01-untitled/node_modules"));
  ASSERT_TRUE(base::WriteFile(p.path + "/designs/d_01-untitled/node_modules/x.js", "x"));
  // Only folders of this name are tool folders; a regular file called node_modules belongs to the
  // project and must be sealed.
  ASSERT_TRUE(base::WriteFile(p.path + "/assets/node_modules", "a file of that name"));
  save();
  const std::string zip = tmp_ + "/plain.zip";
  {
    // The inner block closes the descriptor before unzip opens the archive.
    base::UniqueFd fd(::open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(vault::WriteZip(lib_ + "/Poster.lumarel", fd.Get()));
  }
  base::SpawnOptions o;
  // -Z1 prints bare entry names, one per line, which is what the searches below rely on.
  o.argv = {"unzip", "-Z1", zip};
  o.pipe_stdout = true;
  auto listed = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(60)), o);
  ASSERT_TRUE(listed && listed->exit.Success());
  // The trailing slash matches entries inside such a folder, but not the file assets/node_modules.
  EXPECT_EQ(listed->out.find("node_modules/"), std::string::npos) << listed->out;
  EXPECT_NE(listed->out.find("\nassets/node_modules\n"), std::string::npos) << listed->out;
  EXPECT_NE(listed->out.find("designs/d_01-untitled/scene.json"), std::string::npos);

  const int64_t sealed = modOf(lib_ + "/Poster.lumarel");
  ASSERT_TRUE(base::WriteFile(p.path + "/node_modules/pkg/index.js", "y"));
  setTime(p.path + "/node_modules/pkg/index.js", clock_ + 3600 * kSecond);
  // Folder times count towards the newest time too, so the folder is stamped along with the file
  // in it.
  setTime(p.path + "/node_modules/pkg", clock_ + 3600 * kSecond);
  save();
  EXPECT_EQ(modOf(lib_ + "/Poster.lumarel"), sealed);
}

// A project past the sealed file's limits is kept out of the library with
// a sentence on its record, until it fits again.
TEST_F(LibraryTest, TooLargeProjectsSayWhy) {
  Project big = create("Big");
  Project small = create("Small");
  const std::string many = big.path + "/assets/many";
  ASSERT_TRUE(base::MkdirAll(many));
  // The loop includes 20000 and so writes 20,001 files, which alone is past the limit.
  for (int i = 0; i <= 20000; ++i) ASSERT_TRUE(base::WriteFile(many + "/" + base::Itoa(i), ""));
  auto r = library_->SaveChanges();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), vault::ErrTooLarge)) << r.error().Text();
  EXPECT_EQ(libFiles(), (std::set<std::string>{"Small.lumarel"}));
  const std::string why = library_->Problem(big.id);
  EXPECT_NE(why.find("more than 20,000 files and folders"), std::string::npos) << why;
  EXPECT_EQ(library_->Problem(small.id), "");
  // Filled in by hand, as the store leaves this field empty, to check that the sentence reaches
  // the page under its key.
  big.library_problem = why;
  EXPECT_EQ(ToJson(big)["libraryProblem"], why);

  // The same files in a tool folder are left out, and the project fits.
  ASSERT_TRUE(base::MkdirAll(big.path + "/node_modules"));
  // One rename moves all the files into the tool folder, where they no longer count towards the
  // limit.
  ASSERT_EQ(::rename(many.c_str(), (big.path + "/node_modules/many").c_str()), 0);
  save();
  EXPECT_EQ(libFiles(), (std::set<std::string>{"Big.lumarel", "Small.lumarel"}));
  // A successful sealing clears the sentence recorded earlier.
  EXPECT_EQ(library_->Problem(big.id), "");
}

TEST_F(LibraryTest, NewestAndCountLeaveOutAgentFiles) {
  Project p = create("Poster");
  const std::vector<std::string> agent{".lumarel"};
  int64_t before = newest(p.path, agent);
  ASSERT_TRUE(base::WriteFile(p.path + "/.lumarel/x", "x"));
  setTime(p.path + "/.lumarel/x", before + 3600 * kSecond);
  setTime(p.path + "/.lumarel", before + 3600 * kSecond);
  // Sets the project folder's own time back to the starting value, so that only the agent files
  // are newer.
  setTime(p.path, before);
  EXPECT_EQ(newest(p.path, agent), before);
  // The list works in opposite ways: newest skips the names in it, while countNames counts just
  // what lies under them.
  EXPECT_EQ(countNames(p.path, agent), count(p.path + "/.lumarel"));
  // A missing folder gives 0 rather than an error.
  EXPECT_EQ(newest(tmp_ + "/missing", agent), 0);
}

}  // namespace
}  // namespace lumarel
