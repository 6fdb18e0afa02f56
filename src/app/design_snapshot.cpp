/*
 * Copies design files into memory and writes them back, for undoing changes to a design. Capture
 * does the reading for both classes: DesignSnap holds one snapshot of a project, while LatePoints
 * keeps a version per design for writes that arrive between turns. Shared state is copied or
 * swapped under a mutex and files are read outside it, so LatePoints checks its turn counter again
 * before storing what it read. Started, Ended and Written drive that state, and Point reads it.
 */
#include "app/design_snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/files.h"
#include "base/root.h"
#include "base/strings.h"

namespace app {

namespace {

// Reads the files below root into designs, keyed by the first element of
// their path when by_first, else all into designs[""]; total counts the
// bytes kept, across calls.
void Capture(const base::Root& root, bool by_first, std::map<std::string, DesignSnap::Design>& designs, uint64_t& total,
             uint64_t total_max) {
  base::WalkOptions wo;
  // One folder that cannot be read is passed over and the rest is still captured.
  wo.skip_unreadable = true;
  (void)base::WalkDirAt(
      root.Fd(), root.Path(),
      [&](const base::WalkEntry& e) -> base::Result<base::WalkNext> {
        if (S_ISDIR(e.st.st_mode)) return base::WalkNext::kDescend;
        std::string id, inner = e.rel;
        if (by_first) {
          // Files lying directly in designs/ belong to no design.
          size_t slash = e.rel.find('/');
          if (slash == std::string::npos) return base::WalkNext::kSkip;
          // For "d_01/assets/a.png" the design is "d_01" and the inner path "assets/a.png".
          id = e.rel.substr(0, slash);
          inner = e.rel.substr(slash + 1);
        }
        DesignSnap::Design& d = designs[id];
        // Recorded before the checks below, so a file whose contents are not kept is still known
        // to have existed and WriteBack will not delete it.
        d.seen.insert(inner);
        uint64_t size = static_cast<uint64_t>(e.st.st_size);
        // The single-file limit is tested before the sum, so a huge size cannot make the addition
        // wrap. A file over the total is skipped without ending the walk: with 255 MiB kept, a 3
        // MiB file is left out, but a later one of 1 MiB still fits.
        if (!S_ISREG(e.st.st_mode) || size > kSnapFileMax || total + size > total_max) return base::WalkNext::kSkip;
        // The limit is given again because the file may have grown since its size was taken; the
        // total then counts the bytes read.
        auto bytes = root.ReadFile(e.rel, kSnapFileMax);
        if (!bytes) return base::WalkNext::kSkip;
        total += bytes->size();
        d.files.emplace(std::move(inner), std::move(*bytes));
        return base::WalkNext::kSkip;
      },
      {}, wo);
}

}  // namespace

std::shared_ptr<const DesignSnap::Taken> DesignSnap::Take(const std::string& project_id, const std::string& folder,
                                                          uint64_t total_max) {
  // The result is never null. If the folder or its designs cannot be opened it holds no designs,
  // and Restore answers that there is no earlier version.
  auto taken = std::make_shared<Taken>();
  taken->project = project_id;
  auto root = base::Root::Open(folder);
  if (!root) return taken;
  auto designs = root->OpenRoot("designs");
  if (!designs) return taken;
  uint64_t total = 0;
  std::map<std::string, Design> all;
  Capture(*designs, true, all, total, total_max);
  for (auto& [id, d] : all) {
    // A design of which only names were kept has nothing to write back, so it is left out.
    if (!d.files.empty()) taken->designs.emplace(id, std::move(d));
  }
  return taken;
}

std::optional<DesignSnap::Design> DesignSnap::TakeDesign(const std::string& folder, const std::string& design_id) {
  // The id is joined into a path, so it must be a single plain element; "..", for one, would name
  // the project folder itself.
  if (design_id.empty() || design_id.find('/') != std::string::npos || design_id == "." || design_id == "..") {
    return std::nullopt;
  }
  auto root = base::Root::Open(folder);
  if (!root) return std::nullopt;
  auto design = root->OpenRoot("designs/" + design_id);
  if (!design) return std::nullopt;
  uint64_t total = 0;
  std::map<std::string, Design> one;
  Capture(*design, false, one, total, kSnapTotalMax);
  // Indexing creates the entry when the walk met no file, so an empty design is handled like one
  // with nothing kept.
  if (one[""].files.empty()) return std::nullopt;
  return std::move(one[""]);
}

void DesignSnap::Install(std::shared_ptr<const Taken> taken) {
  std::lock_guard<std::mutex> lock(mu_);
  snap_ = std::move(taken);
}

base::Result<void> DesignSnap::Restore(const std::string& project_id, const std::string& folder,
                                       const std::string& design_id) const {
  std::shared_ptr<const Taken> snap;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The shared pointer keeps this snapshot alive while files are written, even if Install
    // replaces it meanwhile.
    snap = snap_;
  }
  if (!snap || snap->project != project_id) return base::Fail(std::string(kNoEarlier));
  auto it = snap->designs.find(design_id);
  if (it == snap->designs.end()) return base::Fail(std::string(kNoEarlier));
  return WriteBack(folder, design_id, it->second);
}

