#include "lumarel/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/crypto.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/unique_fd.h"
#include "lumarel/agent_files.h"
#include "lumarel/store_internal.h"
#include "vault/vault.h"

namespace lumarel {
namespace {

constexpr std::string_view kMismatch = "the sealed copy did not match; the folder was left as it was";

// Tool folders (an agent's `npm install`) at any depth: rebuilt from the
// project's own files, and big enough to push a project past the limits of
// a sealed file.
const vault::Names kToolFolders = {"node_modules"};

// Hidden top-level names that are the project's own; every other one in a
// file from elsewhere is some tool's or agent's configuration.
const vault::Names kProjectHidden = {".trash"};

constexpr std::string_view kTooLargeText =
    "This project is too large for your Lumarel folder: it has more than 20,000 files and folders or more than "
    "4 GB of files. Your changes are kept here but are not saved to the Lumarel folder until you remove some files.";

int64_t nanos(const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

// Visits every entry below dirfd (not the folder itself) without following
// links; fn gets the entry's status. Unreadable entries and tool folders are
// skipped, and at the top so are the names in skip.
template <typename Fn>
void walkAt(int dirfd, const std::vector<std::string>& skip, const Fn& fn) {
  base::WalkOptions opt;
  opt.skip_unreadable = true;
  (void)base::WalkDirAt(
      dirfd, "",
      [&](const base::WalkEntry& e) -> base::Result<base::WalkNext> {
        if (e.depth == 0 && std::find(skip.begin(), skip.end(), e.name) != skip.end()) return base::WalkNext::kSkip;
        if (S_ISDIR(e.st.st_mode) && kToolFolders.contains(e.name)) return base::WalkNext::kSkip;
        fn(e.st);
        return base::WalkNext::kDescend;
      },
      {}, opt);
}

// Entries under a path, the path itself included; 0 when it cannot be read.
int64_t countPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  int64_t n = 1;
  if (S_ISDIR(st.st_mode)) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) walkAt(fd.Get(), {}, [&](const struct stat&) { ++n; });
  }
  return n;
}

bool lexists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<struct stat> statOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// A rename that also works between file systems (the library folder and
// the work root need not share one): copy, then remove the source.
base::Result<void> moveAcross(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  int e = errno;
  if (e != EXDEV) return base::Fail(base::SysError("rename", from + " " + to, e));
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return base::Fail(base::SysError("lstat", from, errno));
  if (S_ISDIR(st.st_mode)) return base::MoveDir(from, to);
  if (auto r = base::CopyFile(from, to); !r) {
    (void)base::RemoveAll(to);
    return r;
  }
  if (::unlink(from.c_str()) != 0) return base::Fail(base::SysError("remove", from, errno));
  return {};
}

bool endsWithSuffix(std::string_view name) { return base::HasSuffix(name, kSuffix); }

base::Error damaged() { return base::Error(vault::ErrDamaged); }

std::optional<int64_t> intOf(const base::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

}  // namespace

int64_t newest(const std::string& folder, const std::vector<std::string>& skip) {
  int64_t best = 0;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return 0;
  best = nanos(st.st_mtim);
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return best;
  walkAt(fd.Get(), skip, [&](const struct stat& s) { best = std::max(best, nanos(s.st_mtim)); });
  return best;
}

int64_t count(const std::string& folder) { return countPath(folder); }

int64_t countNames(const std::string& folder, const std::vector<std::string>& names) {
  int64_t n = 0;
  for (const auto& name : names) {
    if (base::ValidPathElement(name)) n += countPath(base::JoinPath(folder, name));
  }
  return n;
}

Library::Library(LibraryOptions opt, Store& store, bool fresh)
    : dir_(std::move(opt.dir)),
      store_(store),
      now_(std::move(opt.now)),
      key_(std::move(opt.key_parts)),
      fresh_(fresh) {}

