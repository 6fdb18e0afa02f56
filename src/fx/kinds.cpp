// The one table of treatment kinds: for each kind, in message order, its
// class, its parameters as data (from which its checks, its defaults and
// the page's table follow), the few checks across parameters, and its
// routine.
#include "fx/kinds.h"

#include <type_traits>

#include "base/json.h"
#include "base/strings.h"
#include "fx/treat.h"

namespace fx {
namespace {

using Img = image::Image;

// Passed as the field after the routine. Routines that carry such a text dereference MaskFor's
// result without a test, so they count on a mask being there by the time they run.
constexpr const char* kNoMaskDepth =
    "needs the photo's cut-out mask (<name>.mask.png at the same size); run cutout first";
constexpr const char* kNoMaskSubject = "needs the photo's cut-out mask; cut out the subject first";

// Both ends count as inside, so a point at (0, 1) passes. An empty list passes too, which is how a
// curve the step leaves out raises no fault.
bool PointsIn01(const std::vector<Point>& pts) {
  for (const Point& p : pts)
    if (p.x < 0 || p.x > 1 || p.y < 0 || p.y > 1) return false;
  return true;
}

// Declaring parameters: the field's type gives the value's kind, except
// for texts.
Param Number(std::string_view name, double Step::*f) { return {.name = name, .field = f}; }
// The unit does more than label the value: Filled multiplies a default of this unit by the
// render's scale, and KindsJSON writes it as "px". Any length measured in pixels should be
// declared this way, or its default will not shrink with the render.
Param Px(std::string_view name, double Step::*f) { return {.name = name, .field = f, .unit = Unit::kPixels}; }
// An angle has no size, so Filled leaves its default unscaled, just as for a plain number; here
// the unit only reaches the page's table.
Param Deg(std::string_view name, double Step::*f) { return {.name = name, .field = f, .unit = Unit::kDegrees}; }
Param Whole(std::string_view name, int64_t Step::*f) { return {.name = name, .field = f, .value = Value::kWhole}; }
// A bool matches no branch in CheckValue or Filled, so a switch has no range to break and gets no
// default: it stays as the step has it.
Param Switch(std::string_view name, bool Step::*f) { return {.name = name, .field = f, .value = Value::kSwitch}; }
// Colours, choices and files all live in std::string fields, so the member pointer cannot tell
// them apart; the value kind set here is what makes ColourOf pick the text for parsing.
Param Colour(std::string_view name, std::string Step::*f) {
  return {.name = name, .field = f, .value = Value::kColour};
}
// The list serves twice: CheckValue refuses a text that is not in it, and KindsJSON hands it to
// the page.
Param Choice(std::string_view name, std::string Step::*f, Names choices) {
  return {.name = name, .field = f, .value = Value::kChoice, .choices = std::move(choices)};
}
// The check looks only at whether a required file is named. Opening it is left to the kind's
// routine, which passes the loader's error on.
Param File(std::string_view name, std::string Step::*f, Accept accept) {
  return {.name = name, .field = f, .value = Value::kFile, .accept = accept};
}
// The points are held to 0..1 by CheckValue, so a curve needs no check of its own.
Param Curve(std::string_view name, std::vector<Point> Step::*f) {
  return {.name = name, .field = f, .value = Value::kCurve};
}
// A list value with its own check.
template <typename T>
Param List(std::string_view name, std::vector<T> Step::*f, Value v, CheckFn check) {
  // The check given here takes the place of the built-in tests, the one for a missing value
  // included. That is why the required lists below call Needed without a text: their own check
  // words the fault.
  return {.name = name, .field = f, .value = v, .check = check};
}

// Follows the order of Looks(), so a look added there becomes a legal choice and shows up in the
// page's table with no change here.
Names LookNames() {
  Names out;
  for (const Look& l : Looks()) out.push_back(l.name);
  return out;
}
Names HueRangeNames() {
  Names out;
  for (const HueRange& h : HueRanges()) out.push_back(h.name);
  return out;
}
// Begin and end come from two separate calls, which holds only while BlendModes refers to one
// lasting table rather than building a new one each time.
Names ModeNames() { return {BlendModes().begin(), BlendModes().end()}; }

// Used in two ways: hsl gives it through Says and accepts an empty range, while selective gives it
// through Needed and so reports a missing range with the same words as a wrong one.
constexpr const char* kHueRangeMessage = "range is reds, yellows, greens, cyans, blues or magentas";

Param Ink() { return Colour("ink", &Step::ink).Def("#141517"); }
// The default is an argument because the paper differs by kind, white for sketch and halftone but
// "#f4efe4" for engrave, while all three share one ink.
Param Paper(std::string_view def) { return Colour("paper", &Step::paper).Def(def); }
Param Opacity(double def) { return Number("opacity", &Step::opacity).In(0, 1).Def(def); }
// The limits differ widely by kind, from -1..1 for clarity to 0..5 for sharpen, so each kind has
// to state its own.
Param Amount(double lo, double hi, double def) { return Number("amount", &Step::amount).In(lo, hi).Def(def); }
Param Mode() { return Choice("mode", &Step::mode, ModeNames()).Def("multiply"); }

// For kinds that work on the whole photo: a region would have no effect that makes sense there, so
// it is reported instead of being dropped silently.
void NoRegion(const Step& s, Faults& f, const char* why) {
  if (!s.region.empty()) f.Add(why);
}

// Built on first use: the choices come from the other tables.
std::vector<KindSpec> MakeKinds() {
  // Entries are filled by position: name, class, parameters, routine, then the text for a lacking
  // mask and the check across parameters. A kind that has only the last passes nullptr before it.
  // The order of entries carries through to Kinds, the name lists and the JSON. Routines wrap a
  // call in std::move to move the image it hands back into the Result instead of copying it; a
  // freshly built image, as from blurNRGBA, needs no wrapping.
  return {
      // ---------------------------------------------------------------- basic
      {"grade",
       Class::kBasic,
       {Curve("curve", &Step::curve).Alone(), Number("exposure", &Step::exposure).In(-3, 3),
        Number("contrast", &Step::contrast).In(-1, 1), Number("saturation", &Step::saturation).In(-1, 1),
        Number("temperature", &Step::temperature).In(-1, 1)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(grade(img, s)); }},
      {"bw",
       Class::kBasic,
       {Number("contrast", &Step::contrast).In(-1, 1)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(bw(img, s.contrast)); }},
      {"duotone",
       Class::kBasic,
       {Colour("dark", &Step::dark).Needed("needs dark and light colours").Alone(),
        Colour("light", &Step::light).Needed("needs dark and light colours").Alone()},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         // There is no error path here: the routine counts on check having refused a step whose
         // colours are missing or do not parse.
         return std::move(duotone(img, mustColor(s.dark), mustColor(s.light)));
       }},
      {"posterize",
       Class::kBasic,
       {Whole("levels", &Step::levels).In(2, 16).Def(4)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         // The range of 2 to 16 makes the narrowing to int lossless, and an unset 0 has become 4
         // in Filled before it gets here.
         return std::move(posterize(img, int(s.levels)));
       }},
      {"grain",
       Class::kBasic,
       {Amount(0, 1, 0.15), Whole("seed", &Step::seed)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         // The seed has neither a range nor a default, so any whole number, 0 included, reaches
         // grain as the step gave it.
         return std::move(grain(img, s.seed, s.amount));
       }},
      {"blur",
       Class::kBasic,
       {Px("radius", &Step::radius).In(0, 100).Def(8)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return blurNRGBA(img, s.radius); }},
      {"depthblur",
       Class::kBasic,
       {Px("radius", &Step::radius).In(0, 100).Def(12)},
       [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
         return std::move(depthBlur(img, *c.MaskFor(img), s.radius));
       },
       kNoMaskDepth},
      {"sharpen",
       Class::kBasic,
       {Amount(0, 5, 1)},
       // The amount is the blur's sigma in pixels, so it shrinks with the render.
       [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> { return sharpen(img, s.amount * c.scale); }},
      {"vignette",
       Class::kBasic,
       {Amount(0, 1, 0.35)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(vignette(img, s.amount)); }},
      {"sketch",
       Class::kBasic,
       {Choice("style", &Step::style, {"pencil", "ink"}).Def("pencil").Says("style is pencil or ink").Alone(), Ink(),
        Paper("#ffffff"), Switch("mask", &Step::mask)},
       [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
         // The mask counts only when the step asks for it.
         return sketch(img, s.style, s.mask ? c.MaskFor(img) : nullptr, mustColor(s.ink), mustColor(s.paper));
       }},
      {"engrave",
       Class::kBasic,
       {Px("spacing", &Step::spacing).In(0, 64).Def(6), Deg("angle", &Step::angle), Ink(), Paper("#f4efe4")},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         return std::move(engrave(img, mustColor(s.ink), mustColor(s.paper), s.spacing, s.angle));
       }},
      {"halftone",
       Class::kBasic,
       {Px("cell", &Step::cell).In(0, 64).Def(10), Deg("angle", &Step::angle).Def(45), Ink(), Paper("#ffffff")},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         // The angle has a default but no range: 0 reads as unset and becomes 45, while other
         // values pass as given. In engrave the angle has no default, so there 0 stays 0.
         return std::move(halftone(img, mustColor(s.ink), mustColor(s.paper), s.cell, s.angle));
       }},
      {"sticker",
       Class::kBasic,
       {Px("width", &Step::width).In(0, 120).Def(14), Colour("color", &Step::color).Def("#ffffff")},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         // The width is not multiplied by c.scale, because Filled has already scaled a pixel
         // default; doing it again would shrink it twice. Routines use c.scale only for lengths
         // that are fixed numbers or not declared as pixels.
         return sticker(img, mustColor(s.color), s.width);
       }},
      {"shadow",
       Class::kBasic,
       {Px("blur", &Step::blur).In(0, 200).Def(24), Opacity(0.35), Px("x", &Step::x), Px("y", &Step::y).Def(16),
        Colour("color", &Step::color).Def("#000000")},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         // With nothing set and a scale of 0.5, Filled gives a blur of 12, an x of 0, a y of 8 and
         // an opacity of 0.35: pixel defaults are halved, x has no default, and the opacity has no
         // unit.
         return shadow(img, mustColor(s.color), s.blur, s.x, s.y, s.opacity);
       }},
      {"contact",
       Class::kBasic,
       {Number("width", &Step::width).In(0, 2).Def(0.8), Opacity(0.45)},
       [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
         // The oval's least size is in pixels too.
         return contact(std::move(img), s.width, s.opacity, 4 * c.scale);
       }},

      // ---------------------------------------------------------------- craft
      {"curves",
       Class::kCraft,
       {Curve("rgb", &Step::rgb), Curve("r", &Step::r), Curve("g", &Step::g), Curve("b", &Step::b)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(curves(img, s)); }},
      {"levels",
       Class::kCraft,
       {Number("black", &Step::black).In(0, 1), Number("white", &Step::white).In(0, 1).Def(1),
        Number("gamma", &Step::gamma).In(0, 10).Def(1), Number("outBlack", &Step::outBlack).In(0, 1),
        Number("outWhite", &Step::outWhite).In(0, 1).Def(1)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(levels(img, s)); }},
      {"shadows",
       Class::kCraft,
       {Number("shadows", &Step::shadows).In(-1, 1), Number("highlights", &Step::highlights).In(-1, 1),
        Px("radius", &Step::radius).In(0, 200).Def(30)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         return std::move(shadowsHighlights(img, s.shadows, s.highlights, s.radius));
       }},
      {"hdr",
       Class::kCraft,
       {Number("strength", &Step::strength).In(0, 1).Def(0.5), Number("detail", &Step::detail).In(0, 1).Def(0.5),
        Px("radius", &Step::radius).In(0, 200).Def(40)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         return std::move(hdr(img, s.strength, s.detail, s.radius));
       }},
      {"auto",
       Class::kCraft,
       {Choice("mode", &Step::mode, {"tone", "contrast", "color"}).Def("tone").Says("mode is tone, contrast or color")},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(autoCorrect(img, s.mode)); }},
      {"hsl",
       Class::kCraft,
       {Choice("range", &Step::range, HueRangeNames()).Says(kHueRangeMessage), Deg("hue", &Step::hue).In(-180, 180),
        Number("saturation", &Step::saturation).In(-1, 1), Number("lightness", &Step::lightness).In(-1, 1)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(hsl(img, s)); }},
      {"vibrance",
       Class::kCraft,
       {Number("vibrance", &Step::vibrance).In(-1, 1), Number("saturation", &Step::saturation).In(-1, 1)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(vibrance(img, s)); }},
      {"selective",
       Class::kCraft,
       {Choice("range", &Step::range, HueRangeNames()).Needed(kHueRangeMessage), Number("cyan", &Step::cyan).In(-1, 1),
        Number("magenta", &Step::magenta).In(-1, 1), Number("yellow", &Step::yellow).In(-1, 1),
        Number("black", &Step::black).In(-1, 1)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(selective(img, s)); }},
      {"mixer",
       Class::kCraft,
       {List("matrix", &Step::matrix, Value::kMatrix,
             [](const Step& s, Faults& f) {
               // An empty matrix passes, since the parameter is not required, and mixer then
               // receives the empty list. Any other length than 9 is refused before the routine
               // runs.
               if (!s.matrix.empty() && s.matrix.size() != 9)
                 f.Add("matrix is 9 numbers: the red, green and blue rows");
             }),
        Switch("mono", &Step::mono)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         return std::move(mixer(img, s.matrix, s.mono));
       }},
      {"gradientmap",
       Class::kCraft,
       {List("stops", &Step::stops, Value::kStops,
             [](const Step& s, Faults& f) {
               // An empty list is caught here too, as 0 is below 2. The fault does not end the
               // check, so the stops that are there are still looked at.
               if (s.stops.size() < 2) f.Add("needs two stops or more");
               for (const Stop& st : s.stops) {
                 f.Range("stop position", st.Pos, 0, 1);
                 // Checked here because ColourOf sees only plain text fields and would miss
                 // colours held inside a list.
                 f.Colors({{"stop", st.Color}});
               }
             })
            .Needed(nullptr)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(gradientMap(img, s.stops)); }},
      {"lut",
       Class::kCraft,
       {File("file", &Step::file, Accept::kCube)
            .Needed("needs file: a .cube in brand/looks (for example \"brand/looks/film.cube\")"),
        Amount(0, 1, 1)},
       [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
         // Files are first opened when the routine runs, so a file that is missing or cannot be
         // read passes check and shows up here as a failed result.
         auto table = loadCube(c.files, s.file);
         if (!table) return base::Fail(table.error());
         return std::move(applyLUT(img, *table, s.amount));
       }},
      {"look",
       Class::kCraft,
       {Choice("name", &Step::name, LookNames()).Needed(nullptr), Amount(0, 1, 1)},
       [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
         // The name has been checked against the looks by now. As it is required without a text of
         // its own, both a missing and an unknown name get the list that ChoiceFault builds.
         return look(std::move(img), s.name, s.amount, c.scale);
       }},
      {"photofilter",
       Class::kCraft,
       {Colour("color", &Step::color).Def("#ec8a00"), Number("density", &Step::density).In(0, 1).Def(0.25)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         return std::move(photoFilter(img, mustColor(s.color), s.density));
       }},
      {"match",
       Class::kCraft,
       {File("to", &Step::to, Accept::kImage).Needed("needs to: the photo whose colours to match"), Amount(0, 1, 1)},
       [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
         auto ref = loadImage(c.files, s.to);
         if (!ref) return base::Fail(ref.error());
         // The reference goes in at its own size, without the resizing that displace and texture
         // do first.
         return std::move(matchColor(img, *ref, s.amount));
       }},
      {"smartsharpen",
       Class::kCraft,
       {Amount(0, 5, 1), Px("radius", &Step::radius).In(0, 20).Def(1.5), Number("noise", &Step::noise).In(0, 1)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         // The length here is the radius, which carries the pixel unit, so c.scale is not needed.
         // In sharpen the amount itself is the length and has to be scaled by hand.
         return std::move(unsharp(img, s.amount, s.radius, s.noise));
       }},
      {"denoise",
       Class::kCraft,
       {Number("strength", &Step::strength).In(0, 1).Def(0.5), Number("detail", &Step::detail).In(0, 1)},
       [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
         // The blur's sigma is in pixels too.
         return std::move(denoise(img, s.strength, s.detail, c.scale));
       }},
      {"clarity",
       Class::kCraft,
       {Amount(-1, 1, 0.4)},
       [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
         // A fixed blur of 24 pixels at full size.
         return std::move(clarity(img, s.amount, 24 * c.scale));
       }},
      {"lensblur",
       Class::kCraft,
       {Px("radius", &Step::radius).In(0, 100).Def(16)},
       [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
         // The same routine as depthblur, with the same range; the default radius is 16 instead of
         // 12, and the class and the text for a lacking mask differ.
         return std::move(depthBlur(img, *c.MaskFor(img), s.radius));
       },
       kNoMaskSubject},
      {"tiltshift",
       Class::kCraft,
       {Number("center", &Step::center).In(0, 1).Def(0.5), Number("width", &Step::width).In(0, 1).Def(0.2),
        Px("feather", &Step::feather).In(0, 400).Def(160), Px("radius", &Step::radius).In(0, 100).Def(14),
        Deg("angle", &Step::angle).In(-90, 90)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         return std::move(tiltShift(img, s.center, s.width, s.feather, s.radius, s.angle));
       }},
      {"motion",
       Class::kCraft,
       {Px("distance", &Step::distance).In(0, 300).Def(30), Deg("angle", &Step::angle).In(-360, 360)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         return std::move(motionBlur(img, s.distance, s.angle));
       }},
      {"radialblur",
       Class::kCraft,
       {Choice("kind", &Step::kind, {"spin", "zoom"}).Def("zoom").Says("kind is spin or zoom"), Amount(0, 1, 0.3),
        Number("cx", &Step::cx).In(0, 1).Def(0.5), Number("cy", &Step::cy).In(0, 1).Def(0.5)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         // A 0 for cx or cy counts as unset and is filled in as 0.5, whereas a small value such as
         // 0.001 is kept.
         return std::move(radialBlur(img, s.kind, s.amount, s.cx, s.cy));
       }},
      {"oilpaint",
       Class::kCraft,
       {Px("radius", &Step::radius).In(0, 12).Def(4)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         // The radius stays a double until the last moment so that scaling keeps its fraction, for
         // example 4 at a scale of 0.3 is 1.2; the filter is then given a whole number.
         return std::move(kuwahara(img, toInt(s.radius)));
       }},
      {"displace",
       Class::kCraft,
       {File("map", &Step::map, Accept::kImage).Needed("needs map: a texture file in the project"),
        Px("x", &Step::x).In(-200, 200).Def(12), Px("y", &Step::y).In(-200, 200).Def(12)},
       [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
         auto map = loadImage(c.files, s.map);
         if (!map) return base::Fail(map.error());
         // Stretched to the photo, not cropped.
         auto sized = image::Resize(*map, img.Width(), img.Height(), image::Kernel::kBiLinear);
         // Loading and resizing can each fail, so each result is tested before it is dereferenced;
         // on either error the photo has not been altered yet.
         if (!sized) return base::Fail(sized.error());
         return std::move(displace(img, *sized, s.x, s.y));
       }},
      {"lighting",
       Class::kCraft,
       {Choice("kind", &Step::kind, {"spot", "omni", "directional"})
            .Def("spot")
            .Says("kind is spot, omni or directional"),
        Number("cx", &Step::cx).In(0, 1).Def(0.3), Number("cy", &Step::cy).In(0, 1).Def(0.25),
        Number("intensity", &Step::intensity).In(0, 2).Def(0.8), Colour("color", &Step::color).Def("#fff4e0")},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         return std::move(lighting(img, s.kind, mustColor(s.color), s.cx, s.cy, s.intensity));
       }},
      {"pixelate",
       Class::kCraft,
       {Choice("kind", &Step::kind, {"mosaic", "crystal"}).Def("mosaic").Says("kind is mosaic or crystal"),
        Px("cell", &Step::cell).In(0, 200).Def(16)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         return std::move(pixelate(img, s.kind, s.cell));
       }},
      {"texture",
       Class::kCraft,
       {File("file", &Step::file, Accept::kImage).Needed("needs file: a texture in the project (paper, riso, canvas)"),
        Mode(), Opacity(0.6)},
       [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
         auto tex = loadImage(c.files, s.file);
         if (!tex) return base::Fail(tex.error());
         // Unlike displace, which stretches its map to the photo's width and height, this leaves
         // the fitting to coverTo, and that can fail as well.
         auto sized = coverTo(*tex, img);
         if (!sized) return base::Fail(sized.error());
         return std::move(blendImage(img, *sized, s.mode, s.opacity));
       }},
      {"subject",
       Class::kCraft,
       {},
       [](const Step&, Img&& img, const Ctx& c) -> base::Result<Img> {
         // With no parameters there is nothing for check to refuse or Filled to fill in; the mask
         // is all that this kind depends on.
         return std::move(cutAlpha(img, *c.MaskFor(img)));
       },
       kNoMaskSubject},
      {"stroke",
       Class::kCraft,
       {Choice("position", &Step::position, {"outside", "inside", "center"})
            .Def("outside")
            .Says("position is outside, inside or center"),
        Px("width", &Step::width).In(0, 200).Def(12), Colour("color", &Step::color).Def("#ffffff")},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         return stroke(std::move(img), mustColor(s.color), s.position, s.width);
       }},
      {"glow",
       Class::kCraft,
       {Choice("kind", &Step::kind, {"outer", "inner"}).Def("outer").Says("kind is outer or inner"),
        Px("size", &Step::size).In(0, 200).Def(24), Opacity(0.6), Colour("color", &Step::color).Def("#ffffff")},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         return glow(std::move(img), s.kind, mustColor(s.color), s.size, s.opacity);
       }},
      {"innershadow",
       Class::kCraft,
       {Px("x", &Step::x), Px("y", &Step::y).Def(8), Px("blur", &Step::blur).In(0, 200).Def(16), Opacity(0.4),
        Colour("color", &Step::color).Def("#000000")},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         return std::move(innerShadow(img, mustColor(s.color), s.x, s.y, s.blur, s.opacity));
       }},
      {"bevel",
       Class::kCraft,
       {Number("depth", &Step::depth).In(0, 1).Def(0.5), Px("size", &Step::size).In(0, 100).Def(12),
        Deg("angle", &Step::angle).In(-360, 360).Def(120)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         // An angle of 0 reads as unset and becomes 120. The range also takes 360, which is kept
         // as given and names the same direction as 0.
         return std::move(bevel(img, s.depth, s.size, s.angle));
       }},
      {"blend",
       Class::kCraft,
       {Param{.name = "with", .field = &Step::with, .value = Value::kSource, .accept = Accept::kImage}.Needed(
            "needs with: a colour (\"#ff6a3d\") or a file in the project"),
        Mode(), Opacity(1)},
       [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
         // A value starting with "#" has been parsed as a colour by check. Anything else that is
         // not empty gets this far unexamined, and c.files is handed over so that it can be looked
         // up.
         return blendWith(std::move(img), c.files, s.with, s.mode, s.opacity);
       }},
      {"mesh",
       Class::kCraft,
       {List("colors", &Step::colors, Value::kColours,
             [](const Step& s, Faults& f) {
               // An empty list needs no test of its own, as 0 is neither 4 nor 9.
               if (s.colors.size() != 4 && s.colors.size() != 9)
                 f.Add("colors is 4 (corners) or 9 (a 3 x 3 grid) colours");
               // Runs even when the count is wrong, so a bad colour is reported alongside it.
               for (const std::string& c : s.colors) f.Colors({{"color", c}});
             })
            .Needed(nullptr),
        Opacity(1)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
         return std::move(mesh(img, s.colors, s.opacity));
       }},
      {"heal",
       Class::kWhole,
       {List("spots", &Step::spots, Value::kSpots,
             [](const Step& s, Faults& f) {
               // Only this test catches an empty list, because the loop below then has nothing to
               // visit.
               if (s.spots.empty()) f.Add("needs spots: [[x, y, r], ...] in photo pixels");
               // Both limits are allowed, so radii of exactly 1 and 400 pass. The loop does not
               // stop at the first spot that fails.
               for (const Spot& sp : s.spots)
                 if (sp.r < 1 || sp.r > 400) f.Add("a spot's radius is 1 to 400 px");
             })
            .Needed(nullptr)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(heal(img, s.spots)); },
       nullptr,
       [](const Step& s, Faults& f) { NoRegion(s, f, "heal repairs its spots; it takes no region"); }},
      {"fill",
       Class::kWhole,
       {Param{.name = "region",
              .field = &Step::region,
              .value = Value::kRegion,
              .choices = {"subject", "background"},
              .check =
                  [](const Step& s, Faults& f) {
                    // The empty case comes first, since an empty text would also fail the test
                    // below and get words that do not say a region is needed. The choices listed
                    // above serve the page only: with a check of its own, this parameter is never
                    // compared with them in CheckValue.
                    if (s.region.empty()) {
                      f.Add("needs region: a painted mask (\"mask:<file>\"), subject or background");
                    } else if (s.region != "subject" && s.region != "background" &&
                               !base::HasPrefix(s.region, "mask:")) {
                      // Only the prefix is tested; the mask behind it is left to holePlane, whose
                      // error the routine passes on.
                      f.Add("fill removes a painted mask (\"mask:<file>\"), the subject or the background");
                    }
                  }}
            .Needed(nullptr),
        Px("feather", &Step::feather).In(0, 400)},
       [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
         // The hole is worked out while the photo is still whole, then moved into fill, which may
         // change the image.
         auto hole = holePlane(img, c, s);
         if (!hole) return base::Fail(hole.error());
         return std::move(fill(img, std::move(*hole)));
       }},
      {"expand",
       Class::kWhole,
       {Px("left", &Step::left).In(0, 2048), Px("top", &Step::top).In(0, 2048), Px("right", &Step::right).In(0, 2048),
        Px("bottom", &Step::bottom).In(0, 2048)},
       [](const Step& s, Img&& img, const Ctx&) { return expand(img, s.left, s.top, s.right, s.bottom); },
       nullptr,
       [](const Step& s, Faults& f) {
         // One test of the sum is enough because each side's range starts at 0, so in a step that
         // passes, sides such as -5 and 5 cannot cancel out. The sides have no defaults, so an
         // unset one stays 0.
         if (s.left + s.top + s.right + s.bottom == 0) f.Add("needs a side to grow: left, top, right or bottom in px");
         NoRegion(s, f, "expand grows the whole photo; it takes no region");
       }},
      {"trace",
       Class::kWhole,
       {Whole("levels", &Step::levels).In(2, 16).Def(6).Says("levels (the inks) must be between 2 and 16"),
        Number("detail", &Step::detail).In(0, 1).Def(0.5), Number("smooth", &Step::smooth).In(0, 1).Def(0.5)},
       [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return traceImage(img, s); },
       nullptr,
       [](const Step& s, Faults& f) { NoRegion(s, f, "trace draws the whole photo; it takes no region"); }},
  };
}

}  // namespace

