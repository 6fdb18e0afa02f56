// Sketch looks: a pencil drawing (outlines, three layers of wobbly hatching,
// soft shading on grainy paper) or an ink drawing (bold outlines, solid
// darks). The outlines are a difference of Gaussians taken across the edges
// and smoothed along them, following the image's own edge directions; the
// hatching comes from hashed value noise, so a photo always gives the same
// drawing.
//
// Every working plane is a double per pixel (128 MiB at 4096 x 4096), so each
// is dropped as soon as nothing reads it any more.
#include <cmath>
#include <numbers>

#include "fx/treat.h"

namespace fx {

// Scrambles two integers into a repeatable value in [0, 1). The top 53 bits fit a double exactly,
// so the result cannot round up to 1.
double hash01(uint64_t a, uint64_t b) {
  uint64_t v = a * 0x9e3779b97f4a7c15ull ^ b * 0xc2b2ae3d27d4eb4full;
  v ^= v >> 31;
  v *= 0xbf58476d1ce4e5b9ull;
  v ^= v >> 29;
  return double(v >> 11) * 0x1p-53;
}

// Smoothly varying noise along a line: the hashes at the two integers around x are blended with f
// * f * (3 - 2 * f), whose slope is zero at both ends, so neighbouring cells join without a kink.
// Negative x works too: index -1 plus one wraps to 0, the same lattice point the next cell starts
// from.
double vnoise(int64_t seed, double x) {
  const double fl = std::floor(x);
  const int64_t i = int64_t(fl);
  const double f = x - fl;
  const double a = hash01(uint64_t(i), uint64_t(seed)), b = hash01(uint64_t(i) + 1, uint64_t(seed));
  return a + (b - a) * f * f * (3 - 2 * f);
}

// Stroke and blur sizes grow with the shorter side beyond 800 pixels: 1600 gives 2, while smaller
// photos stay at 1.
double sketchScale(int w, int h) { return std::max(1.0, std::min(w, h) / 800.0); }

namespace {

// floor and round (half away from zero) of a finite x well inside the
// range of int64_t, as integers, without a call into the maths library: the
// passes below take tens of these per pixel.
inline int64_t FloorI(double x) {
  // The cast truncates towards zero, so only negative fractions need the step down: -1.5 becomes
  // -1, then -2.
  const int64_t t = int64_t(x);
  return double(t) > x ? t - 1 : t;
}
inline int64_t RoundI(double x) {
  const int64_t t = int64_t(x);
  const double f = x - double(t);
  return f >= 0.5 ? t + 1 : f <= -0.5 ? t - 1 : t;
}

// Bilinear samples of a plane's values, edges repeating; x and y are finite
// and within a few kernel widths of the plane.
struct Grid {
  const double* v;
  int w, h;

  double At(int64_t x, int64_t y) const {
    x = x < 0 ? 0 : x >= w ? w - 1 : x;
    y = y < 0 ? 0 : y >= h ? h - 1 : y;
    return v[size_t(x) + size_t(w) * size_t(y)];
  }
  double Bil(double x, double y) const {
    const int64_t x0 = FloorI(x), y0 = FloorI(y);
    const double fx = x - double(x0), fy = y - double(y0);
    double p00, p10, p01, p11;
    // With all four neighbours inside, the clamping in At is skipped; samples at or over the
    // border take the slower path.
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < h) {
      const double* r0 = v + size_t(x0) + size_t(w) * size_t(y0);
      p00 = r0[0], p10 = r0[1], p01 = r0[w], p11 = r0[w + 1];
    } else {
      p00 = At(x0, y0), p10 = At(x0 + 1, y0), p01 = At(x0, y0 + 1), p11 = At(x0 + 1, y0 + 1);
    }
    return (1 - fy) * ((1 - fx) * p00 + fx * p10) + fy * ((1 - fx) * p01 + fx * p11);
  }
};

plane PaperGrain(int w, int h) {
  plane p(w, h);
  rows(h, [&](int y) {
    double* r = p.Row(y);
    for (int x = 0; x < w; x++) r[x] = hash01(uint64_t(x) * 73856093u, uint64_t(y) * 19349663u);
  });
  plane g = p.gauss(0.6);
  // The blur pulls the values towards 0.5, so their distance from it is tripled to bring the
  // contrast back.
  for (double& v : g.v) v = clamp01((v - 0.5) * 3 + 0.5);
  return g;
}

}  // namespace

