// Tone treatments: grade, black and white, duotone, posterize, grain,
// vignette and the depth blur, with the tone-curve table they share with
// "curves".
#include <algorithm>
#include <cmath>

#include "fx/kinds.h"
#include "fx/rng.h"
#include "fx/treat.h"

namespace fx {

// Straight lines between the points, sampled at i / 255. Values are not clamped, so a y outside
// 0..1 reaches the table.
std::array<double, 256> curveLUT(const std::vector<Point>& points) {
  std::vector<Point> p;
  p.reserve(points.size() + 2);
  p.push_back({0, 0});
  p.insert(p.end(), points.begin(), points.end());
  p.push_back({1, 1});
  // Stable, so the anchors stay outside given points of the same x.
  std::stable_sort(p.begin(), p.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
  std::array<double, 256> out;
  for (int i = 0; i < 256; i++) {
    const double t = i / 255.0;
    // The first point at or after t ends the segment. With (0.2, 0.9) and (0.8, 0.1), entry 153
    // has t = 0.6 and gets 0.9 - 0.8 * 0.4 / 0.6, about 0.367.
    const auto k = std::lower_bound(p.begin(), p.end(), t, [](const Point& a, double v) { return a.x < v; });
    double v;
    if (k == p.begin()) {
      v = p.front().y;
    } else if (k == p.end()) {
      v = p.back().y;
    } else {
      const Point &a = *(k - 1), &b = *k;
      v = a.x == b.x ? b.y : a.y + (b.y - a.y) * (t - a.x) / (b.x - a.x);
    }
    out[size_t(i)] = v;
  }
  return out;
}

image::Image& grade(image::Image& img, const Step& s) {
  // Exposure counts in doublings. Temperature 1 gives w = 0.12, so a grey of 100 becomes 112 in
  // red and 88 in blue.
  const double k = std::exp2(s.exposure), w = 0.12 * s.temperature;
  const bool curved = !s.curve.empty();
  const std::array<double, 256> table = curved ? curveLUT(s.curve) : std::array<double, 256>{};
  auto f = [&](double r, double g, double b) {
    RGB c{(1 + w) * k * r, k * g, (1 - w) * k * b};
    // Nothing is clamped until the curve, so contrast can bring back overexposed values: 1.2 at
    // contrast -0.5 becomes 0.85.
    if (s.contrast != 0)
      for (double* v : {&c.r, &c.g, &c.b}) *v = (*v - 0.5) * (1 + s.contrast) + 0.5;
    if (s.saturation != 0) {
      const double y = luma(c.r, c.g, c.b);
      for (double* v : {&c.r, &c.g, &c.b}) *v = (*v - y) * (1 + s.saturation) + y;
    }
    for (double* v : {&c.r, &c.g, &c.b}) {
      *v = clamp01(*v);
      // Rounds to the nearest entry. The clamp just before keeps the index within 0..255.
      if (curved) *v = table[size_t(*v * 255 + 0.5)];
    }
    return c;
  };
  // Without saturation every channel is a function of itself.
  if (s.saturation == 0) return mapChannels(img, channelMaps(f));
  // Luma mixes all three channels, so saturation needs the whole pixel.
  return each(img, f);
}

image::Image& bw(image::Image& img, double contrast) {
  return each(img, [&](double r, double g, double b) {
    const double v = clamp01((luma(r, g, b) - 0.5) * (1 + contrast) + 0.5);
    return RGB{v, v, v};
  });
}

// Luma 0 gives dark and luma 1 gives light; halfway, 16 and 240 meet at 128.
image::Image& duotone(image::Image& img, image::Color dark, image::Color light) {
  const RGB d = unit(dark), l = unit(light);
  return each(img, [&](double r, double g, double b) {
    const double y = luma(r, g, b);
    return RGB{d.r + (l.r - d.r) * y, d.g + (l.g - d.g) * y, d.b + (l.b - d.b) * y};
  });
}

image::Image& posterize(image::Image& img, int64_t levels) {
  // Steps between levels, so levels must be at least 2 to avoid dividing by zero. Four levels give
  // n = 3: 42 rounds down to 0, 43 up to 85.
  const double n = double(levels - 1);
  return mapChannels(img, channelMaps([&](double r, double g, double b) {
                       return RGB{std::round(r * n) / n, std::round(g * n) / n, std::round(b * n) / n};
                     }));
}

image::Image& grain(image::Image& img, int64_t seed, double amount) {
  // One generator, one deviate per pixel in storage order: sequential by
  // nature, and the same seed always gives the same grain.
  Pcg rng(uint64_t(seed), 23839);
  const int w = img.Width();
  for (int y = 0; y < img.Height(); y++) {
    uint8_t* p = img.Row(y);
    for (int x = 0; x < w; x++, p += 4) {
      // Amount 0.15 gives a standard deviation of about 9.6 byte levels. One deviate serves all
      // three channels, which keeps the grain colourless.
      const double d = rng.Norm() * amount * 0.25 * 255;
      p[0] = u8(p[0] + d), p[1] = u8(p[1] + d), p[2] = u8(p[2] + d);
    }
  }
  return img;
}

image::Image& vignette(image::Image& img, double amount) {
  const int w = img.Width(), h = img.Height();
  rows(h, [&](int y) {
    const double v = 2 * ((y + 0.5) / h) - 1;
    uint8_t* p = img.Row(y);
    for (int x = 0; x < w; x++, p += 4) {
      const double u = 2 * ((x + 0.5) / w) - 1;
      const double r = std::sqrt(u * u + v * v) / std::sqrt(2.0);
      // r is 0 at the centre and 1 at the corners; darkening starts at 0.45. At r = 0.49 and
      // amount 1, white drops to about 251.
      const double t = clamp01((r - 0.45) / 0.55);
      const double f = 1 - t * t * (3 - 2 * t) * amount;
      p[0] = u8(p[0] * f), p[1] = u8(p[1] * f), p[2] = u8(p[2] * f);
    }
  });
  return img;
}

image::Image& depthBlur(image::Image& img, const image::Image& mask, double radius) {
  // Blurred before the loop below overwrites img, so the mix reads untouched neighbours.
  const image::Image b = blurNRGBA(img, radius);
  // A soft seam of about two pixels.
  const image::Image m = gaussImage(mask, 1.5);
  return eachWith(img, b, [&](int x, int y, uint8_t* p, const uint8_t* q) {
    // Mask 255 keeps the pixel and 0 takes the blurred one; 51 keeps a fifth. Alpha stays that of
    // img. The mask is read at the photo's coordinates, so it must cover the same size.
    const double k = *m.At(x, y) / 255.0;
    for (int c = 0; c < 3; c++) p[c] = u8(k * p[c] + (1 - k) * q[c]);
  });
}

}  // namespace fx