// The static is built once, on the first call, and C++ makes that safe across threads. It lives
// until the program ends and is const, so the spans and the pointers that FindKind gives out stay
// valid.
std::span<const KindSpec> Kinds() {
  static const std::vector<KindSpec> kinds = MakeKinds();
  return kinds;
}

namespace {

// The match is exact, case included. An empty text never gets here, as CheckValue deals with it
// first.
bool Listed(const Param& p, std::string_view v) {
  for (std::string_view c : p.choices)
    if (c == v) return true;
  return false;
}

// A text set on the parameter wins. Without one the list is spelled out, so a parameter x with
// choices a and b gives "x is one of a, b". The same words serve a missing value and a wrong one.
std::string ChoiceFault(const Param& p) {
  if (p.message) return p.message;
  std::vector<std::string> names;
  for (std::string_view c : p.choices) names.emplace_back(c);
  return fmt::format("{} is one of {}", p.name, base::Join(names, ", "));
}

// The fault of a value that is missing or outside its list or range;
// colours are checked apart.
void CheckValue(const Param& p, const Step& s, Faults& f) {
  // Returning here skips the tests below entirely, so a parameter with its own check must cover
  // missing values and ranges itself.
  if (p.check) return p.check(s, f);
  // The field is a variant of member pointers into Step, and the type of the one it holds selects
  // the branch at compile time. Types without a branch, such as bool, raise no fault.
  std::visit(
      [&](auto m) {
        using T = std::remove_cvref_t<decltype(s.*m)>;
        const T& v = s.*m;
        if constexpr (std::is_same_v<T, double>) {
          // A double of 0 goes through the range test like any other value. That works because
          // every range given for a double in the table includes 0; levels starts at 2, so whole
          // numbers need the exception below.
          if (p.Ranged()) f.Range(p.name, v, p.lo, p.hi);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          // 0 stands for the default, even where the range leaves it out.
          if (p.Ranged() && v != 0 && (v < p.lo || v > p.hi)) {
            // Whole numbers may replace the range text with their own, as trace does to say that
            // its levels are inks. Doubles get the standard text only.
            if (p.message) return f.Add(p.message);
            f.Range(p.name, double(v), p.lo, p.hi);
          }
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (v.empty()) {
            // A choice may lack a text because ChoiceFault can build one. Other required texts
            // pass their message straight on, so declare them with one.
            if (p.required) f.Add(p.value == Value::kChoice ? ChoiceFault(p) : p.message);
          } else if (p.value == Value::kChoice && !Listed(p, v)) {
            f.Add(ChoiceFault(p));
          }
        } else if constexpr (std::is_same_v<T, std::vector<Point>>) {
          if (!PointsIn01(v)) f.Add(fmt::format("{} points must be in 0..1", p.name));
        }
      },
      p.field);
}

// A colour of the parameter, when it has one to check.
std::string_view ColourOf(const Param& p, const Step& s) {
  // get_if gives null when the field is not a text. As m points to a member pointer, it takes two
  // stars to reach the string.
  const auto* m = std::get_if<std::string Step::*>(&p.field);
  if (!m) return {};
  const std::string& v = s.**m;
  // The result is a view into the step's own string, good only as long as the step lives. An empty
  // view means there is nothing to parse; a missing colour is reported by CheckValue instead.
  if (p.value == Value::kColour || (p.value == Value::kSource && base::HasPrefix(v, "#"))) return v;
  return {};
}

}  // namespace

