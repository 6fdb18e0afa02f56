// Retouching: heal spots, fill a region, expand the canvas. The area to
// rebuild is a hole plane (0 keeps a pixel, 1 rebuilds it); heal and fill
// give it a smooth push-pull diffusion first and real texture from the patch
// search after, expand mirrors the photo into its margins and then searches.
#include <algorithm>
#include <cmath>

#include "fx/kinds.h"
#include "fx/treat.h"

namespace fx {
namespace {

// One level of the diffusion pyramid: colour times how much of the pixel is
// known, four channels per pixel, and the known share. Values are kept in
// single precision (the arithmetic is double): level 0 of a 12-megapixel
// fill is then 240 MB instead of 480.
struct Level {
  int w = 0, h = 0;
  std::vector<float> pix, known;
  Level(int width, int height) : w(width), h(height), pix(size_t(4) * width * height), known(size_t(width) * height) {}
};

// A coarser level: each pixel sums its four finer ones, edge pixels
// counting twice.
Level Pull(const Level& f) {
  Level c((f.w + 1) / 2, (f.h + 1) / 2);
  rows(c.h, [&](int j) {
    for (int i = 0; i < c.w; i++) {
      double k = 0, p[4] = {0, 0, 0, 0};
      for (int t = 0; t < 2; t++)
        for (int u = 0; u < 2; u++) {
          const size_t q = size_t(std::min(2 * i + u, f.w - 1)) + size_t(f.w) * std::min(2 * j + t, f.h - 1);
          k += f.known[q];
          for (int ch = 0; ch < 4; ch++) p[ch] += f.pix[4 * q + ch];
        }
      const size_t o = size_t(i) + size_t(c.w) * j;
      c.known[o] = float(0.25 * k);
      if (k > 0)
        for (int ch = 0; ch < 4; ch++) c.pix[4 * o + ch] = float(0.25 * p[ch]);
    }
  });
  return c;
}

bool Incomplete(const Level& l) {
  return std::any_of(l.known.begin(), l.known.end(), [](float k) { return k < 0.999; });
}

}  // namespace

void relax(std::vector<float>& pix, int lw, int lh, const plane& hole, int rounds) {
  const int s = std::max(1, hole.w / lw);
  // Rows go in bands, each band top to bottom keeping the old values of the
  // row above; the rows just outside each band are saved before any band
  // writes, so every pixel reads the previous round alone.
  const int bands = std::min(lh, 64);
  const size_t stride = size_t(4) * lw;
  auto first = [&](int b) { return int(int64_t(lh) * b / bands); };
  std::vector<float> halo(size_t(2) * bands * stride);
  for (int round = 0; round < rounds; round++) {
    rows(bands, [&](int b) {
      const int y0 = first(b), y1 = first(b + 1);
      float* above = halo.data() + size_t(2 * b) * stride;
      if (y0 > 0) std::copy_n(pix.data() + size_t(y0 - 1) * stride, stride, above);
      if (y1 < lh) std::copy_n(pix.data() + size_t(y1) * stride, stride, above + stride);
    });
    rows(bands, [&](int b) {
      const int y0 = first(b), y1 = first(b + 1);
      const float* halo_above = halo.data() + size_t(2 * b) * stride;
      const float* halo_below = halo_above + stride;
      std::vector<float> prev(stride), cur(stride);
      for (int j = y0; j < y1; j++) {
        float* row = pix.data() + size_t(j) * stride;
        std::copy_n(row, stride, cur.data());
        const float* up = j == 0 ? nullptr : j == y0 ? halo_above : prev.data();
        const float* down = j + 1 >= lh ? nullptr : j + 1 == y1 ? halo_below : row + stride;
        const double* hrow = hole.Row(std::min(hole.h - 1, s * j));
        for (int i = 0; i < lw; i++) {
          if (!(hrow[std::min(hole.w - 1, s * i)] >= 0.05)) continue;
          for (int ch = 0; ch < 4; ch++) {
            double sum = 0;
            int n = 0;
            if (i + 1 < lw) sum += cur[4 * size_t(i + 1) + ch], n++;
            if (i > 0) sum += cur[4 * size_t(i - 1) + ch], n++;
            if (down) sum += down[4 * size_t(i) + ch], n++;
            if (up) sum += up[4 * size_t(i) + ch], n++;
            // A level of one pixel has no neighbour and keeps its value.
            if (n > 0) row[4 * size_t(i) + ch] = float(sum / n);
          }
        }
        std::swap(prev, cur);
      }
    });
  }
}

void diffuse(image::Image& img, const plane& hole) {
  const int w = img.Width(), h = img.Height();
  std::vector<Level> levels;
  levels.emplace_back(w, h);
  {
    Level& l0 = levels[0];
    rows(h, [&](int y) {
      const uint8_t* p = img.Row(y);
      const double* hr = hole.Row(y);
      for (int x = 0; x < w; x++) {
        const size_t o = size_t(x) + size_t(w) * y;
        const float k = float(1 - clamp01(hr[x]));
        l0.known[o] = k;
        for (int ch = 0; ch < 4; ch++) l0.pix[4 * o + ch] = float(p[4 * x + ch] * double(k));
      }
    });
  }
  while (Incomplete(levels.back()) && (levels.back().w > 2 || levels.back().h > 2))
    levels.push_back(Pull(levels.back()));

  // The top level's mean colour fills what is missing there.
  Level& top = levels.back();
  double sum[4] = {0, 0, 0, 0}, ksum = 0;
  for (size_t o = 0; o < top.known.size(); o++) {
    for (int ch = 0; ch < 4; ch++) sum[ch] += top.pix[4 * o + ch];
    ksum += top.known[o];
  }
  for (size_t o = 0; o < top.known.size(); o++) {
    if (!(top.known[o] < 0.999)) continue;
    if (ksum > 0)
      for (int ch = 0; ch < 4; ch++) top.pix[4 * o + ch] = float(top.pix[4 * o + ch] + sum[ch] / ksum * (1 - top.known[o]));
    top.known[o] = 1;
  }

  for (size_t li = levels.size() - 1; li-- > 0;) {
    Level& l = levels[li];
    const Level& parent = levels[li + 1];
    rows(l.h, [&](int j) {
      const int pj = std::min(parent.h - 1, j / 2);
      for (int i = 0; i < l.w; i++) {
        const size_t o = size_t(i) + size_t(l.w) * j;
        const double u = l.known[o];
        if (!(u < 0.999)) continue;
        const size_t q = size_t(std::min(parent.w - 1, i / 2)) + size_t(parent.w) * pj;
        const double pk = std::max(double(parent.known[q]), 1e-9);
        for (int ch = 0; ch < 4; ch++) {
          const double own = u > 0 ? l.pix[4 * o + ch] / u : 0;
          l.pix[4 * o + ch] = float(own * u + (1 - u) * (parent.pix[4 * q + ch] / pk));
        }
        l.known[o] = 1;
      }
    });
    relax(l.pix, l.w, l.h, hole, 6);
    levels.pop_back();  // the parent is done with
  }

  const Level& l0 = levels[0];
  rows(h, [&](int y) {
    uint8_t* p = img.Row(y);
    const double* hr = hole.Row(y);
    for (int x = 0; x < w; x++) {
      const double k = hr[x];
      if (!(k > 0)) continue;
      const size_t o = size_t(x) + size_t(w) * y;
      for (int ch = 0; ch < 4; ch++) p[4 * x + ch] = u8(k * l0.pix[4 * o + ch] + (1 - k) * p[4 * x + ch]);
    }
  });
}

void repair(image::Image& img, const plane& hole, int iterations) {
  const int w = img.Width(), h = img.Height();
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; y++) {
    const double* r = hole.Row(y);
    for (int x = 0; x < w; x++)
      if (r[x] > 0.01) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  if (x1 < 0) return;
  const int margin = std::max(2 * std::max(x1 - x0, y1 - y0), 32);
  const int wx0 = std::max(0, x0 - margin), wy0 = std::max(0, y0 - margin);
  const int wx1 = std::min(x1 + margin + 1, w), wy1 = std::min(y1 + margin + 1, h);
  if (wx0 == 0 && wy0 == 0 && wx1 == w && wy1 == h) {
    // The window is the whole photo: work on it in place.
    diffuse(img, hole);
    refine(img, hole, iterations);
    return;
  }
  const int ww = wx1 - wx0, wh = wy1 - wy0;
  image::Image win(image::ColorModel::kNRGBA, ww, wh);
  plane wh_hole(ww, wh);
  for (int y = 0; y < wh; y++) {
    std::copy_n(img.At(wx0, wy0 + y), size_t(4) * ww, win.Row(y));
    std::copy_n(hole.Row(wy0 + y) + wx0, ww, wh_hole.Row(y));
  }
  diffuse(win, wh_hole);
  refine(win, wh_hole, iterations);
  for (int y = 0; y < wh; y++) std::copy_n(win.Row(y), size_t(4) * ww, img.At(wx0, wy0 + y));
}

plane healHole(int w, int h, const std::vector<Spot>& spots) {
  plane hole(w, h);
  for (const Spot& sp : spots) {
    if (!std::isfinite(sp.x) || !std::isfinite(sp.y) || !std::isfinite(sp.r)) continue;
    const double r = std::max(1.0, sp.r), f = std::max(1.5, 0.35 * r);
    // The box, truncated toward zero and clipped to the photo; a spot far
    // outside gives an empty one.
    const int64_t bx0 = std::max<int64_t>(0, int64_t(toInt(sp.x - r - f)) - 1);
    const int64_t bx1 = std::min<int64_t>(w - 1, int64_t(toInt(sp.x + r + f)) + 1);
    const int64_t by0 = std::max<int64_t>(0, int64_t(toInt(sp.y - r - f)) - 1);
    const int64_t by1 = std::min<int64_t>(h - 1, int64_t(toInt(sp.y + r + f)) + 1);
    if (bx0 > bx1 || by0 > by1) continue;
    rows(int(by1 - by0 + 1), [&](int k) {
      const int j = int(by0) + k;
      double* row = hole.Row(j);
      for (int i = int(bx0); i <= int(bx1); i++) {
        const double dx = i - sp.x, dy = j - sp.y;
        const double d = std::sqrt(dx * dx + dy * dy);
        const double t = clamp01((d - (r - f)) / (2 * f));
        row[i] = std::max(row[i], 1 - t * t * (3 - 2 * t));
      }
    });
  }
  return hole;
}

image::Image& heal(image::Image& img, const std::vector<Spot>& spots) {
  repair(img, healHole(img.Width(), img.Height(), spots), 1);
  return img;
}

base::Result<plane> holePlane(const image::Image& img, const Ctx& ctx, const Step& step) {
  const std::string& region = step.region;
  if (region.empty()) return base::Fail("needs region: paint a mask (\"mask:<file>\") or use subject or background");
  if (region != "subject" && region != "background" && !(region.starts_with("mask:") && region.size() > 5))
    return base::Fail("fill removes a painted mask (\"mask:<file>\"), the subject or the background");
  return regionPlane(img, ctx, region, step.feather);
}

image::Image& fill(image::Image& img, plane&& region) {
  // Grown a little, so the rebuilt area covers the hole's soft edge.
  plane hole = region.gauss(2);
  for (size_t i = 0; i < hole.v.size(); i++) {
    const double t = clamp01((hole.v[i] - 0.04) / 0.26);
    hole.v[i] = clamp01(std::max(region.v[i], t * t * (3 - 2 * t)));
  }
  region = plane();
  repair(img, hole, 2);
  return img;
}

int reflect(int64_t u, int n) {
  if (u >= 0 && u < n) return int(u);
  if (n == 1) return 0;
  const int64_t p = 2 * int64_t(n - 1);
  int64_t m = u % p;
  if (m < 0) m += p;
  return int(m < n ? m : p - m);
}

base::Result<image::Image> expand(const image::Image& img, double left, double top, double right, double bottom) {
  const int64_t l = std::max(0, toInt(left)), t = std::max(0, toInt(top));
  const int64_t r = std::max(0, toInt(right)), b = std::max(0, toInt(bottom));
  const int w = img.Width(), h = img.Height();
  if (w + l + r > kMaxSide || h + t + b > kMaxSide)
    return base::Fail(fmt::format("the expanded photo would pass {}px on a side", kMaxSide));
  const int nw = int(w + l + r), nh = int(h + t + b);
  image::Image canvas(image::ColorModel::kNRGBA, nw, nh);
  plane hole(nw, nh);
  rows(nh, [&](int y) {
    const int sy = reflect(y - t, h);
    const bool row_in = y >= t && y < t + h;
    uint8_t* out = canvas.Row(y);
    double* hr = hole.Row(y);
    for (int x = 0; x < nw; x++) {
      std::copy_n(img.At(reflect(x - l, w), sy), 4, out + 4 * size_t(x));
      hr[x] = row_in && x >= l && x < l + w ? 0 : 1;
    }
  });
  {
    // The seam: the photo's own border is partly rebuilt too.
    const plane soft = hole.gauss(3);
    for (size_t i = 0; i < hole.v.size(); i++) hole.v[i] = std::max(hole.v[i], 0.6 * soft.v[i]);
  }
  refine(canvas, hole, 2);
  return canvas;
}

}  // namespace fx
