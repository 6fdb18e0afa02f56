#pragma once
// The project store: every project is a folder "<Name>.lumarel" in one work
// root, identified by the id in its manifest lumarel.json, never by its
// folder name.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "lumarel/scene.h"

namespace lumarel {

// One entry of the manifest's design list.
struct DesignRef {
  std::string id;
  std::string name;
};

// lumarel.json, read into this fixed record and written back from it (keys
// in field order; unknown keys are dropped on the next write).
struct Manifest {
  int64_t v = 0;
  std::string id;
  std::string name;
  std::string format;
  int64_t width = 0;
  int64_t height = 0;
  std::string brand;
  std::vector<DesignRef> designs;
  std::string created;
  std::string edited;
};
base::OrderedJson ToJson(const Manifest& m);
// Decodes a manifest document: missing keys stay empty, a key of the wrong
// type is an error.
base::Result<Manifest> decodeManifest(const base::Json& doc);

// The page's summary of one project.
struct Project {
  std::string id;
  std::string name;
  std::string path;
  std::string thumbnail;  // omitted when empty; the shell fills it
  std::string format;
  int64_t width = 0;
  int64_t height = 0;
  int64_t designs = 0;
  std::string updated_at;
  std::string opened_at;  // set by List only
};
base::OrderedJson ToJson(const Project& p);
base::OrderedJson ToJson(const std::vector<Project>& ps);
// The record's fields appended to an object being built (for records that
// carry a project's keys at their own level).
void appendProjectFields(base::OrderedJson& out, const Project& p);

// One project in the work root's trash.
struct Trashed {
  std::string key;
  Project project;
  std::string deleted_at;
};
base::OrderedJson ToJson(const Trashed& t);
base::OrderedJson ToJson(const std::vector<Trashed>& ts);

// What opening a project hands the page.
struct Opened {
  Project project;
  std::vector<Design> designs;
  base::OrderedJson assets = base::OrderedJson::array();
};
base::OrderedJson ToJson(const Opened& o);

// A result that comes back even when the operation failed half way (the
// trash path of a failed move, the ids removed before a failure).
template <typename T>
struct Partial {
  T value{};
  std::optional<base::Error> error;
  bool ok() const { return !error.has_value(); }
};

// Lists a project's assets for Open; empty until the asset store sets it.
using AssetLister = std::function<base::Result<base::OrderedJson>(const std::string& folder)>;
void SetAssetLister(AssetLister fn);
// The project's assets through the lister; an empty list without one.
base::Result<base::OrderedJson> listAssets(const std::string& folder);

// --- store helpers shared by every part of the store ---

// JSON in the store's file layout (sorted keys for documents, field order
// for records, two-space indent, final line feed).
base::Result<std::string> mustJSON(const base::Json& v);
base::Result<std::string> mustJSON(const base::OrderedJson& v);
// Atomic replace through a unique "*.tmp" file in the same folder.
// sync=false for the scene and board edits of a canvas drag (see base).
base::Result<void> writeFileAtomic(const std::string& path, std::string_view data, bool sync = true);

base::Result<Manifest> readManifest(const std::string& folder);
base::Result<void> writeManifest(const std::string& folder, const Manifest& m);
// Summary of the project in folder ("openedAt" empty).
base::Result<Project> load(const std::string& folder);
// The manifest's name, or "" when it cannot be read.
std::string ProjectName(const std::string& folder);

// "<name>.lumarel" with unsafe characters replaced and dots/blanks trimmed.
std::string folderName(std::string_view name);
// Trimmed; "Untitled" when nothing is left.
std::string cleanName(std::string_view name);
bool exists(const std::string& path);
// Copies a tree; symbolic links are skipped, never followed.
base::Result<void> copyDir(const std::string& from, const std::string& to);
// Renames a folder without ever replacing an existing entry; retries while
// the file system refuses with a permission error (about 3 s in all).
base::Result<void> moveDir(const std::string& from, const std::string& to);

// The process-wide lock every change of a project's design list holds.
std::mutex& designListLock();

// The library folder "<home>/Lumarel" ("Lumarel" when home is unknown).
std::string DefaultRoot();
// The work root "<config>/LumarelByOndrel/projects"; fails with "the Lumarel
// folder is not available" when the configuration folder is unknown.
base::Result<std::string> DefaultWorkRoot();

class Store {
 public:
  // Nanoseconds since the Unix epoch.
  using Clock = std::function<int64_t()>;

