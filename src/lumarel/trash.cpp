// The work root's trash: deleted projects wait in "<Root>/.trash" under
// "<folder>-<nanoseconds>.lumarel" until restored or removed for good.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "base/time.h"
#include "lumarel/store.h"
#include "lumarel/store_internal.h"

namespace lumarel {

namespace {

// When the entry was deleted: the number after the last "-" of its name, in
// nanoseconds, else its modification time, else the zero time.
int64_t deletedAt(const base::Root& root, const std::string& name) {
  std::string_view base = name;
  // The suffix goes first so that the number ends the name: "A-B-5.lumarel" becomes "A-B-5", and
  // the last dash leaves "5".
  if (base::HasSuffix(base, kSuffix)) base.remove_suffix(kSuffix.size());
  if (auto dash = base.rfind('-'); dash != std::string_view::npos) {
    std::string_view digits = base.substr(dash + 1);
    // std::from_chars takes no leading plus, so one is dropped by hand.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole rest must be one positive int64: "abc" parses to nothing, "0" is not above zero
    // and twenty nines overflow, so all three go on to the modification time.
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && n > 0) return n;
  }
  auto st = root.Stat(".trash/" + name);
  if (!st) return base::kZeroTime;
  return int64_t(st->st_mtim.tv_sec) * 1000000000 + st->st_mtim.tv_nsec;
}

}  // namespace

base::Result<std::string> Store::trashPath(const std::string& key) const {
  auto refuse = [&] { return base::Fail(base::Wrapf(base::Error(ErrNotFound), "trash " + base::Quote(key))); };
  // The key is appended to ".trash/" here and in the callers, so it has to be one plain name, with
  // the suffix the listing asks for too.
  if (!base::ValidPathElement(key) || key.find('\\') != std::string::npos || key.front() == '.' ||
      !base::HasSuffix(key, kSuffix)) {
    return refuse();
  }
  // Only what the listing shows: a folder, never a link.
  auto st = root_.Stat(".trash/" + key);
  if (!st || !S_ISDIR(st->st_mode)) return refuse();
  return base::JoinPath(TrashDir(), key);
}

base::Result<std::vector<lumarel::Trashed>> Store::Trashed() {
  std::vector<lumarel::Trashed> out;
  auto entries = root_.List(".trash");
  if (!entries) {
    // A work root without a trash folder has an empty trash; other listing errors are passed on.
    if (base::IsNotExist(entries.error())) return out;
    return base::Fail(entries.error());
  }
  for (const auto& e : *entries) {
    if (!e.is_dir || !base::HasSuffix(e.name, kSuffix)) continue;
    auto m = ReadManifest(root_, ".trash/" + e.name);
    // Without a readable manifest there is no project to show. EmptyTrash works from this list and
    // so leaves such an entry in place, while Purge can still remove it by key.
    if (!m) continue;
    lumarel::Trashed t;
    t.key = e.name;
    t.project = ProjectOf(*m, base::JoinPath(TrashDir(), e.name));
    t.deleted_at = base::FormatRFC3339(deletedAt(root_, e.name));
    out.push_back(std::move(t));
  }
  // Compares the formatted times, so entries deleted within the same second tie and keep the order
  // in which List gave them.
  std::stable_sort(out.begin(), out.end(), [](const lumarel::Trashed& a, const lumarel::Trashed& b) {
    return a.deleted_at > b.deleted_at;
  });
  return out;
}

base::Result<Project> Store::RestoreTrashed(const std::string& key) {
  auto path = trashPath(key);
  if (!path) return base::Fail(path.error());
  auto m = ReadManifest(root_, ".trash/" + key);
  if (!m) return base::Fail(m.error());
  // Checked before Restore moves anything, so a refused entry stays in the trash under its key.
  if (resolve(m->id)) return base::Fail(base::Error("a project with this id is already open in Lumarel"));
  return Restore(*path);
}

Partial<std::string> Store::Purge(const std::string& key) {
  Partial<std::string> out;
  auto path = trashPath(key);
  if (!path) {
    out.error = path.error();
    return out;
  }
  // The id has to be read before the manifest goes with the folder. An entry without one is
  // removed all the same and leaves the value empty.
  if (auto m = ReadManifest(root_, ".trash/" + key)) out.value = m->id;
  if (auto r = root_.RemoveAll(".trash/" + key); !r) out.error = r.error();
  return out;
}

Partial<std::vector<std::string>> Store::EmptyTrash() {
  Partial<std::vector<std::string>> out;
  auto list = Trashed();
  if (!list) {
    out.error = list.error();
    return out;
  }
  // Stops at the first failure; the value then holds the ids of the projects already removed.
  for (const auto& t : *list) {
    if (auto r = root_.RemoveAll(".trash/" + t.key); !r) {
      out.error = r.error();
      return out;
    }
    out.value.push_back(t.project.id);
  }
  return out;
}

}  // namespace lumarel
