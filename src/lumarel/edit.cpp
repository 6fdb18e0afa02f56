/*
 * Changes a design's scene file by running a list of small operations over its JSON tree. ParseOps
 * turns the page's JSON into typed ops, and EditScene locks the scene, reads it, passes each op to
 * applyOp, and replaces the file once at the end. An op may leave the document half changed when
 * it fails, which is fine only because EditScene then drops the document and writes nothing.
 * SceneCache keeps parsed documents between edits and gives one out only if its text equals the
 * file's, so changes made by others are noticed.
 */
#include "lumarel/edit.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/json.h"
#include "lumarel/edit_internal.h"
#include "lumarel/project_folder.h"
#include "lumarel/scene_internal.h"
#include "lumarel/store_internal.h"

namespace lumarel {
namespace {

using base::Json;

// Compares ASCII ranges by hand, so the result does not depend on the locale and bytes of UTF-8
// letters are refused.
bool idChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// ^[A-Za-z0-9_-]{1,64}$
bool validLayerId(std::string_view s) {
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), idChar);
}

// ^(kit:[A-Z][A-Za-z0-9]*|code:.+\.tsx|image|group)$, where "." is any
// character but a line feed.
bool validLayerType(std::string_view s) {
  if (s == "image" || s == "group") return true;
  if (s.starts_with("kit:")) {
    std::string_view name = s.substr(4);
    // The first letter must be a capital: "kit:Card" passes, "kit:card" and "kit:" do not.
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return idChar(c) && c != '_' && c != '-'; });
  }
  if (s.starts_with("code:")) {
    std::string_view rest = s.substr(5);
    // The suffix alone is 4 characters, so more than 4 means that something stands before it:
    // "code:a.tsx" passes, "code:.tsx" does not.
    return rest.size() > 4 && rest.ends_with(".tsx") && rest.find('\n') == std::string_view::npos;
  }
  return false;
}

