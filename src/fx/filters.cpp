// Filters: sharpening against a threshold, noise reduction, clarity,
// tilt-shift, motion and radial blur, oil paint, displacement, lighting and
// pixelation. Routines that sample neighbouring pixels read a private copy,
// so every output row is written by one call and rows run in parallel.
#include <algorithm>
#include <cmath>

#include "fx/treat.h"

namespace fx {
namespace {

inline double S(double t) { return t * t * (3 - 2 * t); }

// Moves every colour byte toward the blurred one by k(x, y, pixel), a share
// computed per pixel; alpha is kept.
template <typename K>
image::Image& towardBlur(image::Image& img, const image::Image& blurred, K k) {
  return eachWith(img, blurred, [&](int x, int y, uint8_t* p, const uint8_t* b) {
    const double t = k(x, y, p, b);
    for (int c = 0; c < 3; c++) p[c] = u8(p[c] + t * (b[c] - p[c]));
  });
}

inline double Luma(const uint8_t* p) { return luma(p[0], p[1], p[2]) / 255; }

}  // namespace

image::Image& unsharp(image::Image& img, double amount, double radius, double noise) {
  const image::Image b = gaussImage(img, radius);
  // Differences below the threshold (in byte levels) are taken as noise.
  const double threshold = 24 * noise;
  return eachWith(img, b, [&](int, int, uint8_t* p, const uint8_t* q) {
    for (int c = 0; c < 3; c++) {
      const int d = p[c] - q[c];
      if (!(threshold > std::abs(d))) p[c] = u8(p[c] + amount * d);
    }
  });
}

image::Image& denoise(image::Image& img, double strength, double detail, double scale) {
  const image::Image b = gaussImage(img, (3 * strength + 1) * scale);
  // Flat areas take the blur; where the luminance differs from it, detail is
  // kept.
  const double span = (0.1 * detail + 0.06) - 0.01;
  return towardBlur(img, b, [&](int, int, const uint8_t* p, const uint8_t* q) {
    const double t = clamp01((std::abs(Luma(p) - Luma(q)) - 0.01) / span);
    return strength * (1 - S(t));
  });
}

image::Image& clarity(image::Image& img, double amount, double sigma) {
  const image::Image b = gaussImage(img, sigma);
  return eachWith(img, b, [&](int, int, uint8_t* p, const uint8_t* q) {
    // Midtones only: 1 at mid grey, 0 at black and white.
    const double m = 1 - std::abs(2 * Luma(p) - 1);
    for (int c = 0; c < 3; c++) p[c] = u8(p[c] + m * (p[c] - q[c]) * amount);
  });
}

image::Image& tiltShift(image::Image& img, double center, double width, double feather, double radius, double angle) {
  const image::Image b = gaussImage(img, radius / 2.5);
  const double th = angle * M_PI / 180, sn = std::sin(th), cs = std::cos(th);
  const double cx = 0.5 * img.Width(), cy = center * img.Height();
  const double half = width * img.Height() * 0.5;  // always a share of the height
  return towardBlur(img, b, [&](int x, int y, const uint8_t*, const uint8_t*) {
    const double d = std::abs(-(x - cx) * sn + (y - cy) * cs);
    return S(clamp01((d - half) / feather));
  });
}

namespace {

// Adds one sample of every pixel of a row to acc: the sample of pixel x
// lies at (x + ox, ys), ys already clamped, between source rows r0 and r1.
// The four channels go side by side; built for AVX2 as well, chosen at run
// time, without fused multiply-add, so every machine gets the same bits.
__attribute__((target_clones("avx2", "default"))) void AddSamples(const uint8_t* r0, const uint8_t* r1, double fy,
                                                                  double ox, int w, double* acc) {
  for (int x = 0; x < w; x++, acc += 4) {
    double xs = x + ox;
    xs = xs >= 0 ? (xs < w - 1 ? xs : w - 1) : 0;
    const int x0 = int(xs), x1 = x0 + 1 < w ? x0 + 1 : w - 1;
    const double fx = xs - x0;
    const uint8_t *p00 = r0 + 4 * x0, *p10 = r0 + 4 * x1, *p01 = r1 + 4 * x0, *p11 = r1 + 4 * x1;
    double top[4], bottom[4];
    for (int c = 0; c < 4; c++) {
      top[c] = p00[c] + double(p10[c] - p00[c]) * fx;
      bottom[c] = p01[c] + double(p11[c] - p01[c]) * fx;
    }
    for (int c = 0; c < 4; c++) acc[c] += top[c] + (bottom[c] - top[c]) * fy;
  }
}

}  // namespace

image::Image& motionBlur(image::Image& img, double distance, double angle) {
  const image::Image src = img;
  const int w = img.Width(), h = img.Height();
  const int n = std::max(2, toInt(distance));
  const double th = angle * M_PI / 180, cs = std::cos(th), sn = std::sin(th);
  // The offsets of the samples along the line, the same for every pixel.
  std::vector<double> ox(static_cast<size_t>(n)), oy(static_cast<size_t>(n));
  for (int j = 0; j < n; j++) {
    const double e = distance * (double(j) / (n - 1) - 0.5);
    ox[size_t(j)] = cs * e, oy[size_t(j)] = sn * e;
  }
  rows(h, [&](int y) {
    // Sample by sample across the whole row: one sample's two source rows
    // and its vertical weight serve every pixel; each pixel still sums its
    // samples in order.
    thread_local std::vector<double> acc;
    acc.assign(size_t(w) * 4, 0);
    for (int j = 0; j < n; j++) {
      double ys = y + oy[size_t(j)];
      ys = ys >= 0 ? (ys < h - 1 ? ys : h - 1) : 0;
      const int y0 = int(ys), y1 = std::min(h - 1, y0 + 1);
      AddSamples(src.Row(y0), src.Row(y1), ys - y0, ox[size_t(j)], w, acc.data());
    }
    uint8_t* p = img.Row(y);
    for (size_t i = 0; i < acc.size(); i++) p[i] = u8(acc[i] / n);
  });
  return img;
}

namespace {

// Sixteen turns or scalings of a pixel about the centre, the same for every
// pixel.
struct Radial {
  double cx, cy;
  bool spin;
  double cs[16], sn[16], grow[16];
};

// One row of the radial blur; built for AVX2 as well (see AddSamples).
__attribute__((target_clones("avx2", "default"))) void RadialRow(const image::Image& src, const Radial& r, int y,
                                                                 uint8_t* out) {
  const int w = src.Width();
  const double dy = y - r.cy;
  for (int x = 0; x < w; x++, out += 4) {
    const double dx = x - r.cx;
    double sum[4] = {0, 0, 0, 0};
    for (int j = 0; j < 16; j++) {
      const Sample s = r.spin
                           ? sampleBilinear(src, r.cx + r.cs[j] * dx - r.sn[j] * dy, r.cy + r.sn[j] * dx + r.cs[j] * dy)
                           : sampleBilinear(src, r.cx + r.grow[j] * dx, r.cy + r.grow[j] * dy);
      for (int c = 0; c < 4; c++) sum[c] += s.v[c];
    }
    for (int c = 0; c < 4; c++) out[c] = u8(sum[c] * 0.0625);
  }
}

}  // namespace

image::Image& radialBlur(image::Image& img, std::string_view kind, double amount, double cx, double cy) {
  const image::Image src = img;
  Radial r{cx * img.Width(), cy * img.Height(), kind == "spin", {}, {}, {}};
  for (int j = 0; j < 16; j++) {
    const double t = (j / 15.0 - 0.5) * amount * 0.5;
    r.cs[j] = std::cos(t), r.sn[j] = std::sin(t), r.grow[j] = 1 + t;
  }
  rows(img.Height(), [&](int y) { RadialRow(src, r, y, img.Row(y)); });
  return img;
}

// The Kuwahara filter: of the four (r+1)-square windows that have the pixel
// in a corner, the one of least colour spread gives its mean. Window sums
// come from sliding box sums over the edge-extended photo: integer sums, so
// the means and spreads are exactly those of summing every window, at a
// cost that does not grow with the radius.
image::Image& kuwahara(image::Image& img, int r) {
  r = std::clamp(r, 1, 12);
  const image::Image src = img;
  const int w = img.Width(), h = img.Height();
  const int side = r + 1, pw = w + 2 * r;  // padded width
  const double count = double(side) * side;
  // A box sum: R, G, B and their squares.
  using Box = std::array<int32_t, 6>;
  constexpr int kBand = 64;
  rows((h + kBand - 1) / kBand, [&](int band) {
    const int y0 = band * kBand, y1 = std::min(h, y0 + kBand);
    // Padded row py of the photo, its edges repeating.
    std::vector<int32_t> pad(size_t(pw) * 3);
    auto padded = [&](int py) -> const int32_t* {
      const uint8_t* s = src.Row(std::clamp(py - r, 0, h - 1));
      for (int px = 0; px < pw; px++) {
        const uint8_t* q = s + 4 * std::clamp(px - r, 0, w - 1);
        pad[size_t(px) * 3] = q[0], pad[size_t(px) * 3 + 1] = q[1], pad[size_t(px) * 3 + 2] = q[2];
      }
      return pad.data();
    };
    // Column sums over `side` padded rows, and the last side box rows.
    std::vector<Box> col(size_t(pw), Box{});
    auto add = [&](int py, int sign) {
      const int32_t* p = padded(py);
      for (int px = 0; px < pw; px++)
        for (int c = 0; c < 3; c++) {
          const int32_t v = p[px * 3 + c];
          col[size_t(px)][size_t(c)] += sign * v;
          col[size_t(px)][size_t(c + 3)] += sign * v * v;
        }
    };
    const int boxes = w + r;  // box positions needed per row
    std::vector<Box> ring(size_t(side) * size_t(boxes));
    auto boxRow = [&](int py) { return ring.data() + size_t(py % side) * size_t(boxes); };
    for (int i = 0; i < side; i++) add(y0 + i, 1);
    for (int py = y0; py < y1 + r; py++) {
      if (py > y0) add(py - 1, -1), add(py + r, 1);
      // Sums over padded rows py..py+r and columns px..px+r.
      Box* out = boxRow(py);
      Box run{};
      for (int px = 0; px < side; px++)
        for (size_t c = 0; c < 6; c++) run[c] += col[size_t(px)][c];
      out[0] = run;
      for (int px = 1; px < boxes; px++) {
        for (size_t c = 0; c < 6; c++) run[c] += col[size_t(px + r)][c] - col[size_t(px - 1)][c];
        out[px] = run;
      }
      const int y = py - r;  // the output row whose lower windows start here
      if (y < y0) continue;
      const Box *upper = boxRow(y), *lower = boxRow(py);
      uint8_t* p = img.Row(y);
      for (int x = 0; x < w; x++, p += 4) {
        const Box* win[4] = {&upper[x], &upper[x + r], &lower[x], &lower[x + r]};
        double best = 0, mean[3] = {0, 0, 0};
        for (int k = 0; k < 4; k++) {
          const Box& b = *win[k];
          double m[3], spread = 0;
          for (int c = 0; c < 3; c++) {
            m[c] = b[size_t(c)] / count;
            spread += b[size_t(c + 3)] / count - m[c] * m[c];
          }
          if (k == 0 || spread < best) best = spread, mean[0] = m[0], mean[1] = m[1], mean[2] = m[2];
        }
        p[0] = u8(mean[0]), p[1] = u8(mean[1]), p[2] = u8(mean[2]);
      }
    }
  });
  return img;
}

image::Image& displace(image::Image& img, const image::Image& map, double x, double y) {
  const image::Image src = img;
  const int w = img.Width();
  rows(img.Height(), [&](int py) {
    uint8_t* p = img.Row(py);
    const uint8_t* m = map.Row(py);
    for (int px = 0; px < w; px++, p += 4, m += 4) {
      const double dx = (m[0] / 255.0 - 0.5) * 2 * x, dy = (m[1] / 255.0 - 0.5) * 2 * y;
      const Sample s = sampleBilinear(src, px + dx, py + dy);
      for (int c = 0; c < 4; c++) p[c] = u8(s.v[c]);
    }
  });
  return img;
}

image::Image& lighting(image::Image& img, std::string_view kind, image::Color color, double cx, double cy,
                       double intensity) {
  const int w = img.Width(), h = img.Height();
  const RGB c = unit(color);
  const double cc[3] = {c.r, c.g, c.b}, in = intensity;
  enum { kSpot, kOmni, kDirectional } shape = kind == "omni" ? kOmni : kind == "directional" ? kDirectional : kSpot;
  rows(h, [&](int y) {
    uint8_t* p = img.Row(y);
    const double v = (y + 0.5) / h - cy;
    for (int x = 0; x < w; x++, p += 4) {
      const double u = (x + 0.5) / w - cx;
      double o;
      switch (shape) {
        case kOmni:
          o = 1 - S(clamp01(std::sqrt(u * u + v * v) / 0.9));
          break;
        case kDirectional:
          o = 1 - clamp01(0.9 * v + 0.5 * u + 0.4);
          break;
        default:
          o = 1 - S(clamp01((std::sqrt((1.2 * u) * (1.2 * u) + v * v) - 0.05) * 2));
          break;
      }
      for (int k = 0; k < 3; k++) {
        const double t = p[k] / 255.0;
        p[k] = u8((t * (1 - 0.35 * in) + 1.2 * o * in * t * cc[k] + 0.08 * o * in * cc[k]) * 255);
      }
    }
  });
  return img;
}

namespace {

// The seed point of crystal cell (m, o): a fixed hash of the cell, so the
// same photo size and cell give the same cells on every run.
inline void Seed(int m, int o, int a, double* sx, double* sy) {
  uint32_t hs = (uint32_t(m) * 73856093u) ^ (uint32_t(o) * 19349663u);
  hs ^= hs << 13;
  hs ^= hs >> 17;
  hs ^= hs << 5;
  *sx = (m + (hs % 1000) / 1000.0) * a;
  *sy = (o + ((hs / 1000) % 1000) / 1000.0) * a;
}

}  // namespace

image::Image& pixelate(image::Image& img, std::string_view kind, double cell) {
  const int a = std::max(2, toInt(cell));
  const int w = img.Width(), h = img.Height();
  if (kind == "crystal") {
    const image::Image src = img;
    rows(h, [&](int y) {
      uint8_t* p = img.Row(y);
      const int gy = y / a;
      for (int x = 0; x < w; x++, p += 4) {
        const int gx = x / a;
        double best = 0, bx = 0, by = 0;
        bool found = false;
        for (int k = -1; k <= 1; k++)
          for (int l = -1; l <= 1; l++) {
            double sx, sy;
            Seed(gx + l, gy + k, a, &sx, &sy);
            const double d = std::sqrt((x - sx) * (x - sx) + (y - sy) * (y - sy));
            if (!found || d < best) found = true, best = d, bx = sx, by = sy;
          }
        const Sample s = sampleBilinear(src, bx, by);
        for (int c = 0; c < 4; c++) p[c] = u8(s.v[c]);
      }
    });
    return img;
  }
  // Mosaic: blocks from the top-left, clipped at the right and bottom.
  rows((h + a - 1) / a, [&](int by) {
    const int y0 = by * a, y1 = std::min(h, y0 + a);
    for (int x0 = 0; x0 < w; x0 += a) {
      const int x1 = std::min(w, x0 + a);
      int64_t sum[4] = {0, 0, 0, 0};
      for (int y = y0; y < y1; y++) {
        const uint8_t* p = img.Row(y) + 4 * x0;
        for (int x = x0; x < x1; x++, p += 4)
          for (int c = 0; c < 4; c++) sum[c] += p[c];
      }
      const double n = double(y1 - y0) * (x1 - x0);
      uint8_t mean[4];
      for (int c = 0; c < 4; c++) mean[c] = u8(sum[c] / n);
      for (int y = y0; y < y1; y++) {
        uint8_t* p = img.Row(y) + 4 * x0;
        for (int x = x0; x < x1; x++, p += 4) std::copy(mean, mean + 4, p);
      }
    }
  });
  return img;
}

}  // namespace fx
