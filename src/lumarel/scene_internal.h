#pragma once
// Helpers of the scene code shared inside the store: value accessors that
// read a free document the way the render page does, the layer tree walks,
// and the rebuild of component instances. Not for use outside lumarel.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "lumarel/scene.h"

namespace lumarel {

// Accessors that never fail. `str`: the text, else "". `num`: the number,
// else 0 (never NaN or inf).
std::string str(const base::Json& v);
double num(const base::Json& v);
// The list, else a shared empty list.
const base::Json& anyList(const base::Json& v);
// A layer's "children" list, else a shared empty list.
const base::Json& childrenOf(const base::Json& layer);
// A member of an object, else a shared null.
const base::Json& field(const base::Json& obj, std::string_view key);

// A number cut toward zero and clamped into int64 (NaN gives 0), for
// summaries of agent-written values such as "w": 1e300.
int64_t wholeNumber(double v);

// "designs/<id>/scene.json" below the project folder; refuses ids that are
// not one plain path element: `design "<id>": not found`.
base::Result<std::string> sceneRel(std::string_view design_id);
// A scene file's text as a document. Null reads as an empty object; any
// other non-object is a decode error.
base::Result<base::Json> decodeScene(std::string_view text);
// The summary of one design from its scene; name is the manifest's name
// for it, or empty.
Design designOf(const base::Json& scene, std::string_view design_id, std::string_view name);

// First layer object, depth first (a layer before its children), whose "id"
// is text equal to id; nullptr when none.
const base::Json* findLayer(const base::Json& layers, std::string_view id);
base::Json* findLayer(base::Json& layers, std::string_view id);
// The layer list of a scene's "layers" value.
std::vector<Layer> layerTree(const base::Json& layers);
// The deepest nesting of lists and objects in v, v itself counted as 1 when
// it is one (a number or text is 0).
int nestingDepth(const base::Json& v);

// --- components ---

// "components/<id>.json"; the id is 1 to 48 lower-case letters, digits and
// dashes, not starting with a dash.
base::Result<std::string> componentRel(std::string_view id);
// Rebuilds the instances in one layer list; gives how many it rebuilt.
base::Result<int> syncInstances(base::Json& layers, std::string_view id, const base::Json& component);
// An instance child's id, "<instance>--<layer>"; one that would pass 64
// characters is cut and ends in a hash of the whole, so it stays unique.
std::string InstanceChildId(std::string_view instance, std::string_view layer);
// Rebuilds one instance's children from the component, keeping per child
// the instance's own text, pictures and similar props and its "hidden".
base::Result<void> applyComponent(base::Json& instance, const base::Json& component);

}  // namespace lumarel
