/*
 * Carries out the project commands (list, open, rename, delete, restore, purge) and keeps one
 * watch on the open project, turning file changes into events. Register binds command names to the
 * methods here, which fetch the store for each call because it may be null. openProject starts the
 * watch; renameProject and deleteProject release it before the folder moves and put it back if the
 * move fails. mu_ guards watch_, while font_mu_ lets one font check run at a time.
 */
#include "app/project_ops.h"

#include <sys/stat.h>

#include <thread>

#include "app/answers.h"
#include "app/export_dir.h"
#include "app/own_writes.h"
#include "app/registry.h"
#include "app/thumb_files.h"
#include "app/thumbs.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "lumarel/library.h"
#include "lumarel/reveal.h"
#include "lumarel/store.h"
#include "lumarel/watcher.h"

namespace app {

namespace {

using base::OrderedJson;

constexpr std::string_view kNotExport = "not an export of this project";

}  // namespace

// Only permission errors are reworded, since those are what a move meets when another program
// holds the files; other errors pass through unchanged.
base::Error InUse(const base::Error& err, const std::string& name) {
  if (!base::IsPermission(err)) return err;
  return base::Error("Lumarel couldn't move " + base::Quote(name) +
                     " because another program is using its files. Close any file or folder of it you have open, "
                     "then try again.");
}

// Compares cleaned paths as text, and the folder itself does not count as inside. The trailing
// slash in the prefix keeps siblings apart: for "/a/b" the prefix is "/a/b/", which accepts
// "/a/b/c" and refuses "/a/bc".
bool PathInside(const std::string& folder, const std::string& path) {
  const std::string dir = base::CleanPath(folder);
  const std::string p = base::CleanPath(path);
  if (base::IsAbs(dir) != base::IsAbs(p)) return false;
  // A cleaned relative path carries no leading "./", so a prefix test cannot work for "."; what
  // climbs out or names the folder itself is ruled out instead.
  if (dir == ".") return p != "." && p != ".." && !base::HasPrefix(p, "../") && !base::IsAbs(p);
  // The root already ends in a slash; adding another would give "//", which matches no cleaned
  // path.
  std::string prefix = dir == "/" ? dir : dir + "/";
  return p.size() > prefix.size() && base::HasPrefix(p, prefix);
}

// The watch of the open project: its context and the watcher on it.
struct ProjectOps::Watch {
  std::string id;
  base::Context::CancelFunc cancel;
  std::unique_ptr<lumarel::ProjectWatcher> watcher;
  std::thread fonts;  // the brand fonts' retries

  // Cancelling comes first: it wakes the font thread from its sleep, so the join need not wait out
  // the retry interval. The join is required, as destroying a joinable std::thread terminates the
  // program.
  ~Watch() {
    if (cancel) cancel();
    // Waits for callbacks still running, so none reports after the watch
    // has ended.
    if (watcher) watcher->Stop();
    if (fonts.joinable()) fonts.join();
  }
};

ProjectOps::ProjectOps(ProjectServices s) : s_(std::move(s)) {}

ProjectOps::~ProjectOps() { stopWatch(); }

// Ending a watch waits for its callbacks and font thread with mu_ held, so neither may take mu_,
// or both sides would wait for ever.
void ProjectOps::stopWatch() {
  std::lock_guard<std::mutex> lock(mu_);
  watch_.reset();
}

base::Result<lumarel::ProjectFolder> ProjectOps::fileDir(const std::string& project_id) const {
  lumarel::Store* store = s_.store();
  if (!store) return base::Fail(std::string(kNoFolder));
  return store->OpenProject(project_id);
}

// Called from the retry thread and after brand changes. The context is checked once the lock is
// held, because the watch may have ended while this call waited for another check. A failure is
// only logged, leaving the next retry to try again.
void ProjectOps::ensureFonts(const base::Context& ctx, const std::string& id, const lumarel::ProjectFolder& folder) {
  const auto& check = s_.font_check;
  if (!check) return;
  std::lock_guard<std::mutex> lock(font_mu_);
  if (ctx.Done()) return;
  auto checked = check(base::Context::WithTimeout(ctx, std::chrono::seconds(60)), folder);
  if (!checked) s_.log->Warning("brand fonts " + id + ": " + checked.error().Text());
}

void ProjectOps::retryFonts(const base::Context& ctx, const std::string& id, const lumarel::ProjectFolder& folder) {
  // A family recorded as pending while the computer was offline is
  // installed once it is online again.
  do {
    // The first check runs at once; the loop ends when Sleep answers false.
    ensureFonts(ctx, id, folder);
  } while (base::RealClock().Sleep(ctx, s_.font_retry_every));
}

// Replaces the current watch with one on this project. The callbacks and the font thread share one
// ProjectFolder through the shared_ptr, so it lives as long as the last of them.
void ProjectOps::watch(const std::string& id, lumarel::ProjectFolder folder) {
  auto w = std::make_unique<Watch>();
  w->id = id;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context());
  w->cancel = cancel;
  auto project = std::make_shared<lumarel::ProjectFolder>(std::move(folder));
  const OrderedJson payload = {{"projectId", id}};
  const ProjectServices& svc = s_;

