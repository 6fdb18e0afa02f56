// Compositing and resampling. The arithmetic is 16-bit premultiplied: every
// source pixel becomes (r, g, b, a) in 0..0xffff with colour <= alpha, and
// results go back through the destination's model.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "image/image.h"
#include "image/internal.h"

namespace image {

namespace {

// Stands for 1.0 in the 16-bit arithmetic, both as full opacity and as the divisor after a
// product.
constexpr uint32_t kM = 0xffff;

// Values are 16-bit but held in 32 bits, so the product of two of them, at most 0xffff * 0xffff,
// still fits. Colour must not exceed alpha, because Store and DrawMask rely on it to stay in
// range.
struct P16 {
  uint32_t r, g, b, a;
};

inline P16 Load(const Image& img, int x, int y) {
  const uint8_t* p = img.At(x, y);
  switch (img.Model()) {
    case ColorModel::kGray: {
      // Multiplying by 0x101 repeats the byte, so 0xab becomes 0xabab and 255 becomes exactly
      // 0xffff.
      uint32_t v = p[0] * 0x101u;
      return {v, v, v, kM};
    }
    case ColorModel::kRGBA:
      return {p[0] * 0x101u, p[1] * 0x101u, p[2] * 0x101u, p[3] * 0x101u};
    case ColorModel::kNRGBA: {
      uint32_t a = p[3] * 0x101u;
      // Premultiplies while widening: colour 200 with alpha 128 gives a = 32896 and 200 * 32896 /
      // 255 = 25800.
      return {p[0] * a / 0xff, p[1] * a / 0xff, p[2] * a / 0xff, a};
    }
  }
  return {};
}

inline void Store(Image& img, int x, int y, P16 c) {
  uint8_t* p = img.At(x, y);
  switch (img.Model()) {
    case ColorModel::kGray:
      // The weights add up to 65536, so full white plus the rounding term still fits in 32 bits.
      // The shift by 24 undoes the weights and narrows to 8 bits in one go. Alpha is dropped, so a
      // translucent pixel is stored as if over black.
      p[0] = uint8_t((19595 * c.r + 38470 * c.g + 7471 * c.b + (1 << 15)) >> 24);
      return;
    case ColorModel::kRGBA:
      p[0] = uint8_t(c.r >> 8), p[1] = uint8_t(c.g >> 8), p[2] = uint8_t(c.b >> 8), p[3] = uint8_t(c.a >> 8);
      return;
    case ColorModel::kNRGBA:
      // Full opacity needs no division, and zero alpha must not reach it. In between, the colour
      // is divided by alpha to make it straight again.
      if (c.a == kM) {
        p[0] = uint8_t(c.r >> 8), p[1] = uint8_t(c.g >> 8), p[2] = uint8_t(c.b >> 8), p[3] = 255;
      } else if (c.a == 0) {
        p[0] = p[1] = p[2] = p[3] = 0;
      } else {
        // For r = 25800 and a = 32896 the quotient is 51398, and its high byte is 200. A colour
        // above its alpha would give a quotient over 0xffff and wrap in the cast to a byte.
        p[0] = uint8_t(((c.r * kM) / c.a) >> 8);
        p[1] = uint8_t(((c.g * kM) / c.a) >> 8);
        p[2] = uint8_t(((c.b * kM) / c.a) >> 8);
        p[3] = uint8_t(c.a >> 8);
      }
      return;
  }
}

// Writes src (premultiplied 16-bit) at (x, y) with op.
inline void Put(Image& dst, int x, int y, P16 s, Op op) {
  // An opaque source hides the destination completely, so kOver then needs no load and ends in the
  // same store as a plain overwrite.
  if (op == Op::kOver && s.a != kM) {
    P16 d = Load(dst, x, y);
    uint32_t a1 = kM - s.a;
    s = {d.r * a1 / kM + s.r, d.g * a1 / kM + s.g, d.b * a1 / kM + s.b, d.a * a1 / kM + s.a};
  }
  Store(dst, x, y, s);
}

// Edges are half-open, so rectangles that merely touch do not overlap. Every empty result is
// returned as the default rectangle and not with inverted edges.
Rect Intersect(Rect a, Rect b) {
  Rect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  if (r.Empty()) return {};
  return r;
}

// Turns 0..1 into 0..0xffff with rounding and clamps both ends, since kernels with negative
// weights can overshoot either way.
inline uint16_t Ftou(double f) {
  int32_t i = int32_t(0xffff * f + 0.5);
  if (i > 0xffff) return 0xffff;
  if (i > 0) return uint16_t(i);
  return 0;
}

// ---------------------------------------------------------------- kernels

struct KernelFn {
  // Radius of the kernel in source pixels before widening.
  double support;
  // Called with the absolute distance only, from 0 up to but not including support, so the kernels
  // need no sign or range test.
  double (*at)(double);
};

KernelFn KernelOf(Kernel k) {
  switch (k) {
    case Kernel::kBiLinear:
      return {1, [](double t) { return 1 - t; }};
    case Kernel::kCatmullRom:
      return {2, [](double t) {
                // Inner and outer pieces meet at t = 1, and the outer one is negative: at 0.5 the
                // weight is 0.5625 and at 1.5 it is -0.0625, so the four weights halfway between
                // two pixels sum to 1.
                if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
                return ((-0.5 * t + 2.5) * t - 4) * t + 2;
              }};
    case Kernel::kLanczos3:
      return {3, [](double t) {
                // The formula would be 0 / 0 here, and its limit is 1.
                if (t == 0) return 1.0;
                double x = M_PI * t;
                return 3 * std::sin(x) * std::sin(x / 3) / (x * x);
              }};
    default:
      return {1, [](double t) { return 1 - t; }};
  }
}

struct Contrib {
  // Counted from the left or top edge of the source rectangle, so users must add sr.x0 or sr.y0 to
  // reach the image.
  int coord;
  double weight;
};
struct Source {
  // Half-open range in Distrib::contribs. Coordinates rise within it, so its first and last
  // entries give the extent in the source.
  int i, j;
  // Both make the weights sum to 1. The second also divides by 0xffff and is used in the
  // horizontal pass, so the vertical pass works on values around 0..1 that Ftou scales back up.
  double inv_total, inv_total_ffff;
};
struct Distrib {
  std::vector<Source> sources;
  std::vector<Contrib> contribs;
};

// Which source columns (rows) feed each destination column (row), with
// which weights. Shrinking widens the support by the ratio.
Distrib NewDistrib(const KernelFn& q, int dw, int sw) {
  // Going from 4 pixels to 2 with the bilinear kernel gives scale 2 and half_width 2. For x = 0
  // the centre is 0.5, sources 0, 1 and 2 get weights 0.75, 0.75 and 0.25, and inv_total is 1 /
  // 1.75.
  double scale = double(sw) / double(dw);
  double half_width = q.support, arg_scale = 1.0;
  if (scale > 1) {
    half_width *= scale;
    arg_scale = 1 / scale;
  }
  Distrib d;
  d.sources.resize(size_t(dw));
  for (int x = 0; x < dw; x++) {
    // Maps pixel centres onto pixel centres. The halves keep the picture from shifting when the
    // size changes.
    double center = (double(x) + 0.5) * scale - 0.5;
    int i = int(std::floor(center - half_width));
    if (i < 0) i = 0;
    int j = int(std::ceil(center + half_width));
    if (j > sw) j = std::max(sw, i);
    double total = 0;
    int l = int(d.contribs.size());
    for (int c = i; c < j; c++) {
      double t = (center - double(c)) * arg_scale;
      if (t < 0) t = -t;
      if (t >= q.support) continue;
      double w = q.at(t);
      if (w == 0) continue;
      total += w;
      d.contribs.push_back({c, w});
    }
    total = 1 / total;
    d.sources[size_t(x)] = {l, int(d.contribs.size()), total, total / 0xffff};
  }
  return d;
}

// n premultiplied 16-bit pixels of one source row, as doubles.
void LoadRow(const Image& src, int x0, int y, int n, double* __restrict out) {
  const uint8_t* p = src.At(x0, y);
  switch (src.Model()) {
    case ColorModel::kGray:
      for (int x = 0; x < n; x++) {
        double v = p[x] * 0x101u;
        out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = v;
        out[4 * x + 3] = kM;
      }
      return;
    case ColorModel::kRGBA:
      for (int x = 0; x < 4 * n; x++) out[x] = p[x] * 0x101u;
      return;
    case ColorModel::kNRGBA:
      for (int x = 0; x < n; x++, p += 4) {
        uint32_t a = p[3] * 0x101u;
        out[4 * x] = p[0] * a / 0xff;
        out[4 * x + 1] = p[1] * a / 0xff;
        out[4 * x + 2] = p[2] * a / 0xff;
        out[4 * x + 3] = a;
      }
      return;
  }
}

// The hot loops, built for AVX2 too where the processor has it.
__attribute__((target_clones("avx2", "default"))) void HorizontalRow(const double* __restrict row,
                                                                     const Distrib& hd, double* __restrict out,
                                                                     int dw) {
  for (int x = 0; x < dw; x++) {
    const Source& s = hd.sources[size_t(x)];
    double acc[4] = {0, 0, 0, 0};
    for (int c = s.i; c < s.j; c++) {
      const Contrib& ct = hd.contribs[size_t(c)];
      const double* p = row + 4 * size_t(ct.coord);
      // The four channels are summed side by side in a fixed-length loop, which suits vector
      // instructions. Sums are normalised only once, after the last contribution.
      for (int k = 0; k < 4; k++) acc[k] += p[k] * ct.weight;
    }
    for (int k = 0; k < 4; k++) out[4 * x + k] = acc[k] * s.inv_total_ffff;
  }
}

__attribute__((target_clones("avx2", "default"))) void AddScaled(double* __restrict acc, const double* __restrict in,
                                                                 double w, size_t n) {
  for (size_t i = 0; i < n; i++) acc[i] += in[i] * w;
}

// Filters in two passes: source rows are first narrowed or widened to dw and kept in tmp, then
// weighted sums of those rows make each destination row. Both rectangles must be non-empty and
// inside their images, which Scale sees to.
void ScaleKernel(Image& dst, Rect dr, const Image& src, Rect sr, Kernel k, Op op) {
  const KernelFn q = KernelOf(k);
  const int dw = dr.Dx(), dh = dr.Dy(), sw = sr.Dx(), sh = sr.Dy();
  const Distrib hd = NewDistrib(q, dw, sw);
  const Distrib vd = NewDistrib(q, dh, sh);
  // Destination rows go in chunks; each thread runs the horizontal pass over
  // just the source rows its chunk needs, keeping the rows it already has
  // from the previous chunk, so the scratch stays small and in cache.
  constexpr int kChunk = 16;
  // Rounds up, so 40 rows make chunks of 16, 16 and 8.
  const int chunks = (dh + kChunk - 1) / kChunk;
  const size_t row_doubles = size_t(dw) * 4;
  detail::ParallelFor(chunks, 1, [&](int c0, int c1) {
    // These buffers belong to one call of the callback. Concurrent calls share only the source and
    // the two weight tables, which they read, and write separate rows of dst.
    std::vector<double> row(static_cast<size_t>(sw) * 4);
    std::vector<double> acc(row_doubles);
    std::unique_ptr<double[]> tmp;
    size_t cap_rows = 0;
    int tlo = 0, thi = 0;  // source rows held in tmp
    for (int chunk = c0; chunk < c1; chunk++) {
      const int y0 = chunk * kChunk, y1 = std::min(dh, y0 + kChunk);
      // Starts as an inverted, empty range, so the first row with contributions sets both ends.
      int lo = sh, hi = 0;
      for (int y = y0; y < y1; y++) {
        const Source& s = vd.sources[size_t(y)];
        if (s.i < s.j) {
          lo = std::min(lo, vd.contribs[size_t(s.i)].coord);
          hi = std::max(hi, vd.contribs[size_t(s.j - 1)].coord + 1);
        }
      }
      if (lo >= hi) lo = hi = 0;
      // Keep the overlap with what tmp holds, compute the rest.
      int keep_lo = std::max(lo, tlo), keep_hi = std::min(hi, thi);
      if (keep_lo >= keep_hi) keep_lo = keep_hi = lo;
      if (size_t(hi - lo) > cap_rows) {
        cap_rows = size_t(hi - lo) + kChunk;
        // A plain array is left uninitialised, which is fine because each row is either copied in
        // here or computed below before it is read.
        std::unique_ptr<double[]> bigger(new double[cap_rows * row_doubles]);
        if (keep_hi > keep_lo)
          std::memcpy(bigger.get() + size_t(keep_lo - lo) * row_doubles, tmp.get() + size_t(keep_lo - tlo) * row_doubles,
                      size_t(keep_hi - keep_lo) * row_doubles * sizeof(double));
        tmp = std::move(bigger);
      } else if (keep_hi > keep_lo && lo != tlo) {
        std::memmove(tmp.get() + size_t(keep_lo - lo) * row_doubles, tmp.get() + size_t(keep_lo - tlo) * row_doubles,
                     size_t(keep_hi - keep_lo) * row_doubles * sizeof(double));
      }
      for (int sy = lo; sy < hi; sy++) {
        if (sy >= keep_lo && sy < keep_hi) continue;
        LoadRow(src, sr.x0, sr.y0 + sy, sw, row.data());
        HorizontalRow(row.data(), hd, tmp.get() + size_t(sy - lo) * row_doubles, dw);
      }
      // Updated only after the move and the fill, since both need the old range to find the kept
      // rows.
      tlo = lo, thi = hi;
      for (int y = y0; y < y1; y++) {
        const Source& s = vd.sources[size_t(y)];
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int c = s.i; c < s.j; c++) {
          const Contrib& ct = vd.contribs[size_t(c)];
          AddScaled(acc.data(), tmp.get() + size_t(ct.coord - lo) * row_doubles, ct.weight, acc.size());
        }
        for (int x = 0; x < dw; x++) {
          double pr = acc[4 * x], pg = acc[4 * x + 1], pb = acc[4 * x + 2], pa = acc[4 * x + 3];
          // Negative kernel weights can lift a colour above its alpha. Clamping restores the order
          // that Store needs for its division.
          if (pr > pa) pr = pa;
          if (pg > pa) pg = pa;
          if (pb > pa) pb = pa;
          P16 p{Ftou(pr * s.inv_total), Ftou(pg * s.inv_total), Ftou(pb * s.inv_total), Ftou(pa * s.inv_total)};
          Put(dst, dr.x0 + x, dr.y0 + y, p, op);
        }
      }
    }
  });
}

// Four taps around the sample point, no widening (fast, aliases when
// shrinking a lot).
void ScaleApproxBiLinear(Image& dst, Rect dr, const Image& src, Rect sr, Op op) {
  const int sw = sr.Dx(), sh = sr.Dy(), dw = dr.Dx(), dh = dr.Dy();
  const double yscale = double(sh) / dh, xscale = double(sw) / dw;
  ForRows(dh, [&](int y0, int y1) {
    for (int dy = y0; dy < y1; dy++) {
      double sy = (double(dy) + 0.5) * yscale - 0.5;
      // The cast rounds towards zero, so a sample between -0.5 and 0 also gives 0. The test on sy
      // below catches that case before its negative fraction is used.
      int sy0 = int(sy);
      double yf0 = sy - sy0, yf1 = 1 - yf0;
      int sy1 = sy0 + 1;
      // At the edges both taps fall on the same row. Enlarging 2 rows to 4 samples at -0.25, 0.25,
      // 0.75 and 1.25: the first uses row 0 alone, the last row 1 alone, and the second mixes them
      // 0.75 to 0.25.
      if (sy < 0) {
        sy0 = sy1 = 0, yf0 = 0, yf1 = 1;
      } else if (sy1 > sh - 1) {
        sy0 = sy1 = sh - 1, yf0 = 1, yf1 = 0;
      }
      for (int dx = 0; dx < dw; dx++) {
        double sx = (double(dx) + 0.5) * xscale - 0.5;
        int sx0 = int(sx);
        double xf0 = sx - sx0, xf1 = 1 - xf0;
        int sx1 = sx0 + 1;
        if (sx < 0) {
          sx0 = sx1 = 0, xf0 = 0, xf1 = 1;
        } else if (sx1 > sw - 1) {
          sx0 = sx1 = sw - 1, xf0 = 1, xf1 = 0;
        }
        P16 a = Load(src, sr.x0 + sx0, sr.y0 + sy0), b = Load(src, sr.x0 + sx1, sr.y0 + sy0);
        P16 c = Load(src, sr.x0 + sx0, sr.y0 + sy1), d = Load(src, sr.x0 + sx1, sr.y0 + sy1);
        // The first digit of each name is the step in x and the second the step in y. The weights
        // sum to 1, so the result stays within the range of its inputs, and the cast drops the
        // fraction.
        auto mix = [&](uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11) {
          double top = xf1 * double(p00) + xf0 * double(p10);
          double bottom = xf1 * double(p01) + xf0 * double(p11);
          return uint32_t(yf1 * top + yf0 * bottom);
        };
        P16 p{mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b), mix(a.a, b.a, c.a, d.a)};
        Put(dst, dr.x0 + dx, dr.y0 + dy, p, op);
      }
    }
  });
}