base::Result<std::unique_ptr<Library>> Library::OpenLibrary(LibraryOptions opt, Store& store) {
  if (auto r = vault::CheckKeyParts(opt.key_parts); !r) return base::Fail(r.error());
  bool fresh = !base::IsDir(opt.dir);
  if (auto r = base::MkdirAll(opt.dir, base::kDirMode); !r) return base::Fail(r.error());
  std::unique_ptr<Library> lib(new Library(std::move(opt), store, fresh));
  // A missing or unreadable index reads as empty; entries that could not
  // have been written by us are dropped rather than turned into paths.
  auto text = base::ReadFile(base::JoinPath(store.Root(), ".library.json"));
  if (text) {
    base::ParseOptions opt;
    opt.numbers_as_double = false;
    auto doc = base::ParseJSON(*text, opt);
    if (doc && doc->is_object()) {
      for (auto& [id, v] : doc->items()) {
        if (!base::IsCanonicalUUID(id) || !v.is_object()) continue;
        auto file = v.find("file");
        if (file == v.end() || !file->is_string()) continue;
        SealedRecord rec;
        rec.file = file->get<std::string>();
        auto size = intOf(v, "size"), mod = intOf(v, "mod"), saved = intOf(v, "saved");
        if (!base::ValidPathElement(rec.file) || !size || !mod || !saved) continue;
        rec.size = *size;
        rec.mod = *mod;
        rec.saved = *saved;
        auto f = v.find("forgotten");
        rec.forgotten = f != v.end() && f->is_boolean() && f->get<bool>();
        lib->index_[id] = rec;
      }
    }
  }
  return lib;
}

std::string Library::Problem(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = problems_.find(id);
  return it == problems_.end() ? std::string() : it->second;
}

std::map<std::string, SealedRecord> Library::Index() const {
  std::lock_guard lock(mu_);
  return index_;
}

int64_t Library::nowNano() const { return now_ ? now_() : base::NowUnixNano(); }

int64_t Library::newestWork(const std::string& folder) const {
  auto names = store_.Agent().AgentOnlyNames();
  return newest(folder, names);
}

vault::Names Library::agentSet() const {
  vault::Names names;
  for (auto& n : store_.Agent().AgentOnlyNames()) names.insert(n);
  return names;
}

std::string Library::asideName(const std::string& id, const std::string& file) const {
  // The id and time lead (Drop looks for the id); the file's own name is
  // cut to fit.
  const std::string prefix = id + "-" + base::Itoa(nowNano()) + "-";
  return prefix + cutUTF8(file, kMaxNameBytes - std::min(prefix.size(), kMaxNameBytes));
}

std::string Library::trashFiles() const { return base::JoinPath(store_.Root(), ".trash-files"); }

base::OrderedJson Library::IndexJSON(const std::map<std::string, SealedRecord>& index) {
  base::OrderedJson doc = base::OrderedJson::object();
  for (const auto& [id, rec] : index) {  // map order: ids sorted
    base::OrderedJson r = base::OrderedJson::object();
    r["file"] = rec.file;
    r["size"] = rec.size;
    r["mod"] = rec.mod;
    r["saved"] = rec.saved;
    if (rec.forgotten) r["forgotten"] = true;
    doc[id] = std::move(r);
  }
  return doc;
}

void Library::saveIndex() {
  auto text = base::Pretty(IndexJSON(index_));
  if (text) (void)base::WriteFileAtomic(base::JoinPath(store_.Root(), ".library.json"), *text);
}

base::Result<void> Library::setAside(const std::string& id, const std::string& file) {
  std::string from = base::JoinPath(dir_, file);
  if (auto r = base::MkdirAll(trashFiles(), base::kDirMode); !r) return r;
  std::string to = base::JoinPath(trashFiles(), asideName(id, file));
  // A second name for the same file when both folders share a file system,
  // a copy otherwise; the library file itself stays where it is.
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  auto r = base::CopyFile(from, to);
  if (!r) (void)base::RemoveAll(to);
  return r;
}

bool Library::unreadableProjectFolder() const {
  auto entries = base::ListDir(store_.Root());
  if (!entries) return true;
  for (const auto& e : *entries) {
    if (!e.is_dir || !endsWithSuffix(e.name)) continue;
    std::string folder = base::JoinPath(store_.Root(), e.name);
    if (!base::Exists(base::JoinPath(folder, "lumarel.json"))) continue;
    auto project = ProjectFolder::Open(folder);
    if (!project || !ReadManifest(project->Root())) return true;
  }
  return false;
}

std::string Library::freeFile(const std::string& project_name, const SealedRecord* entry) const {
  auto usable = [&](const std::string& name) {
    return (entry != nullptr && entry->file == name) || !lexists(base::JoinPath(dir_, name));
  };
  for (int64_t n = 1;; ++n) {
    std::string name = projectFileName(project_name, n);
    if (usable(name)) return name;
  }
}

// The entry's file is the one a new sealing would choose: the plain name, or
// the numbered form while the plain name belongs to another file.
bool Library::fileIsCurrent(const std::string& project_name, const SealedRecord& entry) const {
  return entry.file == folderName(project_name) || entry.file == freeFile(project_name, &entry);
}

