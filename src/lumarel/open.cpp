#include "lumarel/open.h"

#include "lumarel/agent_files.h"
#include "lumarel/designs.h"
#include "lumarel/store.h"

namespace lumarel {

base::Result<Opened> Store::Open(const std::string& id) {
  auto folder = Path(id);
  if (!folder) return base::Fail(folder.error());
  auto project = load(*folder);
  if (!project) return base::Fail(project.error());
  if (auto synced = SyncDesigns(*folder); !synced.ok()) return base::Fail(*synced.error);
  if (auto m = readManifest(*folder)) {
    if (auto r = WriteAgentFiles(*folder, *m); !r) return base::Fail(r.error());
  }
  auto designs = Designs(*folder);
  if (!designs) return base::Fail(designs.error());
  Opened out;
  out.project = std::move(*project);
  out.designs = std::move(*designs);
  if (auto assets = listAssets(*folder); assets) {
    out.assets = std::move(*assets);
  } else {
    return base::Fail(assets.error());
  }
  markOpened(id);
  return out;
}

}  // namespace lumarel
