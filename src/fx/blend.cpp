// Compositing: the blend modes, a layer blended over the photo (a solid
// colour, a project image or a texture brought to the photo's size), and
// mesh gradients.
#include <cmath>

#include "fx/kinds.h"
#include "fx/treat.h"

namespace fx {
namespace {

using BlendFn = double (*)(double a, double b);

// In all these functions a is the photo's channel and b the layer's, both as shares from 0 to 1.
// The order matters: several modes are not symmetric.
double Normal(double, double b) { return b; }
double Multiply(double a, double b) { return a * b; }
double Screen(double a, double b) { return 1 - (1 - a) * (1 - b); }
// The photo's own value picks the half. Both halves give b at a = 0.5, so there is no jump.
double Overlay(double a, double b) { return a < 0.5 ? 2 * a * b : 1 - 2 * (1 - a) * (1 - b); }
// A layer value of 0.5 leaves the photo as it is. The two curves for d also meet: at a = 0.25 both
// give 0.5.
double SoftLight(double a, double b) {
  if (b < 0.5) return a - (1 - 2 * b) * a * (1 - a);
  const double d = a < 0.25 ? ((16 * a - 12) * a + 4) * a : std::sqrt(a);
  return a + (d - a) * (2 * b - 1);
}
// Overlay with the arguments swapped: here the layer picks the half.
double HardLight(double a, double b) { return b < 0.5 ? 2 * a * b : 1 - 2 * (1 - a) * (1 - b); }
double Darken(double a, double b) { return std::min(a, b); }
double Lighten(double a, double b) { return std::max(a, b); }
// The test on b comes first because b = 1 would divide by zero; even a black photo channel then
// turns white.
double ColorDodge(double a, double b) { return b >= 1 ? 1 : std::min(1.0, a / (1 - b)); }
double ColorBurn(double a, double b) { return b <= 0 ? 0 : 1 - std::min(1.0, (1 - a) / b); }
double Difference(double a, double b) { return std::abs(a - b); }
double Exclusion(double a, double b) { return a + b - 2 * a * b; }
double LinearBurn(double a, double b) { return std::max(0.0, a + b - 1); }
double LinearDodge(double a, double b) { return std::min(1.0, a + b); }

// Names match exactly, case included; an unknown one blends as normal instead of failing.
BlendFn FnOf(std::string_view mode) {
  static constexpr std::pair<std::string_view, BlendFn> kModes[] = {
      {"normal", Normal},          {"multiply", Multiply},       {"screen", Screen},         {"overlay", Overlay},
      {"soft-light", SoftLight},   {"hard-light", HardLight},    {"darken", Darken},         {"lighten", Lighten},
      {"color-dodge", ColorDodge}, {"color-burn", ColorBurn},    {"difference", Difference}, {"exclusion", Exclusion},
      {"linear-burn", LinearBurn}, {"linear-dodge", LinearDodge}};
  for (const auto& [name, fn] : kModes)
    if (name == mode) return fn;
  return Normal;
}

// One channel of the photo with the layer over it: k is the layer's weight
// (its alpha times the opacity).
inline uint8_t Mix(BlendFn fn, uint8_t base, uint8_t top, double k) {
  // For example, multiply with base 200, top 100 and k 0.5: the blend alone gives about 78, and
  // halfway there from 200 is about 139.
  const double f = base / 255.0, e = top / 255.0;
  return u8((f + k * (fn(f, e) - f)) * 255);
}

}  // namespace

double blendOne(std::string_view mode, double a, double b) { return FnOf(mode)(a, b); }

// Changes base in place and returns it. Only the three colour channels are written, so the photo
// keeps its alpha.
image::Image& blendImage(image::Image& base, const image::Image& top, std::string_view mode, double opacity) {
  const BlendFn fn = FnOf(mode);
  return eachWith(base, top, [&](int, int, uint8_t* p, const uint8_t* q) {
    const double k = q[3] * opacity / 255;
    for (int c = 0; c < 3; c++) p[c] = Mix(fn, p[c], q[c], k);
  });
}

base::Result<image::Image> coverTo(const image::Image& layer, const image::Image& img) {
  return image::Cover(layer, img.Width(), img.Height(), image::Kernel::kLanczos3);
}

base::Result<image::Image> blendWith(image::Image&& img, const FileReader& files, std::string_view with,
                                     std::string_view mode, double opacity) {
  if (with.starts_with("#")) {
    // A solid layer: every channel is a map of itself.
    const BlendFn fn = FnOf(mode);
    const image::Color c = mustColor(with);
    const uint8_t top[3] = {c.r, c.g, c.b};
    // The layer counts as fully opaque, so k is just the opacity; any alpha in the colour is not
    // used.
    const double k = 255 * opacity / 255;
    // With a constant top, the result depends only on the photo's byte, so 256 entries per channel
    // replace a blend per pixel.
    std::array<ByteMap, 3> m;
    for (int ch = 0; ch < 3; ch++)
      for (int v = 0; v < 256; v++) m[size_t(ch)][size_t(v)] = Mix(fn, uint8_t(v), top[ch], k);
    return std::move(mapChannels(img, m));
  }
  auto layer = loadImage(files, with);
  if (!layer) return base::Fail(layer.error());
  auto sized = coverTo(*layer, img);
  if (!sized) return base::Fail(sized.error());
  // blendImage returns a reference to img; the move hands its pixels to the result instead of
  // copying them.
  return std::move(blendImage(img, *sized, mode, opacity));
}

image::Image& mesh(image::Image& img, const std::vector<std::string>& colors, double opacity) {
  // Nine colours make a 3 by 3 grid, any other count 2 by 2: missing corners take the default
  // colour and extra ones are ignored.
  const int n = colors.size() == 9 ? 3 : 2;
  // The grid's colours row by row (index column + n * row), as bytes.
  std::vector<std::array<double, 3>> grid;
  for (int i = 0; i < n * n; i++) {
    const image::Color c = size_t(i) < colors.size() ? mustColor(colors[size_t(i)]) : image::Color{};
    grid.push_back({double(c.r), double(c.g), double(c.b)});
  }
  // Where a coordinate falls on the grid: its cell and the smoothed share
  // across it.
  struct Cell {
    int i;
    double s;
  };
  auto cellsOf = [n](int size) {
    std::vector<Cell> out(static_cast<size_t>(size));
    for (int p = 0; p < size; p++) {
      // Measured at the pixel's centre. With size 4 and n = 3, pixel 1 gives g = 0.75: cell 0, t =
      // 0.75, smoothed to about 0.84.
      const double g = (p + 0.5) / size * (n - 1);
      // The cap at n - 2 keeps the neighbour at i + 1 inside the grid.
      const int c = std::min(n - 2, toInt(g));
      const double t = clamp01(g - c);
      // This curve is flat at both ends, so neighbouring cells join without a visible crease.
      out[size_t(p)] = {c, t * t * (3 - 2 * t)};
    }
    return out;
  };
  const int w = img.Width();
  const std::vector<Cell> cols = cellsOf(w), lines = cellsOf(img.Height());
  rows(img.Height(), [&](int y) {
    const Cell cy = lines[size_t(y)];
    uint8_t* p = img.Row(y);
    for (int x = 0; x < w; x++, p += 4) {
      const Cell cx = cols[size_t(x)];
      const auto &c00 = grid[size_t(cx.i + n * cy.i)], &c10 = grid[size_t(cx.i + 1 + n * cy.i)];
      const auto &c01 = grid[size_t(cx.i + n * (cy.i + 1))], &c11 = grid[size_t(cx.i + 1 + n * (cy.i + 1))];
      for (size_t ch = 0; ch < 3; ch++) {
        // Blends across the cell's upper and lower edges first, then between those two results
        // down the cell.
        const double top = c00[ch] + (c10[ch] - c00[ch]) * cx.s;
        const double bottom = c01[ch] + (c11[ch] - c01[ch]) * cx.s;
        const double m = top + (bottom - top) * cy.s;
        // Opacity 0 keeps the photo's colour and 1 replaces it with the mesh; alpha is left alone.
        p[ch] = u8(p[ch] + (m - p[ch]) * opacity);
      }
    }
  });
  return img;
}

}  // namespace fx
