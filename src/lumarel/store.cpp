/*
 * Keeps projects as folders below one root and finds them by the id in their manifest, not by
 * folder name. Calls that take an id go through resolve, which uses a cache of ids to folder names
 * that holds as long as the root's modification time stays the same. New and moved folders get a
 * free name by trying numbers until a mkdir or a no-replace move succeeds. Create and Duplicate
 * build the folder, write its manifest and then share finishNew. The cache and the file of opening
 * times have a mutex each, while edits to an existing manifest take the manifest lock.
 */
#include "lumarel/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/crypto.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/userdirs.h"
#include "lumarel/edit_internal.h"
#include "lumarel/scene_internal.h"
#include "lumarel/store_internal.h"

namespace lumarel {

namespace {

constexpr std::string_view kTaste =
    "# Taste\n\nNotes on what was accepted, rejected or edited. The agent reads this file.\n";
constexpr std::string_view kBriefMd =
    "# Brief\n\nThe project's memory, kept by the agent: maker, audience and channels, details given, "
    "open slots, decisions.\n";

// The logo and voice sections are present but empty, so a new brand document already has all four
// keys to fill in.
base::OrderedJson defaultBrand() {
  base::OrderedJson b = base::OrderedJson::object();
  b["colors"] = {{"accent", "#3861f9"}, {"ink", "#0b0b0c"}, {"paper", "#ffffff"}};
  base::OrderedJson fonts = base::OrderedJson::object();
  fonts["head"] = {{"family", "Switzer"}, {"source", "app"}};
  fonts["text"] = {{"family", "Stack Sans Headline"}, {"source", "app"}};
  b["fonts"] = std::move(fonts);
  b["logo"] = base::OrderedJson::object();
  b["voice"] = "";
  return b;
}

// Whole seconds would be too coarse for the cache, as two changes of the root within one second
// would look like none. The seconds are widened before the multiplication so that it runs in 64
// bits: 5 s and 7 ns give 5000000007.
int64_t mtimeNano(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

// A plain file with the project suffix does not count, nor does a staging folder of Duplicate,
// whose name has no suffix.
bool isProjectEntry(const base::DirEntry& e) { return e.is_dir && isProjectName(e.name); }

}  // namespace

// ---------------------------------------------------------------------------
// Names

std::string cutUTF8(std::string_view s, size_t max) {
  // The limit is in bytes, not characters. Cutting "aé", which takes three bytes, to 2 would split
  // the é, so the loop steps back to its first byte and "a" is left. Reading s[n] is within bounds
  // because the text is longer than max here.
  if (s.size() <= max) return std::string(s);
  size_t n = max;
  // Back over continuation bytes to the start of the sequence that does not fit.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

// The tail is kept whole and the head gives way. A tail that fills the limit on its own leaves no
// room, so the head is dropped entirely.
std::string fitName(std::string_view head, std::string_view tail) {
  size_t room = tail.size() < kMaxNameBytes ? kMaxNameBytes - tail.size() : 0;
  return cutUTF8(head, room) + std::string(tail);
}

std::string cleanName(std::string_view name) {
  std::string_view t = base::TrimSpace(name);
  return t.empty() ? std::string("Untitled") : std::string(t);
}

namespace {

// Dots and blanks inside the text stay: " .a.b. " becomes "a.b". Once a first other character is
// found, a last one exists too, so the length cannot wrap around.
std::string_view trimDotsAndBlanks(std::string_view s) {
  size_t b = s.find_first_not_of(". ");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(". ") - b + 1);
}

}  // namespace

// Turns a project's name into the n-th folder name to try: "a/b" gives "a-b" plus the suffix for n
// = 1 and "a-b 3" plus the suffix for n = 3. The result depends on nothing but its arguments, so
// claimDir and moveToFree can simply count n up until one is free.
std::string projectFileName(std::string_view name, int64_t n) {
  std::string safe;
  safe.reserve(name.size());
  for (char c : name) {
    // Where char is signed, the bytes of a non-ASCII letter are negative and would pass for
    // control characters; the cast keeps them from being replaced by dashes.
    auto u = static_cast<unsigned char>(c);
    safe += (u < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) ? '-' : c;
  }
  // A name made up of dots and blanks, such as "...", has nothing left here and becomes Untitled.
  std::string stem(trimDotsAndBlanks(safe));
  if (stem.empty()) stem = "Untitled";
  const std::string number = n <= 1 ? "" : " " + base::Itoa(n);
  // The number takes its bytes from the stem, so a long name is cut one byte shorter at 10 than at
  // 9.
  const size_t room = kMaxNameBytes - kSuffix.size() - kDerivedRoom - number.size();
  // The cut can leave a blank or dot at the end, which is trimmed again: "ab cd" cut to 3 bytes is
  // "ab ", and would otherwise give two blanks before the number.
  if (stem.size() > room) stem = std::string(trimDotsAndBlanks(cutUTF8(stem, room)));
  return stem + number + std::string(kSuffix);
}

std::string folderName(std::string_view name) { return projectFileName(name, 1); }

std::string withoutSuffix(std::string_view name) {
  if (base::HasSuffix(name, kSuffix)) name.remove_suffix(kSuffix.size());
  return std::string(name);
}

// The strict comparison refuses a name that is nothing but the suffix.
bool isProjectName(std::string_view name) { return name.size() > kSuffix.size() && base::HasSuffix(name, kSuffix); }

// ---------------------------------------------------------------------------
// Folders

std::string DefaultRoot() {
  // Without a home folder the result is a relative path, so it depends on the working directory.
  // DefaultWorkRoot reports an error in the same situation.
  auto home = base::UserHomeDir();
  if (!home || home->empty()) return "Lumarel";
  return base::JoinPath(*home, "Lumarel");
}

base::Result<std::string> DefaultWorkRoot() {
  auto cfg = base::UserConfigDir();
  if (!cfg || cfg->empty()) return base::Fail(base::Error("the Lumarel folder is not available"));
  return base::JoinPath(base::JoinPath(*cfg, "LumarelByOndrel"), "projects");
}

// ---------------------------------------------------------------------------
// Store

Store::Store(base::Root root, StoreOptions opt)
    : root_(std::move(root)),
      now_(std::move(opt.now)),
      clock_(opt.clock),
      agent_(std::move(opt.agent)),
      assets_(std::move(opt.assets)),
      warn_(std::move(opt.warn)),
      scenes_(std::make_shared<SceneCache>()) {
  // The now method calls this function without a check, so it must be set by the end of the
  // constructor.
  if (!now_) now_ = [] { return base::NowUnixNano(); };
}

// The folder is created when missing and then opened once; later lookups and claims go through
// that opening. An empty path is refused first, before anything touches the disk.
base::Result<std::unique_ptr<Store>> Store::New(StoreOptions opt) {
  if (opt.root.empty()) return base::Fail(base::Error("the Lumarel folder is not available"));
  if (auto r = base::MkdirAll(opt.root, base::kDirMode); !r) return base::Fail(r.error());
  auto root = base::Root::Open(opt.root);
  if (!root) return base::Fail(root.error());
  return std::unique_ptr<Store>(new Store(std::move(*root), std::move(opt)));
}

std::string Store::TrashDir() const { return base::JoinPath(Root(), ".trash"); }

int64_t Store::now() const { return now_(); }

std::string Store::stamp() const { return base::FormatRFC3339(now()); }

base::Result<std::string> Store::claimDir(std::string_view name) {
  // mkdir is the claim: two creations of one name never share a folder. Any
  // entry holds its name, a dangling link too.
  for (int64_t n = 1;; ++n) {
    std::string folder = projectFileName(name, n);
    auto r = root_.Mkdir(folder);
    if (r) return folder;
    // Only a taken name leads on to the next number. Any other error, such as a full disk, would
    // come back for each number and keep the loop running forever.
    if (r.error().Errno() != EEXIST) return base::Fail(r.error());
  }
}

// Moves a folder below the root under the first free name and gives its full path, whereas
// claimDir gives the bare name.
base::Result<std::string> Store::moveToFree(const std::string& from, std::string_view name) {
  for (int64_t n = 1;; ++n) {
    std::string folder = projectFileName(name, n);
    // This check just skips names known to be taken. Another process can still take the name
    // before the move, so the move itself decides, and losing that race leads on to the next
    // number.
    if (root_.Stat(folder)) continue;
    std::string to = base::JoinPath(Root(), folder);
    auto r = base::MoveDirNoReplace(from, to, clock());
    if (r) return to;
    int e = r.error().Errno();
    if (e != EEXIST && e != ENOTEMPTY) return base::Fail(r.error());
  }
}

void Store::remember(const std::string& id, const std::string& name) {
  std::lock_guard lock(cache_mu_);
  // A negative time marks a cache that was not filled from a known state of the root. An entry
  // added here is used while the root still has the time the cache was filled at; after that,
  // resolve lists the folders again.
  if (cache_root_mtime_ >= 0) cache_[id] = name;
}

// Tries the cached name first and otherwise reads the manifests of all project folders, replacing
// the cache on the way. The mutex is held just for the lookup and the swap, not during disk reads,
// so two threads may both do the full scan.
base::Result<ProjectFolder> Store::resolve(const std::string& id) {
  struct stat st{};
  // The time is taken before the listing. If a folder appears while the listing runs, the stored
  // time is already older than the root's, and the next call scans again. A failed fstat gives -1,
  // which never matches.
  int64_t mt = ::fstat(root_.Fd(), &st) == 0 ? mtimeNano(st) : -1;
  std::string cached;
  {
    std::lock_guard lock(cache_mu_);
    if (mt >= 0 && mt == cache_root_mtime_) {
      auto it = cache_.find(id);
      if (it != cache_.end()) cached = it->second;
    }
  }
  // The folder is opened once and its manifest read through that opening,
  // so the folder handed out is the one whose id was checked.
  auto openChecked = [&](const std::string& name) -> std::optional<ProjectFolder> {
    auto project = ProjectFolder::OpenIn(root_, name, scenes_);
    if (!project) return std::nullopt;
    auto m = ReadManifest(project->Root());
    if (!m || m->id != id) return std::nullopt;
    return std::move(*project);
  };
  if (!cached.empty()) {
    // The cached name is a hint. A manifest rewritten inside its folder does not change the root's
    // time, so the id is checked again, and a mismatch falls through to the scan.
    if (auto p = openChecked(cached)) return std::move(*p);
  }
  auto entries = root_.List();
  if (!entries) return base::Fail(entries.error());
  std::map<std::string, std::string> ids;
  for (const auto& e : *entries) {
    if (!isProjectEntry(e)) continue;
    // When two folders carry the same id, for instance after a copy made by hand, emplace keeps
    // the first one listed. Folders whose manifest cannot be read are left out.
    if (auto m = ReadManifest(root_, e.name)) ids.emplace(m->id, e.name);
  }
  std::string found;
  if (auto it = ids.find(id); it != ids.end()) found = it->second;
  {
    std::lock_guard lock(cache_mu_);
    cache_root_mtime_ = mt;
    cache_ = std::move(ids);
  }
  if (!found.empty()) {
    // The folder may have been moved or changed since the scan; in that case the id is reported as
    // not found.
    if (auto p = openChecked(found)) return std::move(*p);
  }
  return base::Fail(base::Wrapf(base::Error(ErrNotFound), "project " + id));
}

// Lists the readable projects, most recently used first, and refills the id cache from the same
// pass. One broken manifest hides its own project and does not fail the list.
base::Result<std::vector<Project>> Store::List() {
  struct stat st{};
  int64_t mt = ::fstat(root_.Fd(), &st) == 0 ? mtimeNano(st) : -1;
  auto entries = root_.List();
  if (!entries) return base::Fail(entries.error());
  std::vector<Project> out;
  std::map<std::string, std::string> ids;
  for (const auto& e : *entries) {
    if (!isProjectEntry(e)) continue;
    auto m = ReadManifest(root_, e.name);
    if (!m) continue;
    ids.emplace(m->id, e.name);
    out.push_back(ProjectOf(*m, base::JoinPath(Root(), e.name)));
  }
  {
    std::lock_guard lock(cache_mu_);
    cache_root_mtime_ = mt;
    cache_ = std::move(ids);
  }
  auto opened = OpenedTimes();
  for (auto& p : out) {
    auto it = opened.find(p.id);
    // The later of the two times counts: opened at 10:00 and edited at 11:00 gives 11:00, and a
    // project never opened uses its edit time. The stamps are compared as text, so they must share
    // one form and offset to sort by time.
    p.opened_at = it == opened.end() || p.updated_at > it->second ? p.updated_at : it->second;
  }
  // Projects with equal times keep the order of the listing.
  std::stable_sort(out.begin(), out.end(),
                   [](const Project& a, const Project& b) { return a.opened_at > b.opened_at; });
  return out;
}

base::Result<void> Store::MarkEdited(const ProjectFolder& project) {
  // The lock comes before the read, so that a change to the manifest by another holder of the lock
  // is not overwritten with older content.
  auto lock = lockManifest(project);
  if (!lock) return base::Fail(lock.error());
  auto m = ReadManifest(project.Root());
  if (!m) return base::Fail(m.error());
  const int64_t t = now();
  // A burst of writes (an agent's save, a drag) moves the time once; a
  // stamp from the future (another clock) is put right.
  if (auto was = base::ParseRFC3339(m->edited); was && *was <= t && t - *was < kEditedStep) return {};
  // This is also reached when the old stamp does not parse, which replaces it with a valid one. A
  // stamp exactly kEditedStep old is renewed too.
  m->edited = base::FormatRFC3339(t);
  return WriteManifest(project.Root(), *m);
}

// Gives the path as text, which goes stale when the project is renamed; OpenProject hands out the
// opened folder instead.
base::Result<std::string> Store::Path(const std::string& id) {
  auto project = resolve(id);
  if (!project) return base::Fail(project.error());
  return project->Path();
}

base::Result<ProjectFolder> Store::OpenProject(const std::string& id) { return resolve(id); }

base::Result<Project> Store::Get(const std::string& id) {
  auto project = resolve(id);
  if (!project) return base::Fail(project.error());
  auto m = ReadManifest(project->Root());
  if (!m) return base::Fail(m.error());
  return ProjectOf(*m, project->Path());
}

// Last step of Create and Duplicate, called once the manifest is on disk. The name is the folder's
// name below the root, and it is deleted on failure, so it must be a folder the caller has just
// made.
base::Result<Project> Store::finishNew(const std::string& name, const Manifest& m) {
  // An error is reported only while no project exists: a new project
  // without its agent files is taken away again.
  auto fail = [&](base::Error e) -> base::Result<Project> {
    (void)root_.RemoveAll(name);
    return base::Fail(std::move(e));
  };
  auto project = ProjectFolder::OpenIn(root_, name, scenes_);
  if (!project) return fail(project.error());
  if (auto r = agent_.WriteAgentFiles(*project, m); !r) return fail(r.error());
  // The cache learns of the folder after the last step that can remove it again.
  remember(m.id, name);
  return ProjectOf(m, project->Path());
}

base::Result<Project> Store::Create(const std::string& raw_name, const std::string& format, int64_t width,
                                    int64_t height) {
  std::string name = cleanName(raw_name);
  SizeResult size = Size(format, width, height);
  // The size is checked before a folder is claimed, so a refused size leaves nothing on disk.
  if (auto r = CheckSize(size.width, size.height, 1); !r) return base::Fail(r.error());
  auto folder = claimDir(name);
  if (!folder) return base::Fail(folder.error());
  // A full disk or any other failure half way leaves no half-made folder.
  auto fail = [&](base::Error e) -> base::Result<Project> {
    (void)root_.RemoveAll(*folder);
    return base::Fail(std::move(e));
  };
  auto project = ProjectFolder::OpenIn(root_, *folder, scenes_);
  if (!project) return fail(project.error());
  const base::Root& dir = project->Root();

  std::string now = stamp();
  Manifest m;
  m.v = 1;
  m.id = base::NewUUID();
  m.name = name;
  // The format comes from the size result, not from the argument: an unknown name such as "poster"
  // is stored as custom.
  m.format = size.format;
  m.width = size.width;
  m.height = size.height;
  m.brand = "brand/brand.json";
  m.designs.push_back({"d_01-untitled", "Untitled"});
  m.created = now;
  m.edited = now;

  // These folders must exist before the files below are written; "brand/logo" also creates the
  // brand folder that brand.json goes into.
  for (const char* sub : {"assets", "brand/logo", "brand/fonts", "exports", ".lumarel",
                          "designs/d_01-untitled/layers", "designs/d_01-untitled/versions"}) {
    if (auto r = dir.MkdirAll(sub); !r) return fail(r.error());
  }
  auto brand = base::Pretty(defaultBrand());
  auto scene = base::Pretty(StarterScene(size.format, size.width, size.height, 1));
  if (!brand) return fail(brand.error());
  if (!scene) return fail(scene.error());
  const std::pair<const char*, std::string_view> files[] = {
      {"brand/brand.json", *brand},
      {"taste.md", kTaste},
      {"brief.md", kBriefMd},
      {"designs/d_01-untitled/scene.json", *scene},
  };
  for (const auto& [rel, data] : files) {
    // The manifest below is flushed; these need not be one by one.
    if (auto r = dir.WriteFileAtomic(rel, data, base::kFileMode, /*sync=*/false); !r) return fail(r.error());
  }
  // The manifest comes after all other content. Until it exists, List and resolve skip the folder,
  // so nobody gets to open a project that is still being filled.
  if (auto r = WriteManifest(dir, m); !r) return fail(r.error());
  return finishNew(*folder, m);
}

base::Result<Project> Store::Rename(const std::string& id, const std::string& raw_name) {
  auto project = resolve(id);
  if (!project) return base::Fail(project.error());
  std::string dir = project->Path();
  Manifest m;
  {
    auto lock = lockManifest(*project);
    if (!lock) return base::Fail(lock.error());
    auto read = ReadManifest(project->Root());
    if (!read) return base::Fail(read.error());
    // Kept for the case that the folder cannot be moved: the new name is written before the move
    // and has to be taken back.
    const Manifest before = *read;
    m = std::move(*read);
    m.name = cleanName(raw_name);
    m.edited = stamp();
    if (auto r = WriteManifest(project->Root(), m); !r) return base::Fail(r.error());
    std::string target = folderName(m.name);
    // Without this test, renaming "Poster" to "Poster" would find its own folder in the way and
    // move it to "Poster 2". A change of case alone updates the manifest and leaves the folder
    // where it is.
    if (base::ToLowerASCII(target) != base::ToLowerASCII(base::BaseName(dir))) {
      auto moved = moveToFree(dir, m.name);
      if (!moved) {
        // The folder keeps its name, and so does the project.
        (void)WriteManifest(project->Root(), before);
        return base::Fail(moved.error());
      }
      dir = *moved;
      remember(id, base::BaseName(dir));
    }
  }
  // The first opening was made under the old name, so the folder is opened again where it is now.
  // The manifest lock is already released, and failing agent files lead to a warning at most, as
  // the rename itself is done.
  auto moved = ProjectFolder::OpenIn(root_, base::BaseName(dir), scenes_);
  if (!moved) return base::Fail(moved.error());
  RefreshAgentFiles(*moved);
  return ProjectOf(m, dir);
}

base::Result<Project> Store::Duplicate(const std::string& id) {
  auto project = resolve(id);
  if (!project) return base::Fail(project.error());
  auto m = ReadManifest(project->Root());
  if (!m) return base::Fail(m.error());
  Manifest copy = *m;
  // A new id is what makes this a project of its own; format, size and the list of designs stay as
  // they are. Duplicating "Poster" twice names both copies "Poster copy", and just the second
  // folder gets a number.
  copy.id = base::NewUUID();
  copy.name = m->name + " copy";
  copy.created = stamp();
  copy.edited = stamp();

  // The copy is made in a hidden folder that is not a project, so no second
  // folder ever carries the source id, and appears under its name at once.
  const std::string staging = ".copy-" + base::NewUUID();
  auto fail = [&](base::Error e) -> base::Result<Project> {
    (void)root_.RemoveAll(staging);
    return base::Fail(std::move(e));
  };
  // Nothing has been created yet when this fails, so there is no folder to take away.
  if (auto r = root_.Mkdir(staging); !r) return base::Fail(r.error());
  auto into = root_.OpenRoot(staging);
  if (!into) return fail(into.error());
  if (auto r = base::CopyDirAt(project->Root().Fd(), project->Path(), into->Fd(), into->Path()); !r) {
    return fail(r.error());
  }
  // The copied manifest still holds the source's id and must be replaced before the move makes the
  // folder visible.
  if (auto r = WriteManifest(*into, copy); !r) return fail(r.error());
  auto dest = moveToFree(into->Path(), copy.name);
  if (!dest) return fail(dest.error());
  return finishNew(base::BaseName(*dest), copy);
}

// Moves the project into the trash folder and gives its new path; nothing is erased. When the move
// fails, the result carries both the intended path and the error, so a caller must look at the
// error first.
Partial<std::string> Store::Delete(const std::string& id) {
  Partial<std::string> out;
  auto project = resolve(id);
  if (!project) {
    out.error = project.error();
    return out;
  }
  if (auto r = root_.MkdirAll(".trash"); !r) {
    out.error = r.error();
    return out;
  }
  std::string name = base::BaseName(project->Path());
  // The time in nanoseconds keeps two deleted projects of the same name apart. For a long name the
  // stem is shortened, so the time and the suffix stay complete.
  out.value = base::JoinPath(TrashDir(), fitName(withoutSuffix(name), "-" + base::Itoa(now()) + std::string(kSuffix)));
  if (auto r = base::MoveDirNoReplace(project->Path(), out.value, clock()); !r) out.error = r.error();
  return out;
}

// Takes the path of a trashed folder, not an id, because resolve does not look inside the trash.
base::Result<Project> Store::Restore(const std::string& folder) {
  auto project = ProjectFolder::Open(folder);
  if (!project) return base::Fail(project.error());
  auto m = ReadManifest(project->Root());
  if (!m) return base::Fail(m.error());
  // The name comes from the manifest, so the time added by Delete disappears. If the name is in
  // use by now, the folder gets a number.
  auto dest = moveToFree(folder, m->name);
  if (!dest) return base::Fail(dest.error());
  return ProjectOf(*m, *dest);
}

std::map<std::string, std::string> Store::OpenedTimes() const {
  std::map<std::string, std::string> out;
  auto data = root_.ReadFile(".opened.json");
  // A missing or unreadable file means no opening times, and List then falls back to the edit
  // times.
  if (!data) return out;
  auto doc = base::ParseJSON(*data);
  if (!doc || !doc->is_object()) return out;
  for (const auto& [k, v] : doc->items()) {
    // A malformed entry makes the whole file read as empty, as a strict
    // decoder would.
    if (!v.is_string()) return {};
    out[k] = v.get<std::string>();
  }
  return out;
}

void Store::MarkOpened(const std::string& id) {
  // The lock covers both the read and the write; otherwise two projects opened at the same moment
  // could each write back a list without the other.
  std::lock_guard lock(opened_mu_);
  auto times = OpenedTimes();
  times[id] = stamp();
  base::Json doc = base::Json::object();
  for (const auto& [k, v] : times) doc[k] = v;
  // A failed write is ignored, since the times affect just the order of the list. After a
  // malformed file, which reads as empty, this starts a new one with a single entry.
  if (auto text = base::Pretty(doc)) (void)root_.WriteFileAtomic(".opened.json", *text);
}

base::Result<void> Store::WriteAgentFiles(const ProjectFolder& project) {
  auto m = ReadManifest(project.Root());
  if (!m) return base::Fail(m.error());
  // No lock is held while the writers run; when the manifest changed
  // meanwhile, the files are written again from the newer one, so a slower
  // writer of an older list never has the last word.
  for (int round = 0; round < 8; ++round) {
    if (auto r = agent_.WriteAgentFiles(project, *m); !r) return r;
    auto after = ReadManifest(project.Root());
    // A manifest that can no longer be read ends the loop as a success, because there is no newer
    // state to write from.
    if (!after || *after == *m) return {};
    // The next round writes from this newer state. The limit of eight rounds keeps a manifest that
    // changes all the time from holding the caller here.
    m = std::move(after);
  }
  return {};
}

// For callers whose own work is already done: a failure goes to the warning function, if one is
// set, and is not returned.
void Store::RefreshAgentFiles(const ProjectFolder& project) {
  auto r = WriteAgentFiles(project);
  if (!r && warn_) warn_(base::Wrapf(r.error(), "agent files of " + project.Path()));
}

// --- one design's scene by project id ---

base::Result<SceneDoc> Store::Scene(const std::string& id, std::string_view design_id) {
  // The project is resolved before the design id is looked at, so an unknown project is the error
  // reported even when the design id is bad too. The two methods below do the same.
  auto project = resolve(id);
  if (!project) return base::Fail(project.error());
  return project->Scene(design_id);
}

base::Result<EditResult> Store::EditScene(const std::string& id, std::string_view design_id,
                                          const std::vector<Op>& ops) {
  auto project = resolve(id);
  if (!project) return base::Fail(project.error());
  // The edit runs on the folder whose id was just checked, so a rename in between does not need a
  // second lookup by path.
  return project->EditScene(design_id, ops);
}

base::Result<void> Store::SetLayer(const std::string& id, std::string_view design_id, std::string_view layer_id,
                                   const LayerPatch& patch) {
  auto project = resolve(id);
  if (!project) return base::Fail(project.error());
  return project->SetLayer(design_id, layer_id, patch);
}

}  // namespace lumarel
