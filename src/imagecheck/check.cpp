// Photo and Subject: prepare the picture, measure it, give the reasons.
#include <algorithm>
#include <cmath>

#include "base/gofmt.h"
#include "imagecheck/imagecheck.h"
#include "imagecheck/internal.h"

namespace imagecheck {
namespace detail {

rgbImage prepare(const image::Image& img, const image::Image* mask) {
  rgbImage out;
  if (img.Empty()) return out;
  image::Image grey_mask;
  if (mask && mask->Model() != image::ColorModel::kGray) {
    grey_mask = image::ToGray(*mask);
    mask = &grey_mask;
  }
  // An opaque picture laid on grey without a mask is itself; skipping the
  // copy matters for a 12-megapixel photo.
  const image::Image* pic = &img;
  image::Image laid;
  if (mask || !image::Opaque(img)) {
    laid = image::OverColor(img, {128, 128, 128, 255}, mask);
    pic = &laid;
  }
  image::Image reduced;
  const int w = img.Width(), h = img.Height(), longer = std::max(w, h);
  if (longer > kMeasureSide) {
    // A very long strip would round its short side to 0; 1 keeps it a
    // picture (and straight() then finds nothing along that side).
    const double s = double(kMeasureSide) / longer;
    const int rw = std::max(1, int(std::round(w * s)));
    const int rh = std::max(1, int(std::round(h * s)));
    reduced = image::Image(image::ColorModel::kRGBA, rw, rh);
    image::Scale(reduced, reduced.Bounds(), *pic, pic->Bounds(), image::Kernel::kBiLinear, image::Op::kSrc);
    pic = &reduced;
  }
  out.width = pic->Width();
  out.height = pic->Height();
  out.pix.resize(size_t(out.width) * size_t(out.height) * 3);
  const bool grey = pic->Model() == image::ColorModel::kGray;
  for (int y = 0; y < out.height; y++) {
    const uint8_t* s = pic->Row(y);
    uint8_t* d = out.pix.data() + size_t(y) * size_t(out.width) * 3;
    for (int x = 0; x < out.width; x++, d += 3) {
      if (grey) {
        d[0] = d[1] = d[2] = s[x];
      } else {
        // Opaque here, so premultiplied and straight colour agree.
        d[0] = s[4 * x], d[1] = s[4 * x + 1], d[2] = s[4 * x + 2];
      }
    }
  }
  return out;
}

Verdict judge(int lines, double flat, int straight) {
  Verdict v;
  v.lines = lines;
  v.flat = flat;
  v.straight = straight;
  if (lines >= 4 || (lines >= 3 && (flat >= 0.02 || straight >= 1)))
    v.reasons.push_back("It has " + base::Itoa(lines) + " lines of text on it.");
  if (flat >= 0.12) v.reasons.push_back(base::FormatFixed(flat * 100, 0) + "% of it is flat graphic colour, not photo.");
  if (straight >= 2) v.reasons.push_back("It has the straight edges of cards, frames or banners.");
  v.designed = !v.reasons.empty();
  return v;
}

}  // namespace detail

Verdict Photo(const image::Image& img) {
  detail::rgbImage p = detail::prepare(img, nullptr);
  return detail::judge(detail::textLines(p), detail::flatFill(p), detail::straight(p));
}

SubjectMeasures Subject(const image::Image& img, const image::Image& mask) {
  detail::rgbImage p = detail::prepare(img, &mask);
  return {detail::textLines(p), detail::flatFill(p)};
}

}  // namespace imagecheck
