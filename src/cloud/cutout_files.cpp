/*
 * Turns a cut-out reply into bytes ready to write, or into an error that says which picture is
 * wrong. Both texts are decoded from base64, then each must decode as a PNG, then the sizes are
 * compared; the first check that fails decides the message.
 */
#include "cloud/cutout_files.h"

#include <optional>

#include "base/crypto.h"
#include "base/gofmt.h"
#include "image/image.h"

namespace cloud {

namespace {

constexpr std::string_view kBroken = "the server sent a broken image";

std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The picture's size when the bytes are a whole PNG that decodes.
std::optional<image::Info> PNGSize(std::string_view bytes) {
  // Format and dimensions are checked from the probe before the full decode, so a picture whose
  // size is refused is never decoded.
  auto info = image::Probe(Bytes(bytes));
  if (!info || info->format != image::Format::kPNG) return std::nullopt;
  if (!image::CheckSize(info->width, info->height)) return std::nullopt;
  if (!image::Decode(bytes)) return std::nullopt;
  return *info;
}

std::string Size(const image::Info& i) { return base::Itoa(i.width) + "x" + base::Itoa(i.height); }

}  // namespace

base::Result<CutoutFiles> CheckedCutout(const CutoutResult& reply, std::string_view photo) {
  auto cutout = base::Unbase64(reply.cutout);
  auto mask = base::Unbase64(reply.mask);
  if (!cutout || !mask) return base::Fail(std::string(kBroken));
  auto cut_size = PNGSize(*cutout);
  if (!cut_size) return base::Fail(std::string(kBroken) + ": the cut-out is not a PNG picture");
  auto mask_size = PNGSize(*mask);
  if (!mask_size) return base::Fail(std::string(kBroken) + ": the mask is not a PNG picture");
  auto same = [](const image::Info& a, const image::Info& b) { return a.width == b.width && a.height == b.height; };
  // The mask is measured against the cut-out first, so once this passes the cut-out's size stands
  // for both when the photo is compared.
  if (!same(*mask_size, *cut_size))
    return base::Fail(std::string(kBroken) + ": the mask is " + Size(*mask_size) + ", the cut-out " + Size(*cut_size));
  if (auto shot = image::Probe(Bytes(photo)); shot && !same(*shot, *cut_size))
    return base::Fail(std::string(kBroken) + ": the cut-out is " + Size(*cut_size) + ", the photo " + Size(*shot));
  return CutoutFiles{std::move(*cutout), std::move(*mask)};
}

}  // namespace cloud