// Gives null for a value that is not an object, a missing key or a value that is not text. The
// pointer leads into obj and is good only until obj is changed or moved.
const std::string* textAt(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Keeps ErrNotFound inside the wrapped error, so callers can test for it and need not compare the
// text.
base::Error layerNotFound(std::string_view id) {
  return base::Wrapf(base::Error(ErrNotFound), fmt::format("layer {}", id));
}

// The scene's "layers" list, made a list when it is missing or not one.
Json& layersOf(Json& scene) {
  if (!scene.is_object()) scene = Json::object();
  // The index operator adds the key when it is missing, so even a lookup through this function can
  // change the scene. A value of another kind is replaced and lost.
  Json& layers = scene["layers"];
  if (!layers.is_array()) layers = Json::array();
  return layers;
}

// Walks the tree from the top, each layer before its children, and moves the first layer with that
// id into taken. The recursion shares taken, so later layers with the same id stay: taking "a"
// from [a, b, a] leaves [b, a]. The walk goes on after the match to repair the remaining
// "children" values.
void takeFrom(Json& list, std::string_view id, std::optional<Json>& taken) {
  size_t i = 0;
  while (i < list.size()) {
    Json& m = list[i];
    if (!m.is_object()) {
      ++i;
      continue;
    }
    if (!taken) {
      const std::string* mid = textAt(m, "id");
      if (mid && *mid == id) {
        taken = std::move(m);
        // The next layer slides into position i, so i must not advance here or that layer would be
        // skipped.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    }
    auto ch = m.find("children");
    // A null is left alone, while any other value that is not a list becomes an empty one.
    if (ch != m.end() && !ch->is_null()) {
      if (ch->is_array()) {
        takeFrom(*ch, id, taken);
      } else {
        *ch = Json::array();
      }
    }
    ++i;
  }
}

base::Result<void> apply(Json& scene, const AddOp& op) {
  const std::string* id = textAt(op.layer, "id");
  const std::string* type = textAt(op.layer, "type");
  if (!id || !type || !validLayerId(*id) || !validLayerType(*type)) {
    return std::unexpected(badEdit("a new layer needs an id and a type"));
  }
  // The id has to be new in the scene, since the other operations find their layer by id and stop
  // at the first match.
  if (findLayer(layersOf(scene), *id)) {
    return std::unexpected(badEdit(fmt::format("layer {} already exists", *id)));
  }
  return insertLayer(scene, op.layer, op.parent, op.index);
}

base::Result<void> apply(Json& scene, const SetOp& op) {
  bool ok = false;
  if (op.scene.is_object()) {
    auto canvas = op.scene.find("canvas");
    if (canvas != op.scene.end() && canvas->is_object()) {
      // The size is cut to a whole number before the test, so 1.9 counts as 1 and passes while 0.9
      // counts as 0 and fails. Text such as "100" is not accepted as a number.
      auto big_enough = [&](const char* key) {
        auto it = canvas->find(key);
        if (it == canvas->end() || !it->is_number()) return false;
        double d = it->get<double>();
        return std::isfinite(d) && std::trunc(d) >= 1;
      };
      ok = big_enough("w") && big_enough("h");
    }
  }
  if (!ok) return std::unexpected(badEdit("the scene needs canvas.w and canvas.h"));
  // Replaces everything, including what earlier operations of the same list did; later ones work
  // on the new scene.
  scene = op.scene;
  return {};
}

base::Result<void> apply(Json& scene, const MoveOp& op) {
  Json& layers = layersOf(scene);
  if (op.parent) {
    // This test has to come before the layer is taken out. Afterwards the parent would be gone
    // along with the layer, and the caller would be told that it was not found. An unknown id
    // passes here and is reported below.
    bool inside = *op.parent == op.id;
    if (!inside) {
      if (const Json* moved = findLayer(layers, op.id)) {
        inside = findLayer(childrenOf(*moved), *op.parent) != nullptr;
      }
    }
    if (inside) return std::unexpected(badEdit("a layer cannot go inside itself"));
  }
  // The layer leaves its list first, so the index counts positions without it. Moving a in [a, b,
  // c] to index 1 goes through [b, c] and ends as [b, a, c].
  std::optional<Json> taken = takeLayer(scene, op.id);
  if (!taken) return std::unexpected(layerNotFound(op.id));
  // With an unknown parent this fails when the layer is already out of the tree, so the caller
  // must not keep the scene after an error.
  return insertLayer(scene, std::move(*taken), op.parent, op.index);
}

base::Result<void> apply(Json& scene, const PartOp& op) { return patchPart(scene, op.id, op.patch); }

base::Result<void> apply(Json& scene, const PatchOp& op) {
  Json* layer = findLayer(layersOf(scene), op.id);
  if (!layer) return std::unexpected(layerNotFound(op.id));
  return patchLayer(*layer, op.patch);
}

bool nonEmptyList(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_array() && !it->empty();
}

base::Result<void> apply(Json& scene, const GuidesOp& op) {
  // Checked before anything is touched, so guides of the wrong shape leave the old ones in place.
  if (auto r = guidesValue(op.guides); !r) return r;
  if (!nonEmptyList(op.guides, "x") && !nonEmptyList(op.guides, "y")) {
    // When both axes are empty or missing the key is removed rather than stored as two empty
    // lists. Erasing by key needs an object, which applyOp has made sure of.
    scene.erase("guides");
    return {};
  }
  // A missing axis is stored as null: {"x": [10]} becomes {"x": [10], "y": null}. Keys other than
  // x and y are not carried over.
  auto axis = [&](const char* key) {
    auto it = op.guides.find(key);
    return it == op.guides.end() ? Json() : *it;
  };
  scene["guides"] = Json{{"x", axis("x")}, {"y", axis("y")}};
  return {};
}

base::Result<void> apply(Json& scene, const RemoveOp& op) {
  // The taken layer is dropped at once, and its children go with it.
  if (!takeLayer(scene, op.id)) return std::unexpected(layerNotFound(op.id));
  return {};
}

base::Result<void> apply(Json&, const UnknownOp& op) {
  return std::unexpected(badEdit(fmt::format("unknown op {}", base::Quote(op.op))));
}

base::Error opShape(std::string_view what) { return base::Errorf("an edit operation's {}", what); }

// The fields of an operation as the page sends them, each checked for its
// kind; which of them an op uses is decided after.
struct OpFields {
  // An empty op or id is the same as none at all. A parent or index is optional instead, because
  // without a parent the layer goes to the top level and without an index it goes to the end.
  std::string op, id;
  Json patch, layer, scene;
  std::optional<std::string> parent;
  std::optional<int64_t> index;
};

// A null counts as a missing field and unknown keys are ignored. The kind is checked even for a
// field that the op does not use, so {"op": "remove", "id": "a", "index": "x"} is refused.
base::Result<OpFields> opFields(const Json& v) {
  if (!v.is_object()) return base::Fail(opShape("must be an object"));
  OpFields f;
  for (const auto& [k, m] : v.items()) {
    if (k == "op" || k == "id") {
      if (m.is_null()) continue;
      if (!m.is_string()) return base::Fail(opShape(fmt::format("{} must be text", k)));
      (k == "op" ? f.op : f.id) = m.get<std::string>();
    } else if (k == "patch" || k == "layer" || k == "scene") {
      if (m.is_null()) continue;
      if (!m.is_object()) return base::Fail(opShape(fmt::format("{} must be an object", k)));
      (k == "patch" ? f.patch : k == "layer" ? f.layer : f.scene) = m;
    } else if (k == "parent") {
      if (m.is_null()) continue;
      if (!m.is_string()) return base::Fail(opShape("parent must be text"));
      f.parent = m.get<std::string>();
    } else if (k == "index") {
      if (m.is_null()) continue;
      // NAN stands for any value that is not a number, so the one finite test below refuses both.
      // 2.0 is accepted as 2, and 2.5 is not.
      double d = m.is_number() ? m.get<double>() : NAN;
      if (!std::isfinite(d) || std::trunc(d) != d) return base::Fail(opShape("index must be a whole number"));
      // Positions are held to the list's length anyway; clamping first keeps
      // the conversion defined for any magnitude.
      f.index = static_cast<int64_t>(std::clamp(d, -9007199254740992.0, 9007199254740992.0));
    }
  }
  return f;
}

// Joins several lambdas into one visitor for std::visit. None of the lambdas used with it is
// generic, so a new kind of op does not compile until each visitor handles it.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

// Empty when no layer has the id. The scene may be changed even then, because the walk repairs
// lists on its way.
std::optional<Json> takeLayer(Json& scene, std::string_view id) {
  std::optional<Json> taken;
  takeFrom(layersOf(scene), id, taken);
  return taken;
}

base::Result<void> insertLayer(Json& scene, Json layer, const std::optional<std::string>& parent,
                               std::optional<int64_t> index) {
  Json* owner = &scene;
  const char* key = "layers";
  // Called even without a parent, since it turns the scene into an object with a list, which the
  // index operator below relies on.
  Json& layers = layersOf(scene);
  if (parent) {
    owner = findLayer(layers, *parent);
    if (!owner) return std::unexpected(layerNotFound(*parent));
    key = "children";
  }
  // A layer that had no children yet gets its list here, so any layer that is found can become a
  // parent.
  Json& list = (*owner)[key];
  if (!list.is_array()) list = Json::array();
  const int64_t len = static_cast<int64_t>(list.size());
  // Positions outside the list are pulled to its ends: with 3 layers, -1 becomes 0 and 10 becomes
  // 3. Without an index the layer goes last.
  int64_t pos = index ? std::clamp<int64_t>(*index, 0, len) : len;
  list.insert(list.begin() + pos, std::move(layer));
  return {};
}

base::Result<void> applyOp(Json& scene, const Op& op) {
  // The apply functions use the scene as an object, so a null or other value is replaced before
  // one of them is chosen by the type of the op.
  if (!scene.is_object()) scene = Json::object();
  return std::visit([&](const auto& o) { return apply(scene, o); }, op);
}

base::Result<void> checkReadable(const Json& scene) {
  // Adding and moving can nest layers deeper than the parser's default limit. Such a file could be
  // written but not opened again, so the edit is refused instead.
  if (nestingDepth(scene) > base::ParseOptions{}.max_depth) {
    return std::unexpected(badEdit("the layers would be nested too deeply to read back"));
  }
  return {};
}

// Hands the document over instead of copying it, and removes the entry on a miss as well. An edit
// that fails later therefore cannot leave a half-changed document in the cache. On a miss doc is
// not touched.
bool SceneCache::take(const std::string& key, std::string_view text, Json& doc) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key != key) continue;
    bool hit = it->text == text;
    if (hit) doc = std::move(it->doc);
    entries_.erase(it);
    return hit;
  }
  return false;
}

