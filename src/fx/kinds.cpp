// The one table of treatment kinds: for each kind, in message order, its
// class, its validation (checks in the order their messages are joined; a
// check that returns early stands alone) and its routine with the kind's
// defaults put in.
#include "fx/kinds.h"

#include "base/strings.h"
#include "fx/treat.h"

namespace fx {
namespace {

using Img = image::Image;

constexpr const char* kNoMaskDepth =
    "needs the photo's cut-out mask (<name>.mask.png at the same size); run cutout first";
constexpr const char* kNoMaskSubject = "needs the photo's cut-out mask; cut out the subject first";

constexpr image::Color Hex(uint32_t rgb) { return {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255}; }
constexpr image::Color kInk = Hex(0x141517), kWhite = Hex(0xffffff), kBlack = Hex(0x000000);

bool PointsIn01(const std::vector<Point>& pts) {
  for (const Point& p : pts)
    if (p.x < 0 || p.x > 1 || p.y < 0 || p.y > 1) return false;
  return true;
}

void CurveList(Faults& f, std::string_view key, const std::vector<Point>& pts) {
  if (!PointsIn01(pts)) f.Add(fmt::format("{} points must be in 0..1", key));
}

void Choice(Faults& f, std::string_view value, std::initializer_list<std::string_view> allowed, const char* message) {
  if (value.empty()) return;
  for (std::string_view a : allowed)
    if (value == a) return;
  f.Add(message);
}

constexpr const char* kHueRangeMessage = "range is reds, yellows, greens, cyans, blues or magentas";

const KindSpec kKinds[] = {
    // ---------------------------------------------------------------- basic
    {"grade", Class::kBasic,
     [](const Step& s, Faults& f) {
       if (!PointsIn01(s.curve)) return f.Add("curve points must be in 0..1");
       f.Range("exposure", s.exposure, -3, 3);
       f.Range("contrast", s.contrast, -1, 1);
       f.Range("saturation", s.saturation, -1, 1);
       f.Range("temperature", s.temperature, -1, 1);
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(grade(img, s)); }},
    {"bw", Class::kBasic, [](const Step& s, Faults& f) { f.Range("contrast", s.contrast, -1, 1); },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(bw(img, s.contrast)); }},
    {"duotone", Class::kBasic,
     [](const Step& s, Faults& f) {
       if (s.dark.empty() || s.light.empty()) return f.Add("needs dark and light colours");
       f.Colors({{"dark", s.dark}, {"light", s.light}});
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
       return std::move(duotone(img, mustColor(s.dark), mustColor(s.light)));
     }},
    {"posterize", Class::kBasic,
     [](const Step& s, Faults& f) {
       if (s.levels != 0 && (s.levels < 2 || s.levels > 16)) f.Add("levels must be between 2 and 16");
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
       return std::move(posterize(img, orInt(s.levels, 4)));
     }},
    {"grain", Class::kBasic, [](const Step& s, Faults& f) { f.Range("amount", s.amount, 0, 1); },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
       return std::move(grain(img, s.seed, orF(s.amount, 0.15)));
     }},
    {"blur", Class::kBasic, [](const Step& s, Faults& f) { f.Range("radius", s.radius, 0, 100); },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> { return blurNRGBA(img, c.Px(s.radius, 8)); }},
    {"depthblur", Class::kBasic, [](const Step& s, Faults& f) { f.Range("radius", s.radius, 0, 100); },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return std::move(depthBlur(img, *c.MaskFor(img), c.Px(s.radius, 12)));
     },
     kNoMaskDepth},
    {"sharpen", Class::kBasic, [](const Step& s, Faults& f) { f.Range("amount", s.amount, 0, 5); },
     // The amount is the blur's sigma in pixels, so it shrinks with the render.
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return sharpen(img, orF(s.amount, 1) * c.scale);
     }},
    {"vignette", Class::kBasic, [](const Step& s, Faults& f) { f.Range("amount", s.amount, 0, 1); },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
       return std::move(vignette(img, orF(s.amount, 0.35)));
     }},
    {"sketch", Class::kBasic,
     [](const Step& s, Faults& f) {
       if (!s.style.empty() && s.style != "pencil" && s.style != "ink") return f.Add("style is pencil or ink");
       f.Colors({{"ink", s.ink}, {"paper", s.paper}});
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       // The mask counts only when the step asks for it.
       return sketch(img, s.style, s.mask ? c.MaskFor(img) : nullptr, colorOr(s.ink, kInk), colorOr(s.paper, kWhite));
     }},
    {"engrave", Class::kBasic,
     [](const Step& s, Faults& f) {
       f.Range("spacing", s.spacing, 0, 64);
       f.Colors({{"ink", s.ink}, {"paper", s.paper}});
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return std::move(
           engrave(img, colorOr(s.ink, kInk), colorOr(s.paper, Hex(0xf4efe4)), c.Px(s.spacing, 6), s.angle));
     }},
    {"halftone", Class::kBasic,
     [](const Step& s, Faults& f) {
       f.Range("cell", s.cell, 0, 64);
       f.Colors({{"ink", s.ink}, {"paper", s.paper}});
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return std::move(
           halftone(img, colorOr(s.ink, kInk), colorOr(s.paper, kWhite), c.Px(s.cell, 10), orF(s.angle, 45)));
     }},
    {"sticker", Class::kBasic,
     [](const Step& s, Faults& f) {
       f.Range("width", s.width, 0, 120);
       f.Colors({{"color", s.color}});
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return sticker(img, colorOr(s.color, kWhite), c.Px(s.width, 14));
     }},
    {"shadow", Class::kBasic,
     [](const Step& s, Faults& f) {
       f.Range("blur", s.blur, 0, 200);
       f.Range("opacity", s.opacity, 0, 1);
       f.Colors({{"color", s.color}});
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return shadow(img, colorOr(s.color, kBlack), c.Px(s.blur, 24), s.x, c.Px(s.y, 16), orF(s.opacity, 0.35));
     }},
    {"contact", Class::kBasic,
     [](const Step& s, Faults& f) {
       f.Range("width", s.width, 0, 2);
       f.Range("opacity", s.opacity, 0, 1);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       // The oval's least size is in pixels too.
       return contact(std::move(img), orF(s.width, 0.8), orF(s.opacity, 0.45), 4 * c.scale);
     }},

    // ---------------------------------------------------------------- craft
    {"curves", Class::kCraft,
     [](const Step& s, Faults& f) {
       CurveList(f, "rgb", s.rgb);
       CurveList(f, "r", s.r);
       CurveList(f, "g", s.g);
       CurveList(f, "b", s.b);
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(curves(img, s)); }},
    {"levels", Class::kCraft,
     [](const Step& s, Faults& f) {
       f.Range("black", s.black, 0, 1);
       f.Range("white", s.white, 0, 1);
       f.Range("gamma", s.gamma, 0, 10);
       f.Range("outBlack", s.outBlack, 0, 1);
       f.Range("outWhite", s.outWhite, 0, 1);
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(levels(img, s)); }},
    {"shadows", Class::kCraft,
     [](const Step& s, Faults& f) {
       f.Range("shadows", s.shadows, -1, 1);
       f.Range("highlights", s.highlights, -1, 1);
       f.Range("radius", s.radius, 0, 200);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return std::move(shadowsHighlights(img, s.shadows, s.highlights, c.Px(s.radius, 30)));
     }},
    {"hdr", Class::kCraft,
     [](const Step& s, Faults& f) {
       f.Range("strength", s.strength, 0, 1);
       f.Range("detail", s.detail, 0, 1);
       f.Range("radius", s.radius, 0, 200);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return std::move(hdr(img, orF(s.strength, 0.5), orF(s.detail, 0.5), c.Px(s.radius, 40)));
     }},
    {"auto", Class::kCraft,
     [](const Step& s, Faults& f) { Choice(f, s.mode, {"tone", "contrast", "color"}, "mode is tone, contrast or color"); },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(autoCorrect(img, s.mode)); }},
    {"hsl", Class::kCraft,
     [](const Step& s, Faults& f) {
       if (!s.range.empty() && !FindHueRange(s.range)) f.Add(kHueRangeMessage);
       f.Range("hue", s.hue, -180, 180);
       f.Range("saturation", s.saturation, -1, 1);
       f.Range("lightness", s.lightness, -1, 1);
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(hsl(img, s)); }},
    {"vibrance", Class::kCraft,
     [](const Step& s, Faults& f) {
       f.Range("vibrance", s.vibrance, -1, 1);
       f.Range("saturation", s.saturation, -1, 1);
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(vibrance(img, s)); }},
    {"selective", Class::kCraft,
     [](const Step& s, Faults& f) {
       if (!FindHueRange(s.range)) f.Add(kHueRangeMessage);
       f.Range("cyan", s.cyan, -1, 1);
       f.Range("magenta", s.magenta, -1, 1);
       f.Range("yellow", s.yellow, -1, 1);
       f.Range("black", s.black, -1, 1);
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(selective(img, s)); }},
    {"mixer", Class::kCraft,
     [](const Step& s, Faults& f) {
       if (!s.matrix.empty() && s.matrix.size() != 9) f.Add("matrix is 9 numbers: the red, green and blue rows");
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(mixer(img, s.matrix, s.mono)); }},
    {"gradientmap", Class::kCraft,
     [](const Step& s, Faults& f) {
       if (s.stops.size() < 2) f.Add("needs two stops or more");
       for (const Stop& st : s.stops) {
         f.Range("stop position", st.Pos, 0, 1);
         f.Colors({{"stop", st.Color}});
       }
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(gradientMap(img, s.stops)); }},
    {"lut", Class::kCraft,
     [](const Step& s, Faults& f) {
       if (s.file.empty()) f.Add("needs file: a .cube in brand/looks (for example \"brand/looks/film.cube\")");
       f.Range("amount", s.amount, 0, 1);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       auto table = loadCube(c.files, s.file);
       if (!table) return base::Fail(table.error());
       return std::move(applyLUT(img, *table, orF(s.amount, 1)));
     }},
    {"look", Class::kCraft,
     [](const Step& s, Faults& f) {
       if (!FindLook(s.name)) {
         std::vector<std::string> names;
         for (const Look& l : Looks()) names.emplace_back(l.name);
         f.Add(fmt::format("name is one of {}", base::Join(names, ", ")));
       }
       f.Range("amount", s.amount, 0, 1);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return look(std::move(img), s.name, orF(s.amount, 1), c.scale);
     }},
    {"photofilter", Class::kCraft,
     [](const Step& s, Faults& f) {
       f.Colors({{"color", s.color}});
       f.Range("density", s.density, 0, 1);
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
       return std::move(photoFilter(img, colorOr(s.color, Hex(0xec8a00)), orF(s.density, 0.25)));
     }},
    {"match", Class::kCraft,
     [](const Step& s, Faults& f) {
       if (s.to.empty()) f.Add("needs to: the photo whose colours to match");
       f.Range("amount", s.amount, 0, 1);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       auto ref = loadImage(c.files, s.to);
       if (!ref) return base::Fail(ref.error());
       return std::move(matchColor(img, *ref, orF(s.amount, 1)));
     }},
    {"smartsharpen", Class::kCraft,
     [](const Step& s, Faults& f) {
       f.Range("amount", s.amount, 0, 5);
       f.Range("radius", s.radius, 0, 20);
       f.Range("noise", s.noise, 0, 1);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return std::move(unsharp(img, orF(s.amount, 1), c.Px(s.radius, 1.5), s.noise));
     }},
    {"denoise", Class::kCraft,
     [](const Step& s, Faults& f) {
       f.Range("strength", s.strength, 0, 1);
       f.Range("detail", s.detail, 0, 1);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       // The blur's sigma is in pixels too.
       return std::move(denoise(img, orF(s.strength, 0.5), s.detail, c.scale));
     }},
    {"clarity", Class::kCraft, [](const Step& s, Faults& f) { f.Range("amount", s.amount, -1, 1); },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       // A fixed blur of 24 pixels at full size.
       return std::move(clarity(img, orF(s.amount, 0.4), 24 * c.scale));
     }},
    {"lensblur", Class::kCraft, [](const Step& s, Faults& f) { f.Range("radius", s.radius, 0, 100); },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return std::move(depthBlur(img, *c.MaskFor(img), c.Px(s.radius, 16)));
     },
     kNoMaskSubject},
    {"tiltshift", Class::kCraft,
     [](const Step& s, Faults& f) {
       f.Range("center", s.center, 0, 1);
       f.Range("width", s.width, 0, 1);
       f.Range("feather", s.feather, 0, 400);
       f.Range("radius", s.radius, 0, 100);
       f.Range("angle", s.angle, -90, 90);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return std::move(tiltShift(img, orF(s.center, 0.5), orF(s.width, 0.2), c.Px(s.feather, 160), c.Px(s.radius, 14),
                                  s.angle));
     }},
    {"motion", Class::kCraft,
     [](const Step& s, Faults& f) {
       f.Range("distance", s.distance, 0, 300);
       f.Range("angle", s.angle, -360, 360);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return std::move(motionBlur(img, c.Px(s.distance, 30), s.angle));
     }},
    {"radialblur", Class::kCraft,
     [](const Step& s, Faults& f) {
       Choice(f, s.kind, {"spin", "zoom"}, "kind is spin or zoom");
       f.Range("amount", s.amount, 0, 1);
       f.Range("cx", s.cx, 0, 1);
       f.Range("cy", s.cy, 0, 1);
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
       return std::move(radialBlur(img, s.kind, orF(s.amount, 0.3), orF(s.cx, 0.5), orF(s.cy, 0.5)));
     }},
    {"oilpaint", Class::kCraft, [](const Step& s, Faults& f) { f.Range("radius", s.radius, 0, 12); },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return std::move(kuwahara(img, toInt(c.Px(s.radius, 4))));
     }},
    {"displace", Class::kCraft,
     [](const Step& s, Faults& f) {
       if (s.map.empty()) f.Add("needs map: a texture file in the project");
       f.Range("x", s.x, -200, 200);
       f.Range("y", s.y, -200, 200);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       auto map = loadImage(c.files, s.map);
       if (!map) return base::Fail(map.error());
       // Stretched to the photo, not cropped.
       auto sized = image::Resize(*map, img.Width(), img.Height(), image::Kernel::kBiLinear);
       if (!sized) return base::Fail(sized.error());
       return std::move(displace(img, *sized, c.Px(s.x, 12), c.Px(s.y, 12)));
     }},
    {"lighting", Class::kCraft,
     [](const Step& s, Faults& f) {
       Choice(f, s.kind, {"spot", "omni", "directional"}, "kind is spot, omni or directional");
       f.Range("cx", s.cx, 0, 1);
       f.Range("cy", s.cy, 0, 1);
       f.Range("intensity", s.intensity, 0, 2);
       f.Colors({{"color", s.color}});
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
       return std::move(lighting(img, s.kind, colorOr(s.color, Hex(0xfff4e0)), orF(s.cx, 0.3), orF(s.cy, 0.25),
                                 orF(s.intensity, 0.8)));
     }},
    {"pixelate", Class::kCraft,
     [](const Step& s, Faults& f) {
       Choice(f, s.kind, {"mosaic", "crystal"}, "kind is mosaic or crystal");
       f.Range("cell", s.cell, 0, 200);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return std::move(pixelate(img, s.kind, c.Px(s.cell, 16)));
     }},
    {"texture", Class::kCraft,
     [](const Step& s, Faults& f) {
       if (s.file.empty()) f.Add("needs file: a texture in the project (paper, riso, canvas)");
       if (auto m = blendMode(s.mode); !m) f.Add(m.error().Text());
       f.Range("opacity", s.opacity, 0, 1);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       auto tex = loadImage(c.files, s.file);
       if (!tex) return base::Fail(tex.error());
       auto sized = coverTo(*tex, img);
       if (!sized) return base::Fail(sized.error());
       return std::move(blendImage(img, *sized, orStr(s.mode, "multiply"), orF(s.opacity, 0.6)));
     }},
    {"subject", Class::kCraft, [](const Step&, Faults&) {},
     [](const Step&, Img&& img, const Ctx& c) -> base::Result<Img> {
       return std::move(cutAlpha(img, *c.MaskFor(img)));
     },
     kNoMaskSubject},
    {"stroke", Class::kCraft,
     [](const Step& s, Faults& f) {
       Choice(f, s.position, {"outside", "inside", "center"}, "position is outside, inside or center");
       f.Range("width", s.width, 0, 200);
       f.Colors({{"color", s.color}});
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return stroke(std::move(img), colorOr(s.color, kWhite), orStr(s.position, "outside"), c.Px(s.width, 12));
     }},
    {"glow", Class::kCraft,
     [](const Step& s, Faults& f) {
       Choice(f, s.kind, {"outer", "inner"}, "kind is outer or inner");
       f.Range("size", s.size, 0, 200);
       f.Range("opacity", s.opacity, 0, 1);
       f.Colors({{"color", s.color}});
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return glow(std::move(img), orStr(s.kind, "outer"), colorOr(s.color, kWhite), c.Px(s.size, 24),
                   orF(s.opacity, 0.6));
     }},
    {"innershadow", Class::kCraft,
     [](const Step& s, Faults& f) {
       f.Range("blur", s.blur, 0, 200);
       f.Range("opacity", s.opacity, 0, 1);
       f.Colors({{"color", s.color}});
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return std::move(
           innerShadow(img, colorOr(s.color, kBlack), s.x, c.Px(s.y, 8), c.Px(s.blur, 16), orF(s.opacity, 0.4)));
     }},
    {"bevel", Class::kCraft,
     [](const Step& s, Faults& f) {
       f.Range("depth", s.depth, 0, 1);
       f.Range("size", s.size, 0, 100);
       f.Range("angle", s.angle, -360, 360);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return std::move(bevel(img, orF(s.depth, 0.5), c.Px(s.size, 12), orF(s.angle, 120)));
     }},
    {"blend", Class::kCraft,
     [](const Step& s, Faults& f) {
       if (s.with.empty()) f.Add("needs with: a colour (\"#ff6a3d\") or a file in the project");
       if (base::HasPrefix(s.with, "#")) f.Colors({{"with", s.with}});
       if (auto m = blendMode(s.mode); !m) f.Add(m.error().Text());
       f.Range("opacity", s.opacity, 0, 1);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       return blendWith(std::move(img), c.files, s.with, orStr(s.mode, "multiply"), orF(s.opacity, 1));
     }},
    {"mesh", Class::kCraft,
     [](const Step& s, Faults& f) {
       if (s.colors.size() != 4 && s.colors.size() != 9) f.Add("colors is 4 (corners) or 9 (a 3 x 3 grid) colours");
       for (const std::string& c : s.colors) f.Colors({{"color", c}});
       f.Range("opacity", s.opacity, 0, 1);
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> {
       return std::move(mesh(img, s.colors, orF(s.opacity, 1)));
     }},
    {"heal", Class::kWhole,
     [](const Step& s, Faults& f) {
       if (s.spots.empty()) f.Add("needs spots: [[x, y, r], ...] in photo pixels");
       for (const Spot& sp : s.spots)
         if (sp.r < 1 || sp.r > 400) f.Add("a spot's radius is 1 to 400 px");
       if (!s.region.empty()) f.Add("heal repairs its spots; it takes no region");
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return std::move(heal(img, s.spots)); }},
    {"fill", Class::kWhole,
     [](const Step& s, Faults& f) {
       if (s.region.empty()) {
         f.Add("needs region: a painted mask (\"mask:<file>\"), subject or background");
       } else if (s.region != "subject" && s.region != "background" && !base::HasPrefix(s.region, "mask:")) {
         f.Add("fill removes a painted mask (\"mask:<file>\"), the subject or the background");
       }
       f.Range("feather", s.feather, 0, 400);
     },
     [](const Step& s, Img&& img, const Ctx& c) -> base::Result<Img> {
       auto hole = holePlane(img, c, s);
       if (!hole) return base::Fail(hole.error());
       return std::move(fill(img, std::move(*hole)));
     }},
    {"expand", Class::kWhole,
     [](const Step& s, Faults& f) {
       f.Range("left", s.left, 0, 2048);
       f.Range("top", s.top, 0, 2048);
       f.Range("right", s.right, 0, 2048);
       f.Range("bottom", s.bottom, 0, 2048);
       if (s.left + s.top + s.right + s.bottom == 0) f.Add("needs a side to grow: left, top, right or bottom in px");
       if (!s.region.empty()) f.Add("expand grows the whole photo; it takes no region");
     },
     [](const Step& s, Img&& img, const Ctx&) { return expand(img, s.left, s.top, s.right, s.bottom); }},
    {"trace", Class::kWhole,
     [](const Step& s, Faults& f) {
       if (s.levels != 0 && (s.levels < 2 || s.levels > 16)) f.Add("levels (the inks) must be between 2 and 16");
       f.Range("detail", s.detail, 0, 1);
       f.Range("smooth", s.smooth, 0, 1);
       if (!s.region.empty()) f.Add("trace draws the whole photo; it takes no region");
     },
     [](const Step& s, Img&& img, const Ctx&) -> base::Result<Img> { return traceImage(img, s); }},
};

}  // namespace

std::span<const KindSpec> Kinds() { return kKinds; }

namespace {
std::vector<std::string_view> NamesOf(Class basic_or_not) {
  std::vector<std::string_view> out;
  for (const KindSpec& k : kKinds)
    if ((k.cls == Class::kBasic) == (basic_or_not == Class::kBasic)) out.push_back(k.name);
  return out;
}
}  // namespace

std::span<const std::string_view> BasicKinds() {
  static const std::vector<std::string_view> names = NamesOf(Class::kBasic);
  return names;
}

std::span<const std::string_view> CraftKinds() {
  static const std::vector<std::string_view> names = NamesOf(Class::kCraft);
  return names;
}

const KindSpec* FindKind(std::string_view name) {
  for (const KindSpec& k : kKinds)
    if (k.name == name) return &k;
  return nullptr;
}

}  // namespace fx
