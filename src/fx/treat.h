#pragma once
// Internal: the treatment routines the kind table dispatches to, and the
// helpers they share. Every routine takes the working image (8-bit NRGBA)
// with the parameters already defaulted and scaled by the dispatch, and
// either changes it in place or returns a new image of the same size.
//
// Pixel passes run rows in parallel on the worker pool; each row is written
// by one call, so the bytes never depend on the number of workers.
//
// One family per file: tone.cpp (grade, black and white, duotone,
// posterize, grain, vignette, depth blur), drawn.cpp (engraving, halftone),
// finish.cpp (the alpha plane, distance field, sticker and shadows),
// styles.cpp (cut-out, stroke, glow, inner shadow, bevel), colour.cpp
// (curves, levels, HSL, mixer, looks ...), cube.cpp (".cube" tables),
// filters.cpp (sharpen, denoise, blurs, oil paint, lighting ...),
// blend.cpp (blend modes, layers, textures, mesh gradients), retouch.cpp
// and patch.cpp (heal, fill, expand), sketch.cpp and trace.cpp. Maps where
// each channel depends on itself alone run as 256-entry tables that give
// the same bytes as the per-pixel walk. A grey pixel has no hue, so HSL
// saturation and vibrance leave it grey.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fx/pipeline.h"
#include "fx/pixels.h"
#include "fx/recipe.h"

