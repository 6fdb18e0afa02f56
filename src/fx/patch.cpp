// Patch search and texture synthesis: for every hole pixel a place elsewhere
// in the photo whose surroundings match (random candidates, propagation from
// the neighbours, a shrinking random search). refine runs it coarse to fine
// over a pyramid, and at every level rebuilds the hole a few times over,
// each pixel the weighted vote of the patches that cover it: a single copy
// per pixel leaves speckles on texture and streaks across large holes.
//
// The search is sequential by nature (every pixel starts from what its
// neighbours found), so it is made cheap instead: it reads the packed pixel
// buffer directly, the 16 taps of a patch go without bounds checks when both
// patches lie inside, and a candidate's cost stops adding up as soon as it
// reaches the cost to beat. Only a strictly lower cost is ever taken, and
// costs are exact integers, so stopping early never changes a choice.
#include <algorithm>
#include <cmath>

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

// Search-and-rebuild rounds per pyramid level (the finest, by far the
// dearest, starts from offsets already refined); the pyramid stops growing
// once a level's hole has at most kCoarsestHoles pixels.
constexpr int kRounds = 4, kFinestRounds = 2;
constexpr size_t kCoarsestHoles = 150;
// Hole pixels up to this value are mostly kept (the seam of an expanded
// photo reaches 0.3): the rounds leave them as they are.
constexpr double kKeptBelow = 0.31;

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

namespace {

// The hole pixels of img, in row-major order, with an empty field.
PatchField EmptyField(const image::Image& img, const plane& hole, std::vector<int>& order) {
  const int w = img.Width(), h = img.Height();
  PatchField f;
  f.w = w, f.h = h;
  f.index.assign(size_t(w) * h, -1);
  order.clear();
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
  return f;
}

// Random candidates for every pixel, then the given rounds of propagation
// and random search. With random false the field's own offsets are the
// start (their costs taken afresh on the current image).
void Improve(const image::Image& img, const plane& hole, PatchField& f, const std::vector<int>& order,
             int iterations, bool random, Lcg& rng) {
  const int w = img.Width(), h = img.Height();
  const size_t n = order.size();
  const Search search(img, hole);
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
    if (!random) {
      const int32_t dx = f.dx[k], dy = f.dy[k];
      f.cost[k] = kNoSource;
      attempt(k, x, y, dx, dy);
      continue;
    }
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
}

// How much say each patch of the field has in a vote. A patch's cost sums
// 48 squared differences: one whose samples differ by 20 levels more (root
// mean square) than another's has 60 % of its say, so close matches lead
// without one patch deciding alone. (No underflow: a cost is at most 16
// taps of 3 x 255 squared, whose weight is still about e^-81.)
std::vector<double> Says(const PatchField& f) {
  std::vector<double> say(f.cost.size());
  for (size_t k = 0; k < say.size(); k++)
    say[k] = f.cost[k] >= kNoSource ? 0 : std::exp(-double(f.cost[k]) / (48.0 * 2 * 20 * 20));
  return say;
}

// The vote of the patches covering (x, y) of a w x h image, offsets found
// on a grid s times smaller: each patch around a hole pixel q that has (x,
// y) among its taps proposes the source pixel at (x, y) plus q's offset,
// with q's say. False when no patch proposes a valid source.
bool Vote(const uint8_t* pix, int w, int h, const plane& hole, const PatchField& f, const std::vector<double>& say,
          int s, int x, int y, double out[4]) {
  double sum[4] = {0, 0, 0, 0}, wsum = 0;
  bool any = false;
  for (int ty : kTaps)
    for (int tx : kTaps) {
      const int qx = x - tx, qy = y - ty;
      if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
      const int cx = std::min(qx / s, f.w - 1), cy = std::min(qy / s, f.h - 1);
      const int32_t k = f.index[size_t(cx) + size_t(f.w) * cy];
      if (k < 0 || f.cost[size_t(k)] >= kNoSource) continue;
      const int64_t sx = x + int64_t(s) * f.dx[size_t(k)], sy = y + int64_t(s) * f.dy[size_t(k)];
      if (sx < 0 || sy < 0 || sx >= w || sy >= h || hole.v[size_t(sx) + size_t(w) * size_t(sy)] > kHoleAt) continue;
      const uint8_t* p = pix + 4 * (size_t(sx) + size_t(w) * size_t(sy));
      const double wt = say[size_t(k)];
      for (int c = 0; c < 4; c++) sum[c] += wt * p[c];
      wsum += wt;
      any = true;
    }
  if (!any || !(wsum > 0)) return false;
  for (int c = 0; c < 4; c++) out[c] = sum[c] / wsum;
  return true;
}

// Rebuilds the hole pixels of img from the vote, at full weight. Pixels
// mostly kept keep what they have: they tie the rebuilt texture to the
// photo around it.
void Rebuild(image::Image& img, const plane& hole, const PatchField& f) {
  const image::Image snap = img;
  const std::vector<double> say = Says(f);
  const int w = img.Width(), h = img.Height();
  rows(h, [&](int y) {
    uint8_t* out = img.Row(y);
    for (int x = 0; x < w; x++) {
      if (!(hole.v[size_t(x) + size_t(w) * y] > kKeptBelow)) continue;
      double v[4];
      if (!Vote(snap.Pix().data(), w, h, hole, f, say, 1, x, y, v)) continue;
      for (int c = 0; c < 4; c++) out[4 * size_t(x) + c] = u8(v[c]);
    }
  });
}

// A level half the size: the image resampled, the hole the largest value
// of the pixels each one covers.
struct Level {
  image::Image img;
  plane hole;
};

Level Shrink(const image::Image& img, const plane& hole, int s) {
  const int w = img.Width(), h = img.Height();
  const int sw = std::max(8, w / s), sh = std::max(8, h / s);
  Level l{image::Image(), plane(sw, sh)};
  auto small = image::Resize(img, sw, sh, image::Kernel::kBiLinear);
  if (small) l.img = std::move(*small);
  rows(sh, [&](int j) {
    double* row = l.hole.Row(j);
    for (int i = 0; i < sw; i++) {
      double m = 0;
      for (int v = 0; v < s; v++)
        for (int u = 0; u < s; u++) m = std::max(m, hole.at(std::min(w - 1, s * i + u), std::min(h - 1, s * j + v)));
      row[i] = m;
    }
  });
  return l;
}

size_t Holes(const plane& hole) {
  size_t n = 0;
  for (double v : hole.v) n += v > kHoleAt;
  return n;
}

}  // namespace

