// Layer styles on the cut-out: the subject cut out by its mask, and a
// stroke, glow, inner shadow or bevel drawn from whatever is opaque. On a
// photo without transparent pixels the styles find no edge and change
// nothing: reads beyond the border repeat the edge.
#include <algorithm>
#include <cmath>

#include "fx/treat.h"

namespace fx {
namespace {

// 1 - S(clamp01(t)): the falling smooth step of soft edges.
inline double fall(double t) {
  t = clamp01(t);
  return 1 - t * t * (3 - 2 * t);
}

// Moves the colour of every pixel toward c by k(x, y, alpha byte); alpha is
// kept.
template <typename K>
image::Image& tint(image::Image& img, image::Color c, K k) {
  const int w = img.Width();
  const double col[3] = {double(c.r), double(c.g), double(c.b)};
  rows(img.Height(), [&](int y) {
    uint8_t* p = img.Row(y);
    for (int x = 0; x < w; x++, p += 4) {
      const double t = k(x, y, p[3]);
      for (int ch = 0; ch < 3; ch++) p[ch] = u8(p[ch] + (col[ch] - p[ch]) * t);
    }
  });
  return img;
}

inline double At(const plane& p, int x, int y) { return p.v[size_t(x) + size_t(p.w) * size_t(y)]; }

plane Inverse(const plane& a) {
  plane out(a.w, a.h);
  for (size_t i = 0; i < a.v.size(); i++) out.v[i] = 1 - a.v[i];
  return out;
}

}  // namespace

image::Image& cutAlpha(image::Image& img, const image::Image& mask) {
  const int w = img.Width();
  rows(img.Height(), [&](int y) {
    uint8_t* p = img.Row(y) + 3;
    const uint8_t* m = mask.Row(y);
    for (int x = 0; x < w; x++, p += 4) *p = u8(*p * m[x] / 255.0);
  });
  return img;
}

image::Image stroke(image::Image&& img, image::Color c, std::string_view position, double width) {
  const plane a = alphaPlane(img);
  // The soft edge of every band: 1 up to width - 1 pixels, 0 from width + 0.5.
  auto band = [](const plane& dist, double w) {
    return [&dist, w](int x, int y) { return fall((At(dist, x, y) - (w - 1)) / 1.5); };
  };
  if (position == "outside") {
    const plane out = distance(a);
    return under(img, band(out, width), c);
  }
  // Measured from the transparent area of the untouched image.
  const plane inside = distance(Inverse(a));
  if (position == "center") {
    width /= 2;
    const plane out = distance(a);
    img = under(img, band(out, width), c);
  }
  const auto k = band(inside, width);
  return std::move(tint(img, c, [&](int x, int y, uint8_t alpha) { return alpha != 0 ? k(x, y) : 0.0; }));
}

image::Image glow(image::Image&& img, std::string_view kind, image::Color c, double size, double opacity) {
  const plane a = alphaPlane(img);
  const double sigma = size / 2.5;
  if (kind == "inner") {
    const plane g = Inverse(a).gauss(sigma);
    return std::move(
        tint(img, c, [&](int x, int y, uint8_t) { return clamp01(2 * At(g, x, y)) * opacity * At(a, x, y); }));
  }
  const plane g = a.gauss(sigma);
  return under(
      img, [&](int x, int y) { return clamp01(1.6 * At(g, x, y)) * opacity; }, c);
}

image::Image& innerShadow(image::Image& img, image::Color c, double x, double y, double blur, double opacity) {
  const plane a = alphaPlane(img);
  // x and y are not range-checked: whole pixels, saturated, on 64 bits.
  const int64_t dx = toInt(x), dy = toInt(y), w = a.w, h = a.h;
  // The transparent area moved by (dx, dy), the edge repeating.
  plane hole(a.w, a.h);
  rows(a.h, [&](int py) {
    const int64_t sy = std::clamp<int64_t>(py - dy, 0, h - 1);
    double* o = hole.Row(py);
    for (int px = 0; px < a.w; px++) o[px] = 1 - a.v[size_t(std::clamp<int64_t>(px - dx, 0, w - 1) + w * sy)];
  });
  const plane g = hole.gauss(blur / 2.5);
  return tint(img, c, [&](int px, int py, uint8_t) { return At(g, px, py) * opacity * At(a, px, py); });
}

image::Image& bevel(image::Image& img, double depth, double size, double angle) {
  // The blurred alpha as a height map, lit from the angle.
  const plane hm = alphaPlane(img).gauss(size / 2.5);
  const double th = angle * M_PI / 180, cs = std::cos(th), sn = std::sin(th);
  const int w = img.Width();
  rows(img.Height(), [&](int y) {
    uint8_t* p = img.Row(y);
    for (int x = 0; x < w; x++, p += 4) {
      if (p[3] == 0) continue;
      const double gx = hm.at(x + 1, y) - hm.at(x - 1, y), gy = hm.at(x, y + 1) - hm.at(x, y - 1);
      const double o = -(gx * cs - gy * sn) * depth * size * 0.5;
      for (int ch = 0; ch < 3; ch++)
        p[ch] = o > 0 ? u8(p[ch] + (255 - p[ch]) * std::min(1.0, o)) : u8(p[ch] * (1 + std::max(-1.0, o)));
    }
  });
  return img;
}

}  // namespace fx
