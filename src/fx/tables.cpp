// The fixed vocabulary of recipes besides the kinds (kinds.cpp): blend
// modes, named looks and hue ranges. Built once, read only.
#include "fx/recipe.h"

namespace fx {
namespace {

constexpr std::string_view kBlendModes[] = {"normal",     "multiply",    "screen",     "overlay",   "soft-light",
                                            "hard-light", "darken",      "lighten",    "color-dodge", "color-burn",
                                            "difference", "exclusion",   "linear-burn", "linear-dodge"};

const HueRange kHueRanges[] = {{"reds", 0},    {"yellows", 60}, {"greens", 120},
                               {"cyans", 180}, {"blues", 240},  {"magentas", 300}};

Step Curves(std::vector<Point> rgb) {
  Step s;
  s.type = "curves";
  s.rgb = std::move(rgb);
  return s;
}
Step Grade(double exposure, double contrast, double saturation, double temperature) {
  Step s;
  s.type = "grade";
  s.exposure = exposure, s.contrast = contrast, s.saturation = saturation, s.temperature = temperature;
  return s;
}
Step Grain(double amount, int64_t seed) {
  Step s;
  s.type = "grain";
  s.amount = amount, s.seed = seed;
  return s;
}
Step Levels(double black, double gamma, double out_black, double out_white) {
  Step s;
  s.type = "levels";
  s.black = black, s.gamma = gamma, s.outBlack = out_black, s.outWhite = out_white;
  return s;
}
Step Kind(std::string_view type) {
  Step s;
  s.type = std::string(type);
  return s;
}

std::vector<Look> MakeLooks() {
  std::vector<Look> looks;
  looks.push_back({"film-warm",
                   {Curves({{0, 0.05}, {0.25, 0.24}, {0.75, 0.8}, {1, 0.97}}), Grade(0, 0, 0.08, 0.18), Grain(0.08, 7)}});
  looks.push_back({"film-cool",
                   {Curves({{0, 0.04}, {0.3, 0.28}, {0.75, 0.79}, {1, 0.98}}), Grade(0, 0, -0.05, -0.16),
                    Grain(0.07, 11)}});
  looks.push_back({"matte", {Levels(0, 0, 0.09, 0.95), Grade(0, -0.1, -0.12, 0)}});
  {
    Step curves = Kind("curves");
    curves.r = {{0, 0}, {0.5, 0.53}, {1, 1}};
    curves.b = {{0, 0.12}, {0.5, 0.5}, {1, 0.86}};
    Step vibrance = Kind("vibrance");
    vibrance.vibrance = 0.25;
    looks.push_back({"teal-orange", {curves, vibrance}});
  }
  looks.push_back({"high-key", {Levels(0, 1.35, 0.06, 0), Grade(0, -0.15, -0.1, 0)}});
  {
    Step vignette = Kind("vignette");
    vignette.amount = 0.35;
    looks.push_back({"low-key", {Levels(0.04, 0.75, 0, 0), Grade(0, 0.2, 0, 0), vignette}});
  }
  {
    Step bw = Kind("bw");
    bw.contrast = 0.2;
    looks.push_back({"mono-silver", {bw, Curves({{0, 0.03}, {0.5, 0.52}, {1, 0.98}}), Grain(0.06, 3)}});
  }
  {
    Step bw = Kind("bw");
    bw.contrast = 0.1;
    Step filter = Kind("photofilter");
    filter.color = "#c98b4a";
    filter.density = 0.22;
    looks.push_back({"mono-warm", {bw, filter}});
  }
  {
    Step posterize = Kind("posterize");
    posterize.levels = 5;
    looks.push_back({"riso", {posterize, Grain(0.12, 5), Grade(0, 0, 0.15, 0)}});
  }
  looks.push_back({"faded", {Levels(0, 0, 0.14, 0.92), Grade(0, 0, -0.3, 0.05)}});
  {
    Step sharpen = Kind("smartsharpen");
    sharpen.amount = 0.6;
    sharpen.radius = 1;
    looks.push_back({"punchy", {Grade(0, 0.25, 0.2, 0), sharpen}});
  }
  {
    Step vignette = Kind("vignette");
    vignette.amount = 0.45;
    looks.push_back({"night", {Levels(0, 0.8, 0, 0), Grade(-0.3, 0, -0.25, -0.35), vignette}});
  }
  return looks;
}

}  // namespace

std::span<const std::string_view> BlendModes() { return kBlendModes; }
std::span<const HueRange> HueRanges() { return kHueRanges; }

std::span<const Look> Looks() {
  static const std::vector<Look> looks = MakeLooks();
  return looks;
}

const std::vector<Step>* FindLook(std::string_view name) {
  for (const Look& l : Looks())
    if (l.name == name) return &l.steps;
  return nullptr;
}

const double* FindHueRange(std::string_view name) {
  for (const HueRange& h : kHueRanges)
    if (h.name == name) return &h.center;
  return nullptr;
}

}  // namespace fx