// Works in two passes. Parameters marked alone are tested first, and a fault there hides all
// others: a sketch with an unknown style says nothing of its ink or paper. Otherwise the rest are
// tested, then the colours, then the rules across parameters.
void KindSpec::check(const Step& s, Faults& f) const {
  for (const Param& p : params)
    if (p.alone) CheckValue(p, s, f);
  // Any looks at the whole collection, so faults already in f when the call starts end the check
  // here too.
  if (f.Any()) return;
  // Only the first bad colour of a step is reported.
  bool colour_fault = false;
  // Goes through all parameters again, because those marked alone have had their value tested but
  // not their colour parsed. When neither colour of a duotone parses, dark comes first in the
  // table and is the one named.
  for (const Param& p : params) {
    if (!p.alone) CheckValue(p, s, f);
    std::string_view c = ColourOf(p, s);
    // Skips only the parsing: once a colour has failed, the later parameters still have their
    // ranges and lists tested.
    if (c.empty() || colour_fault) continue;
    if (auto ok = ParseColor(c); !ok) {
      f.Add(fmt::format("{}: {}", p.name, ok.error().Text()));
      colour_fault = true;
    }
  }
  // Runs even when the loop above found faults, so a check across parameters must not assume that
  // each value is within its range.
  if (across) across(s, f);
}

