#pragma once
// A design's scene document: the free JSON tree the agent, the page and the
// render page share, the summaries the page lists, and the starter scene a
// new design begins with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace lumarel {

// The store's one "not found" value; misses wrap it behind a text that names
// the missing thing ("project <id>: not found").
inline const base::ErrorId ErrNotFound{"not found"};

// Accessors that never fail; they read a value the way the render page does.
// `str`: the text, else "". `num`: the number, else 0 (never NaN or inf).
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

// designs/<id>/scene.json under the project folder; refuses ids that are not
// one plain path element: `design "<id>": not found`.
base::Result<std::string> scenePath(const std::string& folder, std::string_view design_id);
// Reads and decodes a scene. A file holding JSON null reads as an empty
// object; any other non-object is a decode error.
base::Result<base::Json> readScene(const std::string& path);

// First layer object, depth first (a layer before its children), whose "id"
// is text equal to id; nullptr when none.
const base::Json* findLayer(const base::Json& layers, std::string_view id);
base::Json* findLayer(base::Json& layers, std::string_view id);

// Format presets and the size rule of a new design.
struct SizeResult {
  std::string format;
  int64_t width = 0;
  int64_t height = 0;
};
// nullopt for a name outside the preset table (matched exactly).
std::optional<SizeResult> formatPreset(std::string_view format);
SizeResult Size(std::string_view format, int64_t width, int64_t height);

// Bounds of a new design or project; beyond them the user gets a sentence.
inline constexpr int64_t kMaxSide = 16384;
inline constexpr int64_t kMaxFrames = 50;
// Checks a resolved size and frame count against the bounds.
base::Result<void> checkSize(int64_t width, int64_t height, int64_t frames);

// The scene every new design starts with (no "name").
base::Json StarterScene(std::string_view format, int64_t width, int64_t height, int64_t frames);

// One node of the page's layer list.
struct Layer {
  std::string id;
  std::string name;
  std::string type;
  bool hidden = false;
  bool locked = false;
  std::vector<Layer> children;
};

// The page's summary of one design.
struct Design {
  std::string id;
  std::string name;
  int64_t width = 0;
  int64_t height = 0;
  int64_t frames = 1;
  std::string format;
  std::vector<Layer> layers;
};

base::OrderedJson ToJson(const Layer& l);
base::OrderedJson ToJson(const Design& d);
base::OrderedJson ToJson(const std::vector<Design>& ds);

// A design's scene together with the project's brand, for the page.
struct SceneDoc {
  base::Json scene;
  std::optional<base::Json> brand;  // left out when missing or not an object
};
base::OrderedJson ToJson(const SceneDoc& d);

// The layer list of a scene's "layers" value.
std::vector<Layer> layerTree(const base::Json& layers);
// One design; name is the manifest's name for it, or empty.
base::Result<Design> readDesign(const std::string& folder, const std::string& design_id,
                                const std::string& name);
// The project's designs: manifest order first, then unlisted folders in
// name order. Fails only when the manifest cannot be read.
base::Result<std::vector<Design>> Designs(const std::string& folder);

}  // namespace lumarel
