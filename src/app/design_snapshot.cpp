#include "app/design_snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/files.h"
#include "base/root.h"
#include "base/strings.h"

namespace app {

std::shared_ptr<const DesignSnap::Taken> DesignSnap::Take(const std::string& project_id, const std::string& folder,
                                                          uint64_t total_max) {
  auto taken = std::make_shared<Taken>();
  taken->project = project_id;
  auto root = base::Root::Open(folder);
  if (!root) return taken;
  auto designs = root->OpenRoot("designs");
  if (!designs) return taken;
  uint64_t total = 0;
  std::map<std::string, Design> all;
  base::WalkOptions wo;
  wo.skip_unreadable = true;
  (void)base::WalkDirAt(
      designs->Fd(), designs->Path(),
      [&](const base::WalkEntry& e) -> base::Result<base::WalkNext> {
        if (S_ISDIR(e.st.st_mode)) return base::WalkNext::kDescend;
        // Files lying directly in designs/ belong to no design.
        size_t slash = e.rel.find('/');
        if (slash == std::string::npos) return base::WalkNext::kSkip;
        Design& d = all[e.rel.substr(0, slash)];
        std::string inner = e.rel.substr(slash + 1);
        d.seen.insert(inner);
        uint64_t size = static_cast<uint64_t>(e.st.st_size);
        if (!S_ISREG(e.st.st_mode) || size > kSnapFileMax || total + size > total_max) return base::WalkNext::kSkip;
        auto bytes = designs->ReadFile(e.rel, kSnapFileMax);
        if (!bytes) return base::WalkNext::kSkip;
        total += bytes->size();
        d.files.emplace(std::move(inner), std::move(*bytes));
        return base::WalkNext::kSkip;
      },
      {}, wo);
  for (auto& [id, d] : all) {
    if (!d.files.empty()) taken->designs.emplace(id, std::move(d));
  }
  return taken;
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
    snap = snap_;
  }
  if (!snap || snap->project != project_id) return base::Fail(std::string(kNoEarlier));
  auto it = snap->designs.find(design_id);
  if (it == snap->designs.end()) return base::Fail(std::string(kNoEarlier));
  const Design& d = it->second;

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
          if (!d.files.contains(e.rel) && !d.seen.contains(e.rel)) (void)::unlinkat(e.dirfd, e.name.c_str(), 0);
          return base::WalkNext::kSkip;
        },
        {}, wo);
  }
  for (const auto& [inner, bytes] : d.files) {
    std::string rel = dir + "/" + inner;
    if (auto made = root->MkdirAll(base::Dir(rel), 0755); !made) return made;
    if (auto wrote = root->WriteFileAtomic(rel, bytes, 0644); !wrote) return wrote;
  }
  return {};
}

}  // namespace app