// New entries go to the back and the front one is dropped when the cache is full. Since take
// removes an entry and put adds it again, the front is the scene whose last successful edit is the
// oldest.
void SceneCache::put(const std::string& key, std::string text, Json doc) {
  std::lock_guard<std::mutex> g(mu_);
  std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
  if (entries_.size() >= kEntries) entries_.erase(entries_.begin());
  entries_.push_back(Entry{key, std::move(text), std::move(doc)});
}

base::Result<EditResult> ProjectFolder::EditScene(std::string_view design_id, const std::vector<Op>& ops) const {
  auto rel = sceneRel(design_id);
  if (!rel) return base::Fail(rel.error());
  // Held until the function returns, so reading, changing and writing form one step and two edits
  // through this lock cannot overwrite each other's work.
  auto lock = lockScene(*this, design_id);
  if (!lock) return base::Fail(lock.error());
  EditResult out;
  auto text = root_.ReadFile(*rel);
  if (!text) return base::Fail(text.error());
  out.before = std::move(*text);
  // Includes the folder's key, because design ids such as d_01-untitled repeat from project to
  // project.
  const std::string key = key_ + "/" + std::string(design_id);
  Json doc;
  if (!cache_ || !cache_->take(key, out.before, doc)) {
    auto parsed = decodeScene(out.before);
    if (!parsed) return base::Fail(parsed.error());
    doc = std::move(*parsed);
  }
  // The first failure ends the whole list before anything is written. The error counts from 1, so
  // a failing second op that moves a layer is reported as "edit 2 (move)".
  for (size_t i = 0; i < ops.size(); ++i) {
    if (auto r = applyOp(doc, ops[i]); !r) {
      return base::Fail(base::Wrapf(r.error(), fmt::format("edit {} ({})", i + 1, OpName(ops[i]))));
    }
  }
  // Looks only at the final document: a list may nest too deeply on the way as long as a later op
  // undoes it.
  if (auto r = checkReadable(doc); !r) return base::Fail(r.error());
  auto data = base::Pretty(doc);
  if (!data) return base::Fail(data.error());
  // No flush: the rename keeps the edit all or nothing, and a canvas drag
  // sends one edit after another.
  if (auto w = root_.WriteFileAtomic(*rel, *data, base::kFileMode, /*sync=*/false); !w) return base::Fail(w.error());
  // Copied before the document is moved into the cache below. The cache gets the text just
  // written, not the old one, so the next edit finds the file unchanged and skips the parsing.
  out.scene = doc;
  if (cache_) cache_->put(key, std::move(*data), std::move(doc));
  return out;
}

