// Pictures from outside: the header probe, then a full decode under a pixel
// cap small enough for the fuzzer's memory limit, and a reduced JPEG decode.
#include <cstdint>
#include <span>

#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)image::Sniff(bytes);
  auto info = image::Probe(bytes);
  image::DecodeOptions opts;
  opts.max_pixels = 4'000'000;
  auto decoded = image::Decode(bytes, opts);
  if (info && info->format == image::Format::kJPEG) {
    opts.min_long_side = 8;
    (void)image::Decode(bytes, opts);
  }
  return 0;
}
