// Vector tracing: a photo reduced to a few flat colours (median-cut inks,
// nearest-colour labels, a majority filter), drawn either as a raster or as
// an SVG document with one even-odd path per colour. Outlines come from
// marching squares over the pixel corners, thinned by Douglas-Peucker and
// optionally rounded into quadratic curves through the midpoints.
//
// The grid is at most 768 pixels a side, whatever the photo, which bounds
// the work and the size of the document. Nothing here recurses: a contour
// can be hundreds of thousands of points long.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "fx/treat.h"

namespace fx {
namespace {

constexpr int kGridSide = 768;

struct Px {
  uint8_t c[3];
};

enum Side { kTop, kBottom, kLeft, kRight };

bool Entered(int mask, int side) {
  switch (side) {
    case kTop:
      return ((mask & 1) != 0) != ((mask & 2) != 0);
    case kBottom:
      return ((mask & 4) != 0) != ((mask & 8) != 0);
    case kLeft:
      return ((mask & 1) != 0) != ((mask & 4) != 0);
    default:
      return ((mask & 2) != 0) != ((mask & 8) != 0);
  }
}

// The side the boundary leaves a cell by, or -1. The two saddles keep
// diagonal neighbours apart.
int Exit(int mask, int entry) {
  if (mask == 6) {
    static constexpr int kSaddle6[4] = {kRight, kLeft, kBottom, kTop};
    return kSaddle6[entry];
  }
  if (mask == 9) {
    static constexpr int kSaddle9[4] = {kLeft, kRight, kTop, kBottom};
    return kSaddle9[entry];
  }
  for (int side : {kTop, kBottom, kLeft, kRight})
    if (side != entry && Entered(mask, side)) return side;
  return -1;
}

// "%.1f" without a trailing ".0".
void Num(std::string& out, double v) {
  std::string s = fmt::format("{:.1f}", v);
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  out += s;
}

}  // namespace

std::vector<image::Color> medianCut(const image::Image& img, int count) {
  std::vector<Px> px;
  px.reserve(size_t(img.Width()) * img.Height());
  for (int y = 0; y < img.Height(); y++) {
    const uint8_t* p = img.Row(y);
    for (int x = 0; x < img.Width(); x++, p += 4)
      if (p[3] > 8) px.push_back({{p[0], p[1], p[2]}});
  }
  if (px.empty()) return {{0, 0, 0, 255}};
  struct Box {
    size_t begin, end;
  };
  // Boxes are ranges of one array: a split sorts a range and cuts it in two.
  std::vector<Box> boxes = {{0, px.size()}};
  while (int(boxes.size()) < count) {
    int best = -1, best_box = -1, best_ch = 0;
    for (size_t b = 0; b < boxes.size(); b++) {
      if (boxes[b].end - boxes[b].begin < 2) continue;
      uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
      for (size_t i = boxes[b].begin; i < boxes[b].end; i++)
        for (int ch = 0; ch < 3; ch++) lo[ch] = std::min(lo[ch], px[i].c[ch]), hi[ch] = std::max(hi[ch], px[i].c[ch]);
      for (int ch = 0; ch < 3; ch++)
        if (hi[ch] - lo[ch] > best) best = hi[ch] - lo[ch], best_box = int(b), best_ch = ch;
    }
    if (best_box < 0 || best < 4) break;
    Box& box = boxes[size_t(best_box)];
    std::stable_sort(px.begin() + ptrdiff_t(box.begin), px.begin() + ptrdiff_t(box.end),
                     [ch = best_ch](const Px& a, const Px& b) { return a.c[ch] < b.c[ch]; });
    const size_t mid = box.begin + (box.end - box.begin) / 2;
    const Box second{mid, box.end};
    box.end = mid;
    boxes.push_back(second);
  }
  std::vector<image::Color> palette;
  for (const Box& b : boxes) {
    uint64_t sum[3] = {0, 0, 0};
    for (size_t i = b.begin; i < b.end; i++)
      for (int ch = 0; ch < 3; ch++) sum[ch] += px[i].c[ch];
    const uint64_t n = b.end - b.begin;
    palette.push_back({uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n), 255});
  }
  return palette;
}

std::vector<uint8_t> majority(const std::vector<uint8_t>& labels, int w, int h, int n) {
  std::vector<uint8_t> out(labels.size());
  rows(h, [&](int y) {
    std::vector<int> count(size_t(std::max(n, 1)));
    for (int x = 0; x < w; x++) {
      std::fill(count.begin(), count.end(), 0);
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
          count[labels[size_t(std::clamp(x + dx, 0, w - 1)) + size_t(w) * std::clamp(y + dy, 0, h - 1)]]++;
      int best = labels[size_t(x) + size_t(w) * y];
      for (int l = 0; l < n; l++)
        if (count[size_t(l)] > count[size_t(best)]) best = l;
      out[size_t(x) + size_t(w) * y] = uint8_t(best);
    }
  });
  return out;
}