// Works on a copy and leaves the given step alone. The scale touches defaults only: a length the
// step sets itself comes out unchanged.
Step KindSpec::Filled(const Step& s, double scale) const {
  Step o = s;
  for (const Param& p : params) {
    // Without a default, 0 or an empty text is kept and reaches the routine as it is.
    if (!p.has_def) continue;
    std::visit(
        [&](auto m) {
          using T = std::remove_cvref_t<decltype(o.*m)>;
          T& v = o.*m;
          if constexpr (std::is_same_v<T, double>) {
            // Unset and an explicit 0 look the same here, so a blur with radius 0 gets the default
            // of 8, which at a scale of 0.5 becomes 4. Without the unit test, shares such as an
            // opacity of 0.35 would shrink as well.
            if (v == 0) v = p.unit == Unit::kPixels ? p.def * scale : p.def;
          } else if constexpr (std::is_same_v<T, int64_t>) {
            // Defaults are stored as doubles, hence the cast. Counts such as levels are not
            // lengths, so the scale is left out.
            if (v == 0) v = int64_t(p.def);
          } else if constexpr (std::is_same_v<T, std::string>) {
            if (v.empty()) v = p.def_text;
          }
        },
        p.field);
  }
  return o;
}

namespace {
// Splits the kinds in two, basic and all others. Asking for kCraft therefore also returns the
// kWhole kinds: heal, fill, expand and trace.
std::vector<std::string_view> NamesOf(Class basic_or_not) {
  std::vector<std::string_view> out;
  for (const KindSpec& k : Kinds())
    if ((k.cls == Class::kBasic) == (basic_or_not == Class::kBasic)) out.push_back(k.name);
  return out;
}
}  // namespace

