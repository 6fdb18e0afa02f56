// Finishing treatments for a cut-out photo: a layer put underneath it as a
// solid outline, a drop shadow or a contact shadow; and the alpha plane and
// distance field they share with the layer styles.
#include <algorithm>
#include <cmath>

#include "fx/treat.h"

namespace fx {

plane alphaPlane(const image::Image& img) {
  plane p(img.Width(), img.Height());
  const int w = img.Width();
  rows(img.Height(), [&](int y) {
    const uint8_t* s = img.Row(y) + 3;
    double* d = p.Row(y);
    for (int x = 0; x < w; x++, s += 4) d[x] = *s / 255.0;
  });
  return p;
}

// The chamfer distance is the cheapest path of unit steps and diagonal steps
// of √2 from the shape. Such a path can always be reordered into a straight
// run along rows, one along columns, one along each diagonal direction, each
// inside the grid, so four one-dimensional transforms (a pass each way along
// every line) give the same distances as the classic two-pass scan. Unlike
// it, every line is independent, so the lines run in parallel.
plane distance(const plane& in) {
  const int w = in.w, h = in.h;
  plane d(w, h);
  if (d.v.empty()) return d;
  constexpr double kDiag = 1.4142135623730951;  // √2
  rows(h, [&](int y) {
    const double* s = in.Row(y);
    double* r = d.Row(y);
    for (int x = 0; x < w; x++) r[x] = s[x] >= 0.5 ? 0 : kFar;
    for (int x = 1; x < w; x++) r[x] = std::min(r[x], r[x - 1] + 1);
    for (int x = w - 2; x >= 0; x--) r[x] = std::min(r[x], r[x + 1] + 1);
  });
  // Along columns: blocks of columns, each swept down and up a row at a time.
  constexpr int kBand = 256;
  rows((w + kBand - 1) / kBand, [&](int band) {
    const int x0 = band * kBand, x1 = std::min(w, x0 + kBand);
    for (int y = 1; y < h; y++) {
      double *r = d.Row(y), *p = d.Row(y - 1);
      for (int x = x0; x < x1; x++) r[x] = std::min(r[x], p[x] + 1);
    }
    for (int y = h - 2; y >= 0; y--) {
      double *r = d.Row(y), *p = d.Row(y + 1);
      for (int x = x0; x < x1; x++) r[x] = std::min(r[x], p[x] + 1);
    }
  });
  // Along the diagonals x - y = k (and then x + y = k): a band of them is a
  // sheared strip, a short run of each row.
  const int lines = w + h - 1;
  rows((lines + kBand - 1) / kBand, [&](int band) {
    const int k0 = band * kBand - (h - 1), k1 = k0 + kBand;
    for (int y = 1; y < h; y++) {
      double *r = d.Row(y), *p = d.Row(y - 1);
      for (int x = std::max(1, k0 + y), e = std::min(w, k1 + y); x < e; x++) r[x] = std::min(r[x], p[x - 1] + kDiag);
    }
    for (int y = h - 2; y >= 0; y--) {
      double *r = d.Row(y), *p = d.Row(y + 1);
      for (int x = std::max(0, k0 + y), e = std::min(w - 1, k1 + y); x < e; x++)
        r[x] = std::min(r[x], p[x + 1] + kDiag);
    }
  });
  rows((lines + kBand - 1) / kBand, [&](int band) {
    const int k0 = band * kBand, k1 = k0 + kBand;
    for (int y = 1; y < h; y++) {
      double *r = d.Row(y), *p = d.Row(y - 1);
      for (int x = std::max(0, k0 - y), e = std::min(w - 1, k1 - y); x < e; x++)
        r[x] = std::min(r[x], p[x + 1] + kDiag);
    }
    for (int y = h - 2; y >= 0; y--) {
      double *r = d.Row(y), *p = d.Row(y + 1);
      for (int x = std::max(1, k0 - y), e = std::min(w, k1 - y); x < e; x++) r[x] = std::min(r[x], p[x - 1] + kDiag);
    }
  });
  return d;
}

image::Image sticker(const image::Image& img, image::Color c, double width) {
  const plane dist = distance(alphaPlane(img));
  return under(
      img,
      [&](int x, int y) {
        // Full out to width pixels from the shape, fading over 1.5 pixels.
        const double t = clamp01((dist.v[size_t(x) + size_t(dist.w) * size_t(y)] - (width - 0.75)) / 1.5);
        return 1 - t * t * (3 - 2 * t);
      },
      c);
}

image::Image shadow(const image::Image& img, image::Color c, double blur, double x, double y, double opacity) {
  const plane b = alphaPlane(img).gauss(blur / 2.5);
  // x and y are not range-checked: the offsets saturate and the arithmetic
  // runs on 64 bits.
  const int64_t dx = toInt(std::round(x)), dy = toInt(std::round(y));
  const int64_t w = b.w, h = b.h;
  return under(
      img,
      [&](int px, int py) {
        const int64_t sx = px - dx, sy = py - dy;
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) return 0.0;
        return opacity * b.v[size_t(sx + w * sy)];
      },
      c);
}

image::Image contact(image::Image&& img, double width, double opacity, double least) {
  // The opaque subject's leftmost and rightmost columns and its lowest row.
  const int w = img.Width(), h = img.Height();
  struct Span {
    int x0 = INT_MAX, x1 = -1;
  };
  std::vector<Span> spans(size_t(std::max(h, 0)));
  rows(h, [&](int y) {
    const uint8_t* p = img.Row(y) + 3;
    Span& s = spans[size_t(y)];
    for (int x = 0; x < w; x++, p += 4)
      if (*p >= 128) s.x0 = std::min(s.x0, x), s.x1 = x;
  });
  int x0 = INT_MAX, x1 = -1, yb = -1;
  for (int y = 0; y < h; y++) {
    if (spans[size_t(y)].x1 < 0) continue;
    x0 = std::min(x0, spans[size_t(y)].x0), x1 = std::max(x1, spans[size_t(y)].x1), yb = y;
  }
  if (yb < 0) return std::move(img);
  const double rx = std::max(least, width * (x1 - x0) * 0.5);
  const double ry = std::max(least / 2, 0.09 * rx);  // a flat oval
  const double cx = (x0 + x1) / 2.0;
  return under(
      img,
      [&](int x, int y) {
        const double u = (x - cx) / rx, v = (y - yb) / ry;
        return opacity * std::exp(-2.2 * (u * u + v * v));
      },
      image::Color{0, 0, 0, 255});
}

}  // namespace fx