// Stretches the tones so that about the darkest and lightest hundredth reach 0 and 1. With bins 51
// and 204 found, 0.2 maps to 0 and 0.8 to 1. Under 100 pixels q is 0, so both searches stop at
// once and the full range is kept.
plane stretch(const plane& p) {
  size_t hist[256] = {};
  for (double v : p.v) hist[int(clamp01(v) * 255)]++;
  const size_t q = p.v.size() / 100;
  int lo = 0, hi = 255;
  size_t sum = 0;
  for (int i = 0; i < 256; i++)
    if ((sum += hist[i]) >= q) {
      lo = i;
      break;
    }
  sum = 0;
  for (int i = 255; i >= 0; i--)
    if ((sum += hist[i]) >= q) {
      hi = i;
      break;
    }
  // A nearly flat plane is returned as it is: stretching would blow up its noise, and equal ends
  // would divide by zero.
  if (hi - lo < 16) return p;
  plane out(p.w, p.h);
  const double a = lo / 255.0, b = hi / 255.0;
  for (size_t i = 0; i < p.v.size(); i++) out.v[i] = clamp01((p.v[i] - a) / (b - a));
  return out;
}

plane localTone(const plane& p, double s) {
  plane out = p.gauss(18 * s);
  // Here out still holds the wide blur, and each value is read before it is overwritten. A tone of
  // 0.5 over a surrounding 0.4 becomes 0.63.
  for (size_t i = 0; i < out.v.size(); i++) out.v[i] = clamp01(p.v[i] + (p.v[i] - out.v[i]) * 1.3);
  return out;
}

// Finds the direction across the edges at each pixel from blurred products of the gradients.
// Products are averaged rather than the gradients themselves, because opposite gradients on the
// two sides of a thin line would cancel. The angle is therefore known only up to half a turn,
// which fdog allows for.
Flow gradientFlow(const plane& in, double s) {
  const int w = in.w, h = in.h;
  plane jxx(w, h), jxy(w, h), jyy(w, h);
  {
    const plane p = in.gauss(s);
    rows(h, [&](int y) {
      double *xx = jxx.Row(y), *xy = jxy.Row(y), *yy = jyy.Row(y);
      for (int x = 0; x < w; x++) {
        const double gx = (p.at(x + 1, y - 1) + 2 * p.at(x + 1, y) + p.at(x + 1, y + 1)) -
                          (p.at(x - 1, y - 1) + 2 * p.at(x - 1, y) + p.at(x - 1, y + 1));
        const double gy = (p.at(x - 1, y + 1) + 2 * p.at(x, y + 1) + p.at(x + 1, y + 1)) -
                          (p.at(x - 1, y - 1) + 2 * p.at(x, y - 1) + p.at(x + 1, y - 1));
        xx[x] = gx * gx, xy[x] = gx * gy, yy[x] = gy * gy;
      }
    });
  }
  // Blurred one at a time, each replacing its raw plane.
  for (plane* t : {&jxx, &jxy, &jyy}) *t = t->gauss(3 * s);
  // The cosine and sine overwrite jxx and jxy in place, so theta must be computed from all three
  // values before either is stored.
  rows(h, [&](int y) {
    double *c = jxx.Row(y), *sn = jxy.Row(y);
    const double* yy = jyy.Row(y);
    for (int x = 0; x < w; x++) {
      const double theta = 0.5 * std::atan2(2 * sn[x], c[x] - yy[x]);
      c[x] = std::cos(theta);
      sn[x] = std::sin(theta);
    }
  });
  return {std::move(jxx), std::move(jxy)};
}

