#include "lumarel/edit.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gofmt.h"
#include "lumarel/file_locks.h"
#include "lumarel/scene.h"
#include "lumarel/store.h"

namespace lumarel {
namespace {

using base::Json;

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
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return idChar(c) && c != '_' && c != '-'; });
  }
  if (s.starts_with("code:")) {
    std::string_view rest = s.substr(5);
    return rest.size() > 4 && rest.ends_with(".tsx") && rest.find('\n') == std::string_view::npos;
  }
  return false;
}

const std::string* textAt(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

base::Error layerNotFound(std::string_view id) {
  return base::Wrapf(base::Error(ErrNotFound), fmt::format("layer {}", id));
}

// The scene's "layers" list, made a list when it is missing or not one.
Json& layersOf(Json& scene) {
  if (!scene.is_object()) scene = Json::object();
  Json& layers = scene["layers"];
  if (!layers.is_array()) layers = Json::array();
  return layers;
}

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
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    }
    auto ch = m.find("children");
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

base::Result<void> addOp(Json& scene, const Op& op) {
  const std::string* id = textAt(op.layer, "id");
  const std::string* type = textAt(op.layer, "type");
  if (!id || !type || !validLayerId(*id) || !validLayerType(*type)) {
    return std::unexpected(badEdit("a new layer needs an id and a type"));
  }
  if (findLayer(layersOf(scene), *id)) {
    return std::unexpected(badEdit(fmt::format("layer {} already exists", *id)));
  }
  return insertLayer(scene, op.layer, op.parent, op.index);
}

base::Result<void> setOp(Json& scene, const Op& op) {
  bool ok = false;
  if (op.scene.is_object()) {
    auto canvas = op.scene.find("canvas");
    if (canvas != op.scene.end() && canvas->is_object()) {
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
  scene = op.scene;
  return {};
}

base::Result<void> moveOp(Json& scene, const Op& op) {
  Json& layers = layersOf(scene);
  if (op.parent) {
    bool inside = *op.parent == op.id;
    if (!inside) {
      if (const Json* moved = findLayer(layers, op.id)) {
        inside = findLayer(childrenOf(*moved), *op.parent) != nullptr;
      }
    }
    if (inside) return std::unexpected(badEdit("a layer cannot go inside itself"));
  }
  std::optional<Json> taken = takeLayer(scene, op.id);
  if (!taken) return std::unexpected(layerNotFound(op.id));
  return insertLayer(scene, std::move(*taken), op.parent, op.index);
}

base::Result<void> patchOp(Json& scene, const Op& op) {
  Json* layer = findLayer(layersOf(scene), op.id);
  if (!layer) return std::unexpected(layerNotFound(op.id));
  return patchLayer(*layer, op.patch);
}

bool nonEmptyList(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_array() && !it->empty();
}

base::Result<void> guidesOp(Json& scene, const Op& op) {
  if (auto r = guidesValue(op.scene); !r) return r;
  if (!nonEmptyList(op.scene, "x") && !nonEmptyList(op.scene, "y")) {
    scene.erase("guides");
    return {};
  }
  auto axis = [&](const char* key) {
    auto it = op.scene.find(key);
    return it == op.scene.end() ? Json() : *it;
  };
  scene["guides"] = Json{{"x", axis("x")}, {"y", axis("y")}};
  return {};
}

// A scene file's text as a document: null reads as an empty object, any
// other non-object is refused as the scene reader refuses it.
base::Result<Json> decodeScene(std::string_view text) {
  auto doc = base::ParseJSON(text);
  if (!doc) return base::Fail(doc.error());
  if (doc->is_null()) return Json::object();
  if (!doc->is_object()) {
    return base::Fail(base::Errorf("json: cannot unmarshal {} into a scene object", doc->type_name()));
  }
  return std::move(*doc);
}

// The documents of the scenes edited last, each with the exact text it was
// written as. A canvas drag sends one edit after another to one design; when
// the file still holds that text, its document is taken from here instead of
// parsing the file again. Any other text (the agent's write, a restore)
// simply misses. An entry is taken out while an edit works on it, so a
// refused edit never leaves a half-changed document behind.
class SceneCache {
 public:
  bool take(const std::string& path, std::string_view text, Json& doc) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path != path) continue;
      bool hit = it->text == text;
      if (hit) doc = std::move(it->doc);
      entries_.erase(it);
      return hit;
    }
    return false;
  }
  void put(const std::string& path, std::string text, Json doc) {
    std::lock_guard<std::mutex> g(mu_);
    std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
    if (entries_.size() >= kEntries) entries_.erase(entries_.begin());
    entries_.push_back(Entry{path, std::move(text), std::move(doc)});
  }

 private:
  static constexpr size_t kEntries = 8;
  struct Entry {
    std::string path;
    std::string text;
    Json doc;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;  // oldest first
};

