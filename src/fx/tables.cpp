// The fixed vocabulary of recipes besides the kinds (kinds.cpp): blend
// modes, named looks and hue ranges. Built once, read only.
#include "fx/recipe.h"

namespace fx {
namespace {

// Views of string literals, so the span from BlendModes() stays valid while the program runs. Its
// length follows the array, so a new name needs no count changed.
constexpr std::string_view kBlendModes[] = {"normal",     "multiply",    "screen",     "overlay",   "soft-light",
                                            "hard-light", "darken",      "lighten",    "color-dodge", "color-burn",
                                            "difference", "exclusion",   "linear-burn", "linear-dodge"};

// The six centres stand 60 apart, evenly spaced around a hue circle of 360.
const HueRange kHueRanges[] = {{"reds", 0},    {"yellows", 60}, {"greens", 120},
                               {"cyans", 180}, {"blues", 240},  {"magentas", 300}};

// Each step sets only the fields it names; the others keep the defaults of Step. Designated
// initialisers must follow the order in which Step declares its fields, or the table does not
// compile.
std::vector<Look> MakeLooks() {
  return {
      {"film-warm",
       {{.type = "curves", .rgb = {{0, 0.05}, {0.25, 0.24}, {0.75, 0.8}, {1, 0.97}}},
        {.type = "grade", .saturation = 0.08, .temperature = 0.18},
        {.type = "grain", .amount = 0.08, .seed = 7}}},
      {"film-cool",
       {{.type = "curves", .rgb = {{0, 0.04}, {0.3, 0.28}, {0.75, 0.79}, {1, 0.98}}},
        {.type = "grade", .saturation = -0.05, .temperature = -0.16},
        {.type = "grain", .amount = 0.07, .seed = 11}}},
      {"matte",
       {{.type = "levels", .outBlack = 0.09, .outWhite = 0.95}, {.type = "grade", .contrast = -0.1, .saturation = -0.12}}},
      {"teal-orange",
       {{.type = "curves", .r = {{0, 0}, {0.5, 0.53}, {1, 1}}, .b = {{0, 0.12}, {0.5, 0.5}, {1, 0.86}}},
        {.type = "vibrance", .vibrance = 0.25}}},
      {"high-key",
       {{.type = "levels", .gamma = 1.35, .outBlack = 0.06}, {.type = "grade", .contrast = -0.15, .saturation = -0.1}}},
      {"low-key",
       {{.type = "levels", .black = 0.04, .gamma = 0.75},
        {.type = "grade", .contrast = 0.2},
        {.type = "vignette", .amount = 0.35}}},
      {"mono-silver",
       {{.type = "bw", .contrast = 0.2},
        {.type = "curves", .rgb = {{0, 0.03}, {0.5, 0.52}, {1, 0.98}}},
        {.type = "grain", .amount = 0.06, .seed = 3}}},
      {"mono-warm", {{.type = "bw", .contrast = 0.1}, {.type = "photofilter", .color = "#c98b4a", .density = 0.22}}},
      {"riso",
       {{.type = "posterize", .levels = 5}, {.type = "grain", .amount = 0.12, .seed = 5}, {.type = "grade", .saturation = 0.15}}},
      {"faded",
       {{.type = "levels", .outBlack = 0.14, .outWhite = 0.92}, {.type = "grade", .saturation = -0.3, .temperature = 0.05}}},
      {"punchy",
       {{.type = "grade", .contrast = 0.25, .saturation = 0.2}, {.type = "smartsharpen", .amount = 0.6, .radius = 1}}},
      {"night",
       {{.type = "levels", .gamma = 0.8},
        {.type = "grade", .exposure = -0.3, .saturation = -0.25, .temperature = -0.35},
        {.type = "vignette", .amount = 0.45}}},
  };
}

}  // namespace

std::span<const std::string_view> BlendModes() { return kBlendModes; }
std::span<const HueRange> HueRanges() { return kHueRanges; }

std::span<const Look> Looks() {
  // C++ runs this initialiser once, on the first call, even when several threads arrive together.
  // The const vector lives until exit, so spans from here and pointers from FindLook stay valid.
  static const std::vector<Look> looks = MakeLooks();
  return looks;
}

// Matches the exact name, case included, and gives null for an unknown one. The steps belong to
// the shared list, so a caller that wants to change them copies them first.
const std::vector<Step>* FindLook(std::string_view name) {
  for (const Look& l : Looks())
    if (l.name == name) return &l.steps;
  return nullptr;
}

// Returns a pointer because 0 is a real centre: "reds" leads to 0, an unknown name gives null.
// Callers must test the pointer, not the number.
const double* FindHueRange(std::string_view name) {
  for (const HueRange& h : kHueRanges)
    if (h.name == name) return &h.center;
  return nullptr;
}

}  // namespace fx