  lumarel::Watchers cb;
  cb.design = [&svc, id, project](const std::string& design) {
    bool own = false;
    // Recent is asked first so that the scene is read and hashed only when a write of ours may be
    // behind the event. If the file can't be read, own stays false and the change is reported as
    // someone else's.
    if (svc.own_writes->Recent(id, design)) {
      // Ours only while the scene holds exactly what we wrote.
      if (auto text = project->Root().ReadFile("designs/" + design + "/scene.json")) {
        own = svc.own_writes->Own(id, design, base::Sha256(*text));
      }
    }
    // Hand edits and the agent's writes both count as an edit of the
    // project, on the projects page as in the library.
    if (lumarel::Store* store = svc.store()) {
      // A failure to record the edit time is only logged; the event and the thumbnail request
      // still follow.
      if (auto r = store->MarkEdited(*project); !r) svc.log->Warning("edited time " + id + ": " + r.error().Text());
    }
    if (svc.design_written) svc.design_written(id, project->Path(), design, own);
    svc.emit("design:changed", OrderedJson{{"projectId", id}, {"designId", design}, {"own", own}});
    svc.thumbs()->Soon(id, project->Path());
  };
  cb.designs = [&svc, project, payload] {
    lumarel::Store* store = svc.store();
    if (!store) return;
    auto synced = store->SyncDesigns(*project);
    // A sync that fails or answers false emits nothing.
    if (synced.ok() && synced.value) svc.emit("designs:changed", payload);
  };
  cb.board = [&svc, payload] { svc.emit("board:changed", payload); };
  cb.assets = [&svc, payload] { svc.emit("assets:changed", payload); };
  cb.brand = [this, &svc, payload, ctx, id, project] {
    svc.emit("brand:changed", payload);
    svc.thumbs()->Soon(id, project->Path());
    // A brand.json the check rewrites comes back through the watch.
    svc.go([this, ctx, id, project] { ensureFonts(ctx, id, *project); });
  };

  std::lock_guard<std::mutex> lock(mu_);
  // The earlier watch ends before this one starts: events of the project
  // opened before never follow this project's.
  watch_.reset();
  auto started = lumarel::WatchProject(ctx, *project, std::move(cb));
  // A project that can't be watched still becomes the current watch, with watcher left null: its
  // font retries run, and release and rewatch treat it like any other.
  if (!started) {
    s_.log->Warning("watch " + project->Path() + ": " + started.error().Text());
  } else {
    w->watcher = std::move(*started);
  }
  // The retries of this project's fonts end with its watch.
  w->fonts = std::thread([this, ctx, id, project] { retryFonts(ctx, id, *project); });
  watch_ = std::move(w);
}

// Answers true only if the watch was on this project, which tells the caller whether to restore it
// after a failed move. On return the callbacks and font thread have finished, so they no longer
// touch the folder about to move.
bool ProjectOps::release(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!watch_ || watch_->id != id) return false;
  watch_.reset();
  return true;
}

