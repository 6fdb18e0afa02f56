// Patch search and texture copy: for every hole pixel a place elsewhere in
// the photo whose surroundings match (random candidates, propagation from
// the neighbours, a shrinking random search), then that place's pixel copied
// in, weighted by the hole.
//
// The search is sequential by nature (every pixel starts from what its
// neighbours found), so it is made cheap instead: it reads the packed pixel
// buffer directly, the 16 taps of a patch go without bounds checks when both
// patches lie inside, and a candidate's cost stops adding up as soon as it
// reaches the cost to beat. Only a strictly lower cost is ever taken, and
// costs are exact integers, so stopping early never changes a choice.
#include <algorithm>

#include "fx/treat.h"

namespace fx {
namespace {

constexpr double kHoleAt = 0.05;  // above: a hole pixel; below: a source

// Knuth's MMIX generator, seeded 9; a draw is in [0, 1).
struct Lcg {
  uint64_t s = 9;
  double Draw() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 33) / 2147483648.0;
  }
};

constexpr int kTaps[4] = {-3, -1, 1, 3};

class Search {
 public:
  Search(const image::Image& img, const plane& hole)
      : w_(img.Width()), h_(img.Height()), pix_(img.Pix().data()), valid_(size_t(w_) * h_) {
    for (size_t i = 0; i < valid_.size(); i++) valid_[i] = hole.v[i] < kHoleAt;
    int k = 0;
    for (int dy : kTaps)
      for (int dx : kTaps) off_[k++] = 4 * (dx + w_ * dy);
  }

  // The cost of the patch at (sx, sy) for the one at (tx, ty), exact when
  // it is below bound; otherwise some value at least bound.
  int64_t Cost(int tx, int ty, int sx, int sy, int64_t bound) const {
    if (sx < 0 || sy < 0 || sx >= w_ || sy >= h_ || !valid_[size_t(sx) + size_t(w_) * sy]) return kNoSource;
    const uint8_t* t = pix_ + 4 * (size_t(tx) + size_t(w_) * ty);
    const uint8_t* s = pix_ + 4 * (size_t(sx) + size_t(w_) * sy);
    int64_t sum = 0;
    if (Inside(tx, ty) && Inside(sx, sy)) {
      for (int k = 0; k < 16; k++) {
        const uint8_t* a = t + off_[k];
        const uint8_t* b = s + off_[k];
        const int dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
        sum += dr * dr + dg * dg + db * db;
        if (sum >= bound) return sum;
      }
      return sum;
    }
    int k = 0;
    for (int dy : kTaps)
      for (int dx : kTaps) {
        if (In(tx + dx, ty + dy) && In(sx + dx, sy + dy)) {
          const uint8_t* a = t + off_[k];
          const uint8_t* b = s + off_[k];
          const int dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
          sum += dr * dr + dg * dg + db * db;
        } else {
          sum += 300;
        }
        k++;
        if (sum >= bound) return sum;
      }
    return sum;
  }

 private:
  bool In(int x, int y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }
  bool Inside(int x, int y) const { return x >= 3 && y >= 3 && x < w_ - 3 && y < h_ - 3; }

  const int w_, h_;
  const uint8_t* pix_;
  std::vector<uint8_t> valid_;
  ptrdiff_t off_[16];
};

}  // namespace

