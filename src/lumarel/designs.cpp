#include "lumarel/designs.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <set>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "lumarel/agent_files.h"
#include "lumarel/file_locks.h"

namespace lumarel {

namespace {

// Design numbers above this are someone else's naming, not a counter.
constexpr int64_t kMaxDesignNumber = 1000000000;

// The number of a "d_<digits>" name, or -1.
int64_t designNumber(std::string_view name) {
  if (!base::HasPrefix(name, "d_")) return -1;
  name.remove_prefix(2);
  size_t n = 0;
  while (n < name.size() && name[n] >= '0' && name[n] <= '9') ++n;
  if (n == 0) return -1;
  std::string_view digits = name.substr(0, n);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size() || v > kMaxDesignNumber) return -1;
  return v;
}

base::Error designNotFound(const std::string& id) {
  return base::Wrapf(base::Error(ErrNotFound), "design " + id);
}

std::string designsDir(const std::string& folder) { return base::JoinPath(folder, "designs"); }

// Chooses an id and claims its folder with mkdir, so a folder the agent made
// meanwhile is never taken over.
base::Result<std::string> claimDesign(const std::string& folder, std::string_view name) {
  if (auto r = base::MkdirAll(designsDir(folder), base::kDirMode); !r) return base::Fail(r.error());
  for (int attempt = 0;; ++attempt) {
    std::string id = newDesignID(folder, name);
    std::string dir = base::JoinPath(designsDir(folder), id);
    if (::mkdir(dir.c_str(), base::kDirMode) == 0) return id;
    int e = errno;
    if (e != EEXIST || attempt > 100) return base::Fail(base::SysError("mkdir", dir, e));
  }
}

}  // namespace

std::string designSlug(std::string_view name) {
  std::string slug;
  bool gap = false;
  for (char c : base::ToLowerASCII(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !slug.empty()) slug += '-';
      gap = false;
      slug += c;
    } else {
      gap = true;
    }
  }
  if (slug.size() > 32) {
    slug.resize(32);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
  }
  return slug.empty() ? std::string("design") : slug;
}

std::string newDesignID(const std::string& folder, std::string_view name) {
  int64_t m = 0;
  if (auto entries = base::ListDir(designsDir(folder))) {
    for (const auto& e : *entries) m = std::max(m, designNumber(e.name));
  }
  std::string slug = designSlug(name);
  for (int64_t n = m + 1;; ++n) {
    std::string num = base::Itoa(n);
    if (num.size() < 2) num.insert(0, 2 - num.size(), '0');
    std::string id = "d_" + num + "-" + slug;
    if (!exists(base::JoinPath(designsDir(folder), id))) return id;
  }
}

