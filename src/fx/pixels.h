#pragma once
// The pixel primitives every treatment is built on: rounding into bytes,
// clamping, the smooth step, luminance, the per-pixel colour walk, the
// floating-point plane with its Gaussian blur, and the default helpers the
// dispatch puts parameters in with. Their rounding is part of every result.
//
// Nothing here turns a NaN or an out-of-range float into an index or an
// integer without clamping first.
#include <climits>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fx/pool.h"
#include "image/image.h"

namespace fx {

// max(0, min(1, x)); NaN gives 0.
inline double clamp01(double x) {
  if (!(x > 0)) return 0;
  return x < 1 ? x : 1;
}

// Clamps to 0..255 and rounds half away from zero (127.5 gives 128); NaN
// gives 0.
inline uint8_t u8(double x) {
  if (!(x > 0)) return 0;
  if (x >= 255) return 255;
  int i = int(x);  // floor, as x > 0
  return uint8_t(i + (x - i >= 0.5 ? 1 : 0));
}

// Saturating float-to-integer conversion (toward zero); NaN gives 0.
inline int toInt(double v) {
  if (!(v == v)) return 0;
  if (v <= double(INT_MIN)) return INT_MIN;
  if (v >= double(INT_MAX)) return INT_MAX;
  return int(v);
}

// The smooth step S(clamp01((x - a) / (b - a))), S(t) = t*t*(3 - 2t).
inline double smooth(double a, double b, double x) {
  double t = clamp01((x - a) / (b - a));
  return t * t * (3 - 2 * t);
}

// Rec. 709 luminance, on bytes or on 0..1 values alike.
inline double luma(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

struct RGB {
  double r = 0, g = 0, b = 0;
};

// Replaces each pixel's colour of an NRGBA image by f(r, g, b) on 0..1
// values, in place, rows in parallel; alpha is kept.
template <typename F>
image::Image& each(image::Image& img, F f) {
  const int w = img.Width();
  rows(img.Height(), [&](int y) {
    uint8_t* p = img.Row(y);
    for (int x = 0; x < w; x++, p += 4) {
      RGB c = f(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0);
      p[0] = u8(c.r * 255), p[1] = u8(c.g * 255), p[2] = u8(c.b * 255);
    }
  });
  return img;
}

// A grid of doubles, row-major: the value of (x, y) is v[x + w*y]. Values are
// nominally 0..1 (coverage, weight, luminance).
struct plane {
  int w = 0, h = 0;
  std::vector<double, image::detail::PixelAllocator<double>> v;

  plane() = default;
  plane(int width, int height) : w(width), h(height), v(size_t(width) * size_t(height)) {}

  // The value at (clamp(x, 0, w-1), clamp(y, 0, h-1)): outside the grid the
  // nearest edge value repeats.
  double at(int x, int y) const {
    x = x < 0 ? 0 : x >= w ? w - 1 : x;
    y = y < 0 ? 0 : y >= h ? h - 1 : y;
    return v[size_t(x) + size_t(w) * size_t(y)];
  }
  double* Row(int y) { return v.data() + size_t(w) * size_t(y); }
  const double* Row(int y) const { return v.data() + size_t(w) * size_t(y); }

  // A new plane blurred by a Gaussian of standard deviation sigma, taps
  // exp(-d²/2σ²) out to radius ceil(3σ), normalised, edges repeating;
  // sigma <= 0 gives a copy. Small radii run the taps exactly; larger ones a
  // recursive filter whose result stays within 1/255 of the taps on 0..1
  // values, at a cost that does not grow with sigma.
  plane gauss(double sigma) const;
};

// Kernel radii up to this run as exact taps (sigma up to 20); beyond it the
// recursive filter is faster.
inline constexpr int kExactGaussRadius = 60;

// The exact separable blur, whatever the radius (the reference the fast
// path is held to).
plane gaussExact(const plane& in, double sigma);
// The recursive blur, whatever the radius.
plane gaussRecursive(const plane& in, double sigma);

// The Rec. 709 luminance of each pixel, 0..1.
plane lumaPlane(const image::Image& img);

// Bytes held in a string, as the codecs take them.
inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// ---------------------------------------------------------------- defaults

// The value, or the default when the value is zero or empty.
inline double orF(double v, double def) { return v != 0 ? v : def; }
inline int64_t orInt(int64_t v, int64_t def) { return v != 0 ? v : def; }
inline std::string_view orStr(std::string_view v, std::string_view def) { return v.empty() ? def : v; }
// The colour of a text that validation accepted (the error is dropped).
image::Color mustColor(std::string_view text);
// The default when the text is empty, else mustColor of the text.
image::Color colorOr(std::string_view text, image::Color def);

}  // namespace fx
