// Components: groups of layers saved in components/<id>.json to reuse on any
// design, and the rebuild of their instances on every design.
#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/files.h"
#include "base/strings.h"
#include "lumarel/project_folder.h"
#include "lumarel/scene_internal.h"
#include "lumarel/store_internal.h"

namespace lumarel {
namespace {

using base::Json;

// The props a copied layer keeps per instance across rebuilds.
constexpr const char* kKeptProps[] = {"text", "src", "amount", "value", "label", "items",
                                      "url",  "pos", "fx",     "currency", "per"};

// Layer ids the edit language accepts are at most this long.
constexpr size_t kMaxLayerId = 64;

// The code is passed along with the text, so callers can test for ErrBadComponent whatever the
// reason says.
base::Error badComponent(std::string_view reason) {
  return base::Error(fmt::format("{}: {}", ErrBadComponent.text, reason), ErrBadComponent);
}

// ^[a-z0-9][a-z0-9-]{0,47}$
bool validComponentId(std::string_view s) {
  // One first character and up to 47 more make the limit of 48. Just a leading dash is refused;
  // "a-" and "a--b" pass. Since neither dots nor slashes get through, the id can serve as a file
  // name.
  if (s.empty() || s.size() > 48 || s[0] == '-') return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The string check has to come before get_ref, which does not accept a value of another type.
bool isInstanceOf(const Json& layer, std::string_view id) {
  if (!layer.is_object() || str(field(layer, "type")) != "group") return false;
  const Json& props = field(layer, "props");
  const Json& comp = field(props, "component");
  return props.is_object() && comp.is_string() && comp.get_ref<const std::string&>() == id;
}

}  // namespace

// SaveComponent and SyncComponent both get their path here, so an id such as ../x is refused
// before any file is touched. The id hero-card gives components/hero-card.json.
base::Result<std::string> componentRel(std::string_view id) {
  if (!validComponentId(id)) return base::Fail(badComponent("a component id is lowercase letters, digits and dashes"));
  return "components/" + std::string(id) + ".json";
}

// Everything is checked before the disk is touched, and the first rule broken is the one reported.
// Instances on the designs stay as they are: SyncComponent reads the saved file, so it has to run
// after this.
base::Result<void> ProjectFolder::SaveComponent(const Json& component) const {
  auto rel = componentRel(str(field(component, "id")));
  if (!rel) return base::Fail(rel.error());
  const Json& layers = field(component, "layers");
  if (!layers.is_array() || layers.empty()) return base::Fail(badComponent("it needs at least one layer"));
  const Json& name = field(component, "name");
  if (!name.is_string() || base::TrimSpace(name.get_ref<const std::string&>()).empty()) {
    return base::Fail(badComponent("it needs a name"));
  }
  if (auto r = root_.MkdirAll("components"); !r) return r;
  auto data = base::Pretty(component);
  if (!data) return base::Fail(data.error());
  return root_.WriteFileAtomic(*rel, *data);
}

// A missing folder means there are no components yet; any other listing error is returned. A file
// that cannot be read or parsed, or has no id, is skipped so that it does not hide the others.
base::Result<std::vector<Json>> ProjectFolder::Components() const {
  std::vector<Json> out;
  auto entries = root_.List("components");
  if (!entries) {
    if (base::IsNotExist(entries.error())) return out;
    return base::Fail(entries.error());
  }
  for (const auto& e : *entries) {
    // Only plain files: a link could hand the page a file from outside.
    if (!e.is_regular || e.is_symlink || !e.name.ends_with(".json")) continue;
    auto text = root_.ReadFile("components/" + e.name);
    if (!text) continue;
    auto doc = base::ParseJSON(*text);
    if (!doc || str(field(*doc, "id")).empty()) continue;
    out.push_back(std::move(*doc));
  }
  // The lower-case names are made once and sorted with their indexes, so alert comes before Badge.
  // Equal names keep the order of the listing.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(base::ToLowerASCII(str(field(out[i], "name"))), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Json> sorted;
  sorted.reserve(out.size());
  // Each index occurs once among the keys, so no document is moved from twice.
  for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
  return sorted;
}

// Up to 64 characters the id is simply instance--layer. A longer one is cut to 55 characters, then
// a dash and 8 hash digits bring it to exactly 64. The hash covers the full text, so it has to be
// computed before the cut: ids that share their first 55 characters can then still differ.
std::string InstanceChildId(std::string_view instance, std::string_view layer) {
  std::string full = fmt::format("{}--{}", instance, layer);
  if (full.size() <= kMaxLayerId) return full;
  // FNV-1a, 32 bits, as the design page computes it: both sides must name
  // the same child.
  uint32_t h = 0x811c9dc5u;
  // Read as unsigned, because a signed char would turn bytes above 127 into negative numbers and
  // change the hash.
  for (unsigned char c : full) {
    h ^= c;
    h *= 0x01000193u;
  }
  std::string hash = fmt::format("{:08x}", h);
  full.resize(kMaxLayerId - hash.size() - 1);
  return full + "-" + hash;
}

// Rebuilds the children from the component's layers, in their order. An old child hands on just
// its kept props and its hidden flag; other changes to it are lost, as are children with no
// matching layer.
base::Result<void> applyComponent(Json& instance, const Json& component) {
  const std::string instance_id = str(field(instance, "id"));
  // Holds pointers to the old child layers, so the new children are gathered separately and
  // replace them only after the last lookup. If two old children share an id, the later one
  // counts.
  std::map<std::string, const Json*, std::less<>> old;
  for (const Json& child : childrenOf(instance)) {
    if (!child.is_object()) continue;
    old[str(field(child, "id"))] = &child;
  }

  Json children = Json::array();
  for (const Json& layer : anyList(field(component, "layers"))) {
    if (!layer.is_object()) continue;
    Json copy = layer;
    const std::string key = str(field(copy, "id"));
    std::string id = InstanceChildId(instance_id, key);
    // A child is matched by its instance id or, lacking the prefix, by its plain id.
    auto it = old.find(id);
    if (it == old.end()) it = old.find(key);
    // Moved only now, since the move empties id and the lookup above still needed it.
    copy["id"] = std::move(id);
    if (it != old.end()) {
      const Json& was = *it->second;
      const Json& was_props = field(was, "props");
      Json props = field(copy, "props").is_object() ? std::move(copy["props"]) : Json::object();
      if (was_props.is_object()) {
        for (const char* k : kKeptProps) {
          // The old child's value wins even if the component's has changed since: "Order now"
          // stays when the component says "Buy". A prop the old child lacks comes from the
          // component.
          if (auto p = was_props.find(k); p != was_props.end()) props[k] = *p;
        }
      }
      copy["props"] = std::move(props);
      if (auto h = was.find("hidden"); h != was.end()) copy["hidden"] = *h;
    }
    children.push_back(std::move(copy));
  }
  instance["children"] = std::move(children);

  // Just the size follows the component; the other frame members, such as a position, stay. A size
  // that is missing, not finite or not above zero leaves the old one, and an instance without a
  // frame gets none.
  if (auto frame = instance.find("frame"); frame != instance.end() && frame->is_object()) {
    for (const char* k : {"w", "h"}) {
      const Json& v = field(component, k);
      if (v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() > 0) (*frame)[k] = v;
    }
  }
  return {};
}

// Returns how many instances were rebuilt at any depth. An instance is not searched further once
// rebuilt, while other layers, including instances of other components, are searched through their
// children.
base::Result<int> syncInstances(Json& layers, std::string_view id, const Json& component) {
  if (!layers.is_array()) return 0;
  int count = 0;
  for (Json& layer : layers) {
    if (!layer.is_object()) continue;
    if (isInstanceOf(layer, id)) {
      if (auto r = applyComponent(layer, component); !r) return base::Fail(r.error());
      ++count;
      continue;
    }
    auto ch = layer.find("children");
    if (ch == layer.end()) continue;
    auto n = syncInstances(*ch, id, component);
    if (!n) return n;
    count += *n;
  }
  return count;
}

// The value lists the designs already rewritten, even when an error is set as well: a failure part
// of the way through does not undo the earlier ones.
Partial<std::vector<std::string>> ProjectFolder::SyncComponent(std::string_view id) const {
  Partial<std::vector<std::string>> out;
  auto rel = componentRel(id);
  if (!rel) {
    out.error = rel.error();
    return out;
  }
  auto text = root_.ReadFile(*rel);
  if (!text) {
    out.error = text.error();
    return out;
  }
  auto component = base::ParseJSON(*text);
  if (!component) {
    out.error = component.error();
    return out;
  }
  auto entries = root_.List("designs");
  if (!entries) return out;
  for (const auto& e : *entries) {
    if (!e.is_dir) continue;
    auto scene_rel = sceneRel(e.name);
    if (!scene_rel) continue;
    // Taken before the scene is read and kept until this design is done, so that no other holder
    // of the lock can save between the read and the write and have its change overwritten.
    auto lock = lockScene(*this, e.name);
    if (!lock) {
      out.error = lock.error();
      return out;
    }
    auto scene = ReadScene(e.name);
    // A scene that cannot be read is passed over so the remaining designs still get their rebuild,
    // whereas a failed lock or write ends the run.
    if (!scene) continue;
    auto it = scene->find("layers");
    if (it == scene->end()) continue;
    auto n = syncInstances(*it, id, *component);
    if (!n) {
      out.error = base::Wrapf(n.error(), fmt::format("design {}", e.name));
      return out;
    }
    // A design without an instance is neither written nor listed.
    if (*n == 0) continue;
    auto data = base::Pretty(*scene);
    if (!data) {
      out.error = data.error();
      return out;
    }
    if (auto w = root_.WriteFileAtomic(*scene_rel, *data); !w) {
      out.error = w.error();
      return out;
    }
    out.value.push_back(e.name);
  }
  return out;
}

}  // namespace lumarel