base::Result<void> DesignSnap::WriteBack(const std::string& folder, const std::string& design_id, const Design& d) {
  auto root = base::Root::Open(folder);
  if (!root) return base::Fail(root.error());
  const std::string dir = "designs/" + design_id;
  // What the turn added goes; what was there before, kept or not, stays.
  if (auto design = root->OpenRoot(dir)) {
    base::WalkOptions wo;
    wo.skip_unreadable = true;
    (void)base::WalkDirAt(
        design->Fd(), design->Path(),
        [&](const base::WalkEntry& e) -> base::Result<base::WalkNext> {
          if (S_ISDIR(e.st.st_mode)) return base::WalkNext::kDescend;
          // Removes the directory entry itself, so a link goes and its target stays. This pass
          // comes before the writing, so a new file standing where a saved path needs a folder is
          // out of the way.
          if (!d.files.contains(e.rel) && !d.seen.contains(e.rel)) (void)::unlinkat(e.dirfd, e.name.c_str(), 0);
          return base::WalkNext::kSkip;
        },
        {}, wo);
  }
  for (const auto& [inner, bytes] : d.files) {
    std::string rel = dir + "/" + inner;
    // Brings back folders deleted since the capture, including the design's own.
    if (auto made = root->MkdirAll(base::Dir(rel), 0755); !made) return made;
    // Each file is replaced whole, but the set is not: a failure here returns with the earlier
    // files already written back.
    if (auto wrote = root->WriteFileAtomic(rel, bytes, 0644); !wrote) return wrote;
  }
  return {};
}

void LatePoints::Started(const std::string& project_id, const std::string& folder) {
  std::lock_guard<std::mutex> lock(mu_);
  running_ = true;
  ++turn_;
  if (project_ != project_id) person_.clear();
  project_ = project_id;
  folder_ = folder;
  late_.clear();
}

void LatePoints::Ended() {
  std::string project, folder;
  uint64_t turn = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A second end for the same turn finds nothing running and leaves the stored versions alone.
    if (!running_) return;
    project = project_;
    folder = folder_;
    turn = turn_;
  }
  // Read while still counted as running: a write seen meanwhile is the
  // turn's, and the read holds it.
  std::map<std::string, DesignSnap::Design> all;
  uint64_t total = 0;
  if (auto root = base::Root::Open(folder)) {
    if (auto designs = root->OpenRoot("designs")) Capture(*designs, true, all, total, kSnapTotalMax);
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Another prompt was accepted during the read. That turn is the running one now, so neither its
  // flag nor its versions may be touched.
  if (turn != turn_) return;
  running_ = false;
  person_.clear();
  for (auto& [id, d] : all) {
    if (!d.files.empty()) person_[id] = std::make_shared<const DesignSnap::Design>(std::move(d));
  }
}

void LatePoints::Written(const std::string& project_id, const std::string& folder, const std::string& design_id,
                         bool own) {
  uint64_t turn = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_ || project_id != project_) return;
    if (!own) {
      // Consecutive late writes share the point before the first.
      if (auto it = person_.find(design_id); it != person_.end()) late_[design_id] = it->second;
      return;
    }
    turn = turn_;
  }
  auto d = DesignSnap::TakeDesign(folder, design_id);
  std::lock_guard<std::mutex> lock(mu_);
  // The lock was free during the read, so all conditions are tested again; a copy taken while a
  // new turn began could hold the agent's changes.
  if (running_ || turn != turn_ || project_id != project_) return;
  if (d) {
    person_[design_id] = std::make_shared<const DesignSnap::Design>(std::move(*d));
  } else {
    // With no file captured there is no version to return to, and the older one would no longer be
    // the person's latest.
    person_.erase(design_id);
  }
}

std::shared_ptr<const DesignSnap::Design> LatePoints::Point(const std::string& project_id,
                                                            const std::string& design_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (running_ || project_id != project_) return nullptr;
  // The late point comes first. The returned version is constant and shared, so later writes
  // replace the map's entry without changing what the caller holds.
  if (auto it = late_.find(design_id); it != late_.end()) return it->second;
  auto it = person_.find(design_id);
  return it == person_.end() ? nullptr : it->second;
}

}  // namespace app
