#pragma once
// Photo recipes: an ordered list of 1 to 12 treatment steps, written as a
// JSON array. This header holds the step record, parsing and validation with
// their exact messages, the colour syntax, the canonical form that keys the
// cache, and the fixed tables of the recipe vocabulary (kinds, named looks,
// hue ranges, blend modes).
//
// Parsing and validation only read: a field left at zero (or empty, or
// false) means the kind's default, which is put in when the step runs
// (pipeline.h). Everything here is a plain function of its input over
// read-only tables; any number of threads may call it at once.
//
// Parsing is strict, since the agent writes recipes by hand and must hear
// exactly what is wrong: unknown keys are refused, whole numbers must be
// whole, and keys match exactly first, then without regard to ASCII case.
// One table (kinds.h, kinds.cpp) declares every kind's parameters beside
// its routine (treat.h).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "image/image.h"

namespace fx {

inline constexpr int kMaxSteps = 12;

// A curve point [x, y]; a shorter JSON array leaves the missing numbers 0.
struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A heal spot [x, y, r] in photo pixels.
struct Spot {
  double x = 0, y = 0, r = 0;
  friend bool operator==(const Spot&, const Spot&) = default;
};

// One colour stop of a gradient map; in JSON the pair [position, "#colour"].
struct Stop {
  double Pos = 0;
  std::string Color;
  friend bool operator==(const Stop&, const Stop&) = default;
};

// One step: a flat record holding the parameters of every kind. Each kind
// reads only its own fields. The field order is the key order of the
// canonical form.
struct Step {
  std::string type;
  double exposure = 0, contrast = 0, saturation = 0, temperature = 0;
  std::vector<Point> curve;
  std::string dark, light, ink, paper;
  int64_t levels = 0;
  double amount = 0, radius = 0;
  int64_t seed = 0;
  std::string style;
  bool mask = false;
  double spacing = 0, angle = 0, cell = 0, width = 0;
  std::string color;
  double blur = 0, x = 0, y = 0, opacity = 0;
  std::vector<Point> rgb, r, g, b;
  double black = 0, white = 0, gamma = 0, outBlack = 0, outWhite = 0;
  double shadows = 0, highlights = 0, strength = 0, detail = 0;
  std::string mode;
  double hue = 0, lightness = 0;
  std::string range;
  double vibrance = 0, cyan = 0, magenta = 0, yellow = 0;
  std::vector<double> matrix;
  bool mono = false;
  std::vector<Stop> stops;
  std::string file, name;
  double density = 0;
  std::string to;
  double noise = 0, center = 0, distance = 0, cx = 0, cy = 0;
  std::string kind;
  double intensity = 0;
  std::string map, position;
  double size = 0, depth = 0;
  std::string with;
  std::vector<std::string> colors;
  std::string region;
  double feather = 0;
  std::vector<Spot> spots;
  double left = 0, top = 0, right = 0, bottom = 0, smooth = 0;

  // Validates the step; no error when it is sound. Several faults of one
  // step come back joined one per line.
  base::Result<void> check() const;
  // Craft kinds only: craft is false (and the result empty) for any other
  // kind.
  base::Result<void> checkCraft(bool* craft) const;
  // A copy with its pixel-sized parameters multiplied by s (0 < s < 1), for
  // a render smaller than the photo.
  Step scaled(double s) const;

  friend bool operator==(const Step&, const Step&) = default;
};

// Reads and validates a whole recipe. Only the first JSON value of the text
// is read. Errors: "fx: the recipe is not a list of steps: %v", "fx: the
// recipe is empty", "fx: at most 12 steps; ...", "fx: step %d (%s): %v".
base::Result<std::vector<Step>> Parse(std::string_view recipe);

// "#rgb", "#rrggbb" or "#rrggbbaa" (brand colours carry an alpha, which is
// ignored); alpha is always 255.
base::Result<image::Color> ParseColor(std::string_view text);

// The canonical JSON text of a parsed recipe: no white space, `type` first,
// then every non-zero field in record order, numbers in their shortest
// round-trip form.
std::string Canonical(std::span<const Step> steps);

// The mask file is to be read: some step is "sketch" with `mask`, or
// NeedsMask holds.
bool WantsMask(std::span<const Step> steps);
// Some step cannot run without the cut-out mask.
bool NeedsMask(std::span<const Step> steps);
// The step's kind is "subject" or "lensblur", or its region is "subject" or
// "background".
bool needsSubject(const Step& step);

// Every project file the recipe reads (textures, lookup tables, reference
// photos, displacement maps, blend images, painted masks), in step order,
// each name once.
std::vector<std::string> FilesRead(std::span<const Step> steps);

// ---------------------------------------------------------------- tables

// The 15 basic and 37 craft kinds in the order the unknown-kind message
// lists them.
std::span<const std::string_view> BasicKinds();
std::span<const std::string_view> CraftKinds();

// Every kind with its parameters as JSON, for the page's step fields:
// [{"type", "class", "params": [{"name", "kind", "min", "max", "default",
// "unit", "choices", "accept", "required"}]}], indented by two spaces and
// ending in a line feed; keys without a value are left out.
std::string KindsJSON();

// The 14 blend modes, in message order.
std::span<const std::string_view> BlendModes();
// "mode is one of %s" unless mode is empty or a blend mode.
base::Result<void> blendMode(std::string_view mode);

struct Look {
  std::string_view name;
  std::vector<Step> steps;
};
// The 12 named looks, in message order.
std::span<const Look> Looks();
// The preset's steps, or null for a name that is not a look.
const std::vector<Step>* FindLook(std::string_view name);

struct HueRange {
  std::string_view name;
  double center;  // degrees of hue
};
std::span<const HueRange> HueRanges();
// The range's centre, or null for a name that is not a hue range.
const double* FindHueRange(std::string_view name);

}  // namespace fx
