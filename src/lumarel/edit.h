#pragma once
// The scene edit language: short lists of operations that the design page
// sends for every hand change of a design, applied to its scene.json as one
// change (all of them or none).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "lumarel/edit_rules.h"

namespace lumarel {

// One edit operation. Objects that are absent are JSON null.
struct Op {
  std::string op;       // add, set, move, part, patch, guides, remove
  std::string id;       // layer id (part id for "part")
  base::Json patch;     // part, patch
  base::Json layer;     // add
  std::optional<std::string> parent;  // add, move; none means the top level
  std::optional<int64_t> index;       // add, move; none means the end
  base::Json scene;     // set: the whole scene; guides: {"x": [...], "y": [...]}
};
// JSON form; empty and absent fields are left out.
base::OrderedJson ToJson(const Op& op);
// Reads one operation as the page sends it. A field of the wrong kind, or an
// index that is not a whole number, is an error.
base::Result<Op> opFromJson(const base::Json& v);
// Reads a JSON list of operations.
base::Result<std::vector<Op>> ParseOps(std::string_view text);

// What an edit returns: the file's text before the edit, byte for byte, and
// the scene as written.
struct EditResult {
  std::string before;
  base::Json scene;
};
base::OrderedJson ToJson(const EditResult& r);

// The page's hand edit of a layer's name and flags.
struct LayerPatch {
  std::optional<std::string> name;
  std::optional<bool> hidden;
  std::optional<bool> locked;
};
base::OrderedJson ToJson(const LayerPatch& p);
base::Result<LayerPatch> layerPatchFromJson(const base::Json& v);

// Applies ops in order to the design's scene and writes it once in the
// store's layout; on any refusal nothing is written. Edits of one scene
// file through the store wait for each other.
base::Result<EditResult> EditScene(const std::string& folder, std::string_view design_id,
                                   const std::vector<Op>& ops);
// One "patch" of the layer with exactly the fields the LayerPatch carries.
base::Result<void> SetLayer(const std::string& folder, std::string_view design_id,
                            std::string_view layer_id, const LayerPatch& patch);

// Applies one operation to a scene in place ("set" replaces it).
base::Result<void> applyOp(base::Json& scene, const Op& op);
// Takes the first layer with the id (depth first) out of the tree; every
// non-null "children" on the way becomes a list.
std::optional<base::Json> takeLayer(base::Json& scene, std::string_view id);
// Puts a layer into the parent's "children" (or the top-level "layers") at
// index held into [0, length]; none means the end.
base::Result<void> insertLayer(base::Json& scene, base::Json layer, const std::optional<std::string>& parent,
                               std::optional<int64_t> index);

// Writes a whole scene text back unchanged (for undo of an edit). The scene
// file must exist (ErrNotFound itself otherwise) and the text must be one
// JSON object with a "layers" list ("not a valid scene").
base::Result<void> RestoreScene(const std::string& folder, std::string_view design_id, std::string_view text);

}  // namespace lumarel