base::Result<void> ProjectFolder::SetLayer(std::string_view design_id, std::string_view layer_id,
                                           const LayerPatch& patch) const {
  // Only the fields that are set go into the patch, so the others keep their values. Going through
  // EditScene brings the same lock, checks and cache as any other edit.
  PatchOp op{.id = std::string(layer_id), .patch = Json::object()};
  if (patch.name) op.patch["name"] = *patch.name;
  if (patch.hidden) op.patch["hidden"] = *patch.hidden;
  if (patch.locked) op.patch["locked"] = *patch.locked;
  auto r = EditScene(design_id, {op});
  if (!r) return base::Fail(r.error());
  return {};
}

base::Result<void> ProjectFolder::RestoreScene(std::string_view design_id, std::string_view text) const {
  auto rel = sceneRel(design_id);
  if (!rel) return base::Fail(rel.error());
  // A restore never creates a design.
  auto st = root_.Stat(*rel);
  if (!st) {
    if (base::IsNotExist(st.error())) return base::Fail(ErrNotFound);
    return base::Fail(st.error());
  }
  auto doc = base::ParseJSON(text);
  // Asks only for an object with a "layers" list; the canvas size that a "set" operation demands
  // is not checked here.
  if (!doc || !doc->is_object()) return base::Fail("not a valid scene");
  auto layers = doc->find("layers");
  if (layers == doc->end() || !layers->is_array()) return base::Fail("not a valid scene");
  auto lock = lockScene(*this, design_id);
  if (!lock) return base::Fail(lock.error());
  // The text is written exactly as given, without new formatting. The cache is not told, and need
  // not be: the next edit compares texts, finds a difference and parses the file again.
  return root_.WriteFileAtomic(*rel, text);
}

// --- JSON forms ---

std::string_view OpName(const Op& op) {
  return std::visit(Overloaded{
                        [](const AddOp&) -> std::string_view { return "add"; },
                        [](const SetOp&) -> std::string_view { return "set"; },
                        [](const MoveOp&) -> std::string_view { return "move"; },
                        [](const PartOp&) -> std::string_view { return "part"; },
                        [](const PatchOp&) -> std::string_view { return "patch"; },
                        [](const GuidesOp&) -> std::string_view { return "guides"; },
                        [](const RemoveOp&) -> std::string_view { return "remove"; },
                        [](const UnknownOp& o) -> std::string_view { return o.op; },
                    },
                    op);
}

