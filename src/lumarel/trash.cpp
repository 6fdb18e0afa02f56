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

namespace lumarel {

namespace {

// When the entry was deleted: the number after the last "-" of its name, in
// nanoseconds, else its modification time, else the zero time.
int64_t deletedAt(const std::string& dir, const std::string& name) {
  std::string_view base = name;
  if (base::HasSuffix(base, ".lumarel")) base.remove_suffix(8);
  if (auto dash = base.rfind('-'); dash != std::string_view::npos) {
    std::string_view digits = base.substr(dash + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && n > 0) return n;
  }
  struct stat st{};
  std::string path = base::JoinPath(dir, name);
  if (::lstat(path.c_str(), &st) != 0) return base::kZeroTime;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

base::Result<std::string> Store::trashPath(const std::string& key) const {
  auto refuse = [&] { return base::Fail(base::Wrapf(base::Error(ErrNotFound), "trash " + base::Quote(key))); };
  if (!base::ValidPathElement(key) || key.find('\\') != std::string::npos || key.front() == '.' ||
      !base::HasSuffix(key, ".lumarel")) {
    return refuse();
  }
  std::string path = base::JoinPath(TrashDir(), key);
  if (!exists(path)) return refuse();
  return path;
}

base::Result<std::vector<lumarel::Trashed>> Store::Trashed() {
  std::vector<lumarel::Trashed> out;
  std::string dir = TrashDir();
  auto entries = base::ListDir(dir);
  if (!entries) {
    if (base::IsNotExist(entries.error())) return out;
    return base::Fail(entries.error());
  }
  for (const auto& e : *entries) {
    if (!e.is_dir || !base::HasSuffix(e.name, ".lumarel")) continue;
    auto p = load(base::JoinPath(dir, e.name));
    if (!p) continue;
    lumarel::Trashed t;
    t.key = e.name;
    t.project = std::move(*p);
    t.deleted_at = base::FormatRFC3339(deletedAt(dir, e.name));
    out.push_back(std::move(t));
  }
  std::stable_sort(out.begin(), out.end(), [](const lumarel::Trashed& a, const lumarel::Trashed& b) {
    return a.deleted_at > b.deleted_at;
  });
  return out;
}

base::Result<Project> Store::RestoreTrashed(const std::string& key) {
  auto path = trashPath(key);
  if (!path) return base::Fail(path.error());
  auto m = readManifest(*path);
  if (!m) return base::Fail(m.error());
  if (Path(m->id)) return base::Fail(base::Error("a project with this id is already open in Lumarel"));
  return Restore(*path);
}

Partial<std::string> Store::Purge(const std::string& key) {
  Partial<std::string> out;
  auto path = trashPath(key);
  if (!path) {
    out.error = path.error();
    return out;
  }
  if (auto m = readManifest(*path)) out.value = m->id;
  if (auto r = base::RemoveAll(*path); !r) out.error = r.error();
  return out;
}

Partial<std::vector<std::string>> Store::EmptyTrash() {
  Partial<std::vector<std::string>> out;
  auto list = Trashed();
  if (!list) {
    out.error = list.error();
    return out;
  }
  for (const auto& t : *list) {
    if (auto r = base::RemoveAll(base::JoinPath(TrashDir(), t.key)); !r) {
      out.error = r.error();
      return out;
    }
    out.value.push_back(t.project.id);
  }
  return out;
}

}  // namespace lumarel
