// lumarel-dev image: decode, measure and resize pictures.
#include <charconv>

#include "base/files.h"
#include "base/strings.h"
#include "dev.h"
#include "image/image.h"

namespace {

int Info(const dev::Args& a) {
  if (a.rest.size() != 1) return dev::Usage(a);
  auto d = image::DecodeFile(a.rest[0]);
  if (!d) return dev::Fail(d.error());
  base::Json out;
  out["format"] = std::string(image::FormatName(d->format));
  out["width"] = d->image.Width();
  out["height"] = d->image.Height();
  out["opaque"] = d->opaque;
  return dev::PrintJSON(out);
}

bool ParseInt(const std::string& s, int* v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && p == s.data() + s.size();
}

int Resize(const dev::Args& a) {
  auto f = dev::ParseFlags(a.rest);
  if (!f) return dev::Fail(f.error());
  if (f->positional.size() != 2) return dev::Usage(a);
  auto kernel = image::ParseKernel(f->Get("kernel", "catmullrom"));
  if (!kernel) return dev::Fail("unknown kernel " + f->Get("kernel"));
  int width = 0, height = 0, quality = 90;
  if (!ParseInt(f->Get("width", "0"), &width) || width <= 0) return dev::Fail("--width must be a positive number");
  if (f->Has("height") && (!ParseInt(f->Get("height"), &height) || height <= 0))
    return dev::Fail("--height must be a positive number");
  if (f->Has("quality") && !ParseInt(f->Get("quality"), &quality)) return dev::Fail("--quality must be a number");
  const std::string& in = f->positional[0];
  const std::string& out = f->positional[1];
  std::string ext = base::ToLowerASCII(base::Ext(out));
  if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") return dev::Fail("the output must end in .png, .jpg or .jpeg");

  auto d = image::DecodeFile(in);
  if (!d) return dev::Fail(d.error());
  const image::Image& src = d->image;
  if (height == 0) {
    int64_t h = std::max<int64_t>(1, (int64_t(src.Height()) * width + src.Width() / 2) / src.Width());
    if (auto ok = image::CheckSize(width, h); !ok) return dev::Fail(ok.error());
    height = int(h);
  }
  auto scaled = image::Resize(src, width, height, *kernel);
  if (!scaled) return dev::Fail(scaled.error());
  auto bytes = ext == ".png" ? image::EncodePNG(*scaled) : image::EncodeJPEG(*scaled, quality);
  if (!bytes) return dev::Fail(bytes.error());
  auto ok = base::WriteFileAtomic(out, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!ok) return dev::Fail(ok.error());
  return 0;
}

LUMAREL_DEV_COMMAND("image", "info", "FILE", Info);
LUMAREL_DEV_COMMAND("image", "resize", "[--kernel K] --width W [--height H] [--quality Q] IN OUT", Resize);

}  // namespace
