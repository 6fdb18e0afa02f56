/*
 * Checks whether each reported text line stands out enough from the picture behind it. Page JSON
 * is read into TextLine values, the sampler's constructor turns them into pixel boxes with a text
 * luminance, Add gathers one ratio per covered pixel, and Findings judges a low percentile of
 * those ratios. Lines, boxes and samples share one index, and the lines are held by reference, so
 * the caller's vector must outlive the sampler and stay unchanged. Add the pieces first and ask
 * for findings last, as only samples already gathered count.
 */
#include "render/contrast.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/gofmt.h"
#include "base/json.h"

namespace render {
namespace {

// Weights beyond any font's are all the same to the check.
constexpr double kMaxWeight = 1000;

double linear(double c) {
  c /= 255.0;
  // The sRGB curve is a straight segment near black and a power above it; 119 becomes 0.4667 and
  // then about 0.184.
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Linearised channel per 8-bit value: the hot loop runs once per pixel.
const std::array<double, 256>& linearTable() {
  static const std::array<double, 256> t = [] {
    std::array<double, 256> a{};
    for (int i = 0; i < 256; ++i) a[i] = linear(i);
    return a;
  }();
  return t;
}

std::optional<double> num(const base::Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::string str(const base::Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

double luminance(double r, double g, double b) {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

std::optional<std::vector<TextLine>> readTextLines(const base::Json& json) {
  if (!json.is_array()) return std::nullopt;
  std::vector<TextLine> out;
  out.reserve(json.size());
  for (const auto& o : json) {
    // One entry that is not an object rejects the whole list, while a missing or mistyped field
    // only falls back to its default.
    if (!o.is_object()) return std::nullopt;
    TextLine l;
    l.layer = str(o, "layer");
    l.text = str(o, "text");
    l.x = num(o, "x").value_or(0);
    l.y = num(o, "y").value_or(0);
    l.w = num(o, "w").value_or(0);
    l.h = num(o, "h").value_or(0);
    l.size = num(o, "size").value_or(0);
    // The page's numbers are whatever design code made them: only a value
    // in range is converted.
    double w = num(o, "weight").value_or(0);
    // NaN fails the test too and becomes 0; casting it, or a value past int64_t, would be
    // undefined. 1e30 ends as 1000.
    l.weight = w >= 0 ? static_cast<int64_t>(std::min(w, kMaxWeight)) : 0;
    if (auto c = o.find("color"); c != o.end() && c->is_array()) {
      // A non-number still takes its place, as 0, so the channels after it do not shift.
      for (const auto& v : *c) l.color.push_back(v.is_number() ? v.get<double>() : 0);
    }
    out.push_back(std::move(l));
  }
  return out;
}

std::optional<std::vector<TextLine>> parseTextLines(std::string_view json) {
  auto parsed = base::ParseJSON(json);
  if (!parsed) return std::nullopt;
  return readTextLines(*parsed);
}

ContrastSampler::ContrastSampler(const std::vector<TextLine>& lines, double scale, int capture_width,
                                 int capture_height)
    : lines_(lines), boxes_(lines.size()), samples_(lines.size()) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const TextLine& l = lines[i];
    Box& b = boxes_[i];
    // The negated tests also catch NaN. A line left out here keeps skip = true and yields no
    // finding.
    if (l.color.size() < 3 || !(l.w >= 1) || !(l.h >= 1)) continue;
    // Rounds outward so that partly covered pixels count: x 10.2 and w 3 at scale 2 span 20.4 to
    // 26.4, giving columns 20 to 26.
    double fx0 = std::floor(l.x * scale), fx1 = std::ceil((l.x + l.w) * scale);
    double fy0 = std::floor(l.y * scale), fy1 = std::ceil((l.y + l.h) * scale);
    // Limits the value while it is still a double, since an int cast of a huge value or NaN is
    // undefined. A box wholly outside collapses to no pixels.
    auto clampTo = [](double v, int hi) { return v >= 0 ? static_cast<int>(std::min(v, static_cast<double>(hi))) : 0; };
    b.x0 = clampTo(fx0, capture_width);
    b.x1 = clampTo(fx1, capture_width);
    b.y0 = clampTo(fy0, capture_height);
    b.y1 = clampTo(fy1, capture_height);
    b.lt = luminance(l.color[0], l.color[1], l.color[2]);
    b.skip = false;
  }
}

void ContrastSampler::Add(const image::Image& piece, int x0) {
  const auto& lin = linearTable();
  image::Image nrgba = piece.Model() == image::ColorModel::kNRGBA ? image::Image() : image::ToNRGBA(piece);
  const image::Image& img = piece.Model() == image::ColorModel::kNRGBA ? piece : nrgba;
  for (size_t i = 0; i < boxes_.size(); ++i) {
    const Box& b = boxes_[i];
    if (b.skip) continue;
    // Boxes are in capture pixels. With 100-wide pieces at 0 and 100, a box from 80 to 140 gives
    // 80..100 to the first and 100..140 to the second.
    int bx0 = std::max(b.x0, x0), bx1 = std::min(b.x1, x0 + img.Width());
    int by0 = std::max(b.y0, 0), by1 = std::min(b.y1, img.Height());
    if (bx0 >= bx1 || by0 >= by1) continue;
    auto& out = samples_[i];
    for (int y = by0; y < by1; ++y) {
      const uint8_t* p = img.At(bx0 - x0, y);
      for (int x = bx0; x < bx1; ++x, p += 4) {
        // 16-bit premultiplied value, then its top byte.
        uint32_t a = p[3] * 0x101u;
        // The product fits 32 bits, as 65535 * 65535 is below 2^32. White at alpha 128 gives
        // 32896, then 128.
        auto pm = [a](uint8_t v) { return static_cast<uint8_t>(((v * 0x101u) * a / 0xffffu) >> 8); };
        double lb = 0.2126 * lin[pm(p[0])] + 0.7152 * lin[pm(p[1])] + 0.0722 * lin[pm(p[2])];
        // Lighter over darker, so the ratio is at least 1 whichever is the text; white against
        // black is 1.05 / 0.05 = 21.
        double hi = std::max(b.lt, lb), lo = std::min(b.lt, lb);
        out.push_back((hi + 0.05) / (lo + 0.05));
      }
    }
  }
}

std::vector<Issue> ContrastSampler::Findings(double frame_width) const {
  std::vector<Issue> found;
  for (size_t i = 0; i < boxes_.size(); ++i) {
    if (boxes_[i].skip) continue;
    // A copy, because nth_element reorders it and the gathered samples must stay as they are.
    std::vector<double> s = samples_[i];
    if (s.size() <= 15) continue;
    // 16 samples give k = 1, the second lowest ratio, so one stray pixel cannot fail the line.
    size_t k = s.size() / 10;
    std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(k), s.end());
    double sample = s[k];
    const TextLine& l = lines_[i];
    // Scales the font to a 390-wide frame: size 40 on a 780-wide frame counts as 20, which needs
    // 4.5 unless bold.
    double feed = 390.0 * l.size / frame_width;
    double need = (feed >= 24 || (feed >= 18.66 && l.weight >= 700)) ? 3.0 : 4.5;
    if (sample < need) {
      found.push_back(Issue{l.layer, "contrast",
                            base::Quote(l.text) + " has " + base::FormatFixed(sample, 1) +
                                ":1 contrast against what is behind it (needs " + base::FormatFixed(need, 1) +
                                ":1 at feed size); change its colour, or calm or darken what sits behind it"});
    }
  }
  return found;
}

std::vector<Issue> Contrast(const image::Image& img, const std::vector<TextLine>& lines, double frame_width,
                            double scale) {
  ContrastSampler s(lines, scale, img.Width(), img.Height());
  s.Add(img, 0);
  return s.Findings(frame_width);
}

}  // namespace render