PatchField patchOffsets(const image::Image& img, const plane& hole, int iterations) {
  const int w = img.Width(), h = img.Height();
  PatchField f;
  f.w = w, f.h = h;
  f.index.assign(size_t(w) * h, -1);
  std::vector<int> order;  // the hole pixels, row-major
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const size_t i = size_t(x) + size_t(w) * y;
      if (hole.v[i] > kHoleAt) {
        f.index[i] = int32_t(order.size());
        order.push_back(int(i));
      }
    }
  const size_t n = order.size();
  f.dx.assign(n, 0), f.dy.assign(n, 0), f.cost.assign(n, kNoSource);
  const Search search(img, hole);
  Lcg rng;

  auto hole_at = [&](int x, int y) { return f.index[size_t(x) + size_t(w) * y]; };
  // Takes (dx, dy) for pixel k at (x, y) when it costs strictly less.
  auto attempt = [&](size_t k, int x, int y, int64_t dx, int64_t dy) {
    const int64_t sx = x + dx, sy = y + dy;
    if (sx < 0 || sy < 0 || sx >= w || sy >= h) return;  // no source: never lower
    const int64_t c = search.Cost(x, y, int(sx), int(sy), f.cost[k]);
    if (c < f.cost[k]) f.dx[k] = int32_t(dx), f.dy[k] = int32_t(dy), f.cost[k] = c;
  };

  for (size_t k = 0; k < n; k++) {
    const int x = order[k] % w, y = order[k] / w;
    for (int i = 0; i < 6; i++) {
      const int cx = std::min(w - 1, int(w * rng.Draw()));
      const int cy = std::min(h - 1, int(h * rng.Draw()));
      attempt(k, x, y, cx - x, cy - y);
    }
  }
  for (int it = 0; it < iterations; it++) {
    for (size_t k = 0; k < n; k++) {
      const int x = order[k] % w, y = order[k] / w;
      if (x > 0)
        if (int32_t j = hole_at(x - 1, y); j >= 0) attempt(k, x, y, f.dx[size_t(j)], f.dy[size_t(j)]);
      if (y > 0)
        if (int32_t j = hole_at(x, y - 1); j >= 0) attempt(k, x, y, f.dx[size_t(j)], f.dy[size_t(j)]);
      for (int64_t r = std::max(w, h); r > 0; r /= 2) {
        const int64_t rx = int64_t(rng.Draw() * double(2 * r + 1)) - r;
        const int64_t ry = int64_t(rng.Draw() * double(2 * r + 1)) - r;
        attempt(k, x, y, f.dx[k] + rx, f.dy[k] + ry);
      }
    }
    for (size_t k = n; k-- > 0;) {
      const int x = order[k] % w, y = order[k] / w;
      if (x + 1 < w)
        if (int32_t j = hole_at(x + 1, y); j >= 0) attempt(k, x, y, f.dx[size_t(j)], f.dy[size_t(j)]);
      if (y + 1 < h)
        if (int32_t j = hole_at(x, y + 1); j >= 0) attempt(k, x, y, f.dx[size_t(j)], f.dy[size_t(j)]);
    }
  }
  return f;
}

void copyPatches(image::Image& img, const plane& hole, const PatchField& f, int s) {
  const image::Image snap = img;
  const int w = img.Width(), h = img.Height();
  rows(h, [&](int y) {
    const int cy = std::min(y / s, f.h - 1);
    uint8_t* out = img.Row(y);
    const double* hrow = hole.Row(y);
    for (int x = 0; x < w; x++) {
      if (!(hrow[x] > kHoleAt)) continue;
      const int cx = std::min(x / s, f.w - 1);
      // A cell outside the search hole has offset (0, 0): its source is
      // the pixel itself, a hole pixel, which is never used.
      const int32_t k = f.index[size_t(cx) + size_t(f.w) * cy];
      if (k < 0 || f.cost[size_t(k)] >= kNoSource) continue;
      const int64_t sx = x + int64_t(s) * f.dx[size_t(k)], sy = y + int64_t(s) * f.dy[size_t(k)];
      if (sx < 0 || sy < 0 || sx >= w || sy >= h || hole.v[size_t(sx) + size_t(w) * size_t(sy)] > kHoleAt) continue;
      const double a = clamp01(1.4 * hrow[x]);
      const uint8_t* src = snap.At(int(sx), int(sy));
      uint8_t* p = out + 4 * size_t(x);
      for (int c = 0; c < 4; c++) p[c] = u8(a * src[c] + (1 - a) * p[c]);
    }
  });
}

int refineScale(size_t holes) { return holes <= 30000 ? 1 : holes <= 200000 ? 2 : 4; }

void refine(image::Image& img, const plane& hole, int iterations) {
  const int w = img.Width(), h = img.Height();
  size_t holes = 0;
  for (double v : hole.v) holes += v > kHoleAt;
  if (holes == 0) return;
  const int s = refineScale(holes);
  if (s == 1) {
    const PatchField f = patchOffsets(img, hole, iterations);
    copyPatches(img, hole, f, 1);
    return;
  }
  const int sw = std::max(8, w / s), sh = std::max(8, h / s);
  PatchField f;
  {
    auto small = image::Resize(img, sw, sh, image::Kernel::kBiLinear);
    if (!small) return;  // a few thousand pixels: cannot fail
    plane shole(sw, sh);
    rows(sh, [&](int j) {
      double* row = shole.Row(j);
      for (int i = 0; i < sw; i++) {
        double m = 0;
        for (int v = 0; v < s; v++)
          for (int u = 0; u < s; u++) m = std::max(m, hole.at(std::min(w - 1, s * i + u), std::min(h - 1, s * j + v)));
        row[i] = m;
      }
    });
    f = patchOffsets(*small, shole, iterations);
  }
  copyPatches(img, hole, f, s);
}

}  // namespace fx
