#include "lumarel/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "base/crypto.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/userdirs.h"
#include "lumarel/agent_files.h"

namespace lumarel {

namespace {

constexpr std::string_view kSuffix = ".lumarel";
constexpr std::string_view kTaste =
    "# Taste\n\nNotes on what was accepted, rejected or edited. The agent reads this file.\n";
constexpr std::string_view kBriefMd =
    "# Brief\n\nThe project's memory, kept by the agent: maker, audience and channels, details given, "
    "open slots, decisions.\n";

std::mutex& openedLock() {
  static std::mutex mu;
  return mu;
}

std::mutex& assetListerLock() {
  static std::mutex mu;
  return mu;
}

AssetLister& assetLister() {
  static AssetLister fn;
  return fn;
}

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

base::Error decodeError(std::string_view key, std::string_view want) {
  return base::Errorf("lumarel.json: {} must be {}", key, want);
}

base::Result<std::string> textField(const base::Json& doc, const char* key) {
  const auto& v = field(doc, key);
  if (v.is_null()) return std::string();
  if (!v.is_string()) return base::Fail(decodeError(key, "text"));
  return v.get<std::string>();
}

base::Result<int64_t> intField(const base::Json& doc, const char* key) {
  const auto& v = field(doc, key);
  if (v.is_null()) return int64_t{0};
  if (!v.is_number()) return base::Fail(decodeError(key, "a whole number"));
  double d = v.get<double>();
  // Only whole numbers that a double holds exactly.
  if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9007199254740992.0) {
    return base::Fail(decodeError(key, "a whole number"));
  }
  return static_cast<int64_t>(d);
}

int64_t mtimeNano(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool isProjectEntry(const base::DirEntry& e) {
  return e.is_dir && e.name.size() > kSuffix.size() && base::HasSuffix(e.name, kSuffix);
}

std::string withoutSuffix(std::string_view name) {
  if (base::HasSuffix(name, kSuffix)) name.remove_suffix(kSuffix.size());
  return std::string(name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

base::OrderedJson ToJson(const Manifest& m) {
  base::OrderedJson o = base::OrderedJson::object();
  o["v"] = m.v;
  o["id"] = m.id;
  o["name"] = m.name;
  o["format"] = m.format;
  o["width"] = m.width;
  o["height"] = m.height;
  o["brand"] = m.brand;
  base::OrderedJson ds = base::OrderedJson::array();
  for (const auto& d : m.designs) {
    base::OrderedJson r = base::OrderedJson::object();
    r["id"] = d.id;
    r["name"] = d.name;
    ds.push_back(std::move(r));
  }
  o["designs"] = std::move(ds);
  o["created"] = m.created;
  o["edited"] = m.edited;
  return o;
}

base::Result<Manifest> decodeManifest(const base::Json& doc) {
  Manifest m;
  if (doc.is_null()) return m;
  if (!doc.is_object()) return base::Fail(base::Error("lumarel.json: not a JSON object"));
  // Any version number is accepted.
  m.v = wholeNumber(num(field(doc, "v")));
  auto text = [&](const char* key, std::string& out) -> base::Result<void> {
    auto v = textField(doc, key);
    if (!v) return base::Fail(v.error());
    out = std::move(*v);
    return {};
  };
  auto whole = [&](const char* key, int64_t& out) -> base::Result<void> {
    auto v = intField(doc, key);
    if (!v) return base::Fail(v.error());
    out = *v;
    return {};
  };
  for (auto r : {text("id", m.id), text("name", m.name), text("format", m.format), whole("width", m.width),
                 whole("height", m.height), text("brand", m.brand), text("created", m.created),
                 text("edited", m.edited)}) {
    if (!r) return base::Fail(r.error());
  }
  const auto& ds = field(doc, "designs");
  if (!ds.is_null()) {
    if (!ds.is_array()) return base::Fail(decodeError("designs", "a list"));
    for (const auto& d : ds) {
      if (d.is_null()) {
        m.designs.emplace_back();
        continue;
      }
      if (!d.is_object()) return base::Fail(decodeError("designs", "a list of objects"));
      DesignRef ref;
      auto id = textField(d, "id");
      auto name = textField(d, "name");
      if (!id) return base::Fail(id.error());
      if (!name) return base::Fail(name.error());
      ref.id = std::move(*id);
      ref.name = std::move(*name);
      m.designs.push_back(std::move(ref));
    }
  }
  return m;
}

void appendProjectFields(base::OrderedJson& o, const Project& p) {
  o["id"] = p.id;
  o["name"] = p.name;
  o["path"] = p.path;
  if (!p.thumbnail.empty()) o["thumbnail"] = p.thumbnail;
  o["format"] = p.format;
  o["width"] = p.width;
  o["height"] = p.height;
  o["designs"] = p.designs;
  o["updatedAt"] = p.updated_at;
  o["openedAt"] = p.opened_at;
}

base::OrderedJson ToJson(const Project& p) {
  base::OrderedJson o = base::OrderedJson::object();
  appendProjectFields(o, p);
  return o;
}

base::OrderedJson ToJson(const std::vector<Project>& ps) {
  base::OrderedJson a = base::OrderedJson::array();
  for (const auto& p : ps) a.push_back(ToJson(p));
  return a;
}

base::OrderedJson ToJson(const Trashed& t) {
  base::OrderedJson o = base::OrderedJson::object();
  o["key"] = t.key;
  appendProjectFields(o, t.project);
  o["deletedAt"] = t.deleted_at;
  return o;
}

base::OrderedJson ToJson(const std::vector<Trashed>& ts) {
  base::OrderedJson a = base::OrderedJson::array();
  for (const auto& t : ts) a.push_back(ToJson(t));
  return a;
}

base::OrderedJson ToJson(const Opened& o) {
  base::OrderedJson r = base::OrderedJson::object();
  r["project"] = ToJson(o.project);
  r["designs"] = ToJson(o.designs);
  r["assets"] = o.assets.is_array() ? o.assets : base::OrderedJson::array();
  return r;
}

void SetAssetLister(AssetLister fn) {
  std::lock_guard lock(assetListerLock());
  assetLister() = std::move(fn);
}

base::Result<base::OrderedJson> listAssets(const std::string& folder) {
  AssetLister fn;
  {
    std::lock_guard lock(assetListerLock());
    fn = assetLister();
  }
  if (!fn) return base::OrderedJson::array();
  return fn(folder);
}

// ---------------------------------------------------------------------------
// Shared helpers

base::Result<std::string> mustJSON(const base::Json& v) { return base::Pretty(v); }
base::Result<std::string> mustJSON(const base::OrderedJson& v) { return base::Pretty(v); }

base::Result<void> writeFileAtomic(const std::string& path, std::string_view data, bool sync) {
  return base::WriteFileAtomic(path, data, base::kFileMode, sync);
}

base::Result<Manifest> readManifest(const std::string& folder) {
  auto data = base::ReadFile(base::JoinPath(folder, "lumarel.json"));
  if (!data) return base::Fail(data.error());
  auto doc = base::ParseJSON(*data);
  if (!doc) return base::Fail(doc.error());
  return decodeManifest(*doc);
}

base::Result<void> writeManifest(const std::string& folder, const Manifest& m) {
  auto text = mustJSON(ToJson(m));
  if (!text) return base::Fail(text.error());
  return writeFileAtomic(base::JoinPath(folder, "lumarel.json"), *text);
}

base::Result<Project> load(const std::string& folder) {
  auto m = readManifest(folder);
  if (!m) return base::Fail(m.error());
  Project p;
  p.id = m->id;
  p.name = m->name;
  p.path = folder;
  p.format = m->format;
  p.width = m->width;
  p.height = m->height;
  p.designs = static_cast<int64_t>(m->designs.size());
  p.updated_at = m->edited;
  return p;
}

std::string ProjectName(const std::string& folder) {
  auto m = readManifest(folder);
  return m ? m->name : std::string();
}

std::string folderName(std::string_view name) {
  std::string out;
  out.reserve(name.size() + kSuffix.size());
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      out += '-';
    } else {
      out += c;
    }
  }
  size_t b = out.find_first_not_of(". ");
  if (b == std::string::npos) {
    out = "Untitled";
  } else {
    out = out.substr(b, out.find_last_not_of(". ") - b + 1);
  }
  return out + std::string(kSuffix);
}

std::string cleanName(std::string_view name) {
  std::string_view t = base::TrimSpace(name);
  return t.empty() ? std::string("Untitled") : std::string(t);
}

bool exists(const std::string& path) { return base::Exists(path); }

base::Result<void> copyDir(const std::string& from, const std::string& to) { return base::CopyDir(from, to); }

base::Result<void> moveDir(const std::string& from, const std::string& to) { return base::MoveDirNoReplace(from, to); }

std::mutex& designListLock() {
  static std::mutex mu;
  return mu;
}

std::string DefaultRoot() {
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

Store::Store(std::string root, Clock clock) : root_(std::move(root)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return base::NowUnixNano(); };
}

base::Result<std::unique_ptr<Store>> Store::New(const std::string& root, Clock clock) {
  if (root.empty()) return base::Fail(base::Error("the Lumarel folder is not available"));
  if (auto r = base::MkdirAll(root, base::kDirMode); !r) return base::Fail(r.error());
  return std::unique_ptr<Store>(new Store(root, std::move(clock)));
}

std::string Store::TrashDir() const { return base::JoinPath(root_, ".trash"); }

int64_t Store::now() const { return clock_(); }

std::string Store::stamp() const { return base::FormatRFC3339(now()); }

namespace {

// The n-th folder choice for a name: "<name>.lumarel", then "<name> 2.lumarel"...
std::string candidateDir(const std::string& root, std::string_view name, int64_t n) {
  std::string folder = folderName(name);
  if (n <= 1) return base::JoinPath(root, folder);
  return base::JoinPath(root, withoutSuffix(folder) + " " + base::Itoa(n) + std::string(kSuffix));
}

}  // namespace

std::string Store::freeDir(std::string_view name) const {
  for (int64_t n = 1;; ++n) {
    std::string p = candidateDir(root_, name, n);
    if (!exists(p)) return p;
  }
}

base::Result<std::string> Store::claimDir(std::string_view name) {
  // mkdir is the claim: two creations of one name never share a folder. An
  // entry that stat cannot see (a dangling link) is passed over too.
  for (int64_t n = 1;; ++n) {
    std::string p = candidateDir(root_, name, n);
    if (exists(p)) continue;
    if (::mkdir(p.c_str(), base::kDirMode) == 0) return p;
    int e = errno;
    if (e != EEXIST) return base::Fail(base::SysError("mkdir", p, e));
  }
}

base::Result<std::string> Store::moveToFree(const std::string& from, std::string_view name) {
  for (int64_t n = 1;; ++n) {
    std::string p = candidateDir(root_, name, n);
    if (exists(p)) continue;
    auto r = moveDir(from, p);
    if (r) return p;
    int e = r.error().Errno();
    if (e != EEXIST && e != ENOTEMPTY) return base::Fail(r.error());
  }
}

void Store::rememberPath(const std::string& id, const std::string& folder) {
  std::lock_guard lock(cache_mu_);
  if (cache_root_mtime_ >= 0) cache_[id] = base::BaseName(folder);
}

base::Result<std::vector<Project>> Store::List() {
  int64_t mt = mtimeNano(root_);
  auto entries = base::ListDir(root_);
  if (!entries) return base::Fail(entries.error());
  std::vector<Project> out;
  std::map<std::string, std::string> ids;
  for (const auto& e : *entries) {
    if (!isProjectEntry(e)) continue;
    auto p = load(base::JoinPath(root_, e.name));
    if (!p) continue;
    ids.emplace(p->id, e.name);
    out.push_back(std::move(*p));
  }
  {
    std::lock_guard lock(cache_mu_);
    cache_root_mtime_ = mt;
    cache_ = std::move(ids);
  }
  auto opened = openedTimes();
  for (auto& p : out) {
    auto it = opened.find(p.id);
    p.opened_at = it == opened.end() || p.updated_at > it->second ? p.updated_at : it->second;
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Project& a, const Project& b) { return a.opened_at > b.opened_at; });
  return out;
}

base::Result<std::string> Store::Path(const std::string& id) {
  int64_t mt = mtimeNano(root_);
  std::string cached;
  {
    std::lock_guard lock(cache_mu_);
    if (mt >= 0 && mt == cache_root_mtime_) {
      auto it = cache_.find(id);
      if (it != cache_.end()) cached = it->second;
    }
  }
  if (!cached.empty()) {
    std::string folder = base::JoinPath(root_, cached);
    auto m = readManifest(folder);
    if (m && m->id == id) return folder;
  }
  auto entries = base::ListDir(root_);
  if (!entries) return base::Fail(entries.error());
  std::map<std::string, std::string> ids;
  for (const auto& e : *entries) {
    if (!isProjectEntry(e)) continue;
    auto m = readManifest(base::JoinPath(root_, e.name));
    if (m) ids.emplace(m->id, e.name);
  }
  std::string found;
  if (auto it = ids.find(id); it != ids.end()) found = it->second;
  {
    std::lock_guard lock(cache_mu_);
    cache_root_mtime_ = mt;
    cache_ = std::move(ids);
  }
  if (found.empty()) return base::Fail(base::Wrapf(base::Error(ErrNotFound), "project " + id));
  return base::JoinPath(root_, found);
}

base::Result<Project> Store::Get(const std::string& id) {
  auto folder = Path(id);
  if (!folder) return base::Fail(folder.error());
  return load(*folder);
}

base::Result<Project> Store::Create(const std::string& raw_name, const std::string& format, int64_t width,
                                    int64_t height) {
  std::string name = cleanName(raw_name);
  SizeResult size = Size(format, width, height);
  if (auto r = checkSize(size.width, size.height, 1); !r) return base::Fail(r.error());
  auto folder = claimDir(name);
  if (!folder) return base::Fail(folder.error());
  std::string now = stamp();
  Manifest m;
  m.v = 1;
  m.id = base::NewUUID();
  m.name = name;
  m.format = size.format;
  m.width = size.width;
  m.height = size.height;
  m.brand = "brand/brand.json";
  m.designs.push_back({"d_01-untitled", "Untitled"});
  m.created = now;
  m.edited = now;

  for (const char* dir : {"assets", "brand/logo", "brand/fonts", "exports", ".lumarel",
                          "designs/d_01-untitled/layers", "designs/d_01-untitled/versions"}) {
    if (auto r = base::MkdirAll(base::JoinPath(*folder, dir), base::kDirMode); !r) return base::Fail(r.error());
  }
  auto brand = mustJSON(defaultBrand());
  auto scene = mustJSON(StarterScene(size.format, size.width, size.height, 1));
  if (!brand) return base::Fail(brand.error());
  if (!scene) return base::Fail(scene.error());
  const std::pair<const char*, std::string_view> files[] = {
      {"brand/brand.json", *brand},
      {"taste.md", kTaste},
      {"brief.md", kBriefMd},
      {"designs/d_01-untitled/scene.json", *scene},
  };
  for (const auto& [rel, data] : files) {
    if (auto r = base::WriteFile(base::JoinPath(*folder, rel), data, base::kFileMode); !r) {
      return base::Fail(r.error());
    }
  }
  if (auto r = writeManifest(*folder, m); !r) return base::Fail(r.error());
  if (auto r = WriteAgentFiles(*folder, m); !r) return base::Fail(r.error());
  return load(*folder);
}

base::Result<Project> Store::Rename(const std::string& id, const std::string& raw_name) {
  auto folder = Path(id);
  if (!folder) return base::Fail(folder.error());
  auto m = readManifest(*folder);
  if (!m) return base::Fail(m.error());
  m->name = cleanName(raw_name);
  m->edited = stamp();
  if (auto r = writeManifest(*folder, *m); !r) return base::Fail(r.error());
  std::string target = base::JoinPath(root_, folderName(m->name));
  std::string dir = *folder;
  if (base::ToLowerASCII(target) != base::ToLowerASCII(dir)) {
    auto moved = moveToFree(dir, m->name);
    if (!moved) return base::Fail(moved.error());
    dir = *moved;
    rememberPath(id, dir);
  }
  if (auto r = WriteAgentFiles(dir, *m); !r) return base::Fail(r.error());
  return load(dir);
}

base::Result<Project> Store::Duplicate(const std::string& id) {
  auto folder = Path(id);
  if (!folder) return base::Fail(folder.error());
  auto m = readManifest(*folder);
  if (!m) return base::Fail(m.error());
  Manifest copy = *m;
  copy.id = base::NewUUID();
  copy.name = m->name + " copy";
  copy.created = stamp();
  copy.edited = stamp();

  // The copy is made in a hidden folder that is not a project, so no second
  // folder ever carries the source id, and appears under its name at once.
  std::string staging = base::JoinPath(root_, ".copy-" + base::NewUUID());
  auto fail = [&](base::Error e) -> base::Result<Project> {
    base::RemoveAll(staging);
    return base::Fail(std::move(e));
  };
  if (auto r = copyDir(*folder, staging); !r) return fail(r.error());
  if (auto r = writeManifest(staging, copy); !r) return fail(r.error());
  auto dest = moveToFree(staging, copy.name);
  if (!dest) return fail(dest.error());
  if (auto r = WriteAgentFiles(*dest, copy); !r) return base::Fail(r.error());
  return load(*dest);
}

Partial<std::string> Store::Delete(const std::string& id) {
  Partial<std::string> out;
  auto folder = Path(id);
  if (!folder) {
    out.error = folder.error();
    return out;
  }
  if (auto r = base::MkdirAll(TrashDir(), base::kDirMode); !r) {
    out.error = r.error();
    return out;
  }
  out.value = base::JoinPath(TrashDir(),
                             withoutSuffix(base::BaseName(*folder)) + "-" + base::Itoa(now()) + std::string(kSuffix));
  if (auto r = moveDir(*folder, out.value); !r) out.error = r.error();
  return out;
}

base::Result<Project> Store::Restore(const std::string& folder) {
  auto m = readManifest(folder);
  if (!m) return base::Fail(m.error());
  auto dest = moveToFree(folder, m->name);
  if (!dest) return base::Fail(dest.error());
  return load(*dest);
}

std::map<std::string, std::string> Store::openedTimes() const {
  std::map<std::string, std::string> out;
  auto data = base::ReadFile(base::JoinPath(root_, ".opened.json"));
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

void Store::markOpened(const std::string& id) {
  std::lock_guard lock(openedLock());
  auto times = openedTimes();
  times[id] = stamp();
  base::Json doc = base::Json::object();
  for (const auto& [k, v] : times) doc[k] = v;
  auto text = mustJSON(doc);
  if (text) (void)writeFileAtomic(base::JoinPath(root_, ".opened.json"), *text);
}

}  // namespace lumarel