PatchField patchOffsets(const image::Image& img, const plane& hole, int iterations) {
  std::vector<int> order;
  PatchField f = EmptyField(img, hole, order);
  Lcg rng;
  Improve(img, hole, f, order, iterations, true, rng);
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
  const size_t holes = Holes(hole);
  if (holes == 0) return;
  const int s = refineScale(holes);

  // The pyramid: level 0 is searched at scale s; coarser levels halve it
  // while the hole is large enough to need a coarser view.
  std::vector<Level> levels;
  if (s == 1) {
    levels.push_back({img, hole});
  } else {
    levels.push_back(Shrink(img, hole, s));
    if (levels.back().img.Width() == 0) return;  // a few thousand pixels: cannot fail
  }
  while (levels.size() < 8 && levels.back().img.Width() >= 32 && levels.back().img.Height() >= 32 &&
         Holes(levels.back().hole) > kCoarsestHoles) {
    Level half = Shrink(levels.back().img, levels.back().hole, 2);
    if (half.img.Width() == 0) break;
    levels.push_back(std::move(half));
  }

  Lcg rng;
  PatchField f;
  std::vector<int> order;
  for (size_t li = levels.size(); li-- > 0;) {
    Level& l = levels[li];
    const int lw = l.img.Width(), lh = l.img.Height();
    PatchField field = EmptyField(l.img, l.hole, order);
    if (li + 1 == levels.size()) {
      // Random sources first: a smooth start draws smooth sources, and the
      // hole would stay flat however textured the photo.
      Improve(l.img, l.hole, field, order, 0, true, rng);
    } else {
      // The coarser level's offsets, doubled, start the search; its result,
      // enlarged, fills the hole where no offset gives a source.
      auto big = image::Resize(levels[li + 1].img, lw, lh, image::Kernel::kBiLinear);
      for (size_t k = 0; k < order.size(); k++) {
        const int x = order[k] % lw, y = order[k] / lw;
        if (big) std::copy_n(big->At(x, y), 4, l.img.At(x, y));
        const int cx = std::min(x / 2, f.w - 1), cy = std::min(y / 2, f.h - 1);
        if (const int32_t j = f.index[size_t(cx) + size_t(f.w) * cy]; j >= 0)
          field.dx[k] = 2 * f.dx[size_t(j)], field.dy[k] = 2 * f.dy[size_t(j)];
      }
      Improve(l.img, l.hole, field, order, 0, false, rng);
    }
    // The hole rebuilt from this level's own pixels before any search:
    // against the enlarged (blurred) coarse result smooth sources would
    // always match best, and the texture would fade level by level.
    Rebuild(l.img, l.hole, field);
    const int rounds = li == 0 && levels.size() > 1 ? kFinestRounds : kRounds;
    for (int round = 0; round < rounds; round++) {
      Improve(l.img, l.hole, field, order, iterations, false, rng);
      if (li > 0 || s > 1 || round + 1 < rounds) Rebuild(l.img, l.hole, field);
    }
    f = std::move(field);
    if (li + 1 < levels.size()) levels.pop_back();  // the coarser level is done with
  }

  // The last vote, at full size, blended by the hole's weight.
  const image::Image snap = img;
  const std::vector<double> say = Says(f);
  rows(h, [&](int y) {
    uint8_t* out = img.Row(y);
    const double* hrow = hole.Row(y);
    for (int x = 0; x < w; x++) {
      if (!(hrow[x] > kHoleAt)) continue;
      double v[4];
      if (!Vote(snap.Pix().data(), w, h, hole, f, say, s, x, y, v)) continue;
      const double a = clamp01(1.4 * hrow[x]);
      uint8_t* p = out + 4 * size_t(x);
      for (int c = 0; c < 4; c++) p[c] = u8(a * v[c] + (1 - a) * p[c]);
    }
  });
}

}  // namespace fx