void ProjectOps::rewatch(const std::string& id) {
  lumarel::Store* store = s_.store();
  if (!store) return;
  {
    // Another project opened meanwhile keeps its watch.
    std::lock_guard<std::mutex> lock(mu_);
    // The lock must be dropped before watch() is called, as watch() takes mu_ itself and
    // std::mutex can't be locked twice by one thread.
    if (watch_) return;
  }
  if (auto folder = store->OpenProject(id)) watch(id, std::move(*folder));
}

// Clears what is kept about a purged project outside its folder: its library state and cached
// thumbnail. Nothing is dropped while the store still has a path for the id, since that project is
// still in use. The unlink result is ignored because there may be no thumbnail.
void ProjectOps::forgetFiles(const std::string& id) {
  if (id.empty()) return;
  if (lumarel::Store* store = s_.store(); store && store->Path(id)) return;
  if (lumarel::Library* lib = s_.library()) lib->Drop(id);
  if (std::string thumb = ThumbFile(s_.cache_folder, id); !thumb.empty()) (void)::unlink(thumb.c_str());
}

base::Result<OrderedJson> ProjectOps::openProject(const std::string& id) {
  lumarel::Store* store = s_.store();
  if (!store) return base::Fail(std::string(kNoFolder));
  auto opened = store->Open(id);
  if (!opened) return base::Fail(opened.error());
  // The project counts as opened even if its folder can't be watched; that is logged and the
  // answer stays the same. Opening the same project again simply replaces its watch.
  if (auto folder = store->OpenProject(id)) {
    watch(id, std::move(*folder));
  } else {
    s_.log->Warning("watch " + opened->project.path + ": " + folder.error().Text());
  }
  return ToJson(*opened);
}

base::Result<OrderedJson> ProjectOps::renameProject(const std::string& id, const std::string& name) {
  lumarel::Store* store = s_.store();
  if (!store) return base::Fail(std::string(kNoFolder));
  // The watch has to end before the store moves the folder, or its own callbacks could be using
  // the files during the move.
  bool watched = release(id);
  auto renamed = store->Rename(id, name);
  if (!renamed) {
    // The folder stayed where it was: so does its watch.
    if (watched) rewatch(id);
    return base::Fail(InUse(renamed.error(), name));
  }
  return ToJson(*renamed);
}

base::Result<std::string> ProjectOps::deleteProject(const std::string& id) {
  lumarel::Store* store = s_.store();
  if (!store) return base::Fail(std::string(kNoFolder));
  bool watched = release(id);
  auto moved = store->Delete(id);
  if (moved.ok()) {
    if (lumarel::Library* lib = s_.library()) lib->Forget(id);
    // The answer is the last part of the path the project was moved to, not its id.
    return base::BaseName(moved.value);
  }
  // The name is looked up only for the error text, and the id stands in if the store can't supply
  // it.
  std::string name = id;
  if (auto p = store->Get(id)) name = p->name;
  if (watched) rewatch(id);
  return base::Fail(InUse(*moved.error, name));
}

// Reveals a path only if it lies in one of the project's two export folders: the one ExportDir
// gives under exports_base, or "exports" in the project itself. For a project at "/p/a",
// "/p/a/exports/x.png" is accepted, while "/p/a/brand.json" gets kNotExport.
base::Result<void> ProjectOps::revealExport(const std::string& id, const std::string& path) {
  auto folder = FolderPath(s_.store, id);
  if (!folder) return base::Fail(folder.error());
  const std::string& base = s_.exports_base;
  for (const std::string& dir : {ExportDir(base, *folder), base::JoinPath(*folder, "exports")}) {
    if (!PathInside(dir, path)) continue;
    struct stat st;
    // Checking first gives the caller a plain error for a file that has since gone, instead of
    // passing its path to RevealPath.
    if (::stat(path.c_str(), &st) != 0) return base::Fail(base::SysError("stat", path, errno));
    return lumarel::RevealPath(path);
  }
  return base::Fail(std::string(kNotExport));
}