base::Result<void> Library::seal(const std::string& id) {
  auto project = store_.OpenProject(id);
  if (!project) return base::Fail(project.error());
  const std::string folder = project->Path();
  auto m = ReadManifest(project->Root());
  if (!m) return base::Fail(m.error());
  std::string wanted = folderName(m->name);
  auto it = index_.find(id);
  SealedRecord* entry = it == index_.end() ? nullptr : &it->second;
  std::string name = (entry != nullptr && entry->file == wanted) ? wanted : freeFile(m->name, entry);
  const vault::Names agent = agentSet();
  int64_t saved = newestWork(folder);
  std::string target = base::JoinPath(dir_, name);

  // A file changed outside since we last wrote or read it is kept in
  // ".trash-files" before it is replaced or removed, so both versions survive.
  auto changedOutside = [&](const std::string& file) {
    auto st = statOf(base::JoinPath(dir_, file));
    return st && entry != nullptr && (st->st_size != entry->size || nanos(st->st_mtim) != entry->mod);
  };
  if (entry != nullptr && entry->file == name && changedOutside(name)) {
    if (auto r = setAside(id, name); !r) return r;
  }
  if (auto r = vault::Seal(folder, target, agent, key_, kToolFolders); !r) {
    if (base::Is(r.error(), vault::ErrTooLarge)) problems_[id] = std::string(kTooLargeText);
    return r;
  }
  problems_.erase(id);
  if (entry != nullptr && !entry->file.empty() && entry->file != name) {
    bool keep = changedOutside(entry->file) && !setAside(id, entry->file);
    if (!keep) (void)base::RemoveAll(base::JoinPath(dir_, entry->file));
  }
  auto st = statOf(target);
  if (!st) return base::Fail(base::SysError("stat", target, errno));
  index_[id] = SealedRecord{name, st->st_size, nanos(st->st_mtim), saved, false};
  return {};
}

base::Result<void> Library::adopt(const std::string& name, Seen& seen, Unpacked& unpacked) {
  std::string path = base::JoinPath(dir_, name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::SysError("stat", path, errno));
  int64_t size = st.st_size, mod = nanos(st.st_mtim);
  for (const auto& [id, rec] : index_) {
    if (rec.file == name && rec.size == size && rec.mod == mod && store_.Path(id)) {
      seen[id] = name;
      return {};
    }
  }

  // Decrypted once, into the work root, for both the manifest and the folder.
  auto sf = vault::SealedFile::Open(path, store_.Root(), key_);
  if (!sf) return base::Fail(sf.error());
  auto data = sf->ReadFile("lumarel.json");
  if (!data) return base::Fail(data.error());
  auto doc = base::ParseJSON(*data);
  if (!doc) return base::Fail(damaged());
  auto m = DecodeManifest(*doc);
  // The id becomes a folder name and a file-name pattern: only our own
  // form of id is accepted.
  if (!m || !base::IsCanonicalUUID(m->id)) return base::Fail(damaged());

  bool copy = seen.contains(m->id);
  std::string dest;
  if (copy) {
    dest = base::JoinPath(store_.Root(), base::NewUUID() + std::string(kSuffix));
  } else if (auto folder = store_.Path(m->id); folder) {
    dest = *folder;
    if (mod < newestWork(dest)) {
      // The working copy is newer and will be sealed over the file; the
      // file's own version is kept aside first.
      (void)setAside(m->id, name);
      seen[m->id] = name;
      index_[m->id] = SealedRecord{name, size, mod, 0, false};
      return {};
    }
  } else {
    dest = base::JoinPath(store_.Root(), m->id + std::string(kSuffix));
    // A working copy whose manifest cannot be read right now is not
    // replaced by the sealed version; it is looked at again next pass.
    if (lexists(dest) || (index_.contains(m->id) && unreadableProjectFolder())) {
      seen[m->id] = name;
      return {};
    }
  }

  // Configuration a tool or agent would read at the project's top never
  // comes from someone else's file.
  vault::Names strip = agentSet();
  for (const std::string& top : sf->TopNames()) {
    if (base::HasPrefix(top, ".") && !kProjectHidden.contains(top)) strip.insert(top);
  }
  if (auto r = sf->Unseal(dest, strip); !r) return r;
  if (copy) {
    std::string folder_id = withoutSuffix(base::BaseName(dest));
    do {
      m->id = base::NewUUID();
    } while (m->id == folder_id);
    m->name = withoutSuffix(name);
    auto unsealed = ProjectFolder::Open(dest);
    if (!unsealed) return base::Fail(unsealed.error());
    if (auto r = WriteManifest(unsealed->Root(), *m); !r) return r;
  }
  unpacked.push_back(dest);
  seen[m->id] = name;
  index_[m->id] = SealedRecord{name, size, mod, newestWork(dest), false};
  if (copy) (void)seal(m->id);
  return {};
}

