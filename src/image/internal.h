#pragma once
// Shared between the codec files of the image component; not public.
#include <cstdint>
#include <span>

#include "base/error.h"
#include "image/image.h"

namespace image::detail {

using Bytes = std::span<const uint8_t>;

// Per-format header readers: stored (not yet oriented) size, plus the EXIF
// orientation when the format carries one (1 otherwise).
struct Header {
  int width = 0;
  int height = 0;
  int orientation = 1;
};

base::Result<Header> ProbePNG(Bytes data);
base::Result<Header> ProbeJPEG(Bytes data);
base::Result<Header> ProbeGIF(Bytes data);
base::Result<Header> ProbeBMP(Bytes data);
base::Result<Header> ProbeTIFF(Bytes data);
base::Result<Header> ProbeWebP(Bytes data);

// Decoders into kNRGBA at the stored orientation; `opaque` as in Decoded.
// Each checks its size against opts.max_pixels before allocating pixels.
struct Raw {
  Image image;
  bool opaque = true;
  int orientation = 1;
};

base::Result<Raw> DecodePNG(Bytes data, const DecodeOptions& opts);
base::Result<Raw> DecodeJPEG(Bytes data, const DecodeOptions& opts);
base::Result<Raw> DecodeGIF(Bytes data, const DecodeOptions& opts);
base::Result<Raw> DecodeBMP(Bytes data, const DecodeOptions& opts);
base::Result<Raw> DecodeTIFF(Bytes data, const DecodeOptions& opts);
base::Result<Raw> DecodeWebP(Bytes data, const DecodeOptions& opts);

// The orientation (1..8) in a TIFF-structured EXIF block (starting at the
// "II"/"MM" byte order mark); 1 when absent or unreadable.
int ExifOrientation(Bytes tiff);

// ForRows with at least `grain` items per thread.
void ParallelFor(int n, int grain, const std::function<void(int, int)>& fn);

// Any whole-pixel overflow or cap problem, as the shared error.
base::Result<void> CheckDims(int64_t w, int64_t h, int64_t max_pixels);

// Straight -> premultiplied 16-bit, the way every compositor here does it.
inline uint32_t Premul16(uint8_t v, uint32_t a16) { return uint32_t(v) * 0x101 * a16 / 0xffff; }

}  // namespace image::detail

namespace image::detail {
// PNG with explicit libpng filter mask and zlib strategy (benchmarks).
base::Result<std::vector<uint8_t>> EncodePNGWith(const Image& img, int level, int filter, int strategy);
}  // namespace image::detail
