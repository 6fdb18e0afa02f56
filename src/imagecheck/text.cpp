// Lines of text: letter-like shapes darker or lighter than their
// surroundings, chained left to right.
#include <algorithm>
#include <cmath>

#include "imagecheck/internal.h"

namespace imagecheck::detail {

namespace {

// A pixel whose whole window has one colour equals its local mean and passes neither test, so only
// pixels within 15 rows and columns of a change can become ink.
constexpr int kWindowRadius = 15;
constexpr double kInkStep = 18;  // luminance beyond the local mean

// Shape limits of a glyph.
constexpr int kMinGlyphHeight = 7;
// With the minimum height of 7, a picture under 35 pixels high yields no glyph at all.
constexpr int kMaxHeightShare = 5;  // at most a fifth of the picture's height
constexpr int kMaxAspect = 4;       // width at most 4 x height
// Share of the bounding box that the shape covers. A solid bar fills 1.0 and is dropped; so is a
// thin staircase diagonal in a 20x20 box, 39 / 400 = 0.10.
constexpr double kMinFill = 0.12, kMaxFill = 0.85;

// Chaining and the test of a chain.
constexpr double kReach = 1.2;         // x heights past the right edge
constexpr double kHeightSlack = 0.3;   // of the current height
constexpr double kBottomSlack = 0.2;   // of the current height
constexpr size_t kMinChain = 4;
constexpr double kMinWidthCV = 0.18;   // letters differ in width
constexpr double kMaxStrokeCV = 0.35;  // but share a stroke
constexpr double kMaxInkSD = 60;       // in one ink
constexpr double kMinContrast = 25;

constexpr double kSqrt2 = 1.4142135623730951;

int countLines(const rgbImage& img, const std::vector<double>& lum, const std::vector<double>& mean, bool dark) {
  std::vector<uint8_t> mask(lum.size());
  // The step leaves a dead zone around the mean: at a mean of 120, dark ink is below 102 and light
  // ink above 138, so no pixel is in both masks.
  for (size_t i = 0; i < lum.size(); i++)
    mask[i] = dark ? lum[i] < mean[i] - kInkStep : lum[i] > mean[i] + kInkStep;
  return lines(glyphs(img, mask));
}

}  // namespace

std::vector<double> boxMean(const std::vector<double>& values, int width, int height, int r) {
  // One extra row and column of zeros lets windows that touch the top or left edge use the same
  // lookup as the others.
  const size_t stride = size_t(width) + 1;
  std::vector<double> sat(stride * (size_t(height) + 1), 0.0);
  for (int y = 0; y < height; y++) {
    double row = 0;
    for (int x = 0; x < width; x++) {
      row += values[size_t(y) * size_t(width) + size_t(x)];
      sat[(size_t(y) + 1) * stride + size_t(x) + 1] = sat[size_t(y) * stride + size_t(x) + 1] + row;
    }
  }
  std::vector<double> out(values.size());
  for (int y = 0; y < height; y++) {
    const int y0 = std::max(0, y - r), y1 = std::min(height, y + r + 1);
    for (int x = 0; x < width; x++) {
      const int x0 = std::max(0, x - r), x1 = std::min(width, x + r + 1);
      // The two subtracted strips both contain the top left corner, so it is added back once.
      const double sum = sat[size_t(y1) * stride + size_t(x1)] - sat[size_t(y0) * stride + size_t(x1)] -
                         sat[size_t(y1) * stride + size_t(x0)] + sat[size_t(y0) * stride + size_t(x0)];
      // Divides by the cut window's real area: with r = 15 the pixel at (0, 0) of a large picture
      // averages 16 x 16 = 256 values, not 961.
      out[size_t(y) * size_t(width) + size_t(x)] = sum / (double(x1 - x0) * (y1 - y0));
    }
  }
  return out;
}

std::vector<double> chamfer(const std::vector<uint8_t>& mask, int width, int height) {
  std::vector<double> d(mask.size());
  // 1e9 stands for "not reached yet"; the two passes can only lower it.
  for (size_t i = 0; i < mask.size(); i++) d[i] = mask[i] ? 1e9 : 0;
  auto at = [&](int x, int y) {
    return x < 0 || y < 0 || x >= width || y >= height ? 0.0 : d[size_t(y) * size_t(width) + size_t(x)];
  };
  // The forward pass reads only neighbours already visited in this scan order, left and above. The
  // backward pass must run in the opposite order to bring in distances from the right and below.
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      double& v = d[size_t(y) * size_t(width) + size_t(x)];
      if (v <= 0) continue;
      v = std::min({v, at(x - 1, y) + 1, at(x, y - 1) + 1, at(x - 1, y - 1) + kSqrt2, at(x + 1, y - 1) + kSqrt2});
    }
  }
  for (int y = height - 1; y >= 0; y--) {
    for (int x = width - 1; x >= 0; x--) {
      double& v = d[size_t(y) * size_t(width) + size_t(x)];
      if (v <= 0) continue;
      v = std::min({v, at(x + 1, y) + 1, at(x, y + 1) + 1, at(x + 1, y + 1) + kSqrt2, at(x - 1, y + 1) + kSqrt2});
    }
  }
  return d;
}