base::Result<void> Library::migrate(const std::string& name, Seen& seen) {
  std::string path = base::JoinPath(dir_, name);
  auto old = ProjectFolder::Open(path);
  if (!old) return base::Fail(old.error());
  auto m = ReadManifest(old->Root());
  if (!m) return base::Fail(m.error());
  if (!base::IsCanonicalUUID(m->id)) return base::Fail(damaged());

  std::string work;
  if (auto folder = store_.Path(m->id); folder) {
    work = *folder;
  } else {
    work = base::JoinPath(store_.Root(), m->id + std::string(kSuffix));
    if (auto r = base::CopyDir(path, work); !r) {
      (void)base::RemoveAll(work);
      return r;
    }
  }
  std::string backups = base::JoinPath(store_.Root(), ".backups");
  if (auto r = base::MkdirAll(backups, base::kDirMode); !r) return r;
  std::string backup = base::JoinPath(backups, fitName(name, "-" + base::Itoa(nowNano() / 1000000000)));
  if (auto r = moveAcross(path, backup); !r) return r;
  auto restore = [&]() { (void)moveAcross(backup, path); };

  vault::Names agent = agentSet();
  if (auto r = vault::Seal(work, path, agent, key_, kToolFolders); !r) {
    restore();
    return r;
  }
  std::string check = base::JoinPath(store_.Root(), ".check-" + m->id);
  (void)base::RemoveAll(check);
  bool ok =
      static_cast<bool>(vault::Unseal(path, check, agent, key_)) &&
      count(check) == count(work) - countNames(work, {agent.begin(), agent.end()});
  (void)base::RemoveAll(check);
  if (!ok) {
    (void)base::RemoveAll(path);
    restore();
    return base::Fail(base::Error(std::string(kMismatch)));
  }
  auto st = statOf(path);
  if (!st) return base::Fail(base::SysError("stat", path, errno));
  index_[m->id] = SealedRecord{name, st->st_size, nanos(st->st_mtim), newestWork(work), false};
  seen[m->id] = name;
  return {};
}

void Library::moveOldExtras() {
  std::string old_trash = base::JoinPath(dir_, ".trash");
  if (lexists(old_trash)) {
    (void)moveAcross(old_trash,
                     base::JoinPath(store_.Root(), ".trash-old-" + base::Itoa(nowNano() / 1000000000)));
  }
  std::string old_opened = base::JoinPath(dir_, ".opened.json");
  if (lexists(old_opened)) {
    std::string opened = base::JoinPath(store_.Root(), ".opened.json");
    if (!lexists(opened)) {
      (void)moveAcross(old_opened, opened);
    } else {
      (void)base::RemoveAll(old_opened);
    }
  }
}

void Library::retryForgotten() {
  for (auto it = index_.begin(); it != index_.end();) {
    if (!it->second.forgotten) {
      ++it;
      continue;
    }
    std::string from = base::JoinPath(dir_, it->second.file);
    bool gone = !lexists(from);
    if (!gone && base::MkdirAll(trashFiles(), base::kDirMode)) {
      std::string to = base::JoinPath(trashFiles(), asideName(it->first, it->second.file));
      gone = static_cast<bool>(moveAcross(from, to));
    }
    it = gone ? index_.erase(it) : std::next(it);
  }
}

Partial<bool> Library::Sync() {
  Unpacked unpacked;
  Partial<bool> out = pass(unpacked);
  // The brief writers are the shell's code: they run with no lock held.
  // A failure leaves the project as any other failed adoption step does:
  // in place, with its files written again when it is next opened.
  for (const std::string& folder : unpacked) {
    if (auto project = ProjectFolder::Open(folder)) (void)store_.WriteAgentFiles(*project);
  }
  return out;
}

