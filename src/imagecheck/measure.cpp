// Flat colour and straight edges.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imagecheck/internal.h"

namespace imagecheck::detail {

namespace {

constexpr int kBlock = 16;
constexpr double kFlatDeviation = 1.2;
constexpr double kSaturatedSpread = 40;
constexpr double kEdgeStep = 24;       // grey difference of an edge
constexpr double kMarginShare = 0.03;  // rows and columns this close to a side are skipped
constexpr double kLongShare = 0.22;    // of the side, for an edge to be long

// The longest run of edge positions, single gaps allowed (and counted).
struct Run {
  int run = 0;
  int longest = 0;
  bool gap = false;
  void Step(bool edge) {
    if (edge) {
      run += gap ? 2 : 1;
      gap = false;
      longest = std::max(longest, run);
    } else if (run == 0 || gap) {
      run = 0;
      gap = false;
    } else {
      gap = true;
    }
  }
};

}  // namespace

double flatFill(const rgbImage& img) {
  const int bw = img.width / kBlock, bh = img.height / kBlock;
  if (bw == 0 || bh == 0) return 0;
  int flat = 0;
  for (int by = 0; by < bh; by++) {
    for (int bx = 0; bx < bw; bx++) {
      int64_t sum[3] = {0, 0, 0}, sq[3] = {0, 0, 0};
      for (int y = by * kBlock; y < (by + 1) * kBlock; y++) {
        const uint8_t* p = img.at(bx * kBlock, y);
        for (int x = 0; x < kBlock; x++, p += 3) {
          for (int c = 0; c < 3; c++) {
            sum[c] += p[c];
            sq[c] += int64_t(p[c]) * p[c];
          }
        }
      }
      constexpr double n = kBlock * kBlock;
      double max_sd = 0, lo = 255, hi = 0;
      for (int c = 0; c < 3; c++) {
        const double mean = double(sum[c]) / n;
        const double var = double(sq[c]) / n - mean * mean;
        max_sd = std::max(max_sd, var < 0 ? 0.0 : std::sqrt(var));
        lo = std::min(lo, mean);
        hi = std::max(hi, mean);
      }
      // Flat white, black or grey is background, not graphic colour.
      if (max_sd < kFlatDeviation && hi - lo > kSaturatedSpread) flat++;
    }
  }
  return double(flat) / (double(bw) * bh);
}

int straight(const rgbImage& img) {
  const int w = img.width, h = img.height;
  std::vector<double> grey(size_t(w) * size_t(h));
  for (size_t i = 0; i < grey.size(); i++) {
    const uint8_t* p = img.pix.data() + 3 * i;
    grey[i] = (double(p[0]) + p[1] + p[2]) / 3;
  }
  auto g = [&](int x, int y) { return grey[size_t(y) * size_t(w) + size_t(x)]; };
  int count = 0;
  // Rows: each pixel against the one below. A picture one pixel wide (or,
  // below, one pixel high) has no long edges: every step would count.
  const int m = int(kMarginShare * h);
  if (w >= 2) {
    for (int y = m; y < h - m - 1; y++) {
      Run r;
      for (int x = 0; x < w; x++) r.Step(std::abs(g(x, y) - g(x, y + 1)) > kEdgeStep);
      if (r.longest >= kLongShare * w) count++;
    }
  }
  // Columns: each pixel against the one to its right, walked row by row.
  const int n = int(kMarginShare * w);
  if (h >= 2 && w - n - 1 > n) {
    std::vector<Run> runs(size_t(w - n - 1 - n));
    for (int y = 0; y < h; y++) {
      for (int x = n; x < w - n - 1; x++) runs[size_t(x - n)].Step(std::abs(g(x, y) - g(x + 1, y)) > kEdgeStep);
    }
    for (const Run& r : runs)
      if (r.longest >= kLongShare * h) count++;
  }
  return count;
}

}  // namespace imagecheck::detail