  // Creates the root (and parents, 0755). An empty clock means the system
  // clock.
  static base::Result<std::unique_ptr<Store>> New(const std::string& root, Clock clock = {});

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& Root() const { return root_; }
  std::string TrashDir() const;
  int64_t now() const;
  // The clock as RFC 3339 in UTC at whole seconds.
  std::string stamp() const;

  // --- projects ---
  base::Result<std::vector<Project>> List();
  base::Result<std::string> Path(const std::string& id);
  base::Result<Project> Get(const std::string& id);
  base::Result<Project> Create(const std::string& name, const std::string& format, int64_t width,
                               int64_t height);
  base::Result<Project> Rename(const std::string& id, const std::string& name);
  base::Result<Project> Duplicate(const std::string& id);
  // The trash path comes back also when the move failed.
  Partial<std::string> Delete(const std::string& id);
  base::Result<Project> Restore(const std::string& folder);

  // "<Root>/<folderName(name)>", or its " 2", " 3"... form: the first that
  // does not exist. Nothing is reserved.
  std::string freeDir(std::string_view name) const;

  // Opened times: id to stamp, read from "<Root>/.opened.json".
  std::map<std::string, std::string> openedTimes() const;
  void markOpened(const std::string& id);

  // --- trash ---
  base::Result<std::vector<lumarel::Trashed>> Trashed();
  base::Result<Project> RestoreTrashed(const std::string& key);
  Partial<std::string> Purge(const std::string& key);
  Partial<std::vector<std::string>> EmptyTrash();
  base::Result<std::string> trashPath(const std::string& key) const;

  // --- designs ---
  base::Result<Design> CreateDesign(const std::string& id, const std::string& name,
                                    const std::string& format, int64_t width, int64_t height,
                                    int64_t frames);
  base::Result<Design> DuplicateDesign(const std::string& id, const std::string& design_id);
  base::Result<Design> RenameDesign(const std::string& id, const std::string& design_id,
                                    const std::string& name);
  Partial<std::string> DeleteDesign(const std::string& id, const std::string& design_id);
  base::Result<std::vector<Design>> ReorderDesigns(const std::string& id,
                                                   const std::vector<std::string>& order);
  // One read-change-write of the manifest with a new "edited" stamp, then
  // the agent files; the caller holds designListLock().
  base::Result<void> editManifest(const std::string& folder,
                                  const std::function<base::Result<void>(Manifest&)>& change);

  // --- opening ---
  base::Result<Opened> Open(const std::string& id);

  // --- scene access, components, board (edit helper) ---
  // (Op, EditResult and LayerPatch are lumarel types of lumarel/edit.h; the
  // elaborated names declare them here without including it.)
  // A design's scene with the project's brand document when that is an object.
  base::Result<SceneDoc> Scene(const std::string& id, std::string_view design_id);
  // The package's EditScene and SetLayer on the project's folder.
  base::Result<struct EditResult> EditScene(const std::string& id, std::string_view design_id,
                                            const std::vector<struct Op>& ops);
  base::Result<void> SetLayer(const std::string& id, std::string_view design_id, std::string_view layer_id,
                              const struct LayerPatch& patch);
  // --- end ---

 private:
  Store(std::string root, Clock clock);

  // Claims a free project folder with an exclusive mkdir.
  base::Result<std::string> claimDir(std::string_view name);
  // Moves a folder to the first free name for `name`, never replacing.
  base::Result<std::string> moveToFree(const std::string& from, std::string_view name);
  void rememberPath(const std::string& id, const std::string& folder);

  std::string root_;
  Clock clock_;

  // id -> folder name, valid while the root's modification time is the one
  // seen when it was filled; each hit is checked against the manifest.
  std::mutex cache_mu_;
  int64_t cache_root_mtime_ = -1;
  std::map<std::string, std::string> cache_;
};

}  // namespace lumarel
