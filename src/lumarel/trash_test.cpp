/*
 * Runs the trash functions of a real store against a temporary work root and checks both their
 * results and what is left on disk. Entries reach the trash in two ways: through Delete, which
 * takes the time in the key from the fixture's now_, or through trashAs, which moves a fresh
 * project to a key the test picks. The second way gives control over the deletion time, since that
 * is read from the folder's name. Stray files and folders without a manifest are added by hand to
 * show what the listing passes over.
 */
#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/gofmt.h"
#include "lumarel/store.h"
#include "lumarel/store_testing.h"

namespace lumarel {
namespace {

using testing::readManifest;
using testing::StoreTest;

class TrashTest : public StoreTest {
 protected:
  // A trashed copy of a fresh project, under the given trash key.
  std::string trashAs(const std::string& key, const std::string& name = "P") {
    auto p = create(name);
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_TRUE(base::MkdirAll(store_->TrashDir()));
    EXPECT_TRUE(base::MoveDir(p.path, store_->TrashDir() + "/" + key));
    return p.id;
  }
};

TEST_F(TrashTest, BadKeysAreNotFound) {
  // A real entry, so that "Real-5" and the key with a trailing NUL come close to something that
  // exists and are still refused.
  trashAs("Real-5.lumarel");
  // The length of 15 keeps the NUL: "Real-5.lumarel" has 14 characters, and a plain literal would
  // end there and name the real entry.
  for (std::string key : std::vector<std::string>{"a/b.lumarel", ".hidden.lumarel", "Real-5", "", "Missing-1.lumarel",
                          std::string("Real-5.lumarel\0", 15), "../projects.lumarel"}) {
    auto want = "trash " + base::Quote(key) + ": not found";
    auto r = store_->RestoreTrashed(key);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().Text(), want);
    EXPECT_TRUE(base::Is(r.error(), ErrNotFound));
    auto p = store_->Purge(key);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error->Text(), want);
    EXPECT_EQ(p.value, "");
  }
  EXPECT_TRUE(base::IsDir(store_->TrashDir() + "/Real-5.lumarel"));
}

TEST_F(TrashTest, DeletionTimes) {
  trashAs("Small-1.lumarel");
  trashAs("NoDash.lumarel");
  trashAs("Word-abc.lumarel");
  trashAs("Zero-0.lumarel");
  // Twenty nines are beyond the int64 maximum of 9223372036854775807, so the name gives no time.
  trashAs("Big-99999999999999999999.lumarel");
  trashAs("Later-1767323046000000000.lumarel");
  // The undated ones fall back to their modification time.
  for (const char* k : {"NoDash.lumarel", "Word-abc.lumarel", "Zero-0.lumarel", "Big-99999999999999999999.lumarel"}) {
    // Access and modification time, in seconds: 1700000000 is 2023-11-14T22:13:20Z. Set after the
    // folders are in place, since adding or removing an entry in a folder would change its time
    // again.
    struct timeval tv[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimes((store_->TrashDir() + "/" + k).c_str(), tv), 0);
  }
  auto list = store_->Trashed();
  ASSERT_TRUE(list);
  std::vector<std::string> got;
  for (const auto& t : *list) got.push_back(t.key + " " + t.deleted_at);
  // The four undated entries share one second and come in name order. Small-1 was deleted one
  // nanosecond after the epoch, which shows as 1970 and sorts last.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Later-1767323046000000000.lumarel 2026-01-02T03:04:06Z",
                     "Big-99999999999999999999.lumarel 2023-11-14T22:13:20Z",
                     "NoDash.lumarel 2023-11-14T22:13:20Z",
                     "Word-abc.lumarel 2023-11-14T22:13:20Z",
                     "Zero-0.lumarel 2023-11-14T22:13:20Z",
                     "Small-1.lumarel 1970-01-01T00:00:00Z",
                 }));
}

