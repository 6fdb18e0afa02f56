#pragma once
// Internal: the one table of treatment kinds (each kind's declared
// parameters and its routine side by side), the validation message
// accumulator, and the context a step runs in. Treatment routines plug into
// the table in kinds.cpp.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

// How a parameter's value is written and what the page edits it with. The
// kind follows the Step field's type, except for texts, which say it.
enum class Value {
  kNumber,   // double
  kWhole,    // int64_t
  kSwitch,   // bool
  kColour,   // "#rrggbb"
  kChoice,   // one of `choices`
  kFile,     // a project file
  kSource,   // blend's `with`: a colour, or a project image
  kRegion,   // fill's region: subject, background or "mask:<file>"
  kCurve,    // points [x, y] in 0..1
  kStops,    // gradient stops [position, "#colour"]
  kColours,  // a list of colours
  kMatrix,   // a list of numbers
  kSpots,    // heal spots [x, y, r]
};

enum class Unit {
  kPlain,
  kPixels,  // in full-size photo pixels: scaled with a reduced render
  kDegrees,
};

// Which project files a file parameter takes.
enum class Accept { kNone, kImage, kCube };

using Names = std::vector<std::string_view>;

using Field = std::variant<double Step::*, int64_t Step::*, bool Step::*, std::string Step::*,
                           std::vector<Point> Step::*, std::vector<Stop> Step::*, std::vector<std::string> Step::*,
                           std::vector<double> Step::*, std::vector<Spot> Step::*>;

// One parameter of a kind, declared once: validation, the defaults put in
// before the routine runs, and the page's fields all follow from it.
struct Param {
  std::string_view name;  // the JSON key
  Field field;
  Value value = Value::kNumber;
  // A checked range when lo < hi (bounds inclusive; 0, the default, always
  // passes).
  double lo = 0, hi = 0;
  // The value a zero field runs with (numbers: def; texts: def_text); a
  // pixel default is scaled with the render.
  double def = 0;
  std::string_view def_text;
  bool has_def = false;
  Unit unit = Unit::kPlain;
  bool required = false;
  // Checked before the kind's other parameters; its fault stands alone.
  bool alone = false;
  Names choices;
  // The fault of a missing, unlisted or out-of-range value, when not the
  // usual one ("%s must be between %g and %g", "%s is one of %s").
  const char* message = nullptr;
  Accept accept = Accept::kNone;
  // Checks of list values, instead of the usual ones.
  void (*check)(const Step&, Faults&) = nullptr;

  bool Ranged() const { return lo < hi; }

  // Declaring: Px("radius", &Step::radius).In(0, 100).Def(8).
  Param In(double l, double h) const {
    Param p = *this;
    p.lo = l, p.hi = h;
    return p;
  }
  Param Def(double v) const {
    Param p = *this;
    p.def = v, p.has_def = true;
    return p;
  }
  Param Def(std::string_view v) const {
    Param p = *this;
    p.def_text = v, p.has_def = true;
    return p;
  }
  Param Needed(const char* why) const {
    Param p = *this;
    p.required = true, p.message = why;
    return p;
  }
  Param Says(const char* why) const {
    Param p = *this;
    p.message = why;
    return p;
  }
  Param Alone() const {
    Param p = *this;
    p.alone = true;
    return p;
  }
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
  // In the order their checks' messages are joined (the alone ones come
  // first whatever their place).
  std::vector<Param> params;
  // The routine, given the step with its defaults put in.
  RunFn routine;
  // Set for kinds that need a same-size cut-out mask: the step's error
  // without one.
  const char* needs_mask = nullptr;
  // Checks across parameters, made after the parameters' own.
  CheckFn across = nullptr;

  // The kind's faults, in order.
  void check(const Step& s, Faults& f) const;
  // A copy of s with every zero parameter that has a default set to it,
  // pixel defaults multiplied by scale.
  Step Filled(const Step& s, double scale) const;
  // The routine on the filled step.
  base::Result<image::Image> run(const Step& s, image::Image&& img, const Ctx& ctx) const {
    return routine(Filled(s, ctx.scale), std::move(img), ctx);
  }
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