void ScaleNearest(Image& dst, Rect dr, const Image& src, Rect sr, Op op) {
  const uint64_t sw = uint64_t(sr.Dx()), sh = uint64_t(sr.Dy());
  const uint64_t dw2 = 2 * uint64_t(dr.Dx()), dh2 = 2 * uint64_t(dr.Dy());
  ForRows(dr.Dy(), [&](int y0, int y1) {
    for (int dy = y0; dy < y1; dy++) {
      // Takes the source row under the centre of the destination row, in whole numbers: 4 rows to
      // 2 gives 1 * 4 / 4 = 1 and 3 * 4 / 4 = 3. As 2 * dy + 1 is below dh2, the result stays
      // below sh.
      int sy = int((2 * uint64_t(dy) + 1) * sh / dh2);
      for (int dx = 0; dx < dr.Dx(); dx++) {
        int sx = int((2 * uint64_t(dx) + 1) * sw / dw2);
        Put(dst, dr.x0 + dx, dr.y0 + dy, Load(src, sr.x0 + sx, sr.y0 + sy), op);
      }
    }
  });
}

ColorModel ResultModel(const Image& src) {
  return src.Model() == ColorModel::kNRGBA ? ColorModel::kNRGBA : src.Model();
}

}  // namespace

// Names must match exactly, including lower case.
std::optional<Kernel> ParseKernel(std::string_view name) {
  if (name == "nearest") return Kernel::kNearest;
  if (name == "approxbilinear") return Kernel::kApproxBiLinear;
  if (name == "bilinear") return Kernel::kBiLinear;
  if (name == "catmullrom") return Kernel::kCatmullRom;
  if (name == "lanczos3") return Kernel::kLanczos3;
  return std::nullopt;
}

