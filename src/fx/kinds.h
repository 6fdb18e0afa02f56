#pragma once
// Internal: the one table of treatment kinds (validation and dispatch side
// by side), the validation message accumulator, and the context a step runs
// in. Treatment routines plug into the table in kinds.cpp.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "fx/pipeline.h"
#include "fx/pixels.h"
#include "fx/recipe.h"

namespace fx {

// Collects the faults of one step; joined one per line.
class Faults {
 public:
  void Add(std::string text) { lines_.push_back(std::move(text)); }
  // "%s must be between %g and %g" unless lo <= v <= hi.
  void Range(std::string_view key, double v, double lo, double hi);
  // "%s: %v" for the first non-empty colour that does not parse; the later
  // ones are not looked at.
  void Colors(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);
  bool Any() const { return !lines_.empty(); }
  base::Result<void> Result() const;

 private:
  std::vector<std::string> lines_;
};

// What a step runs with besides its parameters.
struct Ctx {
  const image::Image* mask = nullptr;  // grey, any size; may be null
  const FileReader& files;
  double scale = 1;

  // The mask when it has img's size, else null.
  const image::Image* MaskFor(const image::Image& img) const {
    return mask && mask->Width() == img.Width() && mask->Height() == img.Height() ? mask : nullptr;
  }
  // A pixel length: the value as given (already scaled), or the default in
  // full-size pixels scaled to this render.
  double Px(double v, double def) const { return v != 0 ? v : def * scale; }
};

enum class Class {
  kBasic,
  kCraft,  // may be confined to a region
  kWhole,  // craft kinds that work on the whole photo (fill, heal, trace, expand)
};

using CheckFn = void (*)(const Step&, Faults&);
using RunFn = base::Result<image::Image> (*)(const Step&, image::Image&& img, const Ctx&);

struct KindSpec {
  std::string_view name;
  Class cls;
  CheckFn check;
  // The routine with the kind's defaults put in.
  RunFn run;
  // Set for kinds that need a same-size cut-out mask: the step's error
  // without one.
  const char* needs_mask = nullptr;
};

// Every kind: the 15 basic kinds, then the 37 craft kinds, each in message
// order.
std::span<const KindSpec> Kinds();
const KindSpec* FindKind(std::string_view name);

// One step on the working image.
base::Result<image::Image> apply(const Step& s, image::Image&& img, const Ctx& ctx);
// The craft half of apply; *handled is false for a kind that is not craft.
base::Result<image::Image> applyCraft(const Step& s, image::Image&& img, const Ctx& ctx, bool* handled);

// The weight plane of a region, the size of img.
base::Result<plane> regionPlane(const image::Image& img, const Ctx& ctx, std::string_view region, double feather);
// A new image: m*treated + (1-m)*untreated on all four channels, m the
// plane's value clamped to 0..1.
image::Image mixPlane(const image::Image& untreated, const image::Image& treated, const plane& m);
// A project image, probed, decoded and converted to NRGBA.
base::Result<image::Image> loadImage(const FileReader& files, std::string_view name);

// The SVG document of a trace of img with the step's parameters.
base::Result<std::string> traceSVG(const image::Image& img, const Step& step);

// Routines built here.
image::Image blurNRGBA(const image::Image& img, double radius);
image::Image sharpen(const image::Image& img, double sigma);

}  // namespace fx
