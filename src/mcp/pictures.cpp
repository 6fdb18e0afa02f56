/*
 * Checks, converts and measures pictures handed over as encoded bytes or decoded pixels, and
 * cleans the paths that name them. Encoded bytes pass through probeOutside before any decoding,
 * whether just their type is wanted or their pixels too, so an oversized header ends the work
 * early. previewOnGrey carries the decoded picture on to a small PNG, while alphaMask and
 * photoQuality work on pixels the caller already holds. The functions share no changing state and
 * report bad input through their return values.
 */
#include "mcp/pictures.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "base/files.h"

namespace mcp {
namespace {

// A view of the same memory, not a copy: it is valid only as long as the caller's bytes are.
std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The working copy of photoQuality: 1000 pixels wide, its rows following
// the photo's shape but never fewer than 3 (so there is an inner row) nor
// more than 4000 (a thin strip asks for no giant copy).
constexpr int kQualityWidth = 1000;
constexpr int kQualityMinRows = 3;
constexpr int kQualityMaxRows = 4000;

}  // namespace

base::Result<image::Info> probeOutside(std::string_view bytes) {
  auto info = image::Probe(bytesOf(bytes));
  if (!info) return base::Fail(info.error());
  if (auto ok = image::CheckSize(info->width, info->height, kOutsidePixels); !ok) return base::Fail(ok.error());
  return *info;
}

// The limit goes to the decoder as well, so decoding runs under the same bound as the header
// check.
base::Result<image::Decoded> decodeOutside(std::string_view bytes, int min_long_side) {
  if (auto info = probeOutside(bytes); !info) return base::Fail(info.error());
  return image::Decode(bytes, image::DecodeOptions{.max_pixels = kOutsidePixels, .min_long_side = min_long_side});
}

// An unreadable header and a picture over the limit both give nullopt, as TIFF does, so a caller
// cannot tell these cases apart.
std::optional<std::string> pictureType(std::string_view bytes) {
  auto info = probeOutside(bytes);
  if (!info) return std::nullopt;
  switch (info->format) {
    case image::Format::kPNG: return "image/png";
    case image::Format::kJPEG: return "image/jpeg";
    case image::Format::kGIF: return "image/gif";
    case image::Format::kWebP: return "image/webp";
    case image::Format::kBMP: return "image/bmp";
    case image::Format::kTIFF: return std::nullopt;  // no image type a browser sniffs
  }
  return std::nullopt;
}

base::Result<std::string> previewOnGrey(std::string_view png, int side, bool jpeg_too) {
  // Settled before decoding, because decodeOutside does not restrict the format by itself.
  const auto format = image::Sniff(bytesOf(png));
  if (format != image::Format::kPNG && !(jpeg_too && format == image::Format::kJPEG)) {
    return base::Fail("png: invalid format: not a PNG file");
  }
  auto d = decodeOutside(png);
  if (!d) return base::Fail(d.error());
  const image::Image& src = d->image;
  int w = src.Width(), h = src.Height();
  // A picture that already fits keeps its size; nothing is enlarged. Otherwise 4000x3000 with side
  // 1000 becomes 1000 wide and 3000 * 1000 / 4000 = 750 high. The product is taken in 64 bits so
  // that it cannot overflow an int.
  if (w > side || h > side) {
    if (w >= h) {
      h = int(int64_t(h) * side / w);
      w = side;
    } else {
      w = int(int64_t(w) * side / h);
      h = side;
    }
  }
  // A sliver still keeps one pixel across.
  w = std::max(w, 1);
  // 5000x2 with side 1000 gives 2 * 1000 / 5000 = 0 rows, raised here to 1.
  h = std::max(h, 1);
  image::Image canvas(image::ColorModel::kNRGBA, w, h);
  // The grey has to be down before Scale, which blends the picture over it: transparent parts then
  // show grey and the result stays opaque.
  image::Fill(canvas, image::Color{128, 128, 128, 255});
  image::Scale(canvas, canvas.Bounds(), src, src.Bounds(), image::Kernel::kCatmullRom, image::Op::kOver);
  auto out = image::EncodePNG(canvas);
  if (!out) return base::Fail(out.error());
  return std::string(out->begin(), out->end());
}

AlphaMask alphaMask(const image::Decoded& d) {
  const image::Image& img = d.image;
  if (d.opaque || image::Opaque(img)) return {};
  // One fixed layout of four bytes a pixel, so alpha is found at 4 * x + 3 whatever the source's
  // colour model.
  const image::Image rgba = image::ToNRGBA(img);
  AlphaMask out{image::Image(image::ColorModel::kGray, rgba.Width(), rgba.Height()), false};
  int64_t clear = 0;
  for (int y = 0; y < rgba.Height(); ++y) {
    const uint8_t* row = rgba.Row(y);
    uint8_t* m = out.mask.Row(y);
    for (int x = 0; x < rgba.Width(); ++x) {
      const uint8_t a = row[4 * x + 3];
      m[x] = a;
      // Below 2048 on the 16-bit scale.
      clear += a * 257 < 2048;
    }
  }
  // The 5 % test without division: 1000x1000 needs 50,000 clear pixels, as 50,000 * 20 =
  // 1,000,000.
  out.cutout = clear * 20 >= int64_t(rgba.Width()) * rgba.Height();
  return out;
}

Quality photoQuality(const image::Image& img) {
  const int w = img.Width(), h = img.Height();
  // Keeps a zero width from dividing by zero in the next step.
  const int64_t across = w < 2 ? 1 : w;
  // 6000x4000 gives 4000 * 1000 / 6000 = 666 rows; 10000x20 gives 2, raised to 3.
  const int rows = int(std::clamp<int64_t>(int64_t(h) * kQualityWidth / across, kQualityMinRows, kQualityMaxRows));
  double sum_v2 = 0, sum_v = 0, sum_u = 0;
  int64_t shadows = 0, highlights = 0, n = 0;
  if (!img.Empty()) {
    auto copy = image::Resize(img, kQualityWidth, rows, image::Kernel::kApproxBiLinear);
    if (copy) {
      const image::Image grey = image::ToGray(*copy);
      // The outermost rows and columns are left out because each measured pixel needs all four
      // neighbours.
      for (int y = 1; y < rows - 1; ++y) {
        const uint8_t* up = grey.Row(y - 1);
        const uint8_t* row = grey.Row(y);
        const uint8_t* down = grey.Row(y + 1);
        for (int x = 1; x < kQualityWidth - 1; ++x) {
          const double u = row[x] / 255.0;
          // A Laplacian: 0 where the picture is flat, large at edges. A white pixel among black
          // ones gives 4.
          const double v = 4 * u - (double(row[x - 1]) + row[x + 1] + up[x] + down[x]) / 255.0;
          sum_v2 += v * v;
          sum_v += v;
          sum_u += u;
          highlights += u > 0.97;
          shadows += u < 0.03;
          ++n;
        }
      }
    }
  }
  double sharpness = 0, brightness = 0, shadow_pct = 0, highlight_pct = 0;
  // An empty picture or a failed resize leaves n at 0, and the four measures then stay 0.
  if (n > 0) {
    const double mean_v = sum_v / double(n);
    // The variance of v, as the mean of its squares less the square of its mean; blur evens out v
    // and lowers it.
    sharpness = sum_v2 / double(n) - mean_v * mean_v;
    brightness = sum_u / double(n);
    shadow_pct = 100.0 * double(shadows) / double(n);
    highlight_pct = 100.0 * double(highlights) / double(n);
  }
  Quality q;
  q.measured = fmt::format(
      "Measured: {}x{}, sharpness {:.4f}, brightness {:.2f}, clipped shadows {:.0f}%, clipped highlights {:.0f}%.", w, h,
      sharpness, brightness, shadow_pct, highlight_pct);
  const int short_side = std::min(w, h);
  // The first match decides, so a small dark photo is called too small. Clipped highlights are
  // reported in `measured` but refuse nothing.
  if (short_side < 1200) {
    q.refusal = fmt::format("too small ({}px on the short side; posters need 1200 or more)", short_side);
  } else if (sharpness < 0.0008) {
    q.refusal = "soft or out of focus";
  } else if (brightness < 0.18) {
    q.refusal = "too dark";
  } else if (brightness > 0.88) {
    q.refusal = "washed out";
  } else if (shadow_pct > 35) {
    q.refusal = "a third of it is crushed black";
  }
  return q;
}

std::string cleanRel(std::string_view rel) {
  std::string p = base::CleanPath(rel);
  if (p.starts_with("./")) p.erase(0, 2);
  return p;
}

std::string normalisePath(std::string_view asset) {
  std::string p(asset);
  // Must come before the cleaning: ".\img\a.png" turns into "./img/a.png", which cleans to
  // "img/a.png".
  std::replace(p.begin(), p.end(), '\\', '/');
  return cleanRel(p);
}

std::vector<std::string> imagePaths(const base::Json& props) {
  std::vector<std::string> out;
  if (!props.is_object()) return out;
  auto take = [&out](const base::Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return;
    const std::string& v = it->get_ref<const std::string&>();
    if (v.empty() || v.find(':') != std::string::npos) return;
    out.push_back(cleanRel(v));
  };
  for (const char* key : {"src", "photo", "cutout"}) take(props, key);
  // Entries that are not objects are passed over. Duplicates stay: a path under both "src" and
  // "photo" comes out twice.
  if (auto people = props.find("people"); people != props.end() && people->is_array()) {
    for (const auto& person : *people) {
      if (person.is_object()) take(person, "photo");
    }
  }
  return out;
}

}  // namespace mcp