base::Result<OrderedJson> ProjectOps::restoreProject(const std::string& key) {
  lumarel::Store* store = s_.store();
  if (!store) return base::Fail(std::string(kNoFolder));
  auto p = store->RestoreTrashed(key);
  if (!p) return base::Fail(p.error());
  if (lumarel::Library* lib = s_.library()) {
    lib->Drop(p->id);
    // Saving runs through s_.go so the answer need not wait for it; its result is dropped.
    s_.go([lib] { (void)lib->SaveChanges(); });
  }
  p->thumbnail = s_.thumbs()->Listed(p->id, p->path);
  return ToJson(*p);
}

base::Result<void> ProjectOps::deleteForever(const std::string& key) {
  lumarel::Store* store = s_.store();
  if (!store) return base::Fail(std::string(kNoFolder));
  auto purged = store->Purge(key);
  // Runs before the error check because a purge can report an id along with an error; forgetFiles
  // itself skips an empty id and a project the store still has.
  forgetFiles(purged.value);
  if (!purged.ok()) return base::Fail(*purged.error);
  return {};
}

base::Result<void> ProjectOps::emptyTrash() {
  lumarel::Store* store = s_.store();
  if (!store) return base::Fail(std::string(kNoFolder));
  auto emptied = store->EmptyTrash();
  // Projects purged before a failure are cleaned up too. DropAll waits until the whole trash is
  // emptied, as it isn't limited to single ids.
  for (const std::string& id : emptied.value) forgetFiles(id);
  if (!emptied.ok()) return base::Fail(*emptied.error);
  if (lumarel::Library* lib = s_.library()) return lib->DropAll();
  return {};
}

// The handlers capture this, so the ProjectOps must outlive every call made through the registry.
void ProjectOps::Register(Registry& reg) {
  reg.Add("Projects", {}, "Project[]", [this]() {
    return OnStore(s_.store, [&](lumarel::Store& s) {
      auto list = s.List();
      if (list) {
        lumarel::Library* lib = s_.library();
        for (lumarel::Project& p : *list) {
          p.thumbnail = s_.thumbs()->Listed(p.id, p.path);
          // The library may be absent; projects are then listed without library_problem being set.
          if (lib != nullptr) p.library_problem = lib->Problem(p.id);
        }
      }
      return list;
    });
  });
  reg.Add("CreateProject", {{"name"}, {"format"}, {"width"}, {"height"}}, "Project",
          [this](const std::string& name, const std::string& format, int64_t width, int64_t height) {
            return OnStore(s_.store, [&](lumarel::Store& s) { return s.Create(name, format, width, height); });
          });
  reg.Add("RenameProject", {{"projectId"}, {"name"}}, "Project",
          [this](const std::string& id, const std::string& name) { return renameProject(id, name); });
  reg.Add("DuplicateProject", {{"projectId"}}, "Project", [this](const std::string& id) {
    return OnStore(s_.store, [&](lumarel::Store& s) { return s.Duplicate(id); });
  });
  reg.Add("RevealExport", {{"projectId"}, {"path"}}, "void",
          [this](const std::string& id, const std::string& path) { return revealExport(id, path); });
  reg.Add("OpenProject", {{"projectId"}}, "Opened", [this](const std::string& id) { return openProject(id); });
  reg.Add("DeleteProject", {{"projectId"}}, "string", [this](const std::string& id) { return deleteProject(id); });
  reg.Add("TrashedProjects", {}, "Trashed[]", [this]() {
    return OnStore(s_.store, [&](lumarel::Store& s) {
      auto list = s.Trashed();
      if (list) {
        // Deleting a project leaves its cached thumbnail in place, so the trash can show it until
        // forgetFiles removes it.
        for (lumarel::Trashed& t : *list) t.project.thumbnail = ThumbData(s_.cache_folder, t.project.id);
      }
      return list;
    });
  });
  reg.Add("RestoreProject", {{"key"}}, "Project", [this](const std::string& key) { return restoreProject(key); });
  reg.Add("DeleteForever", {{"key"}}, "void", [this](const std::string& key) { return deleteForever(key); });
  reg.Add("EmptyTrash", {}, "void", [this]() { return emptyTrash(); });
}

}  // namespace app
