// The store's asset operations: the project found by id, then the
// package functions of assets.h and requests.h.
#include "lumarel/assets.h"
#include "lumarel/requests.h"
#include "lumarel/store.h"

namespace lumarel {

Partial<std::vector<Asset>> Store::Import(const std::string& id, const std::vector<std::string>& sources) {
  auto project = resolve(id);
  // An unknown id ends here with an empty list beside the error, before any source is handed on.
  if (!project) return {{}, project.error()};
  // The namespace must be spelled out: inside this member an unqualified Import would find
  // Store::Import and not the free function.
  return lumarel::Import(*project, sources);
}

base::Result<std::vector<std::string>> Store::AssetUses(const std::string& id, std::string_view asset) {
  auto project = resolve(id);
  if (!project) return base::Fail(project.error());
  return lumarel::AssetUses(*project, asset);
}

base::Result<std::string> Store::DeleteAsset(const std::string& id, std::string_view rel) {
  auto project = resolve(id);
  if (!project) return base::Fail(project.error());
  // The time passed on is the store's own, so a clock given in StoreOptions.now governs this
  // deletion too.
  return lumarel::DeleteAsset(*project, rel, now());
}

Partial<FillResult> Store::FillRequest(const std::string& id, std::string_view request_id, const std::string& source) {
  auto project = resolve(id);
  if (!project) return {{}, project.error()};
  return lumarel::FillRequest(*project, request_id, source);
}

}  // namespace lumarel