// ---------------------------------------------------------------- filling and drawing

void FillRect(Image& dst, Rect r, Color c) {
  r = Intersect(r, dst.Bounds());
  if (r.Empty()) return;
  // The colour is converted once, into a single pixel of the destination's model, and then copied
  // as bytes. It replaces what was there without blending, even when translucent.
  Image one(dst.Model(), 1, 1);
  one.Set(0, 0, c);
  const int ch = dst.Channels();
  for (int y = r.y0; y < r.y1; y++) {
    uint8_t* p = dst.At(r.x0, y);
    for (int x = r.x0; x < r.x1; x++, p += ch) std::memcpy(p, one.Pix().data(), size_t(ch));
  }
}

void Fill(Image& dst, Color c) { FillRect(dst, dst.Bounds(), c); }

void Draw(Image& dst, Rect r, const Image& src, int spx, int spy, Op op) {
  DrawMask(dst, r, src, spx, spy, nullptr, 0, 0, op);
}

void DrawMask(Image& dst, Rect r, const Image& src, int spx, int spy, const Image* mask, int mpx, int mpy,
              Op op) {
  // Source and mask pixels for dst (x, y) sit at (x + ox, y + oy) and
  // (x + mox, y + moy); clip r to all three images.
  const int ox = spx - r.x0, oy = spy - r.y0;
  const int mox = mpx - r.x0, moy = mpy - r.y0;
  r = Intersect(r, dst.Bounds());
  r = Intersect(r, {-ox, -oy, src.Width() - ox, src.Height() - oy});
  if (mask) r = Intersect(r, {-mox, -moy, mask->Width() - mox, mask->Height() - moy});
  if (r.Empty()) return;
  ForRows(r.Dy(), [&](int y0, int y1) {
    for (int y = r.y0 + y0; y < r.y0 + y1; y++) {
      for (int x = r.x0; x < r.x1; x++) {
        P16 sc = Load(src, x + ox, y + oy);
        uint32_t ma = kM;
        if (mask) {
          const uint8_t* mp = mask->At(x + mox, y + moy);
          // A gray mask gives its value as coverage, and other models give their alpha.
          ma = (mask->Model() == ColorModel::kGray ? mp[0] : mp[3]) * 0x101u;
        }
        if (op == Op::kOver) {
          P16 d = Load(dst, x, y);
          // The sums below fit in 32 bits because the source colour is at most its alpha, so what
          // the source adds is matched by what a takes from the destination.
          uint32_t a = kM - sc.a * ma / kM;
          Store(dst, x, y,
                {(d.r * a + sc.r * ma) / kM, (d.g * a + sc.g * ma) / kM, (d.b * a + sc.b * ma) / kM,
                 (d.a * a + sc.a * ma) / kM});
        } else {
          // Without kOver the destination is replaced even where the mask is 0, which leaves those
          // pixels with zero colour and alpha.
          Store(dst, x, y, {sc.r * ma / kM, sc.g * ma / kM, sc.b * ma / kM, sc.a * ma / kM});
        }
      }
    }
  });
}