Quantized quantized(const image::Image& img, const Step& step) {
  const image::Image* work = &img;
  image::Image shrunk;
  if (img.Width() > kGridSide || img.Height() > kGridSide) {
    shrunk = image::Fit(img, kGridSide, kGridSide, image::Kernel::kBiLinear);
    work = &shrunk;
  }
  Quantized q;
  q.w = work->Width(), q.h = work->Height();
  // Labels are bytes.
  q.palette = medianCut(*work, int(std::clamp<int64_t>(orInt(step.levels, 6), 1, 256)));
  q.labels.resize(size_t(q.w) * q.h);
  rows(q.h, [&](int y) {
    const uint8_t* p = work->Row(y);
    for (int x = 0; x < q.w; x++, p += 4) {
      int best = 0, best_d = INT_MAX;
      for (size_t i = 0; i < q.palette.size(); i++) {
        const image::Color& c = q.palette[i];
        const int dr = p[0] - c.r, dg = p[1] - c.g, db = p[2] - c.b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best_d) best_d = d, best = int(i);
      }
      q.labels[size_t(x) + size_t(q.w) * y] = uint8_t(best);
    }
  });
  const int passes = int((1 - orF(step.detail, 0.5)) * 2) + 1;
  for (int i = 0; i < passes; i++) q.labels = majority(q.labels, q.w, q.h, int(q.palette.size()));
  return q;
}

std::vector<Loop> contours(const std::vector<uint8_t>& labels, int w, int h, int c) {
  auto is = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && labels[size_t(x) + size_t(w) * y] == c; };
  auto mask = [&](int x, int y) {
    return (is(x - 1, y - 1) ? 1 : 0) | (is(x, y - 1) ? 2 : 0) | (is(x - 1, y) ? 4 : 0) | (is(x, y) ? 8 : 0);
  };
  // One byte per cell, one bit per side already traced.
  std::vector<uint8_t> traced(size_t(w + 1) * size_t(h + 1));
  auto bit = [&](int x, int y) -> uint8_t& { return traced[size_t(x) + size_t(w + 1) * y]; };

  std::vector<Loop> loops;
  for (int y = 0; y <= h; y++)
    for (int x = 0; x <= w; x++) {
      const int m = mask(x, y);
      if (m == 0 || m == 15) continue;
      for (int side : {kTop, kBottom, kLeft, kRight}) {
        if (Exit(m, side) < 0 || (bit(x, y) >> side & 1) || !Entered(m, side)) continue;
        Loop loop;
        int cx = x, cy = y, entry = side;
        for (;;) {
          const int exit = Exit(mask(cx, cy), entry);
          if (exit < 0 || (bit(cx, cy) >> entry & 1)) break;
          bit(cx, cy) |= uint8_t(1 << entry | 1 << exit);
          loop.push_back({double(cx), double(cy)});
          switch (exit) {
            case kTop:
              cy--, entry = kBottom;
              break;
            case kBottom:
              cy++, entry = kTop;
              break;
            case kLeft:
              cx--, entry = kRight;
              break;
            default:
              cx++, entry = kLeft;
          }
          if (cx == x && cy == y && entry == side) break;
        }
        if (loop.size() > 2) loops.push_back(std::move(loop));
      }
    }
  return loops;
}

Loop simplifyLoop(const Loop& loop, double tolerance) {
  const size_t n = loop.size();
  if (n < 5) return loop;
  std::vector<uint8_t> keep(n);
  keep[0] = keep[n - 1] = 1;
  // Douglas-Peucker with its own stack of stretches.
  std::vector<std::pair<size_t, size_t>> todo = {{0, n - 1}};
  while (!todo.empty()) {
    const auto [a, b] = todo.back();
    todo.pop_back();
    if (b - a < 2) continue;
    const TracePoint& p = loop[a];
    const TracePoint& q = loop[b];
    const double dx = q.x - p.x, dy = q.y - p.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    double far = -1;
    size_t at = a;
    for (size_t i = a + 1; i < b; i++) {
      const double ex = loop[i].x - p.x, ey = loop[i].y - p.y;
      const double d = len < 1e-9 ? std::sqrt(ex * ex + ey * ey) : std::abs(dx * ey - dy * ex) / len;
      if (d > far) far = d, at = i;
    }
    if (far > tolerance) {
      keep[at] = 1;
      todo.push_back({a, at});
      todo.push_back({at, b});
    }
  }
  Loop out;
  for (size_t i = 0; i < n; i++)
    if (keep[i]) out.push_back(loop[i]);
  return out;
}

