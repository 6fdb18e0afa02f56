#pragma once
// The page's operations on whole projects and on the trash, and the watch
// of the one project the design page has open, which turns the agent's file
// changes into events for the page.
//
// At most one project is watched at a time. Opening a project watches it
// (and ends the watch of the one before); a rename or a move to the trash
// ends it first, so the watcher holds nothing inside a folder that moves,
// and a move that fails watches the project again.
//
// Safe for concurrent use; every operation runs on a page call's thread.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/log.h"
#include "app/services.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "lumarel/project_folder.h"

namespace lumarel {
class Library;
}  // namespace lumarel

namespace app {

class OwnWrites;
class Registry;
class Thumbs;

// The sentence for a project folder that cannot move because the system
// refused (access denied, operation not permitted); any other error comes
// back unchanged.
base::Error InUse(const base::Error& err, const std::string& name);

// Whether path lies inside folder, by their texts alone: not the folder
// itself, and nothing that climbs out ("..", "../...") or is absolute once
// made relative to it. "..foo" below the folder is inside.
bool PathInside(const std::string& folder, const std::string& path);

// What the project operations reach.
struct ProjectServices {
  StoreSource store;
  // The library; null until the start hook opened it, and for good
  // without a home folder.
  std::function<lumarel::Library*()> library;
  // The thumbnails; null only while the application object is being made.
  std::function<Thumbs*()> thumbs;
  // Tells the shell's own scene writes from the agent's in the watch.
  OwnWrites* own_writes = nullptr;
  // Told of each design change the watch sees, before the page is: the
  // project's id and folder, the design, and whether the shell wrote it.
  std::function<void(const std::string& project_id, const std::string& folder, const std::string& design_id, bool own)>
      design_written;
  Emitter emit;
  Spawner go;
  const Logger* log = nullptr;
  // Where exports go (LUMAREL_EXPORTS, else Downloads): RevealExport shows
  // files below it.
  std::string exports_base;
  // "<cache>/LumarelByOndrel", where the thumbnails live; empty when unknown.
  std::string cache_folder;
  // The brand-font check and its retry period (AppOptions).
  std::function<base::Result<bool>(const base::Context&, const lumarel::ProjectFolder&)> font_check;
  std::chrono::milliseconds font_retry_every{std::chrono::seconds(120)};
};

class ProjectOps {
 public:
  explicit ProjectOps(ProjectServices s);
  ~ProjectOps();  // ends the watch
  ProjectOps(const ProjectOps&) = delete;
  ProjectOps& operator=(const ProjectOps&) = delete;

  void Register(Registry& reg);

  // The project folder for the files handler, opened: the store's folder
  // of that id, whose manifest was read through the opening and names the
  // id, so a folder that another project took over after a rename or a
  // deletion is never served under the old id.
  base::Result<lumarel::ProjectFolder> fileDir(const std::string& project_id) const;

  // Ends the watch of the open project (shutdown).
  void stopWatch();

  // One brand-font check of the project, at most 60 seconds, one at a time
  // in the whole program; nothing once ctx has ended. A failure is logged
  // as a warning.
  void ensureFonts(const base::Context& ctx, const std::string& id, const lumarel::ProjectFolder& folder);

  struct Watch;

 private:
  base::Result<base::OrderedJson> openProject(const std::string& id);
  base::Result<base::OrderedJson> renameProject(const std::string& id, const std::string& name);
  base::Result<std::string> deleteProject(const std::string& id);
  base::Result<void> revealExport(const std::string& id, const std::string& path);
  base::Result<base::OrderedJson> restoreProject(const std::string& key);
  base::Result<void> deleteForever(const std::string& key);
  base::Result<void> emptyTrash();

  // Starts watching the project, ending any earlier watch.
  void watch(const std::string& id, lumarel::ProjectFolder folder);
  // Ends the watch when it is this project's; true when it was.
  bool release(const std::string& id);
  // Watches the project again after a move that failed.
  void rewatch(const std::string& id);
  // The library's set-aside files and the thumbnail of a project that is
  // really gone.
  void forgetFiles(const std::string& id);

  // ensureFonts at once, then again every so often until ctx ends.
  void retryFonts(const base::Context& ctx, const std::string& id, const lumarel::ProjectFolder& folder);

  const ProjectServices s_;
  std::mutex font_mu_;  // held for a whole brand-font check
  std::mutex mu_;
  std::unique_ptr<Watch> watch_;  // guarded by mu_: the open project's
};

}  // namespace app
