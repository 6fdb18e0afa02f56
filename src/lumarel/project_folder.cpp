/*
 * Opens project folders, reads their scenes and design lists, and takes the locks that writers of
 * one project share. Both ways of opening end in make, which keeps the folder's descriptor and
 * derives the cache key from it. ReadScene is the common step under Scene and ReadDesign, and
 * Designs calls ReadDesign for each folder before sorting by the manifest. The readers here take
 * none of the locks themselves; a caller that reads in order to write must hold the matching one
 * throughout.
 */
#include "lumarel/project_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "base/gofmt.h"
#include "lumarel/scene_internal.h"
#include "lumarel/store_internal.h"

namespace lumarel {

namespace {

constexpr std::string_view kLocks = ".lumarel/locks";

// The lock file is reached from the open project folder and not by its absolute path, so the lock
// still belongs to this project after a rename.
base::Result<base::FileLock> lockIn(const ProjectFolder& project, const std::string& name) {
  const std::string rel = std::string(kLocks) + "/" + name;
  auto parent = project.Root().OpenParent(rel);
  // The lock folder is made only when it is missing, then opened again for its descriptor. Other
  // errors, such as a refused link, are returned as they are.
  if (!parent && base::IsNotExist(parent.error())) {
    if (auto r = project.Root().MkdirAll(kLocks); !r) return base::Fail(r.error());
    parent = project.Root().OpenParent(rel);
  }
  if (!parent) return base::Fail(parent.error());
  return base::FileLock::AcquireAt(parent->dir.Get(), parent->name, base::JoinPath(project.Path(), rel));
}

}  // namespace

base::Result<base::FileLock> lockManifest(const ProjectFolder& project) { return lockIn(project, "manifest.lock"); }

// Each design id has its own lock name, while manifest, board, requests and brand have one per
// project.
base::Result<base::FileLock> lockScene(const ProjectFolder& project, std::string_view design_id) {
  return lockIn(project, fitName("scene-" + std::string(design_id), ".lock"));
}

base::Result<base::FileLock> lockBoard(const ProjectFolder& project) { return lockIn(project, "board.lock"); }

base::Result<base::FileLock> lockRequests(const ProjectFolder& project) { return lockIn(project, "requests.lock"); }

base::Result<base::FileLock> lockBrand(const ProjectFolder& project) { return lockIn(project, "brand.lock"); }

base::Result<ProjectFolder> ProjectFolder::make(base::Root root, std::shared_ptr<SceneCache> cache) {
  struct stat st{};
  if (::fstat(root.Fd(), &st) != 0) return base::Fail(base::SysError("stat", root.Path(), errno));
  // Device 5 and inode 77 give "5:77"; the colon keeps 5 and 77 apart from 57 and 7. Taken from
  // the descriptor, the key is the same whichever path led to the folder.
  std::string key = base::Itoa(static_cast<int64_t>(st.st_dev)) + ":" + base::Itoa(static_cast<int64_t>(st.st_ino));
  return ProjectFolder(std::move(root), std::move(key), std::move(cache));
}

base::Result<ProjectFolder> ProjectFolder::Open(const std::string& path, std::shared_ptr<SceneCache> cache) {
  auto root = base::Root::Open(path);
  if (!root) return base::Fail(root.error());
  return make(std::move(*root), std::move(cache));
}

base::Result<ProjectFolder> ProjectFolder::OpenIn(const base::Root& parent, std::string_view rel,
                                                  std::shared_ptr<SceneCache> cache) {
  if (rel.empty()) return base::Fail(base::Error("a project folder needs a name").WithErrno(EINVAL));
  auto root = parent.OpenRoot(rel);
  if (!root) return base::Fail(root.error());
  return make(std::move(*root), std::move(cache));
}

base::Result<base::Json> ProjectFolder::ReadScene(std::string_view design_id) const {
  auto rel = sceneRel(design_id);
  if (!rel) return base::Fail(rel.error());
  auto data = root_.ReadFile(*rel);
  if (!data) return base::Fail(data.error());
  return decodeScene(*data);
}

base::Result<SceneDoc> ProjectFolder::Scene(std::string_view design_id) const {
  auto scene = ReadScene(design_id);
  if (!scene) return base::Fail(scene.error());
  SceneDoc doc;
  doc.scene = std::move(*scene);
  // The brand never fails a scene read: a missing, broken or refused brand
  // document is simply left out.
  if (auto text = root_.ReadFile("brand/brand.json")) {
    // Valid JSON that is not an object, such as a list, is passed over like a broken file.
    if (auto brand = base::ParseJSON(*text); brand && brand->is_object()) doc.brand = std::move(*brand);
  }
  return doc;
}

base::Result<Design> ProjectFolder::ReadDesign(std::string_view design_id, std::string_view name) const {
  auto scene = ReadScene(design_id);
  if (!scene) return base::Fail(scene.error());
  return designOf(*scene, design_id, name);
}

base::Result<std::vector<Design>> ProjectFolder::Designs() const {
  auto m = ReadManifest(root_);
  if (!m) return base::Fail(m.error());
  std::map<std::string, std::string, std::less<>> names;
  std::map<std::string, size_t, std::less<>> positions;
  for (size_t i = 0; i < m->designs.size(); ++i) {
    // When an id is listed twice, the later entry sets both name and position: for a, b, a the
    // order becomes b, a.
    names[m->designs[i].id] = m->designs[i].name;
    positions[m->designs[i].id] = i;
  }
  std::vector<Design> out;
  auto entries = root_.List("designs");
  // A designs folder that cannot be listed gives an empty result, not an error.
  if (!entries) return out;
  for (const auto& e : *entries) {
    if (!e.is_dir) continue;
    auto it = names.find(e.name);
    auto d = ReadDesign(e.name, it == names.end() ? std::string() : it->second);
    // A folder without a readable scene is left out, so one bad design does not hide the others.
    if (d) out.push_back(std::move(*d));
  }
  auto rank = [&](const Design& d) {
    auto it = positions.find(d.id);
    // With two manifest entries the listed designs rank 0 and 1 and every unlisted folder ranks 2,
    // after them.
    return it == positions.end() ? m->designs.size() : it->second;
  };
  // Unlisted folders share one rank, so the sort must be stable to keep them in the order List
  // gave.
  std::stable_sort(out.begin(), out.end(), [&](const Design& a, const Design& b) { return rank(a) < rank(b); });
  return out;
}

}  // namespace lumarel
