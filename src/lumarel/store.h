#pragma once
// The project store: every project is a folder "<Name>.lumarel" in one work
// root, identified by the id in its manifest lumarel.json, never by its
// folder name. The store keeps no state beyond its options and a checked
// id-to-folder cache, so the agent and the library may change folders at
// any time; every operation finds its project again by id.
//
// Projects are reached through ProjectFolder handles (project_folder.h):
// the folder is resolved once below the work root (never through a link)
// and everything inside it is reached from that descriptor.
//
// Changes of one project's manifest (its design list, its name) hold that
// project's lock, which other processes over the same folders respect too;
// no lock is held while the brief writers or the asset lister run.
//
// Everything from outside (the work root, the wall clock, the retry clock,
// the agent-file settings, the asset lister) comes in StoreOptions; nothing
// is set process-wide. A new project folder is claimed with mkdir, and a
// failure while it is filled removes it again, so an error never leaves a
// project behind. Folders move only by renames that never replace
// anything; copies are assembled in a hidden staging folder before they
// appear under their name. Names are cut at a UTF-8 boundary so that every
// name made from them (numbered forms, trash and lock names) fits in 255
// bytes; the manifest keeps the whole name. After every change of the
// design list or the name, the agent files are written again; a failure
// then is only a warning, since the change already stands.
//
// Safe for concurrent use.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/root.h"
#include "lumarel/agent_files.h"
#include "lumarel/edit.h"
#include "lumarel/manifest.h"
#include "lumarel/project_folder.h"
#include "lumarel/requests.h"
#include "lumarel/scene.h"

namespace lumarel {

// Nanoseconds since the Unix epoch: stamps, opened times, trash names.
using WallClock = std::function<int64_t()>;

// A project's "edited" time is moved no more often than this by changes
// of its designs.
inline constexpr int64_t kEditedStep = 30'000'000'000;

// Lists a project's assets for Open.
using AssetLister = std::function<base::Result<std::vector<Asset>>(const ProjectFolder& project)>;

struct StoreOptions {
  // The work root; created (0755, with parents) by New.
  std::string root;
  // Empty: the system clock.
  WallClock now;
  // Waits of the retries for a folder held by another program; null: the
  // real clock. It must outlive the store.
  base::Clock* clock = nullptr;
  // Brief writers, agent-only names and the references text.
  AgentFilesOptions agent;
  // None: the project's Assets (assets.h).
  AssetLister assets;
  // Failures that do not undo an operation: the agent files refreshed
  // after a change that is already on disk. None: dropped.
  std::function<void(const base::Error&)> warn;
};

// The library folder "<home>/Lumarel" ("Lumarel" when home is unknown).
std::string DefaultRoot();
// The work root "<config>/LumarelByOndrel/projects"; fails with "the Lumarel
// folder is not available" when the configuration folder is unknown.
base::Result<std::string> DefaultWorkRoot();

class Store {
 public:
  static base::Result<std::unique_ptr<Store>> New(StoreOptions opt);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& Root() const { return root_.Path(); }
  std::string TrashDir() const;
  const AgentFiles& Agent() const { return agent_; }

  // --- projects ---

  // Every project folder with a readable manifest, the one opened or
  // edited last first.
  base::Result<std::vector<Project>> List();
  // The folder of the project with that id: "project <id>: not found"
  // (ErrNotFound) when none has it.
  base::Result<std::string> Path(const std::string& id);
  // The project with that id, opened once (see ProjectFolder).
  base::Result<ProjectFolder> OpenProject(const std::string& id);
  base::Result<Project> Get(const std::string& id);
  // A new project with one starter design. On any failure nothing of it is
  // left behind.
  base::Result<Project> Create(const std::string& name, const std::string& format, int64_t width,
                               int64_t height);
  // A new name; the folder follows it unless only the case differs. When the
  // folder cannot move, the old name is kept and the error returned.
  base::Result<Project> Rename(const std::string& id, const std::string& name);
  // A copy under a new id and the name "<name> copy".
  base::Result<Project> Duplicate(const std::string& id);
  // Moves the project into the trash; the trash path comes back also when
  // the move failed.
  Partial<std::string> Delete(const std::string& id);
  // Moves a folder (a trashed project) back to a free folder for its name.
  base::Result<Project> Restore(const std::string& folder);

  // A design of the project changed (a hand edit or the agent's write, as
  // the project's watcher saw it): its "edited" time moves to now. The
  // manifest is written at most once per kEditedStep of changes, since the
  // page shows the time to the minute.
  base::Result<void> MarkEdited(const ProjectFolder& project);

  // Opened times: id to stamp, read from "<Root>/.opened.json"; a missing or
  // malformed file reads as empty.
  std::map<std::string, std::string> OpenedTimes() const;
  void MarkOpened(const std::string& id);

  // --- trash ---