TEST_F(TrashTest, ListsDeletedProjectsLatestFirst) {
  auto a = create("A");
  auto b = create("B");
  now_ = 1767323045000000000;
  ASSERT_TRUE(store_->Delete(b.id).ok());
  now_ += 1000;  // same second: name order
  ASSERT_TRUE(store_->Delete(a.id).ok());
  // Neither a plain file nor a folder without a manifest may show up, so the list stays at two.
  write(store_->TrashDir() + "/stray.txt", "x");
  ASSERT_TRUE(base::MkdirAll(store_->TrashDir() + "/Empty-3.lumarel"));
  auto list = store_->Trashed();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].key, "A-1767323045000001000.lumarel");
  EXPECT_EQ((*list)[1].key, "B-1767323045000000000.lumarel");
  auto text = base::Pretty(ToJson((*list)[1]));
  ASSERT_TRUE(text);
  // The path points into the trash, not to the old place. The key keeps the nanoseconds, while
  // deletedAt shows whole seconds.
  EXPECT_EQ(*text, R"({
  "key": "B-1767323045000000000.lumarel",
  "id": ")" + b.id + R"(",
  "name": "B",
  "path": ")" + store_->TrashDir() + R"(/B-1767323045000000000.lumarel",
  "format": "feed",
  "width": 1080,
  "height": 1440,
  "designs": 1,
  "updatedAt": "2026-01-02T03:04:05Z",
  "openedAt": "",
  "deletedAt": "2026-01-02T03:04:05Z"
}
)");
}

TEST_F(TrashTest, NoTrashFolderIsAnEmptyTrash) {
  auto list = store_->Trashed();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  // EmptyTrash lists through Trashed, so a missing folder is no error here either.
  auto e = store_->EmptyTrash();
  EXPECT_TRUE(e.ok());
  EXPECT_TRUE(e.value.empty());
}

TEST_F(TrashTest, RestoreRefusesATakenId) {
  auto a = create("A");
  auto del = store_->Delete(a.id);
  ASSERT_TRUE(del.ok());
  std::string key = base::BaseName(del.value);
  // The copy carries the same manifest, and so the same id, back into the work root while the
  // original stays in the trash.
  ASSERT_TRUE(base::CopyDir(del.value, root_ + "/Other.lumarel"));
  auto r = store_->RestoreTrashed(key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "a project with this id is already open in Lumarel");
  EXPECT_TRUE(base::IsDir(del.value));
}

TEST_F(TrashTest, RestoreGoesToAFreeFolder) {
  auto a = create("A");
  auto del = store_->Delete(a.id);
  ASSERT_TRUE(del.ok());
  // Takes the folder name "A.lumarel" again with a new id, so the restored project must move to "A
  // 2.lumarel" while keeping its own id.
  create("A");
  auto r = store_->RestoreTrashed(base::BaseName(del.value));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->path, root_ + "/A 2.lumarel");
  EXPECT_EQ(r->id, a.id);
  EXPECT_FALSE(base::Exists(del.value));
}

TEST_F(TrashTest, RestoreOfAnEntryWithoutManifestFails) {
  ASSERT_TRUE(base::MkdirAll(store_->TrashDir() + "/Bare-3.lumarel"));
  auto r = store_->RestoreTrashed("Bare-3.lumarel");
  ASSERT_FALSE(r);
  // The key itself is valid, as the folder exists and has the suffix; the error comes from reading
  // the manifest.
  EXPECT_TRUE(base::IsNotExist(r.error()));
}

TEST_F(TrashTest, PurgeAndEmpty) {
  // The subfolder shows that a folder with content is removed whole.
  ASSERT_TRUE(base::MkdirAll(store_->TrashDir() + "/Bare-3.lumarel/sub"));
  auto p = store_->Purge("Bare-3.lumarel");
  EXPECT_TRUE(p.ok());
  EXPECT_EQ(p.value, "");
  EXPECT_FALSE(base::Exists(store_->TrashDir() + "/Bare-3.lumarel"));

  std::string id1 = trashAs("One-2.lumarel", "One");
  std::string id2 = trashAs("Two-1.lumarel", "Two");
  EXPECT_EQ(store_->Purge("One-2.lumarel").value, id1);

  trashAs("Three-3.lumarel", "Three");
  std::string id3 = readManifest(store_->TrashDir() + "/Three-3.lumarel")->id;
  write(store_->TrashDir() + "/stray.txt", "x");
  ASSERT_TRUE(base::MkdirAll(store_->TrashDir() + "/NoManifest-1.lumarel"));
  auto e = store_->EmptyTrash();
  ASSERT_TRUE(e.ok());
  // Keys 3 and 1 are nanoseconds within the same second, so the times tie and name order decides:
  // "Three" before "Two".
  EXPECT_EQ(e.value, (std::vector<std::string>{id3, id2}));
  auto left = base::ListDir(store_->TrashDir());
  ASSERT_TRUE(left);
  std::vector<std::string> names;
  for (const auto& x : *left) names.push_back(x.name);
  // EmptyTrash removes only what the listing shows, so these two remain.
  EXPECT_EQ(names, (std::vector<std::string>{"NoManifest-1.lumarel", "stray.txt"}));
}

}  // namespace
}  // namespace lumarel
