// The design list of a project: ids, the manifest's order and the
// reconciliation with the design folders that are really on disk. Every
// change of the list holds the project's manifest lock (never while the
// agent files are written).
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <set>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "lumarel/scene_internal.h"
#include "lumarel/store.h"
#include "lumarel/store_internal.h"

namespace lumarel {

namespace {

// Design numbers above this are someone else's naming, not a counter.
constexpr int64_t kMaxDesignNumber = 1000000000;

// The number of a "d_<digits>" name, or -1.
int64_t designNumber(std::string_view name) {
  // Text after the digits is ignored: "d_07-poster" gives 7 and "d_poster" gives -1. As
  // newDesignID starts its maximum at 0, a -1 has no effect there.
  if (!base::HasPrefix(name, "d_")) return -1;
  name.remove_prefix(2);
  size_t n = 0;
  while (n < name.size() && name[n] >= '0' && name[n] <= '9') ++n;
  if (n == 0) return -1;
  // Leaves at least one digit, so "d_000" is 0 and not an empty text that would fail to parse.
  std::string_view digits = name.substr(0, n);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // A number too long for 64 bits is reported in ec and treated like one above the limit.
  // Otherwise a single odd folder name would push all later ids up to huge numbers.
  if (ec != std::errc() || end != digits.data() + digits.size() || v > kMaxDesignNumber) return -1;
  return v;
}

// Wraps ErrNotFound, so callers can test for the kind of error while the text still names the
// design.
base::Error designNotFound(const std::string& id) { return base::Wrapf(base::Error(ErrNotFound), "design " + id); }

// Joins only and does not look at the id, so an id from a caller has to be checked first, as
// DeleteDesign does with sceneRel.
std::string designRel(std::string_view id) { return "designs/" + std::string(id); }

// Chooses an id and claims its folder with mkdir, so a folder the agent made
// meanwhile is never taken over.
base::Result<std::string> claimDesign(const ProjectFolder& project, std::string_view name) {
  // Mkdir makes a single level, so the parent has to exist before the first try.
  if (auto r = project.Root().MkdirAll("designs"); !r) return base::Fail(r.error());
  for (int attempt = 0;; ++attempt) {
    std::string id = newDesignID(project, name);
    auto r = project.Root().Mkdir(designRel(id));
    if (r) return id;
    // EEXIST means another program took the name between the look and the mkdir, so a new id is
    // worked out from a fresh listing. Other errors end the loop at once, and so does EEXIST on
    // the 102nd try (attempt 101).
    if (r.error().Errno() != EEXIST || attempt > 100) return base::Fail(r.error());
  }
}

// Sets the "name" key of a design's scene file.
base::Result<void> setSceneName(const ProjectFolder& project, const std::string& design_id, const std::string& name) {
  auto rel = sceneRel(design_id);
  if (!rel) return base::Fail(rel.error());
  // Held from the read to the write, so an edit of the scene in between is not lost. Callers
  // already hold the manifest lock; code that needs both must take them in that order, manifest
  // first, or two threads could wait on each other.
  auto lock = lockScene(project, design_id);
  if (!lock) return base::Fail(lock.error());
  auto scene = project.ReadScene(design_id);
  if (!scene) return base::Fail(scene.error());
  (*scene)["name"] = name;
  auto text = base::Pretty(*scene);
  if (!text) return base::Fail(text.error());
  return project.Root().WriteFileAtomic(*rel, *text);
}

}  // namespace

// Turns a name into the readable tail of a folder name: "Summer Sale 50%!" gives "summer-sale-50".
// Bytes outside a to z and 0 to 9 count as gaps, accented letters included, so "Café bar" gives
// "caf-bar".
std::string designSlug(std::string_view name) {
  std::string slug;
  bool gap = false;
  for (char c : base::ToLowerASCII(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // A dash is added only when a usable character follows, so a run of gaps gives one dash and
      // none appears at either end.
      if (gap && !slug.empty()) slug += '-';
      gap = false;
      slug += c;
    } else {
      gap = true;
    }
  }
  // The slug is plain ASCII by now, so cutting at 32 bytes cannot split a character. The cut may
  // fall right after a dash, which is then removed.
  if (slug.size() > 32) {
    slug.resize(32);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
  }
  // A name with no usable character, such as "!!!", still needs a tail.
  return slug.empty() ? std::string("design") : slug;
}

// Counts on from the highest number in use and does not fill gaps: with d_01-a and d_07-b on disk
// the next id starts with d_08. Only the designs folder is looked at, so deleting the highest
// design frees its number again.
std::string newDesignID(const ProjectFolder& project, std::string_view name) {
  int64_t m = 0;
  // If the folder cannot be listed the count starts at 1.
  if (auto entries = project.Root().List("designs")) {
    for (const auto& e : *entries) m = std::max(m, designNumber(e.name));
  }
  std::string slug = designSlug(name);
  for (int64_t n = m + 1;; ++n) {
    std::string num = base::Itoa(n);
    // Pads to two digits so that names sort well: 8 becomes "08", while 100 stays as it is.
    if (num.size() < 2) num.insert(0, 2 - num.size(), '0');
    std::string id = "d_" + num + "-" + slug;
    // Any failure of Stat ends the search, so the id is only a proposal; the mkdir in claimDesign
    // decides whether it is really free.
    if (!project.Root().Stat(designRel(id))) return id;
  }
}

// Gives the first match, or -1 when the id is not listed. Designs on disk may be missing from the
// manifest, so callers have to handle -1.
int refIndex(const std::vector<DesignRef>& refs, std::string_view id) {
  for (size_t i = 0; i < refs.size(); ++i) {
    if (refs[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// The caller must already hold the manifest lock, because the manifest is read, changed and
// written here as one step. When the change returns an error nothing is written and the time of
// the last edit stays as it was.
base::Result<void> Store::editManifestLocked(const ProjectFolder& project,
                                             const std::function<base::Result<void>(Manifest&)>& change) {
  auto m = ReadManifest(project.Root());
  if (!m) return base::Fail(m.error());
  if (auto r = change(*m); !r) return r;
  m->edited = stamp();
  return WriteManifest(project.Root(), *m);
}

base::Result<void> Store::editManifest(const ProjectFolder& project,
                                       const std::function<base::Result<void>(Manifest&)>& change) {
  {
    // The inner block ends the lock before RefreshAgentFiles runs, which must not happen while it
    // is held.
    auto lock = lockManifest(project);
    if (!lock) return base::Fail(lock.error());
    if (auto r = editManifestLocked(project, change); !r) return r;
  }
  RefreshAgentFiles(project);
  return {};
}

// Makes the folder, fills it and lists it in the manifest last, all under one manifest lock.
// SyncDesigns takes the same lock, so it cannot come across the half-made folder and list it by
// itself.
base::Result<Design> Store::CreateDesign(const std::string& id, const std::string& raw_name,
                                         const std::string& format, int64_t width, int64_t height, int64_t frames) {
  auto project = resolve(id);
  if (!project) return base::Fail(project.error());
  std::string name = cleanName(raw_name);
  SizeResult size = Size(format, width, height);
  if (frames < 1) frames = 1;
  // Checked before a folder is claimed, so a refused size leaves nothing on disk.
  if (auto r = CheckSize(size.width, size.height, frames); !r) return base::Fail(r.error());
  std::string design_id;
  {
    auto lock = lockManifest(*project);
    if (!lock) return base::Fail(lock.error());
    auto claimed = claimDesign(*project, name);
    if (!claimed) return base::Fail(claimed.error());
    design_id = *claimed;
    const std::string dir = designRel(design_id);
    // Until the manifest lists it, the folder is ours alone to take back.
    auto fail = [&](base::Error e) -> base::Result<Design> {
      (void)project->Root().RemoveAll(dir);
      return base::Fail(std::move(e));
    };
    for (const char* sub : {"/layers", "/versions"}) {
      if (auto r = project->Root().MkdirAll(dir + sub); !r) return fail(r.error());
    }
    base::Json scene = StarterScene(size.format, size.width, size.height, frames);
    scene["name"] = name;
    auto text = base::Pretty(scene);
    if (!text) return fail(text.error());
    if (auto r = project->Root().WriteFileAtomic(dir + "/scene.json", *text); !r) return fail(r.error());
    // The last step that can fail inside the lock; once it succeeds the folder belongs to the
    // manifest and is no longer removed on an error.
    auto edited = editManifestLocked(*project, [&](Manifest& m) -> base::Result<void> {
      m.designs.push_back({design_id, name});
      return {};
    });
    if (!edited) return fail(edited.error());
  }
  RefreshAgentFiles(*project);
  return project->ReadDesign(design_id, name);
}

base::Result<Design> Store::DuplicateDesign(const std::string& id, const std::string& design_id) {
  auto project = resolve(id);
  if (!project) return base::Fail(project.error());
  auto source = project->ReadDesign(design_id, "");
  // Whatever stops the source from being read is reported as a design that was not found.
  if (!source) return base::Fail(designNotFound(design_id));
  std::string source_name = source->name;
  // The manifest's name wins over the one in the scene file. When the manifest cannot be read, or
  // does not list the design, the scene's name stands.
  if (auto m = ReadManifest(project->Root())) {
    if (int i = refIndex(m->designs, design_id); i >= 0) source_name = m->designs[i].name;
  }
  std::string copy_name = source_name + " copy";
  std::string new_id;
  {
    // Held across the copy, so a reconciliation never lists the half-made
    // folder under a name of its own.
    auto lock = lockManifest(*project);
    if (!lock) return base::Fail(lock.error());
    auto claimed = claimDesign(*project, copy_name);
    if (!claimed) return base::Fail(claimed.error());
    new_id = *claimed;
    auto fail = [&](base::Error e) -> base::Result<Design> {
      (void)project->Root().RemoveAll(designRel(new_id));
      return base::Fail(std::move(e));
    };
    // The copy goes from one opened folder to the other: no link on either
    // side is followed.
    auto from = project->Root().OpenRoot(designRel(design_id));
    auto to = project->Root().OpenRoot(designRel(new_id));
    if (!from) return fail(from.error());
    if (!to) return fail(to.error());
    if (auto r = base::CopyDirAt(from->Fd(), from->Path(), to->Fd(), to->Path()); !r) return fail(r.error());
    // The copied scene still carries the source's name, so it is renamed before the manifest lists
    // it.
    if (auto r = setSceneName(*project, new_id, copy_name); !r) return fail(r.error());
    auto edited = editManifestLocked(*project, [&](Manifest& m) -> base::Result<void> {
      // Looked up again in the manifest just read under the lock; a position found earlier could
      // have moved since. The copy goes right after its source, or to the end when the source is
      // not listed.
      int i = refIndex(m.designs, design_id);
      DesignRef ref{new_id, copy_name};
      if (i >= 0) {
        m.designs.insert(m.designs.begin() + i + 1, std::move(ref));
      } else {
        m.designs.push_back(std::move(ref));
      }
      return {};
    });
    if (!edited) return fail(edited.error());
  }
  RefreshAgentFiles(*project);
  return project->ReadDesign(new_id, copy_name);
}

// Changes the name in the scene and in the manifest; the id and the folder stay, so a renamed
// design keeps the slug of its first name.
base::Result<Design> Store::RenameDesign(const std::string& id, const std::string& design_id,
                                         const std::string& raw_name) {
  auto project = resolve(id);
  if (!project) return base::Fail(project.error());
  std::string name = cleanName(raw_name);
  {
    auto lock = lockManifest(*project);
    if (!lock) return base::Fail(lock.error());
    // Comes before the manifest edit, so a design whose scene cannot be rewritten leaves the list
    // as it was.
    if (auto r = setSceneName(*project, design_id, name); !r) return base::Fail(designNotFound(design_id));
    auto edited = editManifestLocked(*project, [&](Manifest& m) -> base::Result<void> {
      if (int i = refIndex(m.designs, design_id); i >= 0) {
        m.designs[i].name = name;
      } else {
        // A design found on disk but not yet listed is added under its new name.
        m.designs.push_back({design_id, name});
      }
      return {};
    });
    if (!edited) return base::Fail(edited.error());
  }
  RefreshAgentFiles(*project);
  return project->ReadDesign(design_id, name);
}

// Moves the design into the project's .trash and then takes it off the list. The value is the path
// in the trash. It is set as soon as the move is done, so a later error comes back together with
// the place where the folder now lies.
Partial<std::string> Store::DeleteDesign(const std::string& id, const std::string& design_id) {
  Partial<std::string> out;
  auto fail = [&](base::Error e) {
    out.error = std::move(e);
    return out;
  };
  auto project = resolve(id);
  if (!project) return fail(project.error());
  // The path itself is not used further on; the call is here to turn down a bad id before
  // designRel joins it.
  auto rel = sceneRel(design_id);
  if (!rel) return fail(rel.error());
  {
    auto lock = lockManifest(*project);
    if (!lock) return fail(lock.error());
    auto st = project->Root().Stat(designRel(design_id));
    if (!st) return fail(base::IsNotExist(st.error()) ? designNotFound(design_id) : st.error());
    auto designs = project->Designs();
    if (!designs) return fail(designs.error());
    // Counted under the manifest lock: with two designs left, two deletes at the same time cannot
    // both see 2 and empty the project.
    if (designs->size() <= 1) return fail(base::Error("a project keeps at least one design"));
    if (auto r = project->Root().MkdirAll(".trash"); !r) return fail(r.error());
    // The time keeps apart designs deleted one after the other under the same id, which can happen
    // because numbers are reused.
    const std::string to = ".trash/" + fitName(design_id, "-" + base::Itoa(now()));
    // Moved beneath the project's folder only; a folder another program
    // holds is waited for as the project moves are.
    auto moved = base::RetryWithBackoff<void>(
        clock(), base::Context(), base::kHeldFolderBackoff,
        [&] { return project->Root().RenameNoReplace(designRel(design_id), to); },
        [](const base::Error& e) { return base::IsPermission(e); });
    if (!moved) return fail(moved.error());
    out.value = base::JoinPath(project->Path(), to);
    auto edited = editManifestLocked(*project, [&](Manifest& m) -> base::Result<void> {
      // An unlisted design has nothing to erase, and the manifest is still written with a new edit
      // time.
      if (int i = refIndex(m.designs, design_id); i >= 0) m.designs.erase(m.designs.begin() + i);
      return {};
    });
    if (!edited) return fail(edited.error());
  }
  RefreshAgentFiles(*project);
  return out;
}

// Ids in the order come first and the rest follow in their old order, so no design is lost. With
// a, b, c on the list, the order c, x, c gives c, a, b.
base::Result<std::vector<Design>> Store::ReorderDesigns(const std::string& id, const std::vector<std::string>& order) {
  auto project = resolve(id);
  if (!project) return base::Fail(project.error());
  auto edited = editManifest(*project, [&](Manifest& m) -> base::Result<void> {
    std::vector<DesignRef> old = std::move(m.designs);
    std::vector<DesignRef> next;
    for (const auto& want : order) {
      if (int i = refIndex(old, want); i >= 0) {
        next.push_back(std::move(old[i]));
        // Taking the entry out of the old list makes a repeated id find nothing the second time,
        // so it cannot be listed twice.
        old.erase(old.begin() + i);
      }
    }
    for (auto& rest : old) next.push_back(std::move(rest));
    m.designs = std::move(next);
    return {};
  });
  if (!edited) return base::Fail(edited.error());
  return project->Designs();
}

// Brings the manifest in line with the folders on disk. The value is true once the manifest has
// been rewritten, even if writing the agent files then fails, so callers should look at value and
// error separately.
Partial<bool> Store::SyncDesigns(const ProjectFolder& project) {
  Partial<bool> out;
  {
    auto lock = lockManifest(project);
    if (!lock) {
      out.error = lock.error();
      return out;
    }
    auto m = ReadManifest(project.Root());
    if (!m) {
      out.error = m.error();
      return out;
    }
    // A designs folder that cannot be read (a planted link) must not empty
    // the list: only what is really missing is dropped.
    auto entries = project.Root().List("designs");
    // A missing designs folder is not an error here: there is nothing to add, and the listed
    // designs drop out below because their scenes are missing too.
    if (!entries && !base::IsNotExist(entries.error())) {
      out.error = entries.error();
      return out;
    }
    bool changed = false;
    std::vector<DesignRef> kept;
    std::set<std::string, std::less<>> ids;
    for (auto& ref : m->designs) {
      // Dropped only when its scene is really missing (or the id names no
      // folder); one that cannot be looked at now is left as it is.
      auto rel = sceneRel(ref.id);
      bool missing = !rel;
      if (rel) {
        auto st = project.Root().Stat(*rel);
        // Only a clear "does not exist" counts; a permission error, for example, keeps the design
        // on the list.
        missing = !st && base::IsNotExist(st.error());
      }
      if (missing) {
        changed = true;
        continue;
      }
      ids.insert(ref.id);
      kept.push_back(std::move(ref));
    }
    // Folders not yet listed go to the end, in the order the listing gives them.
    for (const auto& e : entries ? *entries : std::vector<base::DirEntry>{}) {
      if (!e.is_dir || ids.count(e.name)) continue;
      auto d = project.ReadDesign(e.name, "");
      // A folder whose design cannot be read, such as one without a scene, stays on disk and off
      // the list.
      if (!d) continue;
      kept.push_back({e.name, d->name});
      ids.insert(e.name);
      changed = true;
    }
    // Without a difference nothing is written, neither the manifest nor the agent files, so
    // repeated calls cost only the reading.
    if (!changed) return out;
    m->designs = std::move(kept);
    // Written directly and not through editManifestLocked, so the time of the last edit is not set
    // here.
    if (auto r = WriteManifest(project.Root(), *m); !r) {
      out.error = r.error();
      return out;
    }
    out.value = true;
  }
  // Runs after the block has released the manifest lock. Unlike the refresh after the other
  // changes, a failure here is handed to the caller.
  if (auto r = WriteAgentFiles(project); !r) out.error = r.error();
  return out;
}

}  // namespace lumarel