// Filters in two passes: a one-dimensional difference of Gaussians across the edge at each pixel,
// then a weighted mean of those answers along the edge. The result is line strength, 0 for none.
plane fdog(const plane& in, const Flow& flow, bool ink, double s) {
  const int w = in.w, h = in.h;
  const plane &cs = flow.cos, &sn = flow.sin;
  const double sc = ink ? 1.25 * s : s, ss = 1.6 * sc;
  const int d = int(std::ceil(3 * ss));
  std::vector<double> k(size_t(2 * d + 1));
  {
    std::vector<double> gc(k.size()), gs(k.size());
    double sum_c = 0, sum_s = 0;
    for (int i = 0; i <= 2 * d; i++) {
      const double t = i - d;
      gc[size_t(i)] = std::exp(-t * t / (2 * sc * sc));
      gs[size_t(i)] = std::exp(-t * t / (2 * ss * ss));
      sum_c += gc[size_t(i)], sum_s += gs[size_t(i)];
    }
    // Each Gaussian is normalised to sum 1 before the subtraction, so a flat area of 0.8 answers
    // about +0.008. Being positive, it draws no line.
    for (size_t i = 0; i < k.size(); i++) k[i] = gc[i] / sum_c - 0.99 * gs[i] / sum_s;
  }
  // Across the edges.
  plane across(w, h);
  const Grid in_grid{in.v.data(), w, h};
  rows(h, [&](int y) {
    double* out = across.Row(y);
    const double* c = cs.Row(y);
    const double* sr = sn.Row(y);
    for (int x = 0; x < w; x++) {
      double acc = 0;
      for (int i = 0; i <= 2 * d; i++) acc += k[size_t(i)] * in_grid.Bil(x + c[x] * (i - d), y + sr[x] * (i - d));
      out[x] = acc;
    }
  });
  // Along them, turning with the flow.
  const double sm = ink ? 2 * s : 3 * s;
  const int n = int(std::ceil(2 * sm));
  std::vector<double> wt(size_t(n) + 1);
  for (int j = 0; j <= n; j++) wt[size_t(j)] = std::exp(-double(j) * j / (2 * sm * sm));
  const double c = ink ? 90 : 28;
  plane lines(w, h);
  const Grid d_grid{across.v.data(), w, h};
  const double* const cosv = cs.v.data();
  const double* const sinv = sn.v.data();
  const double* const wts = wt.data();
  rows(h, [=, &lines](int y) {
    double* out = lines.Row(y);
    for (int x = 0; x < w; x++) {
      const size_t o = size_t(x) + size_t(w) * y;
      double acc = d_grid.v[o] * wts[0], wsum = wts[0];
      // Walks both ways from the pixel, whose own weight is already counted once above.
      for (int sign = 1; sign >= -1; sign -= 2) {
        double dx = -sign * sinv[o], dy = sign * cosv[o];
        double px = x, py = y;
        for (int j = 1; j <= n; j++) {
          px += dx, py += dy;
          const int64_t rx = RoundI(px), ry = RoundI(py);
          // Leaving the image ends this half of the walk. Since wsum counts only the weights used,
          // the mean stays correct near borders.
          if (rx < 0 || rx >= w || ry < 0 || ry >= h) break;
          const size_t q = size_t(rx) + size_t(w) * size_t(ry);
          acc += d_grid.Bil(px, py) * wts[j];
          wsum += wts[j];
          const double tx = -sinv[q], ty = cosv[q];
          // The flow may flip sign between neighbours, so the tangent is turned to agree with the
          // last step. Moving by (0, 1) into a tangent of (0, -1) continues as (0, 1) instead of
          // doubling back.
          const double keep = dx * tx + dy * ty >= 0 ? 1 : -1;
          dx = keep * tx, dy = keep * ty;
        }
      }
      const double r = acc / wsum;
      // Only a negative answer, a centre darker than its surroundings, makes a line.
      if (!(r < 0)) {
        out[x] = 0;
        continue;
      }
      const double e = std::tanh(c * r);
      // Pencil drops the faintest answers and rescales the rest: r of -0.01 gives -e of about 0.27
      // and a line of about 0.17.
      out[x] = ink ? smooth(0.32, 0.55, -e) : clamp01((-e - 0.12) / 0.88);
    }
  });
  return lines;
}