SceneCache& sceneCache() {
  static SceneCache* c = new SceneCache();  // never destroyed: threads may outlive statics
  return *c;
}

base::Error opShape(std::string_view what) { return base::Errorf("an edit operation's {}", what); }

}  // namespace

std::optional<Json> takeLayer(Json& scene, std::string_view id) {
  std::optional<Json> taken;
  takeFrom(layersOf(scene), id, taken);
  return taken;
}

base::Result<void> insertLayer(Json& scene, Json layer, const std::optional<std::string>& parent,
                               std::optional<int64_t> index) {
  Json* owner = &scene;
  const char* key = "layers";
  Json& layers = layersOf(scene);
  if (parent) {
    owner = findLayer(layers, *parent);
    if (!owner) return std::unexpected(layerNotFound(*parent));
    key = "children";
  }
  Json& list = (*owner)[key];
  if (!list.is_array()) list = Json::array();
  const int64_t len = static_cast<int64_t>(list.size());
  int64_t pos = index ? std::clamp<int64_t>(*index, 0, len) : len;
  list.insert(list.begin() + pos, std::move(layer));
  return {};
}

base::Result<void> applyOp(Json& scene, const Op& op) {
  if (!scene.is_object()) scene = Json::object();
  if (op.op == "add") return addOp(scene, op);
  if (op.op == "set") return setOp(scene, op);
  if (op.op == "move") return moveOp(scene, op);
  if (op.op == "part") return patchPart(scene, op.id, op.patch);
  if (op.op == "patch") return patchOp(scene, op);
  if (op.op == "guides") return guidesOp(scene, op);
  if (op.op == "remove") {
    if (!takeLayer(scene, op.id)) return std::unexpected(layerNotFound(op.id));
    return {};
  }
  return std::unexpected(badEdit(fmt::format("unknown op {}", base::Quote(op.op))));
}

base::Result<EditResult> EditScene(const std::string& folder, std::string_view design_id,
                                   const std::vector<Op>& ops) {
  auto path = scenePath(folder, design_id);
  if (!path) return base::Fail(path.error());
  FileLock lock(*path);
  EditResult out;
  auto text = base::ReadFile(*path);
  if (!text) return base::Fail(text.error());
  out.before = std::move(*text);
  Json doc;
  if (!sceneCache().take(*path, out.before, doc)) {
    auto parsed = decodeScene(out.before);
    if (!parsed) return base::Fail(parsed.error());
    doc = std::move(*parsed);
  }
  for (size_t i = 0; i < ops.size(); ++i) {
    if (auto r = applyOp(doc, ops[i]); !r) {
      return base::Fail(base::Wrapf(r.error(), fmt::format("edit {} ({})", i + 1, ops[i].op)));
    }
  }
  auto data = mustJSON(doc);
  if (!data) return base::Fail(data.error());
  if (auto w = writeFileAtomic(*path, *data, /*sync=*/false); !w) return base::Fail(w.error());
  out.scene = doc;
  sceneCache().put(*path, std::move(*data), std::move(doc));
  return out;
}

base::Result<void> SetLayer(const std::string& folder, std::string_view design_id, std::string_view layer_id,
                            const LayerPatch& patch) {
  Op op;
  op.op = "patch";
  op.id = std::string(layer_id);
  op.patch = Json::object();
  if (patch.name) op.patch["name"] = *patch.name;
  if (patch.hidden) op.patch["hidden"] = *patch.hidden;
  if (patch.locked) op.patch["locked"] = *patch.locked;
  auto r = EditScene(folder, design_id, {op});
  if (!r) return base::Fail(r.error());
  return {};
}

