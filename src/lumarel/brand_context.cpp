// Reference posters and their measured colours.
#include "lumarel/brand_context.h"

#include <algorithm>
#include <cmath>

#include "base/crypto.h"
#include "base/strings.h"

namespace lumarel {
namespace {

// The rounds are fixed and no test for convergence ends them early, so the cost is bounded at
// samples times k times this number.
constexpr int kRounds = 12;
// Straight-line distance over three channels of 0 to 255, compared strictly: centres exactly 28
// apart stay two colours.
constexpr double kMergeDistance = 28;
constexpr double kMinShare = 0.02;
// A sample at least this opaque is a colour of the poster; below it, the
// poster's background shows through.
constexpr int kMinAlpha = 128;

struct Px {
  double r = 0, g = 0, b = 0;
};

// Serves only to order the samples. Pure blue weighs about 18 and pure red about 54, so blue sorts
// as the darker.
double lum(const Px& p) { return 0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b; }
// Left squared because finding the nearest centre needs only the order; the merge step takes the
// root.
double dist2(const Px& a, const Px& b) {
  const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// Each image scaled to kPaletteWidth wide with the 4-tap filter into
// premultiplied pixels; the opaque enough ones, un-premultiplied.
std::vector<Px> samplesOf(const std::vector<image::Image>& images) {
  std::vector<Px> out;
  for (const image::Image& img : images) {
    if (img.Empty()) continue;
    // Multiplied in 64 bits so that a tall image cannot overflow. 4 by 40,000 gives 960,000 rows,
    // cut to 960; 1000 by 5 gives 0, raised to 1.
    const int64_t rows = int64_t(img.Height()) * kPaletteWidth / std::max(img.Width(), 1);
    const int h = static_cast<int>(std::clamp<int64_t>(rows, 1, kPaletteMaxRows));
    image::Image small(image::ColorModel::kRGBA, kPaletteWidth, h);
    image::Scale(small, small.Bounds(), img, img.Bounds(), image::Kernel::kApproxBiLinear, image::Op::kSrc);
    for (int y = 0; y < h; ++y) {
      const uint8_t* p = small.Row(y);
      for (int x = 0; x < kPaletteWidth; ++x, p += 4) {
        if (p[3] < kMinAlpha) continue;
        // Alpha is at least kMinAlpha here, so this never divides by zero. A stored 100 at alpha
        // 200 becomes 127.5.
        const double un = 255.0 / p[3];
        out.push_back({p[0] * un, p[1] * un, p[2] * un});
      }
    }
  }
  return out;
}

// Rounds half up, and clamps before the cast because converting an out-of-range double to uint8_t
// is undefined.
uint8_t channel(double v) { return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }

}  // namespace

base::OrderedJson ToJson(const Measured& m) {
  base::OrderedJson o = base::OrderedJson::object();
  o["hex"] = m.hex;
  o["share"] = m.share;
  return o;
}

base::Result<DataImage> DecodeDataURL(std::string_view url) {
  const size_t mark = url.find(";base64,");
  if (!url.starts_with("data:image/") || mark == std::string_view::npos) {
    return base::Fail(std::string("not an image data URL"));
  }
  // 8 is the length of the marker. The declared type is not compared with the data: a PNG labelled
  // jpeg still decodes.
  auto bytes = base::Unbase64(url.substr(mark + 8));
  if (!bytes) return base::Fail(std::string("illegal base64 data"));
  auto decoded = image::Decode(*bytes);
  if (!decoded) return base::Fail(decoded.error());
  return DataImage{std::move(*bytes), std::move(*decoded)};
}

std::vector<Measured> Palette(const std::vector<image::Image>& images, int k) {
  std::vector<Px> px = samplesOf(images);
  // Without samples n - 1 would wrap around, and without a centre centres[0] would not exist.
  if (px.empty() || k < 1) return {};
  std::stable_sort(px.begin(), px.end(), [](const Px& a, const Px& b) { return lum(a) < lum(b); });
  const size_t n = px.size();
  const size_t kk = static_cast<size_t>(k);
  // Seeds evenly from the darkest sample to the brightest.
  std::vector<Px> centres(kk);
  // With 9,216 samples and k = 10 the seeds are at 0, 1023, 2047 and so on to 9215. The max keeps
  // k = 1 from dividing by zero.
  for (size_t l = 0; l < kk; ++l) centres[l] = px[l * (n - 1) / std::max<size_t>(kk - 1, 1)];
  std::vector<int64_t> counts(kk);
  std::vector<Px> sums(kk);
  for (int round = 0; round < kRounds; ++round) {
    std::fill(counts.begin(), counts.end(), 0);
    std::fill(sums.begin(), sums.end(), Px{});
    for (const Px& p : px) {
      size_t best = 0;
      double best_d = dist2(p, centres[0]);
      for (size_t l = 1; l < kk; ++l) {
        const double d = dist2(p, centres[l]);
        // A tie goes to the lowest index, so of several equal seeds the first takes all the
        // samples and the others stay empty.
        if (d < best_d) {
          best_d = d;
          best = l;
        }
      }
      counts[best]++;
      sums[best].r += p.r;
      sums[best].g += p.g;
      sums[best].b += p.b;
    }
    for (size_t l = 0; l < kk; ++l) {
      // An empty centre keeps its place, which avoids a division by zero and lets it win samples
      // in a later round.
      if (counts[l] == 0) continue;
      const double c = static_cast<double>(counts[l]);
      centres[l] = {sums[l].r / c, sums[l].g / c, sums[l].b / c};
    }
  }
  // Centres closer than kMergeDistance are one colour.
  struct Swatch {
    Px c;
    int64_t n;
  };
  std::vector<Swatch> merged;
  // The counts are from the last round and each centre was just averaged from them, so the two
  // agree and can serve as weights.
  for (size_t l = 0; l < kk; ++l) {
    if (counts[l] == 0) continue;
    auto near = std::find_if(merged.begin(), merged.end(), [&](const Swatch& s) {
      return std::sqrt(dist2(s.c, centres[l])) < kMergeDistance;
    });
    if (near == merged.end()) {
      merged.push_back({centres[l], counts[l]});
      continue;
    }
    // The mean is weighted by samples: 300 at red 100 and 100 at red 120 give 105. Later centres
    // are compared with this moved value.
    const double a = static_cast<double>(near->n), b = static_cast<double>(counts[l]);
    near->c = {(near->c.r * a + centres[l].r * b) / (a + b), (near->c.g * a + centres[l].g * b) / (a + b),
               (near->c.b * a + centres[l].b * b) / (a + b)};
    near->n += counts[l];
  }
  // Stable, so equal counts keep the order of the centres.
  std::stable_sort(merged.begin(), merged.end(), [](const Swatch& a, const Swatch& b) { return a.n > b.n; });
  std::vector<Measured> out;
  for (const Swatch& s : merged) {
    // n includes the samples of swatches dropped below, so the returned shares can add up to less
    // than 1.
    const double share = static_cast<double>(s.n) / static_cast<double>(n);
    if (share < kMinShare) continue;
    out.push_back({fmt::format("#{:02x}{:02x}{:02x}", channel(s.c.r), channel(s.c.g), channel(s.c.b)), share});
  }
  return out;
}

std::string CatchBrandContext(const ProjectFolder& project, const std::vector<std::string>& urls) {
  (void)project.Root().MkdirAll("brand/refs");
  std::vector<std::string> saved;
  std::vector<image::Image> images;
  for (size_t i = 0; i < urls.size(); ++i) {
    auto d = DecodeDataURL(urls[i]);
    if (!d) continue;
    const std::string_view url = urls[i];
    const char* ext = url.starts_with("data:image/jpeg") ? ".jpg" : url.starts_with("data:image/webp") ? ".webp" : ".png";
    // The number is the position in urls, so a skipped item leaves a gap in the names.
    const std::string rel = fmt::format("brand/refs/ref-{:02}{}", i + 1, ext);
    // A poster that could not be written is not measured either, which keeps the names and the
    // colours about the same posters.
    if (!project.Root().WriteFileAtomic(rel, d->bytes)) continue;
    saved.push_back(rel);
    images.push_back(std::move(d->image.image));
  }
  std::vector<std::string> colours;
  for (const Measured& m : Palette(images, 10)) colours.push_back(fmt::format("{} {:.0f}%", m.hex, m.share * 100));
  return fmt::format(
      " The user chose Catch my brand with {} of their own posters (saved as {}). Lumarel measured their colours "
      "from the pixels (share of all pixels): {}. Follow the Catch my brand steps in the project brief.",
      saved.size(), base::Join(saved, ", "), base::Join(colours, ", "));
}

}  // namespace lumarel