  base::Result<std::vector<lumarel::Trashed>> Trashed();
  base::Result<Project> RestoreTrashed(const std::string& key);
  Partial<std::string> Purge(const std::string& key);
  Partial<std::vector<std::string>> EmptyTrash();

  // --- designs ---

  base::Result<Design> CreateDesign(const std::string& id, const std::string& name, const std::string& format,
                                    int64_t width, int64_t height, int64_t frames);
  base::Result<Design> DuplicateDesign(const std::string& id, const std::string& design_id);
  base::Result<Design> RenameDesign(const std::string& id, const std::string& design_id, const std::string& name);
  Partial<std::string> DeleteDesign(const std::string& id, const std::string& design_id);
  base::Result<std::vector<Design>> ReorderDesigns(const std::string& id, const std::vector<std::string>& order);
  // Brings the manifest's list in line with designs/: drops entries without
  // a scene file and appends readable folders it does not list. The value
  // is true when the manifest was written; the error may come with true
  // when only the agent files failed. A designs folder that cannot be read
  // changes nothing.
  Partial<bool> SyncDesigns(const ProjectFolder& project);

  // --- agent files ---

  // Writes the project's agent files from its manifest, again while the
  // manifest changes under the writing, so the files never stay behind a
  // change made meanwhile.
  base::Result<void> WriteAgentFiles(const ProjectFolder& project);
  // WriteAgentFiles after a change that stands whatever they do: a failure
  // is a warning, not the change's.
  void RefreshAgentFiles(const ProjectFolder& project);

  // --- opening ---

  // Reconciles the design list, writes the agent files and hands the page
  // the project, its designs and assets; records the opening.
  base::Result<Opened> Open(const std::string& id);

  // --- assets by project id (assets.h, requests.h) ---

  // Copies the files into assets/ under free names and measures them; the
  // assets imported so far come back also with an error.
  Partial<std::vector<Asset>> Import(const std::string& id, const std::vector<std::string>& sources);
  // The names of the designs whose files mention the asset's path.
  base::Result<std::vector<std::string>> AssetUses(const std::string& id, std::string_view asset);
  // Moves a file under assets/ into the project's trash; its trash path.
  base::Result<std::string> DeleteAsset(const std::string& id, std::string_view rel);
  // Offers a file for one of the agent's asset requests.
  Partial<FillResult> FillRequest(const std::string& id, std::string_view request_id, const std::string& source);

  // --- one design's scene by project id ---

  base::Result<SceneDoc> Scene(const std::string& id, std::string_view design_id);
  base::Result<EditResult> EditScene(const std::string& id, std::string_view design_id, const std::vector<Op>& ops);
  base::Result<void> SetLayer(const std::string& id, std::string_view design_id, std::string_view layer_id,
                              const LayerPatch& patch);

 private:
  Store(base::Root root, StoreOptions opt);

  int64_t now() const;
  // The clock as RFC 3339 in UTC at whole seconds.
  std::string stamp() const;
  base::Clock& clock() const { return clock_ ? *clock_ : base::RealClock(); }

  // Claims a free project folder for the name with an exclusive mkdir; its
  // name in the work root.
  base::Result<std::string> claimDir(std::string_view name);
  // Moves a folder to the first free name for `name`, never replacing; the
  // new path.
  base::Result<std::string> moveToFree(const std::string& from, std::string_view name);
  // Folder name of the project with the id, checked against its manifest
  // through the opened folder.
  base::Result<ProjectFolder> resolve(const std::string& id);
  void remember(const std::string& id, const std::string& name);
  // Puts a project just made under its name (a new project, a copy) into
  // use: its agent files. On a failure the project is removed again.
  base::Result<Project> finishNew(const std::string& name, const Manifest& m);
  // One read-change-write of the manifest with a new "edited" stamp under
  // the project's lock, then (without the lock) the agent files, whose
  // failure is only a warning.
  base::Result<void> editManifest(const ProjectFolder& project,
                                  const std::function<base::Result<void>(Manifest&)>& change);
  // The read-change-write alone; the caller holds the project's lock.
  base::Result<void> editManifestLocked(const ProjectFolder& project,
                                        const std::function<base::Result<void>(Manifest&)>& change);
  base::Result<std::string> trashPath(const std::string& key) const;

  base::Root root_;
  WallClock now_;
  base::Clock* clock_;
  AgentFiles agent_;
  AssetLister assets_;
  std::function<void(const base::Error&)> warn_;
  std::shared_ptr<SceneCache> scenes_;

  // id -> folder name, valid while the root's modification time is the one
  // seen when it was filled; each hit is checked against the manifest.
  std::mutex cache_mu_;
  int64_t cache_root_mtime_ = -1;                // guarded by cache_mu_
  std::map<std::string, std::string> cache_;    // guarded by cache_mu_
  // The read-change-write of ".opened.json".
  std::mutex opened_mu_;
};

}  // namespace lumarel
