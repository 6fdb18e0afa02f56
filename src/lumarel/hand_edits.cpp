// The sentence that tells the agent which parts of the named designs the
// user changed by hand, so it keeps them.
#include <utility>

#include "base/strings.h"
#include "lumarel/project_folder.h"
#include "lumarel/scene_internal.h"

namespace lumarel {

namespace {

std::vector<std::string> designItems(const base::Json& scene) {
  std::vector<std::string> items;
  const auto& parts = field(scene, "parts");
  if (parts.is_object()) {
    // The document keeps object keys in ascending byte order.
    for (const auto& [part_id, override_value] : parts.items()) {
      std::vector<std::string> keys;
      if (override_value.is_object()) {
        for (const auto& [key, _] : override_value.items()) keys.push_back(key);
      }
      items.push_back("part " + part_id + " (" + base::Join(keys, ", ") + ")");
    }
  }
  // Depth first, a layer before its children; an explicit stack because
  // agent-written trees can nest deeply.
  std::vector<std::pair<const base::Json*, size_t>> stack{{&anyList(field(scene, "layers")), 0}};
  while (!stack.empty()) {
    auto& [list, i] = stack.back();
    if (i >= list->size()) {
      stack.pop_back();
      continue;
    }
    const base::Json& layer = (*list)[i++];
    if (!layer.is_object()) continue;
    std::vector<std::string> pins;
    for (const auto& pin : anyList(field(layer, "pins"))) {
      if (pin.is_string()) pins.push_back(pin.get<std::string>());
    }
    if (!pins.empty()) items.push_back("layer " + str(field(layer, "id")) + " (" + base::Join(pins, ", ") + ")");
    stack.push_back({&childrenOf(layer), 0});
  }
  return items;
}

}  // namespace

std::string ProjectFolder::HandEdits(const std::vector<std::string>& design_ids) const {
  std::vector<std::string> lines;
  for (const auto& id : design_ids) {
    auto scene = ReadScene(id);
    if (!scene) continue;
    auto items = designItems(*scene);
    if (!items.empty()) lines.push_back("designs/" + id + "/: " + base::Join(items, "; "));
  }
  if (lines.empty()) return "";
  return " Edited by hand (scene.json parts and pins; keep them unless the request is about them): " +
         base::Join(lines, " | ") + ".";
}

}  // namespace lumarel