// Builds the tone and line planes first, then draws each pixel from them. The source is read as
// four bytes per pixel, and the mask must have the photo's size with one byte per pixel.
image::Image sketch(const image::Image& img, std::string_view style, const image::Image* mask, image::Color ink_c,
                    image::Color paper_c) {
  const int w = img.Width(), h = img.Height();
  const double s = sketchScale(w, h);
  const bool ink = style == "ink";

  plane m;  // empty without a mask: 1 everywhere
  plane t0;
  {
    plane l = lumaPlane(img);
    if (mask) {
      plane raw(w, h);
      rows(h, [&](int y) {
        const uint8_t* g = mask->Row(y);
        double* r = raw.Row(y);
        for (int x = 0; x < w; x++) r[x] = g[x] / 255.0;
      });
      m = raw.gauss(1.5 * s);
      // Fades the luma to white outside the mask before any edges are sought, so the background
      // yields no outlines: 0.2 at a weight of 0.5 becomes 0.6.
      for (size_t i = 0; i < l.v.size(); i++) l.v[i] = l.v[i] * m.v[i] + (1 - m.v[i]);
    }
    t0 = stretch(l);
  }
  const plane tone = localTone(t0.gauss(2.2 * s), s);
  plane lines;
  {
    const Flow flow = gradientFlow(t0, s);
    lines = fdog(t0, flow, ink, s);
  }
  t0 = plane();
  const plane grain = PaperGrain(w, h);

  struct Layer {
    double sin, cos, thr;
  };
  Layer layers[3];
  // Falling thresholds bring in more hatching as tones darken: 0.6 lies below the first only, 0.4
  // below two, 0.2 below all three.
  const double angles[3] = {52, -38, 8}, thresholds[3] = {0.74, 0.5, 0.28};
  for (int j = 0; j < 3; j++) {
    const double a = angles[j] * std::numbers::pi / 180;
    layers[j] = {std::sin(a), std::cos(a), thresholds[j]};
  }
  const double spacing = 4.2 * s;
  const double paper[3] = {double(paper_c.r), double(paper_c.g), double(paper_c.b)};
  const double inkc[3] = {double(ink_c.r), double(ink_c.g), double(ink_c.b)};

  image::Image out(image::ColorModel::kNRGBA, w, h);
  rows(h, [&](int y) {
    const uint8_t* src = img.Row(y);
    uint8_t* o = out.Row(y);
    for (int x = 0; x < w; x++) {
      const size_t i = size_t(x) + size_t(w) * y;
      const double t = tone.v[i], ln = lines.v[i], g = grain.v[i];
      const double mk = m.v.empty() ? 1 : m.v[i];
      double v;
      if (ink) {
        // The solid darks need the mask weight here; the lines come from luma already whitened by
        // it.
        v = std::max(ln, mk * smooth(0.22, 0.12, t));
      } else {
        double wl = 1 - 0.82 * ln;
        for (int j = 0; j < 3; j++) {
          const Layer& L = layers[j];
          const double a = smooth(L.thr, L.thr - 0.3, t);
          if (!(a > 0)) continue;
          // Coordinates turned to the layer's angle: across selects the stroke, along runs down
          // its length. At spacing 4.2, an across of 10 falls in stroke 2, 1.6 past its start.
          const double across = y * L.cos - x * L.sin, along = x * L.cos + y * L.sin;
          const double kf = std::floor(across / spacing);
          const int64_t k = int64_t(kf);
          // Seeded by layer and stroke, so wobble, gaps and pressure stay consistent along a
          // stroke; the added 101 and 211 give the latter two their own noise.
          const int64_t seed = j * 7919 + k * 31;
          const double r1 = vnoise(seed, along / (60 * s));
          const double d = across - kf * spacing - 0.12 * spacing * (r1 - 0.5);
          const double gap = smooth(0.22, 0.38, vnoise(seed + 101, along / (110 * s)));
          if (!(gap > 0)) continue;
          const double pressure = 0.6 + 0.4 * vnoise(seed + 211, along / (24 * s));
          // Half the stroke's width, from 0.3 up to 0.85 pixels at scale 1 as the tone darkens.
          const double half = (0.55 * a + 0.3) * s;
          const double profile = 1 - smooth(half - 0.55, half + 0.55, std::abs(d));
          const double darkness = 0.5 + 0.5 * hash01(uint64_t(k), uint64_t(j + 17));
          const double stroke = a * profile * pressure * gap * darkness * 0.5;
          // wl is the light left on the paper. Multiplying lets crossing strokes deepen one
          // another without passing below zero.
          wl *= 1 - stroke * (0.72 + 0.28 * g) * mk;
        }
        // Adds the soft shading inside the mask and caps pencil coverage at 0.86, so it never
        // reaches the full ink colour. localTone keeps t at most 1, so the power has no negative
        // base.
        v = 0.86 * (1 - wl * (1 - mk * 0.36 * std::pow(1 - t, 1.6) * (0.62 + 0.38 * g)));
      }
      uint8_t* p = o + 4 * size_t(x);
      // Blends from paper to ink by v, with the grain darkening the bare paper by at most 1.8 %.
      // Alpha is carried over from the source below.
      for (int ch = 0; ch < 3; ch++) p[ch] = u8(paper[ch] * (1 - 0.018 * g) * (1 - v) + inkc[ch] * v);
      p[3] = src[4 * size_t(x) + 3];
    }
  });
  return out;
}

}  // namespace fx