Partial<bool> Library::pass(Unpacked& unpacked) {
  std::lock_guard lock(mu_);
  Partial<bool> out;
  size_t before = index_.size();
  bool changed = false;
  auto finish = [&]() {
    saveIndex();
    out.value = changed || index_.size() != before;
    return out;
  };

  moveOldExtras();
  retryForgotten();
  auto entries = base::ListDir(dir_);
  if (!entries) {
    out.error = entries.error();
    changed = false;
    saveIndex();
    out.value = false;
    return out;
  }
  std::set<std::string> indexed, forgotten;
  for (const auto& [id, rec] : index_) (rec.forgotten ? forgotten : indexed).insert(rec.file);
  std::stable_partition(entries->begin(), entries->end(),
                        [&](const base::DirEntry& e) { return indexed.contains(e.name); });

  Seen seen;
  std::set<std::string> unreadable;  // files that exist but could not be adopted
  for (const auto& e : *entries) {
    if (!endsWithSuffix(e.name) || forgotten.contains(e.name)) continue;
    if (e.is_dir) {
      if (!base::Exists(base::JoinPath(dir_, e.name + "/lumarel.json"))) continue;
      changed = true;
      if (auto r = migrate(e.name, seen); !r && !out.error) {
        // Reported once the pass is done; one stuck folder does not hold
        // up the rest of the library.
        out.error = base::Wrapf(r.error(), "moving " + e.name + " into a sealed file");
      }
      continue;
    }
    if (!adopt(e.name, seen, unpacked)) unreadable.insert(e.name);
  }
  std::set<std::string> seen_files;
  for (const auto& [id, file] : seen) seen_files.insert(file);

  auto projects = store_.List();
  if (!projects) {
    if (!out.error) out.error = projects.error();
    return finish();
  }
  for (const Project& p : *projects) {
    if (seen.contains(p.id)) continue;
    auto it = index_.find(p.id);
    if (it == index_.end()) {
      (void)seal(p.id);
      continue;
    }
    if (fresh_) {
      // The index speaks of a library folder that is no longer here.
      (void)seal(p.id);
      continue;
    }
    const std::string& file = it->second.file;
    // Only a file that is really gone (or now holds another project) takes
    // its project to the trash; one that cannot be read right now does not.
    bool present = lexists(base::JoinPath(dir_, file)) && !seen_files.contains(file);
    if (present || unreadable.contains(file)) continue;
    (void)store_.Delete(p.id);
    index_.erase(it);
    changed = true;
  }
  fresh_ = false;
  return finish();
}

base::Result<void> Library::SaveChanges() {
  std::lock_guard lock(mu_);
  auto projects = store_.List();
  if (!projects) return base::Fail(projects.error());
  std::optional<base::Error> first;
  bool any = false;
  for (const Project& p : *projects) {
    auto folder = store_.Path(p.id);
    if (!folder) continue;
    auto it = index_.find(p.id);
    if (it != index_.end() && !it->second.forgotten && it->second.saved >= newestWork(*folder)) {
      if (fileIsCurrent(p.name, it->second) && lexists(base::JoinPath(dir_, it->second.file))) continue;
    }
    if (auto r = seal(p.id); r) {
      any = true;
    } else if (!first) {
      first = base::Wrapf(r.error(), "sealing " + base::Quote(p.name));
    }
  }
  if (any) saveIndex();
  if (first) return base::Fail(*first);
  return {};
}

void Library::Forget(const std::string& id) {
  if (!base::IsCanonicalUUID(id)) return;
  std::lock_guard lock(mu_);
  auto it = index_.find(id);
  if (it == index_.end()) return;
  std::string from = base::JoinPath(dir_, it->second.file);
  bool gone = !lexists(from);
  if (!gone && base::MkdirAll(trashFiles(), base::kDirMode)) {
    std::string to = base::JoinPath(trashFiles(), asideName(id, it->second.file));
    gone = static_cast<bool>(moveAcross(from, to));
  }
  if (gone) {
    index_.erase(it);
  } else {
    // Keeping the entry stops the next pass from adopting the file and
    // bringing the deleted project back.
    it->second.forgotten = true;
  }
  saveIndex();
}

void Library::Drop(const std::string& id) {
  if (id.empty() || !base::IsCanonicalUUID(id)) return;
  std::lock_guard lock(mu_);
  if (auto entries = base::ListDir(trashFiles()); entries) {
    for (const auto& e : *entries) {
      if (base::HasPrefix(e.name, id + "-")) (void)base::RemoveAll(base::JoinPath(trashFiles(), e.name));
    }
  }
  // A restored project whose file could not be set aside owns it again.
  if (auto it = index_.find(id); it != index_.end() && it->second.forgotten && store_.Path(id)) {
    it->second.forgotten = false;
    saveIndex();
  }
}

base::Result<void> Library::DropAll() {
  std::lock_guard lock(mu_);
  return base::RemoveAll(trashFiles());
}

}  // namespace lumarel