base::Result<void> RestoreScene(const std::string& folder, std::string_view design_id, std::string_view text) {
  auto path = scenePath(folder, design_id);
  if (!path) return base::Fail(path.error());
  // A restore never creates a design.
  if (!base::Exists(*path)) return base::Fail(ErrNotFound);
  auto doc = base::ParseJSON(text);
  if (!doc || !doc->is_object()) return base::Fail("not a valid scene");
  auto layers = doc->find("layers");
  if (layers == doc->end() || !layers->is_array()) return base::Fail("not a valid scene");
  FileLock lock(*path);
  return writeFileAtomic(*path, text);
}

// --- JSON forms ---

base::OrderedJson ToJson(const Op& op) {
  base::OrderedJson out = base::OrderedJson::object();
  if (!op.op.empty()) out["op"] = op.op;
  if (!op.id.empty()) out["id"] = op.id;
  if (op.patch.is_object() && !op.patch.empty()) out["patch"] = op.patch;
  if (op.layer.is_object() && !op.layer.empty()) out["layer"] = op.layer;
  if (op.parent) out["parent"] = *op.parent;
  if (op.index) out["index"] = *op.index;
  if (op.scene.is_object() && !op.scene.empty()) out["scene"] = op.scene;
  return out;
}

base::Result<Op> opFromJson(const Json& v) {
  if (!v.is_object()) return base::Fail(opShape("must be an object"));
  Op op;
  for (const auto& [k, m] : v.items()) {
    if (k == "op" || k == "id") {
      if (m.is_null()) continue;
      if (!m.is_string()) return base::Fail(opShape(fmt::format("{} must be text", k)));
      (k == "op" ? op.op : op.id) = m.get<std::string>();
    } else if (k == "patch" || k == "layer" || k == "scene") {
      if (m.is_null()) continue;
      if (!m.is_object()) return base::Fail(opShape(fmt::format("{} must be an object", k)));
      (k == "patch" ? op.patch : k == "layer" ? op.layer : op.scene) = m;
    } else if (k == "parent") {
      if (m.is_null()) continue;
      if (!m.is_string()) return base::Fail(opShape("parent must be text"));
      op.parent = m.get<std::string>();
    } else if (k == "index") {
      if (m.is_null()) continue;
      double d = m.is_number() ? m.get<double>() : NAN;
      if (!std::isfinite(d) || std::trunc(d) != d) return base::Fail(opShape("index must be a whole number"));
      // Positions are held to the list's length anyway; clamping first keeps
      // the conversion defined for any magnitude.
      op.index = static_cast<int64_t>(std::clamp(d, -9007199254740992.0, 9007199254740992.0));
    }
  }
  return op;
}

base::Result<std::vector<Op>> ParseOps(std::string_view text) {
  auto doc = base::ParseJSON(text);
  if (!doc) return base::Fail(doc.error());
  if (!doc->is_array()) return base::Fail("edit operations must be a JSON list");
  std::vector<Op> ops;
  ops.reserve(doc->size());
  for (const auto& m : *doc) {
    auto op = opFromJson(m);
    if (!op) return base::Fail(op.error());
    ops.push_back(std::move(*op));
  }
  return ops;
}

base::OrderedJson ToJson(const EditResult& r) {
  base::OrderedJson out = base::OrderedJson::object();
  out["before"] = r.before;
  out["scene"] = r.scene;
  return out;
}

base::OrderedJson ToJson(const LayerPatch& p) {
  base::OrderedJson out = base::OrderedJson::object();
  if (p.name) out["name"] = *p.name;
  if (p.hidden) out["hidden"] = *p.hidden;
  if (p.locked) out["locked"] = *p.locked;
  return out;
}

base::Result<LayerPatch> layerPatchFromJson(const Json& v) {
  if (!v.is_object()) return base::Fail("a layer patch must be an object");
  LayerPatch p;
  for (const auto& [k, m] : v.items()) {
    if (m.is_null()) continue;
    if (k == "name") {
      if (!m.is_string()) return base::Fail("a layer patch's name must be text");
      p.name = m.get<std::string>();
    } else if (k == "hidden" || k == "locked") {
      if (!m.is_boolean()) return base::Fail(fmt::format("a layer patch's {} must be true or false", k));
      (k == "hidden" ? p.hidden : p.locked) = m.get<bool>();
    }
  }
  return p;
}

}  // namespace lumarel
