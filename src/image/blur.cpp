// Separable Gaussian blur with alpha-weighted colour, and unsharp masking.
#include <algorithm>
#include <cmath>

#include "image/image.h"
#include "image/internal.h"

namespace image {

namespace {

// One pass of a premultiplied float plane with `ch` channels: taps outside
// the image are dropped and the rest renormalised.
void PassH(const std::vector<float>& in, std::vector<float>& out, int w, int h, int ch,
           const std::vector<float>& taps) {
  // taps holds one side of a symmetric kernel with its centre at index 0, so the reach is one less
  // than its size and both sides are looked up by distance.
  const int r = int(taps.size()) - 1;
  ForRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; y++) {
      const float* src = in.data() + size_t(y) * w * ch;
      float* dst = out.data() + size_t(y) * w * ch;
      for (int i = 0; i < w; i++) {
        // Near an edge the window shrinks: with w = 5, r = 3 and i = 0 it covers 0..3, and total
        // sums just those four weights, so edges don't darken.
        int lo = std::max(0, i - r), hi = std::min(w - 1, i + r);
        // Four accumulators are the limit, so ch must not exceed 4.
        float acc[4] = {0, 0, 0, 0};
        float total = 0;
        for (int j = lo; j <= hi; j++) {
          float wt = taps[size_t(std::abs(j - i))];
          const float* p = src + size_t(j) * ch;
          for (int c = 0; c < ch; c++) acc[c] += wt * p[c];
          total += wt;
        }
        // total can't be zero, because the pixel itself lies in the window and its tap is exp(0) =
        // 1.
        for (int c = 0; c < ch; c++) dst[size_t(i) * ch + c] = acc[c] / total;
      }
    }
  });
}

// The vertical pass accumulates whole rows, which keeps memory access linear.
void PassV(const std::vector<float>& in, std::vector<float>& out, int w, int h, int ch,
           const std::vector<float>& taps) {
  const int r = int(taps.size()) - 1;
  const size_t row = size_t(w) * ch;
  // Each band writes its own rows but reads up to r rows beyond them, so in and out must be
  // different buffers.
  ForRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; y++) {
      float* dst = out.data() + size_t(y) * row;
      // The loop below adds into dst, and GaussianBlur passes a buffer that still holds the first
      // pass's input, so it must be cleared first.
      std::fill(dst, dst + row, 0.0f);
      int lo = std::max(0, y - r), hi = std::min(h - 1, y + r);
      float total = 0;
      for (int j = lo; j <= hi; j++) {
        float wt = taps[size_t(std::abs(j - y))];
        const float* p = in.data() + size_t(j) * row;
        for (size_t i = 0; i < row; i++) dst[i] += wt * p[i];
        total += wt;
      }
      float inv = 1.0f / total;
      for (size_t i = 0; i < row; i++) dst[i] *= inv;
    }
  });
}

// The clamp comes before the narrowing, since 256 would otherwise wrap to 0.
inline uint8_t Round8(float v) { return uint8_t(std::clamp(std::lround(v), 0l, 255l)); }

}  // namespace

Image GaussianBlur(const Image& src, double sigma) {
  if (sigma <= 0 || src.Empty()) return src;
  const int w = src.Width(), h = src.Height();
  const int r = int(std::ceil(3 * sigma));
  std::vector<float> taps(size_t(r) + 1);
  // The taps are left unnormalised because both passes divide by the weights they used; sigma 1
  // gives r = 3 and about 1, 0.607, 0.135, 0.011.
  for (int d = 0; d <= r; d++) taps[size_t(d)] = float(std::exp(-double(d) * d / (2 * sigma * sigma)));

  const bool gray = src.Model() == ColorModel::kGray;
  const int ch = gray ? 1 : 4;
  // Colour is carried premultiplied (in 0..255 units) so both passes weight
  // it by alpha; alpha itself is the plain weighted mean.
  std::vector<float> a(size_t(w) * h * ch), b(a.size());
  ForRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; y++) {
      const uint8_t* s = src.Row(y);
      float* p = a.data() + size_t(y) * w * ch;
      for (int x = 0; x < w; x++) {
        if (gray) {
          p[x] = s[x];
          continue;
        }
        const uint8_t* q = s + 4 * x;
        float al = q[3];
        // Straight colour is scaled by its alpha here, so 200 at alpha 51 becomes 40; kRGBA is
        // premultiplied already and must not be scaled twice.
        float k = src.Model() == ColorModel::kNRGBA ? al / 255.0f : 1.0f;
        p[4 * x] = q[0] * k, p[4 * x + 1] = q[1] * k, p[4 * x + 2] = q[2] * k, p[4 * x + 3] = al;
      }
    }
  });
  // The passes go from a to b and back, so the result is read from a.
  PassH(a, b, w, h, ch, taps);
  PassV(b, a, w, h, ch, taps);

  Image out(src.Model(), w, h);
  ForRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; y++) {
      const float* p = a.data() + size_t(y) * w * ch;
      uint8_t* d = out.Row(y);
      for (int x = 0; x < w; x++) {
        if (gray) {
          d[x] = Round8(p[x]);
          continue;
        }
        const float* q = p + 4 * x;
        uint8_t* o = d + 4 * x;
        float al = q[3];
        if (src.Model() == ColorModel::kRGBA) {
          // Alpha is stored first because it caps the colours, keeping the premultiplied rule that
          // no colour exceeds its alpha.
          o[3] = Round8(al);
          for (int c = 0; c < 3; c++) o[c] = std::min(o[3], Round8(q[c]));
        } else if (al <= 0) {
          // This branch also keeps a zero alpha out of the division below.
          o[0] = o[1] = o[2] = o[3] = 0;
        } else {
          // Dividing by the blurred alpha undoes the premultiplying: 40 at alpha 51 returns to
          // 200.
          for (int c = 0; c < 3; c++) o[c] = Round8(q[c] * 255.0f / al);
          o[3] = Round8(al);
        }
      }
    }
  });
  return out;
}

Image Sharpen(const Image& src, double sigma) {
  if (sigma <= 0 || src.Empty()) return src;
  Image blurred = GaussianBlur(src, sigma);
  Image out(src.Model(), src.Width(), src.Height());
  auto s = src.Pix();
  auto bl = blurred.Pix();
  auto o = out.Pix();
  // This adds the difference from the blur once more, to alpha as well: 120 over a blurred 100
  // gives 140, while 250 over 200 reaches 300 and is clamped. Flat areas don't change.
  for (size_t i = 0; i < o.size(); i++) o[i] = uint8_t(std::clamp(2 * int(s[i]) - int(bl[i]), 0, 255));
  return out;
}

}  // namespace image
