// The Gaussian blur of a whole image, sharpening built on it, and the
// per-channel byte maps.
//
// Each channel is blurred as a plane with a border of zeros one sample wide:
// the plane blur repeats its edge sample, which then stands for nothing
// beyond the image, so the taps that fall outside count zero. Dividing by
// the blur of the image's own indicator (one line per axis, as the blur is
// separable) renormalises the taps that remain. Colour is carried weighted
// by alpha, so its weights cancel and only alpha needs the division.
#include <algorithm>

#include "fx/kinds.h"
#include "fx/treat.h"

namespace fx {
namespace {

// One value per pixel of img (f of its bytes) in a plane with a border of
// zeros one sample wide.
template <typename F>
plane Padded(const image::Image& img, F f) {
  const int w = img.Width(), ch = img.Channels();
  plane p(w + 2, img.Height() + 2);  // comes zeroed
  rows(img.Height(), [&](int y) {
    const uint8_t* s = img.Row(y);
    double* d = p.Row(y + 1) + 1;
    for (int x = 0; x < w; x++, s += ch) d[x] = f(s);
  });
  return p;
}

// The share of the taps that falls inside a line of n samples, for each of
// them.
std::vector<double> Inside(int n, double sigma) {
  plane line(n + 2, 1);
  std::fill(line.v.begin() + 1, line.v.end() - 1, 1.0);
  const plane b = line.gauss(sigma);
  return std::vector<double>(b.v.begin() + 1, b.v.end() - 1);
}

// Below this a blurred alpha (in byte units) is taken as none: the
// recursive filter leaves traces of that size where the exact taps give 0.
constexpr double kNoAlpha = 1e-9;

}  // namespace

image::Image gaussImage(const image::Image& img, double sigma) {
  if (!(sigma > 0) || img.Empty()) return img;
  const int w = img.Width(), h = img.Height();
  const std::vector<double> nx = Inside(w, sigma), ny = Inside(h, sigma);
  image::Image out(img.Model(), w, h);

  if (img.Model() == image::ColorModel::kGray) {
    const plane b = Padded(img, [](const uint8_t* p) { return double(*p); }).gauss(sigma);
    rows(h, [&](int y) {
      const double* s = b.Row(y + 1) + 1;
      uint8_t* o = out.Row(y);
      for (int x = 0; x < w; x++) o[x] = u8(s[x] / (nx[size_t(x)] * ny[size_t(y)]));
    });
    return out;
  }

  if (image::Opaque(img)) {
    for (int c = 0; c < 3; c++) {
      const plane b = Padded(img, [c](const uint8_t* p) { return double(p[c]); }).gauss(sigma);
      rows(h, [&](int y) {
        const double* s = b.Row(y + 1) + 1;
        uint8_t* o = out.Row(y);
        for (int x = 0; x < w; x++, o += 4) {
          o[c] = u8(s[x] / (nx[size_t(x)] * ny[size_t(y)]));
          o[3] = 255;
        }
      });
    }
    return out;
  }

  const plane a = Padded(img, [](const uint8_t* p) { return double(p[3]); }).gauss(sigma);
  for (int c = 0; c < 3; c++) {
    const plane b = Padded(img, [c](const uint8_t* p) { return p[c] * (p[3] / 255.0); }).gauss(sigma);
    rows(h, [&](int y) {
      const double* s = b.Row(y + 1) + 1;
      const double* al = a.Row(y + 1) + 1;
      uint8_t* o = out.Row(y);
      for (int x = 0; x < w; x++, o += 4) {
        if (!(al[x] > kNoAlpha)) {
          o[0] = o[1] = o[2] = o[3] = 0;
          continue;
        }
        o[c] = u8(s[x] / al[x] * 255);
        o[3] = u8(al[x] / (nx[size_t(x)] * ny[size_t(y)]));
      }
    });
  }
  return out;
}

image::Image blurNRGBA(const image::Image& img, double radius) { return gaussImage(img, radius / 2.5); }

image::Image sharpen(const image::Image& img, double sigma) {
  if (!(sigma > 0) || img.Empty()) return img;
  const image::Image b = gaussImage(img, sigma);
  image::Image out(img.Model(), img.Width(), img.Height());
  const size_t n = img.Stride();
  rows(img.Height(), [&](int y) {
    const uint8_t* s = img.Row(y);
    const uint8_t* bl = b.Row(y);
    uint8_t* o = out.Row(y);
    for (size_t i = 0; i < n; i++) o[i] = uint8_t(std::clamp(2 * int(s[i]) - int(bl[i]), 0, 255));
  });
  return out;
}

image::Image& mapChannels(image::Image& img, const std::array<ByteMap, 3>& m) {
  const int w = img.Width();
  rows(img.Height(), [&](int y) {
    uint8_t* p = img.Row(y);
    for (int x = 0; x < w; x++, p += 4) {
      p[0] = m[0][p[0]];
      p[1] = m[1][p[1]];
      p[2] = m[2][p[2]];
    }
  });
  return img;
}

}  // namespace fx