// Collected once, on the first call, which builds the table too if nothing has asked for it yet.
// The span refers to the static list and stays valid.
std::span<const std::string_view> BasicKinds() {
  static const std::vector<std::string_view> names = NamesOf(Class::kBasic);
  return names;
}

// In table order, so the kinds that take the whole photo come after the craft ones.
std::span<const std::string_view> CraftKinds() {
  static const std::vector<std::string_view> names = NamesOf(Class::kCraft);
  return names;
}

namespace {

// These words are part of the JSON the page reads, so changing one changes what the page receives,
// not just a label.
std::string_view ValueName(Value v) {
  switch (v) {
    case Value::kNumber:
      return "number";
    case Value::kWhole:
      return "whole";
    case Value::kSwitch:
      return "switch";
    case Value::kColour:
      return "colour";
    case Value::kChoice:
      return "choice";
    case Value::kFile:
      return "file";
    case Value::kSource:
      return "source";
    case Value::kRegion:
      return "region";
    case Value::kCurve:
      return "curve";
    case Value::kStops:
      return "stops";
    case Value::kColours:
      return "colours";
    case Value::kMatrix:
      return "matrix";
    case Value::kSpots:
      return "spots";
  }
  // Reached only by a value without a case above. Leaving out a default label lets a compiler warn
  // when a new value is added and forgotten here.
  return "";
}

}  // namespace

