// Drawn treatments: the photo redrawn as ink on paper, as engraved lines or
// as halftone dots whose size follows its darkness.
#include <algorithm>
#include <cmath>

#include "fx/treat.h"

namespace fx {
namespace {

// Repaints every pixel as paper + t * (ink - paper), t the coverage there;
// alpha is kept.
template <typename F>
image::Image& paint(image::Image& img, F coverage, image::Color ink, image::Color paper) {
  const int w = img.Width();
  const double in[3] = {double(ink.r), double(ink.g), double(ink.b)};
  const double pa[3] = {double(paper.r), double(paper.g), double(paper.b)};
  rows(img.Height(), [&](int y) {
    uint8_t* p = img.Row(y);
    for (int x = 0; x < w; x++, p += 4) {
      const double t = clamp01(coverage(x, y));
      for (int c = 0; c < 3; c++) p[c] = u8(pa[c] + t * (in[c] - pa[c]));
    }
  });
  return img;
}

// 1 well inside an edge at e, 0 well outside, blended over 2a around it.
inline double softEdge(double d, double e, double a) {
  const double t = clamp01((d - (e - a)) / (2 * a));
  return 1 - t * t * (3 - 2 * t);
}

}  // namespace

image::Image& engrave(image::Image& img, image::Color ink, image::Color paper, double spacing, double angle) {
  const plane l = lumaPlane(img).gauss(spacing / 3);
  const double th = angle * M_PI / 180, sn = std::sin(th), cs = std::cos(th);
  // The anti-alias half-width, three quarters of a pixel, in periods.
  const double a = 0.75 / spacing;
  return paint(
      img,
      [&](int x, int y) {
        const double lv = l.v[size_t(x) + size_t(l.w) * size_t(y)];
        // Across the lines in periods, bent by the brightness so the lines
        // follow the photo's forms.
        const double b = (cs * y - sn * x) / spacing + 0.6 * lv;
        const double fr = b - std::floor(b);
        const double d = std::min(fr, 1 - fr);
        const double e = 0.48 * (1 - lv);
        // Lines thinner than the anti-alias width fade instead of flickering.
        return softEdge(d, e, a) * std::min(1.0, e / a);
      },
      ink, paper);
}

image::Image& halftone(image::Image& img, image::Color ink, image::Color paper, double cell, double angle) {
  const plane l = lumaPlane(img).gauss(cell / 3);
  const double th = angle * M_PI / 180, sn = std::sin(th), cs = std::cos(th);
  const double c = cell, a = 0.75;
  const int w = img.Width(), h = img.Height();
  return paint(
      img,
      [&](int x, int y) {
        const double u = cs * (x + 0.5) + sn * (y + 0.5), v = -sn * (x + 0.5) + cs * (y + 0.5);
        const double cu = (std::floor(u / c) + 0.5) * c, cv = (std::floor(v / c) + 0.5) * c;
        // One dot, one size: the brightness at its centre.
        const int px = std::clamp(toInt(cu * cs - cv * sn), 0, w - 1);
        const int py = std::clamp(toInt(cu * sn + cv * cs), 0, h - 1);
        const double lc = l.v[size_t(px) + size_t(w) * size_t(py)];
        // The dot's area is the darkness times the cell's.
        const double r = c * std::sqrt(std::max(0.0, 1 - lc) / M_PI);
        const double d = std::sqrt((u - cu) * (u - cu) + (v - cv) * (v - cv));
        return softEdge(d, r, a) * std::min(1.0, r / a);
      },
      ink, paper);
}

}  // namespace fx
