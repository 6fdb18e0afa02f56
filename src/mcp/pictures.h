#pragma once
// Internal: the picture work of the tools. Every picture that comes from
// outside the program (a download, a thumbnail, the account service's
// cut-out, a project image the agent placed) has its header read first and
// is refused above kOutsidePixels before any pixel memory is asked for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "image/image.h"

namespace mcp {

// The most pixels a picture from outside may declare (a 100-megapixel
// camera file still passes).
inline constexpr int64_t kOutsidePixels = 100'000'000;

// The header, checked against kOutsidePixels.
base::Result<image::Info> probeOutside(std::string_view bytes);
// probeOutside, then the pixels. A JPEG may come at a reduced scale that
// keeps its longer side at least min_long_side (0: full size).
base::Result<image::Decoded> decodeOutside(std::string_view bytes, int min_long_side = 0);

// The content type an agent is told for a picture ("image/png",
// "image/jpeg", "image/gif", "image/webp", "image/bmp"), when the bytes are
// one of those with a size within kOutsidePixels.
std::optional<std::string> pictureType(std::string_view bytes);

// A PNG (only PNG, or also a JPEG when the caller made it) made small and
// opaque for the agent: its longer side at most `side` (integer division
// for the other), drawn with Catmull-Rom over opaque grey 128, encoded as
// PNG.
base::Result<std::string> previewOnGrey(std::string_view png, int side, bool jpeg_too = false);

// Is a picture a cut-out? Its alpha as an 8-bit mask, and true when at
// least 5 % of its pixels are nearly transparent (alpha 0 to 7 of 255).
// An opaque picture has no mask.
struct AlphaMask {
  image::Image mask;
  bool cutout = false;
};
AlphaMask alphaMask(const image::Decoded& d);

// Sharpness, brightness and clipping of a photo on a grey working copy 1000
// pixels wide, and whether it is good enough for a poster: `measured` is
// always made, `refusal` is "" for a usable photo.
struct Quality {
  std::string measured;
  std::string refusal;
};
Quality photoQuality(const image::Image& img);

// A path cleaned lexically, a leading "./" dropped.
std::string cleanRel(std::string_view rel);
// A project path as the agent wrote it, made plain: "\" to "/", then
// cleanRel.
std::string normalisePath(std::string_view asset);

// The project images a layer's props name: "src", "photo", "cutout", then
// each "people" entry's "photo"; only non-empty texts without ":", cleaned.
std::vector<std::string> imagePaths(const base::Json& props);

}  // namespace mcp