int refIndex(const std::vector<DesignRef>& refs, std::string_view id) {
  for (size_t i = 0; i < refs.size(); ++i) {
    if (refs[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

base::Result<void> setSceneName(const std::string& folder, const std::string& design_id, const std::string& name) {
  auto path = scenePath(folder, design_id);
  if (!path) return base::Fail(path.error());
  FileLock lock(*path);
  auto scene = readScene(*path);
  if (!scene) return base::Fail(scene.error());
  (*scene)["name"] = name;
  auto text = mustJSON(*scene);
  if (!text) return base::Fail(text.error());
  return writeFileAtomic(*path, *text);
}

base::Result<void> Store::editManifest(const std::string& folder,
                                       const std::function<base::Result<void>(Manifest&)>& change) {
  auto m = readManifest(folder);
  if (!m) return base::Fail(m.error());
  if (auto r = change(*m); !r) return r;
  m->edited = stamp();
  if (auto r = writeManifest(folder, *m); !r) return r;
  return WriteAgentFiles(folder, *m);
}

base::Result<Design> Store::CreateDesign(const std::string& id, const std::string& raw_name,
                                         const std::string& format, int64_t width, int64_t height,
                                         int64_t frames) {
  auto folder = Path(id);
  if (!folder) return base::Fail(folder.error());
  std::lock_guard lock(designListLock());
  std::string name = cleanName(raw_name);
  SizeResult size = Size(format, width, height);
  if (frames < 1) frames = 1;
  if (auto r = checkSize(size.width, size.height, frames); !r) return base::Fail(r.error());
  auto design_id = claimDesign(*folder, name);
  if (!design_id) return base::Fail(design_id.error());
  std::string dir = base::JoinPath(designsDir(*folder), *design_id);
  for (const char* sub : {"layers", "versions"}) {
    if (auto r = base::MkdirAll(base::JoinPath(dir, sub), base::kDirMode); !r) return base::Fail(r.error());
  }
  base::Json scene = StarterScene(size.format, size.width, size.height, frames);
  scene["name"] = name;
  auto text = mustJSON(scene);
  if (!text) return base::Fail(text.error());
  if (auto r = writeFileAtomic(base::JoinPath(dir, "scene.json"), *text); !r) return base::Fail(r.error());
  auto edited = editManifest(*folder, [&](Manifest& m) -> base::Result<void> {
    m.designs.push_back({*design_id, name});
    return {};
  });
  if (!edited) return base::Fail(edited.error());
  return readDesign(*folder, *design_id, name);
}

base::Result<Design> Store::DuplicateDesign(const std::string& id, const std::string& design_id) {
  auto folder = Path(id);
  if (!folder) return base::Fail(folder.error());
  std::lock_guard lock(designListLock());
  auto source = readDesign(*folder, design_id, "");
  if (!source) return base::Fail(designNotFound(design_id));
  std::string source_name = source->name;
  if (auto m = readManifest(*folder)) {
    if (int i = refIndex(m->designs, design_id); i >= 0) source_name = m->designs[i].name;
  }
  std::string copy_name = source_name + " copy";
  auto new_id = claimDesign(*folder, copy_name);
  if (!new_id) return base::Fail(new_id.error());
  if (auto r = copyDir(base::JoinPath(designsDir(*folder), design_id), base::JoinPath(designsDir(*folder), *new_id));
      !r) {
    return base::Fail(r.error());
  }
  if (auto r = setSceneName(*folder, *new_id, copy_name); !r) return base::Fail(r.error());
  auto edited = editManifest(*folder, [&](Manifest& m) -> base::Result<void> {
    int i = refIndex(m.designs, design_id);
    DesignRef ref{*new_id, copy_name};
    if (i >= 0) {
      m.designs.insert(m.designs.begin() + i + 1, std::move(ref));
    } else {
      m.designs.push_back(std::move(ref));
    }
    return {};
  });
  if (!edited) return base::Fail(edited.error());
  return readDesign(*folder, *new_id, copy_name);
}

base::Result<Design> Store::RenameDesign(const std::string& id, const std::string& design_id,
                                         const std::string& raw_name) {
  auto folder = Path(id);
  if (!folder) return base::Fail(folder.error());
  std::lock_guard lock(designListLock());
  std::string name = cleanName(raw_name);
  if (auto r = setSceneName(*folder, design_id, name); !r) return base::Fail(designNotFound(design_id));
  auto edited = editManifest(*folder, [&](Manifest& m) -> base::Result<void> {
    if (int i = refIndex(m.designs, design_id); i >= 0) {
      m.designs[i].name = name;
    } else {
      m.designs.push_back({design_id, name});
    }
    return {};
  });
  if (!edited) return base::Fail(edited.error());
  return readDesign(*folder, design_id, name);
}

Partial<std::string> Store::DeleteDesign(const std::string& id, const std::string& design_id) {
  Partial<std::string> out;
  auto folder = Path(id);
  if (!folder) {
    out.error = folder.error();
    return out;
  }
  std::lock_guard lock(designListLock());
  auto path = scenePath(*folder, design_id);
  if (!path) {
    out.error = path.error();
    return out;
  }
  std::string dir = base::Dir(*path);
  if (!exists(dir)) {
    out.error = designNotFound(design_id);
    return out;
  }
  auto designs = Designs(*folder);
  if (!designs) {
    out.error = designs.error();
    return out;
  }
  if (designs->size() <= 1) {
    out.error = base::Error("a project keeps at least one design");
    return out;
  }
  std::string trash = base::JoinPath(*folder, ".trash");
  if (auto r = base::MkdirAll(trash, base::kDirMode); !r) {
    out.error = r.error();
    return out;
  }
  std::string dest = base::JoinPath(trash, design_id + "-" + base::Itoa(now()));
  if (auto r = moveDir(dir, dest); !r) {
    out.error = r.error();
    return out;
  }
  out.value = dest;
  auto edited = editManifest(*folder, [&](Manifest& m) -> base::Result<void> {
    if (int i = refIndex(m.designs, design_id); i >= 0) m.designs.erase(m.designs.begin() + i);
    return {};
  });
  if (!edited) out.error = edited.error();
  return out;
}

base::Result<std::vector<Design>> Store::ReorderDesigns(const std::string& id, const std::vector<std::string>& order) {
  auto folder = Path(id);
  if (!folder) return base::Fail(folder.error());
  {
    std::lock_guard lock(designListLock());
    auto edited = editManifest(*folder, [&](Manifest& m) -> base::Result<void> {
      std::vector<DesignRef> old = std::move(m.designs);
      std::vector<DesignRef> next;
      for (const auto& want : order) {
        if (int i = refIndex(old, want); i >= 0) {
          next.push_back(std::move(old[i]));
          old.erase(old.begin() + i);
        }
      }
      for (auto& rest : old) next.push_back(std::move(rest));
      m.designs = std::move(next);
      return {};
    });
    if (!edited) return base::Fail(edited.error());
  }
  return Designs(*folder);
}

Partial<bool> SyncDesigns(const std::string& folder) {
  Partial<bool> out;
  std::lock_guard lock(designListLock());
  auto m = readManifest(folder);
  if (!m) {
    out.error = m.error();
    return out;
  }
  bool changed = false;
  std::vector<DesignRef> kept;
  std::set<std::string, std::less<>> ids;
  for (auto& ref : m->designs) {
    auto path = scenePath(folder, ref.id);
    if (path && exists(*path)) {
      ids.insert(ref.id);
      kept.push_back(std::move(ref));
    } else {
      changed = true;
    }
  }
  if (auto entries = base::ListDir(designsDir(folder))) {
    for (const auto& e : *entries) {
      if (!e.is_dir || ids.count(e.name)) continue;
      auto d = readDesign(folder, e.name, "");
      if (!d) continue;
      kept.push_back({e.name, d->name});
      ids.insert(e.name);
      changed = true;
    }
  }
  if (!changed) return out;
  m->designs = std::move(kept);
  if (auto r = writeManifest(folder, *m); !r) {
    out.error = r.error();
    return out;
  }
  out.value = true;
  if (auto r = WriteAgentFiles(folder, *m); !r) out.error = r.error();
  return out;
}

}  // namespace lumarel