Image OverColor(const Image& img, Color background, const Image* mask) {
  Image out(ColorModel::kRGBA, img.Width(), img.Height());
  // An opaque background makes the whole result opaque, whatever alpha the image or the mask has.
  background.a = 255;
  Fill(out, background);
  DrawMask(out, out.Bounds(), img, 0, 0, mask, 0, 0, Op::kOver);
  return out;
}

// ---------------------------------------------------------------- resampling

void Scale(Image& dst, Rect dr, const Image& src, Rect sr, Kernel k, Op op) {
  // Clipping the source changes the mapping: the part that remains is stretched over the whole of
  // dr.
  sr = Intersect(sr, src.Bounds());
  if (dr.Empty() || sr.Empty()) return;
  // Destination pixels outside dst are not written; the mapping keeps dr.
  Rect clip = Intersect(dr, dst.Bounds());
  if (clip.Empty()) return;
  if (clip != dr) {
    // Scale into a scratch buffer of the whole dr, then copy the visible part.
    Image tmp(dst.Model() == ColorModel::kGray ? ColorModel::kGray : ColorModel::kRGBA, dr.Dx(), dr.Dy());
    // The scratch image covers its own rectangle entirely, so this call does not recurse again. It
    // overwrites with kSrc, and op is applied just once, in the Draw below.
    Scale(tmp, tmp.Bounds(), src, sr, k, Op::kSrc);
    Draw(dst, clip, tmp, clip.x0 - dr.x0, clip.y0 - dr.y0, op);
    return;
  }
  switch (k) {
    case Kernel::kNearest: return ScaleNearest(dst, dr, src, sr, op);
    case Kernel::kApproxBiLinear: return ScaleApproxBiLinear(dst, dr, src, sr, op);
    default: return ScaleKernel(dst, dr, src, sr, k, op);
  }
}

