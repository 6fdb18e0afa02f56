// The page's access to one design's scene by project id.
#include "base/files.h"
#include "lumarel/edit.h"
#include "lumarel/scene.h"
#include "lumarel/store.h"

namespace lumarel {

base::Result<SceneDoc> Store::Scene(const std::string& id, std::string_view design_id) {
  auto folder = Path(id);
  if (!folder) return base::Fail(folder.error());
  auto path = scenePath(*folder, design_id);
  if (!path) return base::Fail(path.error());
  auto scene = readScene(*path);
  if (!scene) return base::Fail(scene.error());
  SceneDoc doc;
  doc.scene = std::move(*scene);
  // The brand never fails a scene read: a missing or broken brand document
  // is simply left out.
  if (auto text = base::ReadFile(base::JoinPath(*folder, "brand/brand.json"))) {
    if (auto brand = base::ParseJSON(*text); brand && brand->is_object()) doc.brand = std::move(*brand);
  }
  return doc;
}

base::Result<EditResult> Store::EditScene(const std::string& id, std::string_view design_id,
                                          const std::vector<Op>& ops) {
  auto folder = Path(id);
  if (!folder) return base::Fail(folder.error());
  return lumarel::EditScene(*folder, design_id, ops);
}

base::Result<void> Store::SetLayer(const std::string& id, std::string_view design_id, std::string_view layer_id,
                                   const LayerPatch& patch) {
  auto folder = Path(id);
  if (!folder) return base::Fail(folder.error());
  return lumarel::SetLayer(*folder, design_id, layer_id, patch);
}

}  // namespace lumarel
