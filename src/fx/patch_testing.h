/*
 * Gives each hole pixel the offset of a matching source patch, working on the full grid without a
 * list of hole pixels. Random candidates make the start; each iteration then sweeps forwards,
 * borrowing neighbours' offsets and trying random ones, and backwards, only borrowing. One
 * generator feeds every draw, so changing the loop order changes which candidates are tried.
 */
#pragma once
// The patch search written out plainly, as the reference the fast search is
// held to: every cost summed in full with a bounds test at every tap, in
// floating point, over a field for every pixel.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fx/pixels.h"

namespace fx::testing {

// Pixels outside the hole stay at offset (0, 0) and cost 0; a hole pixel that found no source has
// cost 1e18.
struct PlainField {
  std::vector<int64_t> dx, dy;  // per pixel, row-major
  std::vector<double> cost;
};

inline PlainField PlainPatchOffsets(const image::Image& img, const plane& hole, int iterations) {
  const int w = img.Width(), h = img.Height();
  const size_t n = size_t(w) * h;
  auto in = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < w && y < h; };
  auto is_hole = [&](int64_t x, int64_t y) { return hole.v[size_t(x) + size_t(w) * size_t(y)] > 0.05; };
  auto cost = [&](int64_t tx, int64_t ty, int64_t sx, int64_t sy) {
    if (!in(sx, sy) || !(hole.v[size_t(sx) + size_t(w) * size_t(sy)] < 0.05)) return 1e18;
    double sum = 0;
    for (int dy : {-3, -1, 1, 3})
      for (int dx : {-3, -1, 1, 3}) {
        if (in(tx + dx, ty + dy) && in(sx + dx, sy + dy)) {
          const uint8_t* a = img.At(int(tx + dx), int(ty + dy));
          const uint8_t* b = img.At(int(sx + dx), int(sy + dy));
          for (int c = 0; c < 3; c++) sum += double(a[c] - b[c]) * (a[c] - b[c]);
        } else {
          // Without a charge for a missing tap, patches hanging over the border would sum fewer
          // differences and win too easily.
          sum += 300;
        }
      }
    return sum;
  };
  uint64_t state = 9;
  auto draw = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return double(state >> 33) / double(1ull << 31);
  };
  PlainField f{std::vector<int64_t>(n), std::vector<int64_t>(n), std::vector<double>(n)};
  auto attempt = [&](int x, int y, int64_t dx, int64_t dy) {
    const size_t i = size_t(x) + size_t(w) * y;
    const double c = cost(x, y, x + dx, y + dy);
    if (c < f.cost[i]) f.dx[i] = dx, f.dy[i] = dy, f.cost[i] = c;
  };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      if (!is_hole(x, y)) continue;
      // The vectors start at zero and only a strictly lower cost is taken, so without this no
      // candidate could win.
      f.cost[size_t(x) + size_t(w) * y] = 1e18;
      for (int k = 0; k < 6; k++) {
        const int64_t cx = int64_t(w * draw());
        const int64_t cy = int64_t(h * draw());
        attempt(x, y, cx - x, cy - y);
      }
    }
  for (int it = 0; it < iterations; it++) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        if (!is_hole(x, y)) continue;
        const size_t i = size_t(x) + size_t(w) * y;
        if (x > 0 && is_hole(x - 1, y)) attempt(x, y, f.dx[i - 1], f.dy[i - 1]);
        if (y > 0 && is_hole(x, y - 1)) attempt(x, y, f.dx[i - size_t(w)], f.dy[i - size_t(w)]);
        // The window centres on the best offset so far and moves with it. For r = 100 the radii
        // are 100, 50, 25, 12, 6, 3 and 1, each drawing from -r to r inclusive.
        for (int64_t r = std::max(w, h); r > 0; r /= 2) {
          const int64_t rx = int64_t(draw() * double(2 * r + 1)) - r;
          const int64_t ry = int64_t(draw() * double(2 * r + 1)) - r;
          attempt(x, y, f.dx[i] + rx, f.dy[i] + ry);
        }
      }
    for (int y = h - 1; y >= 0; y--)
      for (int x = w - 1; x >= 0; x--) {
        if (!is_hole(x, y)) continue;
        const size_t i = size_t(x) + size_t(w) * y;
        if (x + 1 < w && is_hole(x + 1, y)) attempt(x, y, f.dx[i + 1], f.dy[i + 1]);
        if (y + 1 < h && is_hole(x, y + 1)) attempt(x, y, f.dx[i + size_t(w)], f.dy[i + size_t(w)]);
      }
  }
  return f;
}

}  // namespace fx::testing