std::vector<glyph> glyphs(const rgbImage& img, const std::vector<uint8_t>& mask) {
  const int w = img.width, h = img.height;
  const std::vector<double> dist = chamfer(mask, w, h);
  // 0 means not visited, which is why ids start at 1. Rejected shapes keep their label too, so the
  // scan does not grow them again.
  std::vector<int32_t> label(mask.size(), 0);
  std::vector<int32_t> stack;
  std::vector<glyph> out;
  int32_t next = 0;
  for (int sy = 0; sy < h; sy++) {
    for (int sx = 0; sx < w; sx++) {
      const size_t start = size_t(sy) * size_t(w) + size_t(sx);
      if (!mask[start] || label[start]) continue;
      const int32_t id = ++next;
      int x0 = sx, x1 = sx, y0 = sy, y1 = sy;  // inclusive while growing
      double max_dist = 0, sum[3] = {0, 0, 0}, sq[3] = {0, 0, 0};
      int64_t count = 0;
      label[start] = id;
      stack.assign(1, int32_t(start));
      while (!stack.empty()) {
        const size_t i = size_t(stack.back());
        stack.pop_back();
        const int x = int(i % size_t(w)), y = int(i / size_t(w));
        count++;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        max_dist = std::max(max_dist, dist[i]);
        const uint8_t* p = img.pix.data() + 3 * i;
        for (int c = 0; c < 3; c++) {
          sum[c] += p[c];
          sq[c] += double(p[c]) * p[c];
        }
        auto push = [&](int nx, int ny) {
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) return;
          const size_t j = size_t(ny) * size_t(w) + size_t(nx);
          if (!mask[j] || label[j]) return;
          // Labelled when pushed, not when popped; otherwise a pixel reached from two neighbours
          // would be stacked twice and distort the count and colour sums.
          label[j] = id;
          stack.push_back(int32_t(j));
        };
        push(x + 1, y), push(x - 1, y), push(x, y + 1), push(x, y - 1);
      }
      // The inclusive bounds become half-open here, as w() and h() expect.
      glyph g{x0, y0, x1 + 1, y1 + 1};
      const int gw = g.w(), gh = g.h();
      if (gh < kMinGlyphHeight || int64_t(gh) * kMaxHeightShare > h || gw > kMaxAspect * gh) continue;
      const double fill = double(count) / (double(gw) * gh);
      if (fill < kMinFill || fill > kMaxFill) continue;
      // Only an approximation of the width: bars 3 and 4 pixels wide both peak at distance 2 and
      // give 4. The chain test uses the relative spread of strokes, not their size.
      g.stroke = 2 * max_dist;
      double ink = 0;
      for (int c = 0; c < 3; c++) {
        const double mean = sum[c] / double(count);
        // Rounding can push the variance of a single-coloured shape slightly below zero, hence the
        // guard before the root.
        const double var = sq[c] / double(count) - mean * mean;
        g.inkSD = std::max(g.inkSD, var < 0 ? 0.0 : std::sqrt(var));
        ink += mean;
      }
      ink /= 3;
      double back = 0;
      int64_t others = 0;
      // The background is every box pixel without this id, including pixels of other shapes that
      // reach into the box.
      for (int y = g.y0; y < g.y1; y++) {
        for (int x = g.x0; x < g.x1; x++) {
          const size_t i = size_t(y) * size_t(w) + size_t(x);
          if (label[i] == id) continue;
          const uint8_t* p = img.pix.data() + 3 * i;
          back += (double(p[0]) + p[1] + p[2]) / 3;
          others++;
        }
      }
      g.contrast = others == 0 ? 0 : std::abs(ink - back / double(others));
      out.push_back(g);
    }
  }
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double cv(const std::vector<double>& v) {
  if (v.empty()) return 0;
  double sum = 0;
  for (double x : v) sum += x;
  const double mean = sum / double(v.size());
  if (mean == 0) return 0;
  double sq = 0;
  for (double x : v) sq += (x - mean) * (x - mean);
  return std::sqrt(sq / double(v.size())) / mean;
}

