#pragma once
// The scene edit language: short lists of operations that the design page
// sends for every hand change of a design. Each operation is read and
// checked once from JSON into a typed record; ProjectFolder::EditScene
// applies a list of them to one scene.json as one change (all of them or
// none), checking values against the edit rules as it goes.
// Fields set by hand are recorded as pins so the agent keeps them.
//
// Canvas drags send an edit per frame, so edits stay cheap: successive
// edits of one design reuse the document the previous one wrote while the
// file still holds exactly that text, and scene and board writes skip the
// disk flush (the rename keeps them all or nothing). About 0.85 ms of CPU
// for a 100 KB scene (bench/lumarel_edit_bench.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace lumarel {

// The start of every refusal of an edit's arguments or values.
inline const base::ErrorId ErrBadEdit{"that edit cannot be applied"};

// "add": a new layer (with "id" and "type") into the parent's children, or
// the top level, at index held into the list's length (none: the end).
struct AddOp {
  base::Json layer;  // null when absent
  std::optional<std::string> parent;
  std::optional<int64_t> index;
};
// "set": the whole scene, which needs canvas.w and canvas.h of at least 1.
struct SetOp {
  base::Json scene;
};
// "move": the layer into the parent (none: the top level) at index.
struct MoveOp {
  std::string id;
  std::optional<std::string> parent;
  std::optional<int64_t> index;
};
// "part": changes the override of one part of a kit layer ("parts").
struct PartOp {
  std::string id;
  base::Json patch;
};
// "patch": changes a layer's fields and records its pins.
struct PatchOp {
  std::string id;
  base::Json patch;
};
// "guides": {"x": [...], "y": [...]}; both empty or absent removes them.
// Sent as the operation's "scene".
struct GuidesOp {
  base::Json guides;
};
// "remove": the first layer with the id.
struct RemoveOp {
  std::string id;
};
// Any other op name: read, then refused when the edit is applied, naming
// its place in the list.
struct UnknownOp {
  std::string op;
};
using Op = std::variant<AddOp, SetOp, MoveOp, PartOp, PatchOp, GuidesOp, RemoveOp, UnknownOp>;

// The op's name as the page sends it ("add", "set", ...).
std::string_view OpName(const Op& op);
// JSON form; empty and absent fields are left out.
base::OrderedJson ToJson(const Op& op);
// Reads one operation as the page sends it. A field of the wrong kind, or an
// index that is not a whole number, is an error; fields the op does not use
// are ignored.
base::Result<Op> OpFromJson(const base::Json& v);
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
base::Result<LayerPatch> LayerPatchFromJson(const base::Json& v);

}  // namespace lumarel
