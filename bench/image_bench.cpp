// Image hot paths: decode of a 12-megapixel JPEG, Catmull-Rom resize to
// 1080 wide, the whole pipeline ending in PNG, and PNG encoding choices for
// a full-size opaque photo.
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "image/image.h"
#include "image/internal.h"
#include "synthetic_photo.h"

namespace {

// Built on the first call and shared by the benchmarks after that. Callers fetch it before their
// timing loop, so building the picture is never counted.
const image::Image& Photo() {
  static const image::Image img = bench::SyntheticPhoto(4000, 3000);
  return img;
}

// Encoded once from Photo() at quality 90, so the JPEG benchmarks read identical bytes.
const std::vector<uint8_t>& PhotoJPEG() {
  static const std::vector<uint8_t> jpg = *image::EncodeJPEG(Photo(), 90);
  return jpg;
}

void BM_DecodeJPEG12MP(benchmark::State& st) {
  const auto& jpg = PhotoJPEG();
  for (auto _ : st) benchmark::DoNotOptimize(image::Decode(std::span<const uint8_t>(jpg)));
}
BENCHMARK(BM_DecodeJPEG12MP)->Unit(benchmark::kMillisecond);

// 4000 x 3000 is 4:3, and 1080 * 3 / 4 = 810, so the picture keeps its shape. UseRealTime goes by
// the wall clock, which also counts work done on other threads.
void BM_ResizeCatmullRom1080(benchmark::State& st) {
  const auto& img = Photo();
  for (auto _ : st) benchmark::DoNotOptimize(image::Resize(img, 1080, 810, image::Kernel::kCatmullRom));
}
BENCHMARK(BM_ResizeCatmullRom1080)->Unit(benchmark::kMillisecond)->UseRealTime();

// An exact reduction by four on both sides: 4000 / 4 = 1000 and 3000 / 4 = 750.
void BM_ResizeBiLinear1000(benchmark::State& st) {
  const auto& img = Photo();
  for (auto _ : st) benchmark::DoNotOptimize(image::Resize(img, 1000, 750, image::Kernel::kBiLinear));
}
BENCHMARK(BM_ResizeBiLinear1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decode, resize and encode all sit inside the loop, so the time is their sum; the source JPEG is
// made beforehand.
void BM_PipelineJPEGToPNG1080(benchmark::State& st) {
  const auto& jpg = PhotoJPEG();
  for (auto _ : st) {
    auto d = image::Decode(std::span<const uint8_t>(jpg));
    auto small = image::Resize(d->image, 1080, 810, image::Kernel::kCatmullRom);
    benchmark::DoNotOptimize(image::EncodePNG(*small));
  }
}
BENCHMARK(BM_PipelineJPEGToPNG1080)->Unit(benchmark::kMillisecond)->UseRealTime();

// PNG encoding of the full-size opaque photo: args are level, filter, strategy.
void BM_EncodePNGlibpng(benchmark::State& st) {
  const auto& img = Photo();
  size_t size = 0;
  for (auto _ : st) {
    auto png = image::detail::EncodePNGWith(img, int(st.range(0)), int(st.range(1)), int(st.range(2)));
    size = png->size();
  }
  // The size left by the last iteration, in units of 1,000,000 bytes, so that speed can be weighed
  // against output size.
  st.counters["MB"] = double(size) / 1e6;
}
BENCHMARK(BM_EncodePNGlibpng)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"level", "filter", "strategy"})
    ->Args({6, PNG_ALL_FILTERS, Z_DEFAULT_STRATEGY})
    ->Args({1, PNG_ALL_FILTERS, Z_DEFAULT_STRATEGY})
    ->Args({1, PNG_FILTER_NONE, Z_DEFAULT_STRATEGY})
    ->Args({1, PNG_FILTER_SUB, Z_RLE})
    ->Args({1, PNG_FILTER_UP, Z_DEFAULT_STRATEGY})
    ->Args({1, PNG_FILTER_UP, Z_RLE})
    ->Args({1, PNG_FILTER_PAETH, Z_RLE})
    ->Args({3, PNG_FILTER_UP, Z_DEFAULT_STRATEGY});

// The same with libspng (RGB, one filter, zlib through spng).
void BM_EncodePNGspng(benchmark::State& st) {
  const auto& img = Photo();
  std::vector<uint8_t> rgb(size_t(img.Width()) * img.Height() * 3);
  // Drops the fourth byte of each pixel: bytes 4 to 6 of the source land at 3 to 5. It runs before
  // the loop, so this packing is not part of the libspng time.
  for (size_t i = 0, j = 0; i < img.Pix().size(); i += 4, j += 3) std::memcpy(&rgb[j], &img.Pix()[i], 3);
  size_t size = 0;
  for (auto _ : st) {
    // A context encodes a single image, so each iteration makes a new one and its set-up is timed
    // too.
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, int(st.range(0)));
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, int(st.range(2)));
    spng_set_option(ctx, SPNG_FILTER_CHOICE, int(st.range(1)));
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(img.Width());
    ihdr.height = uint32_t(img.Height());
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    // SPNG_FMT_PNG says the rows are already laid out as the header describes, here 8-bit RGB;
    // FINALIZE also writes the closing chunk.
    spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t len = 0;
    int err = 0;
    // The buffer passes to the caller, so freeing the context does not release it and it needs its
    // own free.
    void* out = spng_get_png_buffer(ctx, &len, &err);
    size = len;
    free(out);
    spng_ctx_free(ctx);
  }
  st.counters["MB"] = double(size) / 1e6;
}
// Both rows repeat level, filter and strategy settings from the libpng list, so the two libraries
// can be compared directly.
BENCHMARK(BM_EncodePNGspng)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"level", "filter", "strategy"})
    ->Args({1, SPNG_FILTER_CHOICE_UP, Z_RLE})
    ->Args({1, SPNG_FILTER_CHOICE_ALL, Z_DEFAULT_STRATEGY});

// PNG decoding of the same photo written at level 1 (RGB).
void BM_DecodePNG12MP(benchmark::State& st) {
  // Static because the library may call this function several times while it settles the iteration
  // count.
  static const std::vector<uint8_t> png = *image::EncodePNG(Photo());
  for (auto _ : st) benchmark::DoNotOptimize(image::Decode(std::span<const uint8_t>(png)));
}
BENCHMARK(BM_DecodePNG12MP)->Unit(benchmark::kMillisecond);

void BM_DecodePNGspng12MP(benchmark::State& st) {
  static const std::vector<uint8_t> png = *image::EncodePNG(Photo());
  // Four bytes a pixel for RGBA8, 48,000,000 in all; the size must follow Photo()'s. One buffer
  // serves every iteration, so its allocation is not timed.
  std::vector<uint8_t> out(size_t(4000) * 3000 * 4);
  for (auto _ : st) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGBA8, 0);
    spng_ctx_free(ctx);
  }
}
BENCHMARK(BM_DecodePNGspng12MP)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