namespace fx {

struct Ctx;  // kinds.h

// ---------------------------------------------------------------- helpers

// A per-channel map of bytes: entry i is the output for input i.
using ByteMap = std::array<uint8_t, 256>;

// The three channel maps of a colour function that treats each channel on
// its own (its red output depends on red alone, and so on): entry i holds
// what `each` would write for the value i / 255, so applying the maps gives
// the same bytes as walking every pixel through f.
template <typename F>
std::array<ByteMap, 3> channelMaps(F f) {
  std::array<ByteMap, 3> m;
  for (int i = 0; i < 256; i++) {
    const double t = i / 255.0;
    const RGB c = f(t, t, t);
    m[0][size_t(i)] = u8(c.r * 255), m[1][size_t(i)] = u8(c.g * 255), m[2][size_t(i)] = u8(c.b * 255);
  }
  return m;
}
// Applies channel maps in place, rows in parallel; alpha is kept.
image::Image& mapChannels(image::Image& img, const std::array<ByteMap, 3>& m);

// Calls f(x, y, p, q) for every pixel p of img, which f may change, and the
// pixel q at the same place in other (same size, NRGBA, read only); rows in
// parallel.
template <typename F>
image::Image& eachWith(image::Image& img, const image::Image& other, F f) {
  const int w = img.Width();
  rows(img.Height(), [&](int y) {
    uint8_t* p = img.Row(y);
    const uint8_t* q = other.Row(y);
    for (int x = 0; x < w; x++, p += 4, q += 4) f(x, y, p, q);
  });
  return img;
}

// A colour as 0..1 values (its alpha is never used by a treatment).
inline RGB unit(image::Color c) { return {c.r / 255.0, c.g / 255.0, c.b / 255.0}; }

// The alpha-weighted Gaussian blur of an NRGBA or grey image, as a new image
// of the same model: taps exp(-d²/2σ²) out to radius ceil(3σ); taps that
// fall outside the image are dropped and the rest renormalised; colour is
// averaged weighted by alpha and alpha is the plain weighted mean; rounded to
// the nearest byte. A fully transparent result is (0, 0, 0, 0). sigma <= 0
// gives a copy.
image::Image gaussImage(const image::Image& img, double sigma);

// A bilinear sample of an NRGBA image at (x, y), clamped to the image, in
// byte units, not rounded.
struct Sample {
  double v[4] = {0, 0, 0, 0};
};
inline Sample sampleBilinear(const image::Image& img, double x, double y) {
  const int w = img.Width(), h = img.Height();
  // Written so that a NaN lands on 0.
  x = x >= 0 ? (x < w - 1 ? x : w - 1) : 0;
  y = y >= 0 ? (y < h - 1 ? y : h - 1) : 0;
  const int x0 = int(x), y0 = int(y);
  const int x1 = x0 + 1 < w ? x0 + 1 : w - 1, y1 = y0 + 1 < h ? y0 + 1 : h - 1;
  const double fx = x - x0, fy = y - y0;
  const uint8_t *p00 = img.At(x0, y0), *p10 = img.At(x1, y0), *p01 = img.At(x0, y1), *p11 = img.At(x1, y1);
  Sample s;
  for (int c = 0; c < 4; c++) {
    const double top = p00[c] + (p10[c] - p00[c]) * fx;
    const double bottom = p01[c] + (p11[c] - p01[c]) * fx;
    s.v[c] = top + (bottom - top) * fy;
  }
  return s;
}

// ---------------------------------------------------------------- tone

// The tone-curve table of a list of points: 256 values, entry i the curve's
// output for i / 255, straight lines between the points and the anchors
// (0, 0) and (1, 1). Not clamped.
std::array<double, 256> curveLUT(const std::vector<Point>& points);

image::Image& grade(image::Image& img, const Step& s);
image::Image& bw(image::Image& img, double contrast);
image::Image& duotone(image::Image& img, image::Color dark, image::Color light);
image::Image& posterize(image::Image& img, int64_t levels);
image::Image& grain(image::Image& img, int64_t seed, double amount);
image::Image& vignette(image::Image& img, double amount);
// The blur kept off the subject: mask is grey at img's size.
image::Image& depthBlur(image::Image& img, const image::Image& mask, double radius);

// ---------------------------------------------------------------- drawn

image::Image& engrave(image::Image& img, image::Color ink, image::Color paper, double spacing, double angle);
image::Image& halftone(image::Image& img, image::Color ink, image::Color paper, double cell, double angle);

// ---------------------------------------------------------------- finishing

// alpha / 255 of every pixel.
plane alphaPlane(const image::Image& img);
// For every cell, the chamfer distance (steps 1 and √2) to the nearest cell
// whose value is at least 0.5: 0 on such cells, 1e9 everywhere when there
// is none.
plane distance(const plane& p);
inline constexpr double kFar = 1e9;

// A new image: img over a layer of colour c whose coverage at (x, y) is
// clamp01(coverage(x, y)). A pixel left with no alpha is (0, 0, 0, 0).
template <typename F>
image::Image under(const image::Image& img, F coverage, image::Color c) {
  image::Image out(image::ColorModel::kNRGBA, img.Width(), img.Height());
  const int w = img.Width();
  const double col[3] = {double(c.r), double(c.g), double(c.b)};
  rows(img.Height(), [&](int y) {
    const uint8_t* s = img.Row(y);
    uint8_t* o = out.Row(y);
    for (int x = 0; x < w; x++, s += 4, o += 4) {
      const double a = s[3] / 255.0;
      const double t = clamp01(coverage(x, y));
      const double g = a + (1 - a) * t;
      if (g == 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      for (int k = 0; k < 3; k++) o[k] = u8((col[k] * t * (1 - a) + s[k] * a) / g);
      o[3] = u8(g * 255);
    }
  });
  return out;
}

image::Image sticker(const image::Image& img, image::Color c, double width);
image::Image shadow(const image::Image& img, image::Color c, double blur, double x, double y, double opacity);
// least is the least horizontal radius in pixels (4 at full size); the
// least vertical one is half of it.
image::Image contact(image::Image&& img, double width, double opacity, double least);

// ---------------------------------------------------------------- layer styles

image::Image& cutAlpha(image::Image& img, const image::Image& mask);
image::Image stroke(image::Image&& img, image::Color c, std::string_view position, double width);
image::Image glow(image::Image&& img, std::string_view kind, image::Color c, double size, double opacity);
image::Image& innerShadow(image::Image& img, image::Color c, double x, double y, double blur, double opacity);
image::Image& bevel(image::Image& img, double depth, double size, double angle);

// ---------------------------------------------------------------- colour

struct HSL {
  double h = 0, s = 0, l = 0;
};
HSL rgbToHSL(double r, double g, double b);
RGB hslToRGB(double h, double s, double l);
// 1 within 15° of the range's centre, falling smoothly to 0 at 45°; the
// empty range weighs every hue 1.
double rangeWeight(std::string_view range, double hue);

image::Image& curves(image::Image& img, const Step& s);
image::Image& levels(image::Image& img, const Step& s);
image::Image& shadowsHighlights(image::Image& img, double shadows, double highlights, double radius);
image::Image& hdr(image::Image& img, double strength, double detail, double radius);
image::Image& autoCorrect(image::Image& img, std::string_view mode);
image::Image& hsl(image::Image& img, const Step& s);
image::Image& vibrance(image::Image& img, const Step& s);
image::Image& selective(image::Image& img, const Step& s);
image::Image& mixer(image::Image& img, const std::vector<double>& matrix, bool mono);
image::Image& gradientMap(image::Image& img, const std::vector<Stop>& stops);
image::Image& photoFilter(image::Image& img, image::Color c, double density);
image::Image& matchColor(image::Image& img, const image::Image& reference, double amount);
// Runs the named look's steps through apply without mask or project files;
// scale is the render's.
base::Result<image::Image> look(image::Image&& img, std::string_view name, double amount, double scale);

// A 3D colour lookup table: n³ rows of R, G, B, red fastest.
struct lut3 {
  int n = 0;
  std::vector<std::array<double, 3>> data;
};
inline constexpr int kMaxCubeSize = 129;
inline constexpr size_t kMaxCubeLine = 64 * 1024;
base::Result<lut3> parseCube(std::string_view text);
base::Result<lut3> loadCube(const FileReader& files, std::string_view name);
image::Image& applyLUT(image::Image& img, const lut3& t, double amount);

// ---------------------------------------------------------------- filters

image::Image& unsharp(image::Image& img, double amount, double radius, double noise);
image::Image& denoise(image::Image& img, double strength, double detail, double scale);
image::Image& clarity(image::Image& img, double amount, double sigma);
image::Image& tiltShift(image::Image& img, double center, double width, double feather, double radius, double angle);
image::Image& motionBlur(image::Image& img, double distance, double angle);
image::Image& radialBlur(image::Image& img, std::string_view kind, double amount, double cx, double cy);
image::Image& kuwahara(image::Image& img, int radius);
image::Image& displace(image::Image& img, const image::Image& map, double x, double y);
image::Image& lighting(image::Image& img, std::string_view kind, image::Color c, double cx, double cy,
                       double intensity);
image::Image& pixelate(image::Image& img, std::string_view kind, double cell);

// ---------------------------------------------------------------- compositing

// Mode m of base a under blend b, both 0..1; an unknown mode is "normal".
double blendOne(std::string_view mode, double a, double b);
// top (same size) blended over base with mode and opacity, weighted by the
// top's alpha; base's alpha is kept.
image::Image& blendImage(image::Image& base, const image::Image& top, std::string_view mode, double opacity);
// "#colour" as a solid layer, else a project image brought to size by the
// cover fill.
base::Result<image::Image> blendWith(image::Image&& img, const FileReader& files, std::string_view with,
                                     std::string_view mode, double opacity);
// The project image brought to img's size by the cover fill (Lanczos,
// cropped about the centre).
base::Result<image::Image> coverTo(const image::Image& layer, const image::Image& img);
image::Image& mesh(image::Image& img, const std::vector<std::string>& colors, double opacity);

// ---------------------------------------------------------------- retouching

// A hole plane has the image's size: 0 keeps a pixel, 1 rebuilds it, values
// between blend.

// Rebuilds round spots [x, y, r].
image::Image& heal(image::Image& img, const std::vector<Spot>& spots);
// The hole of the spots: full weight within r - f of a spot's centre, none
// from r + f (f = max(1.5, 0.35r)); where spots overlap, the larger weight.
plane healHole(int w, int h, const std::vector<Spot>& spots);
// The hole of a "fill": the region's weight plane ("subject", "background"
// or "mask:<file>"), feathered.
base::Result<plane> holePlane(const image::Image& img, const Ctx& ctx, const Step& step);
// Rebuilds the region, grown a little to cover its soft edge.
image::Image& fill(image::Image& img, plane&& region);
// A new canvas with the sides added (whole pixels), the margins mirrored
// from the photo and then given real texture; "the expanded photo would
// pass %dpx on a side" beyond 4096.
base::Result<image::Image> expand(const image::Image& img, double left, double top, double right, double bottom);

// Folds a position u into 0..n-1 by reflecting about the first and last
// element without repeating them (period 2(n-1)); a line of one element
// repeats it.
int reflect(int64_t u, int n);
// Diffusion and then texture over a window around the hole.
void repair(image::Image& img, const plane& hole, int iterations);
// A push-pull pyramid fill of the hole from what is known around it.
void diffuse(image::Image& img, const plane& hole);
// Jacobi smoothing of a pyramid level's values (four per pixel, lw x lh)
// where the level-0 hole is open.
void relax(std::vector<float>& pix, int lw, int lh, const plane& hole, int rounds);

// A patch cost no valid source can reach.
inline constexpr int64_t kNoSource = 1'000'000'000'000'000'000;

// The result of a patch search over a w x h image: for each hole pixel (in
// row-major order) its offset to the source and the cost; index gives a
// pixel's place in those lists, or -1 for a pixel outside the hole.
struct PatchField {
  int w = 0, h = 0;
  std::vector<int32_t> index;
  std::vector<int32_t> dx, dy;
  std::vector<int64_t> cost;
};
// Holes of up to this many pixels are searched at full size, then at half
// size up to 200000, else at a quarter.
int refineScale(size_t holes);
// Replaces the hole's content with texture found elsewhere in the image.
void refine(image::Image& img, const plane& hole, int iterations);
// The randomised patch search over img (seed 9; deterministic).
PatchField patchOffsets(const image::Image& img, const plane& hole, int iterations);
// Copies each hole pixel's source (offsets found on a grid s times
// smaller) from a snapshot of img, weighted by clamp01(1.4 x hole).
void copyPatches(image::Image& img, const plane& hole, const PatchField& f, int s);

// ---------------------------------------------------------------- sketch

// A number in [0, 1) from two integers (a splitmix-style mix).
double hash01(uint64_t a, uint64_t b);
// One-dimensional value noise.
double vnoise(int64_t seed, double x);
// The drawing's scale: max(1, min(w, h) / 800).
double sketchScale(int w, int h);
// A levels stretch clipping 1 % at each end; a plane with less than 16
// levels between them comes back unchanged.
plane stretch(const plane& p);
plane localTone(const plane& p, double s);
// The smoothed dominant gradient direction of every pixel.
struct Flow {
  plane cos, sin;
};
Flow gradientFlow(const plane& p, double s);
// Line strengths 0..1 from a flow-based difference of Gaussians.
plane fdog(const plane& p, const Flow& flow, bool ink, double s);
// A new image: the pencil ("ink" for the ink look) drawing of img on paper.
// mask is grey at img's size, or null.
image::Image sketch(const image::Image& img, std::string_view style, const image::Image* mask, image::Color ink,
                    image::Color paper);

// ---------------------------------------------------------------- trace

// The photo reduced to flat colours on a grid of at most 768 a side.
struct Quantized {
  int w = 0, h = 0;
  std::vector<uint8_t> labels;  // palette indices, row-major
  std::vector<image::Color> palette;
};
Quantized quantized(const image::Image& img, const Step& step);
// At most count colours of the pixels whose alpha is above 8, in the order
// the cut makes them; opaque black when there is none.
std::vector<image::Color> medianCut(const image::Image& img, int count);
// One pass of the 3 x 3 majority filter over n labels.
std::vector<uint8_t> majority(const std::vector<uint8_t>& labels, int w, int h, int n);

struct TracePoint {
  double x = 0, y = 0;
  friend bool operator==(const TracePoint&, const TracePoint&) = default;
};
using Loop = std::vector<TracePoint>;  // closed: the last point joins the first
// The boundaries of label c on the corners of the pixel grid, each once; a
// region with a hole gives a loop for each.
std::vector<Loop> contours(const std::vector<uint8_t>& labels, int w, int h, int c);
// Douglas-Peucker from the first to the last point (loops under 5 points
// unchanged).
Loop simplifyLoop(const Loop& loop, double tolerance);
// Appends one loop's path data, coordinates times scale: a polygon when
// smooth is below 0.05, else quadratic curves through the midpoints.
void writeLoop(std::string& out, const Loop& loop, double scale, double smooth);
// The raster trace: every pixel its region's colour, alpha kept.
image::Image traceImage(const image::Image& img, const Step& step);

}  // namespace fx