namespace {

// Allocates without checking the size, so callers must have bounded it. An empty source gives an
// image of the requested size with nothing drawn into it.
Image ResizeTo(const Image& src, int width, int height, Kernel k) {
  Image out(ResultModel(src), width, height);
  if (out.Empty() || src.Empty()) return out;
  Scale(out, out.Bounds(), src, src.Bounds(), k, Op::kSrc);
  return out;
}

}  // namespace

base::Result<Image> Resize(const Image& src, int width, int height, Kernel k, int64_t max_pixels) {
  // Runs before the result is allocated, so an oversized request costs no memory.
  if (auto ok = CheckSize(width, height, max_pixels); !ok) return base::Fail(ok.error());
  return ResizeTo(src, width, height, k);
}

void FitSize(int w, int h, int max_w, int max_h, int* out_w, int* out_h) {
  *out_w = w, *out_h = h;
  if (w <= 0 || h <= 0 || (w <= max_w && h <= max_h)) return;
  // The tighter side sets the scale: 4000x3000 into 1000x1000 gives 0.25 and 1000x750. For 10000x1
  // into 100x100 the height would round to 0 and is raised to 1.
  double s = std::min(double(max_w) / w, double(max_h) / h);
  *out_w = std::max(1, int(std::round(w * s)));
  *out_h = std::max(1, int(std::round(h * s)));
  // Rounding must not push a side past its limit.
  *out_w = std::min(*out_w, std::max(1, max_w));
  *out_h = std::min(*out_h, std::max(1, max_h));
}