// Writes the form that OpFromJson reads. Empty texts and empty objects are left out, while an
// index of 0 is kept because the test is whether it was set. An unknown op keeps only its name.
base::OrderedJson ToJson(const Op& op) {
  base::OrderedJson out = base::OrderedJson::object();
  if (!OpName(op).empty()) out["op"] = std::string(OpName(op));
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) out[key] = v;
  };
  auto object = [&](const char* key, const Json& v) {
    if (v.is_object() && !v.empty()) out[key] = v;
  };
  auto place = [&](const std::optional<std::string>& parent, std::optional<int64_t> index) {
    if (parent) out["parent"] = *parent;
    if (index) out["index"] = *index;
  };
  std::visit(Overloaded{
                 [&](const AddOp& o) {
                   object("layer", o.layer);
                   place(o.parent, o.index);
                 },
                 [&](const SetOp& o) { object("scene", o.scene); },
                 [&](const MoveOp& o) {
                   text("id", o.id);
                   place(o.parent, o.index);
                 },
                 [&](const PartOp& o) {
                   text("id", o.id);
                   object("patch", o.patch);
                 },
                 [&](const PatchOp& o) {
                   text("id", o.id);
                   object("patch", o.patch);
                 },
                 [&](const GuidesOp& o) { object("scene", o.guides); },
                 [&](const RemoveOp& o) { text("id", o.id); },
                 [&](const UnknownOp&) {},
             },
             op);
  return out;
}

// Checks kinds but not whether the op has what it needs: {"op": "add"} gives an AddOp without a
// layer, which is refused only when it is applied. An unknown name is no error here either, so
// EditScene can report it with its position in the list.
base::Result<Op> OpFromJson(const Json& v) {
  auto f = opFields(v);
  if (!f) return base::Fail(f.error());
  if (f->op == "add") return AddOp{std::move(f->layer), std::move(f->parent), f->index};
  if (f->op == "set") return SetOp{std::move(f->scene)};
  if (f->op == "move") return MoveOp{std::move(f->id), std::move(f->parent), f->index};
  if (f->op == "part") return PartOp{std::move(f->id), std::move(f->patch)};
  if (f->op == "patch") return PatchOp{std::move(f->id), std::move(f->patch)};
  // Guides travel under the "scene" key, the same one that ToJson writes for them.
  if (f->op == "guides") return GuidesOp{std::move(f->scene)};
  if (f->op == "remove") return RemoveOp{std::move(f->id)};
  return UnknownOp{std::move(f->op)};
}

base::Result<std::vector<Op>> ParseOps(std::string_view text) {
  auto doc = base::ParseJSON(text);
  if (!doc) return base::Fail(doc.error());
  if (!doc->is_array()) return base::Fail("edit operations must be a JSON list");
  std::vector<Op> ops;
  ops.reserve(doc->size());
  // One malformed operation refuses the whole list, so the caller never gets only a part of it.
  for (const auto& m : *doc) {
    auto op = OpFromJson(m);
    if (!op) return base::Fail(op.error());
    ops.push_back(std::move(*op));
  }
  return ops;
}

base::OrderedJson ToJson(const EditResult& r) {
  base::OrderedJson out = base::OrderedJson::object();
  // The old scene goes out as a string with the file's exact text, the new one as a JSON object.
  out["before"] = r.before;
  out["scene"] = r.scene;
  return out;
}

base::OrderedJson ToJson(const LayerPatch& p) {
  base::OrderedJson out = base::OrderedJson::object();
  // Tests whether a field is set and not its value, so a hidden or locked of false is written too.
  if (p.name) out["name"] = *p.name;
  if (p.hidden) out["hidden"] = *p.hidden;
  if (p.locked) out["locked"] = *p.locked;
  return out;
}

base::Result<LayerPatch> LayerPatchFromJson(const Json& v) {
  if (!v.is_object()) return base::Fail("a layer patch must be an object");
  LayerPatch p;
  for (const auto& [k, m] : v.items()) {
    // A null means the same as a missing key, leave the value as it is, so it cannot be used to
    // clear a name.
    if (m.is_null()) continue;
    if (k == "name") {
      if (!m.is_string()) return base::Fail("a layer patch's name must be text");
      p.name = m.get<std::string>();
    } else if (k == "hidden" || k == "locked") {
      // Only real booleans count; 0, 1 and "true" are refused rather than converted.
      if (!m.is_boolean()) return base::Fail(fmt::format("a layer patch's {} must be true or false", k));
      (k == "hidden" ? p.hidden : p.locked) = m.get<bool>();
    }
  }
  return p;
}

}  // namespace lumarel
