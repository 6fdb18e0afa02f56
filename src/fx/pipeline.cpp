// Running steps: dispatch through the kind table, regions and their
// feathered weights, and project images.
#include <cmath>

#include "fx/kinds.h"

namespace fx {

// Each step takes over the image the one before it returned, so the steps' order matters; the
// first failure ends the run and no partial image comes back.
base::Result<image::Image> ApplyFiles(const image::Image& img, const image::Image* mask,
                                      const std::vector<Step>& steps, const FileReader& files,
                                      const ApplyOptions& opts) {
  if (img.Width() > kMaxSide || img.Height() > kMaxSide)
    return base::Fail(fmt::format("fx: the photo is larger than {}px on a side", kMaxSide));
  image::Image work = image::ToNRGBA(img);
  // A scale of zero, below zero, above 1 or NaN fails the test and counts as 1.
  const Ctx ctx{mask, files, opts.scale > 0 && opts.scale <= 1 ? opts.scale : 1};
  for (const Step& s : steps) {
    // This error goes back without the "fx: kind" prefix, so a stopped render reads differently
    // from a failed step.
    if (auto ended = opts.ctx.Err(); !ended) return base::Fail(ended.error());
    auto next = apply(s, std::move(work), ctx);
    if (!next) return base::Fail(base::Error::Wrap(fmt::format("fx: {}: {}", s.type, next.error().Text()), next.error()));
    work = std::move(*next);
  }
  return work;
}

namespace {

// needs_mask is both the flag and the message: when set, it is the error given if no mask fits
// this image, before the routine runs.
base::Result<image::Image> Run(const KindSpec& k, const Step& s, image::Image&& img, const Ctx& ctx) {
  if (k.needs_mask && !ctx.MaskFor(img)) return base::Fail(k.needs_mask);
  return k.run(s, std::move(img), ctx);
}

}  // namespace

// For basic and unknown kinds, handled is set to false and img is left untouched; the error
// returned then is only a filler that apply drops.
base::Result<image::Image> applyCraft(const Step& s, image::Image&& img, const Ctx& ctx, bool* handled) {
  const KindSpec* k = FindKind(s.type);
  *handled = k && k->cls != Class::kBasic;
  if (!*handled) return base::Fail("not a craft step");
  if (k->cls == Class::kWhole || s.region.empty()) return Run(*k, s, std::move(img), ctx);
  // The routine works on a copy so the untreated image stays for the mix.
  image::Image treated = img;
  auto out = Run(*k, s, std::move(treated), ctx);
  if (!out) return out;
  // The weights are built from the untreated image, so the region plane has the size mixPlane
  // walks.
  auto weights = regionPlane(img, ctx, s.region, s.feather);
  if (!weights) return base::Fail(weights.error());
  return mixPlane(img, *out, *weights);
}

base::Result<image::Image> apply(const Step& s, image::Image&& img, const Ctx& ctx) {
  bool handled = false;
  // std::move is only a cast here: when handled comes back false, img still holds its pixels and
  // can go to Run below.
  auto crafted = applyCraft(s, std::move(img), ctx, &handled);
  if (handled) return crafted;
  const KindSpec* k = FindKind(s.type);
  if (!k) return base::Fail("unknown treatment");
  return Run(*k, s, std::move(img), ctx);
}

// Builds one weight per pixel, 1 for fully treated and 0 for untouched. A name that is not built
// in is read as a project file; the "mask:" prefix reaches a file whose name is also a region, so
// "mask:top" reads the file "top".
base::Result<plane> regionPlane(const image::Image& img, const Ctx& ctx, std::string_view region, double feather) {
  const int w = img.Width(), h = img.Height();
  plane p(w, h);
  auto geometric = [&](auto weight) {
    rows(h, [&](int y) {
      double* row = p.Row(y);
      // Sampling at pixel centres keeps opposite sides symmetric: with h = 4, v is 0.125, 0.375,
      // 0.625 and 0.875.
      const double v = (y + 0.5) / h;
      for (int x = 0; x < w; x++) row[x] = weight((x + 0.5) / w, v);
    });
  };
  if (region == "top") {
    geometric([](double, double v) { return 1 - smooth(0, 0.6, v); });
  } else if (region == "bottom") {
    geometric([](double, double v) { return smooth(0.4, 1, v); });
  } else if (region == "left") {
    geometric([](double u, double) { return 1 - smooth(0, 0.6, u); });
  } else if (region == "right") {
    geometric([](double u, double) { return smooth(0.4, 1, u); });
  } else if (region == "center") {
    geometric([](double u, double v) {
      // 0.7071 is the distance from the centre to a corner, so corners come out at 1 and the
      // middle of an edge at about 0.71. As u and v are fractions of the sides, the shape is an
      // ellipse on a photo that is not square.
      double d = std::sqrt((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5));
      return 1 - smooth(0.2, 0.75, d / 0.7071);
    });
  } else if (region == "subject" || region == "background") {
    const image::Image* mask = ctx.MaskFor(img);
    if (!mask)
      return base::Fail("a subject or background region needs the photo's cut-out mask; cut out the subject first");
    const bool subject = region == "subject";
    rows(h, [&](int y) {
      const uint8_t* m = mask->Row(y);
      double* row = p.Row(y);
      for (int x = 0; x < w; x++) row[x] = subject ? m[x] / 255.0 : 1 - m[x] / 255.0;
    });
  } else {
    std::string_view name = region.substr(0, 5) == "mask:" ? region.substr(5) : region;
    auto painted = loadImage(ctx.files, name);
    if (!painted) return base::Fail(painted.error());
    // The painted mask is stretched to the working size, whatever its own proportions.
    auto sized = image::Resize(*painted, w, h, image::Kernel::kBiLinear);
    if (!sized) return base::Fail(sized.error());
    rows(h, [&](int y) {
      const uint8_t* s = sized->Row(y);
      double* row = p.Row(y);
      // Brightness times opacity: alpha 128 scales the weight by about 0.5, and fully transparent
      // paint weighs 0 whatever its colour.
      for (int x = 0; x < w; x++, s += 4) row[x] = luma(s[0], s[1], s[2]) / 255 * (s[3] / 255.0);
    });
  }
  // Feathering softens built-in and painted regions alike; a feather of 10 passes 4 to gauss, and
  // zero or less leaves the plane as it is.
  if (feather > 0) return p.gauss(feather / 2.5);
  return p;
}

// Both images need four bytes per pixel, and treated and m must cover untreated's size, which sets
// the loops. Alpha is mixed like the colours: at weight 0.25, values 100 and 200 give 125.
image::Image mixPlane(const image::Image& untreated, const image::Image& treated, const plane& m) {
  image::Image out(image::ColorModel::kNRGBA, untreated.Width(), untreated.Height());
  const int w = untreated.Width();
  rows(untreated.Height(), [&](int y) {
    const uint8_t* a = untreated.Row(y);
    const uint8_t* b = treated.Row(y);
    const double* wt = m.Row(y);
    uint8_t* o = out.Row(y);
    for (int x = 0; x < w; x++) {
      const double k = clamp01(wt[x]);
      for (int c = 0; c < 4; c++, a++, b++, o++) *o = u8(k * *b + (1 - k) * *a);
    }
  });
  return out;
}

// A failed read keeps the reader's own text behind the file name, while a bad header, an oversized
// picture and a failed decode share one message.
base::Result<image::Image> loadImage(const FileReader& files, std::string_view name) {
  if (!files) return base::Fail("this step reads a project file, which is not available here");
  auto bytes = files(name);
  if (!bytes) return base::Fail(base::Error::Wrap(fmt::format("{}: {}", name, bytes.error().Text()), bytes.error()));
  auto unreadable = [&] { return base::Fail(fmt::format("{} is not an image Lumarel can read", name)); };
  // The header first: a small file may declare a picture far too large to
  // hold.
  auto info = image::Probe(AsBytes(*bytes));
  if (!info || !image::CheckSize(info->width, info->height, kMaxInputPixels)) return unreadable();
  image::DecodeOptions opt;
  opt.max_pixels = kMaxInputPixels;
  auto decoded = image::Decode(*bytes, opt);
  if (!decoded) return unreadable();
  return std::move(decoded->image);
}

}  // namespace fx