Image Fit(const Image& src, int max_w, int max_h, Kernel k) {
  int w, h;
  FitSize(src.Width(), src.Height(), max_w, max_h, &w, &h);
  // A picture that already fits is returned as a copy and is never enlarged.
  if (w == src.Width() && h == src.Height()) return src;
  return ResizeTo(src, w, h, k);  // never larger than src
}

base::Result<Image> Cover(const Image& src, int width, int height, Kernel k, int64_t max_pixels) {
  if (auto ok = CheckSize(width, height, max_pixels); !ok) return base::Fail(ok.error());
  Image out(ResultModel(src), width, height);
  if (out.Empty() || src.Empty()) return out;
  const int64_t sw = src.Width(), sh = src.Height();
  // The centred part of src with the target's aspect ratio.
  Rect sr = src.Bounds();
  // Compares the aspect ratios by cross-multiplying in 64 bits, which avoids both rounding and
  // overflow. A source that is too wide loses columns, and otherwise it loses rows.
  if (sw * height > sh * width) {
    // For 1920x1080 onto 500x500 the crop is 1080 wide and runs from column 420 to 1500. A very
    // narrow target still keeps one column.
    int cw = std::max<int>(1, int(std::llround(double(sh) * width / height)));
    sr.x0 = int((sw - cw) / 2);
    sr.x1 = sr.x0 + cw;
  } else {
    int ch = std::max<int>(1, int(std::llround(double(sw) * height / width)));
    sr.y0 = int((sh - ch) / 2);
    sr.y1 = sr.y0 + ch;
  }
  Scale(out, out.Bounds(), src, sr, k, Op::kSrc);
  return out;
}

}  // namespace image
