// Opening a project for the design page.
#include "lumarel/assets.h"
#include "lumarel/store.h"

namespace lumarel {

base::Result<Opened> Store::Open(const std::string& id) {
  auto project = resolve(id);
  if (!project) return base::Fail(project.error());
  auto m = ReadManifest(project->Root());
  if (!m) return base::Fail(m.error());
  Opened out;
  out.project = ProjectOf(*m, project->Path());  // as found, before the reconciliation
  if (auto synced = SyncDesigns(*project); !synced.ok()) return base::Fail(*synced.error);
  if (ReadManifest(project->Root())) {
    if (auto r = WriteAgentFiles(*project); !r) return base::Fail(r.error());
  }
  auto designs = project->Designs();
  if (!designs) return base::Fail(designs.error());
  out.designs = std::move(*designs);
  if (assets_) {
    auto assets = assets_(*project);
    if (!assets) return base::Fail(assets.error());
    out.assets = std::move(*assets);
  } else {
    // Files without a current preflight record are measured here.
    out.assets = Assets(*project);
  }
  MarkOpened(id);
  return out;
}

}  // namespace lumarel
