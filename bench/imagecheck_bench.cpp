// The photo-or-graphic check of a 12-megapixel picture: the whole check, its
// reduction to 1000 pixels and each measure, and decoding plus checking a
// JPEG (at full size, and at the smallest DCT scale that keeps 1000 pixels).
#include <benchmark/benchmark.h>

#include "base/files.h"
#include "image/image.h"
#include "imagecheck/imagecheck.h"
#include "imagecheck/internal.h"
#include "synthetic_photo.h"

namespace {

const image::Image& Photo() {
  static const image::Image img = bench::SyntheticPhoto(4000, 3000);
  return img;
}

// A flyer (flat colour, a card, text) enlarged to 12 megapixels: many more
// letter-like shapes than a photo.
const image::Image& Poster() {
  static const image::Image img = [] {
    auto d = image::DecodeFile(std::string(LUMAREL_SOURCE_DIR) + "/testdata/imagecheck/poster.png");
    return image::Resize(d->image, 4000, 2667, image::Kernel::kCatmullRom).value();
  }();
  return img;
}

const std::vector<uint8_t>& PhotoJPEG() {
  static const std::vector<uint8_t> jpg = *image::EncodeJPEG(Photo(), 90);
  return jpg;
}

void BM_Photo12MP(benchmark::State& st) {
  const auto& img = Photo();
  for (auto _ : st) benchmark::DoNotOptimize(imagecheck::Photo(img));
}
BENCHMARK(BM_Photo12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Poster12MP(benchmark::State& st) {
  const auto& img = Poster();
  for (auto _ : st) benchmark::DoNotOptimize(imagecheck::Photo(img));
}
BENCHMARK(BM_Poster12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Prepare12MP(benchmark::State& st) {
  const auto& img = Photo();
  for (auto _ : st) benchmark::DoNotOptimize(imagecheck::detail::prepare(img, nullptr));
}
BENCHMARK(BM_Prepare12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Measures(benchmark::State& st) {
  const auto p = imagecheck::detail::prepare(st.range(0) ? Poster() : Photo(), nullptr);
  for (auto _ : st) {
    switch (st.range(1)) {
      case 0: benchmark::DoNotOptimize(imagecheck::detail::textLines(p)); break;
      case 1: benchmark::DoNotOptimize(imagecheck::detail::flatFill(p)); break;
      case 2: benchmark::DoNotOptimize(imagecheck::detail::straight(p)); break;
    }
  }
  st.SetLabel(std::string(st.range(0) ? "poster " : "photo ") +
              (st.range(1) == 0 ? "textLines" : st.range(1) == 1 ? "flatFill" : "straight"));
}
BENCHMARK(BM_Measures)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

void BM_DecodeAndPhoto12MPJPEG(benchmark::State& st) {
  const auto& jpg = PhotoJPEG();
  for (auto _ : st) {
    auto d = image::Decode(std::span<const uint8_t>(jpg), {.min_long_side = int(st.range(0))});
    benchmark::DoNotOptimize(imagecheck::Photo(d->image));
  }
  st.SetLabel(st.range(0) ? "DCT-scaled to >= 1000" : "full size");
}
BENCHMARK(BM_DecodeAndPhoto12MPJPEG)->Arg(0)->Arg(imagecheck::kMeasureSide)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
