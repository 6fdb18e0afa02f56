// lumarel-dev image: decode, measure and resize pictures.
#include <algorithm>
#include <cstdint>

#include "base/files.h"
#include "base/strings.h"
#include "dev.h"
#include "image/image.h"

namespace {

// Decodes pictures to describe them or to write a resized copy. Info prints the format, size and
// opacity found by the decoder. Resize checks its arguments first, then decodes, works out a
// missing height, scales, encodes by the extension of OUT and writes the file last, so a failure
// before that step leaves an existing OUT as it was.
int Info(const dev::Call& c) {
  auto d = image::DecodeFile(c.Text("FILE"));
  if (!d) return dev::Fail(d.error());
  base::Json out;
  out["format"] = std::string(image::FormatName(d->format));
  out["width"] = d->image.Width();
  out["height"] = d->image.Height();
  out["opaque"] = d->opaque;
  return dev::PrintJSON(out);
}

// The cheap checks on kernel, sizes and extension come before the decoding, so a mistyped argument
// fails without reading the picture.
int Resize(const dev::Call& c) {
  auto kernel = image::ParseKernel(c.Text("--kernel"));
  if (!kernel) return dev::Fail("unknown kernel " + c.Text("--kernel"));
  // Int gives 64 bits and the image calls take int, so larger values are refused here, before the
  // casts could change them.
  if (c.Int("--width") > INT32_MAX || c.Int("--height") > INT32_MAX) return dev::Fail("the output size is too large");
  int width = static_cast<int>(c.Int("--width"));
  int height = static_cast<int>(c.Int("--height"));
  // Clamping only makes the cast keep its value; it does not limit the quality to a JPEG range.
  int quality = static_cast<int>(std::clamp<int64_t>(c.Int("--quality"), INT32_MIN, INT32_MAX));
  const std::string& in = c.Text("IN");
  const std::string& out = c.Text("OUT");
  // Lowercased, so OUT.JPG is accepted. From here on anything but .png means JPEG.
  std::string ext = base::ToLowerASCII(base::Ext(out));
  if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") return dev::Fail("the output must end in .png, .jpg or .jpeg");

  auto d = image::DecodeFile(in);
  if (!d) return dev::Fail(d.error());
  const image::Image& src = d->image;
  // The option has a minimum of 1, so 0 cannot be typed and means that the height was left out.
  if (height == 0) {
    // Keeps the aspect ratio and rounds to nearest by adding half the divisor: a 3x2 source at
    // width 100 gives (200 + 1) / 3 = 67. Very flat pictures would round to 0, so at least 1 is
    // kept: 10000x1 at width 100 gives 5100 / 10000 = 0, then 1. The product is taken in 64 bits
    // because it can exceed an int.
    int64_t h = std::max<int64_t>(1, (int64_t(src.Height()) * width + src.Width() / 2) / src.Width());
    // Must come before the narrowing below, as the height can be beyond int: a 1x2 source at width
    // 2147483647 gives 4294967294.
    if (auto ok = image::CheckSize(width, h); !ok) return dev::Fail(ok.error());
    height = int(h);
  }
  auto scaled = image::Resize(src, width, height, *kernel);
  if (!scaled) return dev::Fail(scaled.error());
  // The quality matters only for JPEG; for a PNG it is accepted and not used.
  auto bytes = ext == ".png" ? image::EncodePNG(*scaled) : image::EncodeJPEG(*scaled, quality);
  if (!bytes) return dev::Fail(bytes.error());
  // The view only borrows the encoded bytes, which stay alive in the local result during the
  // write.
  auto ok = base::WriteFileAtomic(out, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!ok) return dev::Fail(ok.error());
  return 0;
}

LUMAREL_DEV_COMMAND({.area = "image",
                     .name = "info",
                     .args = {{.name = "FILE", .help = "a picture"}},
                     .help = "Prints a picture's format, size and whether it is opaque.",
                     .run = Info});
// --kernel and --quality have defaults and --width is required, so Resize reads them without
// asking Has. --height has neither, which is how the aspect ratio case arises.
LUMAREL_DEV_COMMAND({.area = "image",
                     .name = "resize",
                     .args = {{.name = "--kernel",
                               .def = "catmullrom",
                               .meta = "K",
                               .help = "resampling kernel (nearest, approxbilinear, bilinear, catmullrom, lanczos3)"},
                              {.name = "--width", .kind = dev::Kind::kInt, .required = true, .meta = "W", .min = 1},
                              {.name = "--height",
                               .kind = dev::Kind::kInt,
                               .meta = "H",
                               .min = 1,
                               .help = "keeps the aspect ratio when left out"},
                              {.name = "--quality", .kind = dev::Kind::kInt, .def = "90", .meta = "Q", .help = "JPEG quality"},
                              {.name = "IN", .help = "the picture to read"},
                              {.name = "OUT", .help = "the picture to write, .png, .jpg or .jpeg"}},
                     .help = "Resizes a picture and writes it as PNG or JPEG.",
                     .run = Resize});

}  // namespace
