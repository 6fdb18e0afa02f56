#pragma once
// A design's scene document: the free JSON tree the agent, the page and the
// render page share, the summaries the page lists, and the starter scene a
// new design begins with. A project's scenes are read and changed through
// its ProjectFolder (project_folder.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"

namespace lumarel {

// The store's one "not found" value; misses wrap it behind a text that names
// the missing thing ("project <id>: not found").
inline const base::ErrorId ErrNotFound{"not found"};

// Format presets and the size rule of a new design.
struct SizeResult {
  std::string format;
  int64_t width = 0;
  int64_t height = 0;
};
// nullopt for a name outside the preset table (matched exactly).
std::optional<SizeResult> FormatPreset(std::string_view format);
// A known format keeps a size whose sides are both at least 1, else takes
// the preset's; an unknown one becomes "custom" (1080 x 1080 without a
// size).
SizeResult Size(std::string_view format, int64_t width, int64_t height);

// Bounds of a new design or project; beyond them the user gets a sentence.
inline constexpr int64_t kMaxSide = 16384;
inline constexpr int64_t kMaxFrames = 50;
// Checks a resolved size and frame count against the bounds.
base::Result<void> CheckSize(int64_t width, int64_t height, int64_t frames);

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
constexpr auto RecordOf(const Layer*) {
  return base::DeclareRecord<Layer>("Layer", base::Key("id", &Layer::id), base::Key("name", &Layer::name),
                                    base::Key("type", &Layer::type), base::Optional("hidden", &Layer::hidden),
                                    base::Optional("locked", &Layer::locked),
                                    base::Optional("children", &Layer::children));
}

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
constexpr auto RecordOf(const Design*) {
  return base::DeclareRecord<Design>("Design", base::Key("id", &Design::id), base::Key("name", &Design::name),
                                     base::Key("width", &Design::width), base::Key("height", &Design::height),
                                     base::Key("frames", &Design::frames), base::Optional("format", &Design::format),
                                     base::Key("layers", &Design::layers));
}

base::OrderedJson ToJson(const Layer& l);
base::OrderedJson ToJson(const Design& d);
base::OrderedJson ToJson(const std::vector<Design>& ds);

// A design's scene together with the project's brand, for the page.
struct SceneDoc {
  base::Json scene;
  std::optional<base::Json> brand;  // left out when missing or not an object
};
base::OrderedJson ToJson(const SceneDoc& d);

}  // namespace lumarel