std::string KindsJSON() {
  base::OrderedJson out = base::OrderedJson::array();
  for (const KindSpec& k : Kinds()) {
    base::OrderedJson params = base::OrderedJson::array();
    for (const Param& p : k.params) {
      base::OrderedJson j = {{"name", p.name}, {"kind", ValueName(p.value)}};
      // A parameter without a range has no min or max at all, so a reader has to allow for their
      // absence.
      if (p.Ranged()) {
        j["min"] = p.lo;
        j["max"] = p.hi;
      }
      // An empty def_text marks a numeric default: halftone's cell gives the number 10, its paper
      // the text "#ffffff". Pixel defaults appear at full size, as no scale is applied here.
      if (p.has_def) j["default"] = p.def_text.empty() ? base::OrderedJson(p.def) : base::OrderedJson(p.def_text);
      if (p.unit != Unit::kPlain) j["unit"] = p.unit == Unit::kPixels ? "px" : "deg";
      if (!p.choices.empty()) j["choices"] = p.choices;
      if (p.accept != Accept::kNone) j["accept"] = p.accept == Accept::kCube ? "cube" : "image";
      // Written even when false, unlike the range, default, unit, choices and accept, which appear
      // only when there is something to say.
      j["required"] = p.required;
      params.push_back(std::move(j));
    }
    // All three classes are kept apart here, whereas CraftKinds lumps the whole-photo kinds in
    // with craft.
    const char* cls = k.cls == Class::kBasic ? "basic" : k.cls == Class::kCraft ? "craft" : "whole";
    out.push_back({{"type", k.name}, {"class", cls}, {"params", std::move(params)}});
  }
  auto text = base::Pretty(out);  // only non-finite numbers fail, and there are none
  return text ? *text : std::string();
}

// A linear search by exact name. The pointer leads into the static table, so it stays valid and
// must not be freed; an unknown name gives null, which callers have to test for.
const KindSpec* FindKind(std::string_view name) {
  for (const KindSpec& k : Kinds())
    if (k.name == name) return &k;
  return nullptr;
}

}  // namespace fx