int lines(std::vector<glyph> gs) {
  // Both the binary search and the stop at the reach below depend on this order by left edge.
  std::stable_sort(gs.begin(), gs.end(), [](const glyph& a, const glyph& b) { return a.x0 < b.x0; });
  const size_t n = gs.size();
  std::vector<bool> used(n, false);
  // Comparing with the current chain's number avoids clearing the marks before each new start.
  std::vector<size_t> in_chain(n, 0);  // the chain (numbered from 1) that holds a glyph
  size_t chain_id = 0;
  int count = 0;
  std::vector<size_t> chain;
  for (size_t start = 0; start < n; start++) {
    if (used[start]) continue;
    chain.assign(1, start);
    in_chain[start] = ++chain_id;
    size_t cur = start;
    for (;;) {
      const glyph& c = gs[cur];
      // For a glyph 20 high with its right edge at 100, the next one must start in 100 to 124, be
      // 14 to 26 high and end within 4 pixels of the same bottom.
      const double h = c.h(), reach = c.x1 + kReach * h;
      auto first = std::partition_point(gs.begin(), gs.end(), [&](const glyph& g) { return g.x0 < c.x1; });
      size_t taken = n;
      for (size_t j = size_t(first - gs.begin()); j < n && gs[j].x0 <= reach; j++) {
        if (used[j] || in_chain[j] == chain_id) continue;
        // Measured against the latest glyph rather than the first, so a line may slope or change
        // size gradually. The first match from the left wins and is not reconsidered.
        if (std::abs(gs[j].h() - h) <= kHeightSlack * h && std::abs(gs[j].y1 - c.y1) <= kBottomSlack * h) {
          taken = j;
          break;
        }
      }
      if (taken == n) break;
      chain.push_back(taken);
      in_chain[taken] = chain_id;
      cur = taken;
    }
    // Glyphs of a chain that fails here or below stay unused, so a later start may still build a
    // line from them.
    if (chain.size() < kMinChain) continue;
    std::vector<double> widths, strokes, inks, contrasts;
    for (size_t i : chain) {
      widths.push_back(gs[i].w());
      strokes.push_back(gs[i].stroke);
      inks.push_back(gs[i].inkSD);
      contrasts.push_back(gs[i].contrast);
    }
    // Widths 10, 10, 10, 12 have a cv of 0.08 and are too regular for text; 5, 10, 10, 15 reach
    // 0.35 and pass. Medians keep one odd glyph from deciding ink or contrast.
    if (cv(widths) > kMinWidthCV && cv(strokes) < kMaxStrokeCV && median(inks) < kMaxInkSD &&
        median(contrasts) > kMinContrast) {
      // Marked only on success, so a glyph counts towards at most one line per call.
      for (size_t i : chain) used[i] = true;
      count++;
    }
  }
  return count;
}

int textLines(const rgbImage& img) {
  const size_t n = size_t(img.width) * size_t(img.height);
  if (n == 0) return 0;
  std::vector<double> lum(n);
  for (size_t i = 0; i < n; i++) {
    const uint8_t* p = img.pix.data() + 3 * i;
    // The weights add up to 1, so luminance stays in 0 to 255, the scale kInkStep is given in.
    lum[i] = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
  }
  const std::vector<double> mean = boxMean(lum, img.width, img.height, kWindowRadius);
  return countLines(img, lum, mean, true) + countLines(img, lum, mean, false);
}

}  // namespace imagecheck::detail