namespace {

// Writes a loop as a path: straight lines when smooth is near 0, else
// quadratic curves through the segments' midpoints. A point marked in
// straight is reached by straight lines instead of a curve.
void writePath(std::string& out, const Loop& loop, double scale, double smooth, const std::vector<bool>& straight) {
  auto point = [&](char cmd, TracePoint p) {
    out += cmd;
    Num(out, p.x * scale);
    out += ' ';
    Num(out, p.y * scale);
  };
  if (smooth < 0.05) {
    for (size_t i = 0; i < loop.size(); i++) point(i == 0 ? 'M' : 'L', loop[i]);
    out += 'Z';
    return;
  }
  auto mid = [](TracePoint a, TracePoint b) { return TracePoint{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
  const double k = clamp01(0.8 * smooth + 0.2);
  TracePoint prev = mid(loop.back(), loop.front());
  point('M', prev);
  for (size_t i = 0; i < loop.size(); i++) {
    const TracePoint p = loop[i], q = loop[(i + 1) % loop.size()];
    const TracePoint end = mid(p, q);
    if (!straight.empty() && straight[i]) {
      point('L', p);
      point('L', end);
    } else {
      const TracePoint m = mid(prev, end);
      point('Q', {m.x + (p.x - m.x) * k, m.y + (p.y - m.y) * k});
      out += ' ';
      Num(out, end.x * scale);
      out += ' ';
      Num(out, end.y * scale);
    }
    prev = end;
  }
  out += 'Z';
}

}  // namespace

void writeLoop(std::string& out, const Loop& loop, double scale, double smooth) {
  writePath(out, loop, scale, smooth, {});
}

image::Image traceImage(const image::Image& img, const Step& step) {
  const Quantized q = quantized(img, step);
  const int w = img.Width(), h = img.Height();
  const double sx = double(q.w) / w, sy = double(q.h) / h;
  image::Image out(image::ColorModel::kNRGBA, w, h);
  rows(h, [&](int y) {
    const uint8_t* src = img.Row(y);
    uint8_t* o = out.Row(y);
    const int gy = std::min(q.h - 1, int(y * sy));
    for (int x = 0; x < w; x++) {
      const int gx = std::min(q.w - 1, int(x * sx));
      const image::Color c = q.palette[q.labels[size_t(gx) + size_t(q.w) * gy]];
      uint8_t* p = o + 4 * size_t(x);
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = src[4 * size_t(x) + 3];
    }
  });
  return out;
}

namespace {

// Whether the segment a-b runs along the grid's frame.
bool OnFrame(TracePoint a, TracePoint b, int gw, int gh) {
  return (a.x == b.x && (a.x == 0 || a.x == gw)) || (a.y == b.y && (a.y == 0 || a.y == gh));
}

// writeLoop, except that a point between two segments along the frame is
// reached by straight lines: rounding it would cut a wedge off the picture.
void WriteFramed(std::string& out, const Loop& loop, double scale, double smooth, int gw, int gh) {
  const size_t n = loop.size();
  std::vector<bool> straight(n);
  for (size_t i = 0; i < n; i++)
    straight[i] = OnFrame(loop[(i + n - 1) % n], loop[i], gw, gh) && OnFrame(loop[i], loop[(i + 1) % n], gw, gh);
  writePath(out, loop, scale, smooth, straight);
}

}  // namespace

base::Result<std::string> traceSVG(const image::Image& img, const Step& step) {
  const double smooth = orF(step.smooth, 0.5), detail = orF(step.detail, 0.5);
  const Quantized q = quantized(img, step);
  std::vector<size_t> count(q.palette.size());
  for (uint8_t l : q.labels) count[l]++;
  std::vector<int> order;
  for (size_t i = 0; i < count.size(); i++)
    if (count[i] > 0) order.push_back(int(i));
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return count[size_t(a)] > count[size_t(b)]; });

  std::string svg =
      fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {} {}\">", img.Width(), img.Height());
  const double tolerance = 1 + (1 - detail) * 2.5;
  const double scale = double(img.Width()) / q.w;
  for (int c : order) {
    std::string d;
    if (c == order.front()) {
      // The commonest colour lies under everything as the whole frame: where
      // simplified and rounded outlines of neighbours fail to meet, it shows
      // instead of the page behind.
      fmt::format_to(std::back_inserter(d), "M0 0L{0} 0L{0} {1}L0 {1}Z", img.Width(), img.Height());
    } else {
      for (const Loop& loop : contours(q.labels, q.w, q.h, c)) {
        const Loop simple = simplifyLoop(loop, tolerance);
        if (simple.size() > 2) WriteFramed(d, simple, scale, smooth, q.w, q.h);
      }
    }
    if (d.empty()) continue;
    const image::Color& col = q.palette[size_t(c)];
    svg += fmt::format(R"(<path d="{}" fill="#{:02x}{:02x}{:02x}" fill-rule="evenodd"/>)", d, col.r, col.g, col.b);
  }
  svg += "</svg>";
  return svg;
}

}  // namespace fx
