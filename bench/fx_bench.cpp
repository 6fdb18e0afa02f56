// Photo effects hot paths: the Gaussian blur of a 12-megapixel plane (exact
// taps and the recursive filter, on one worker and on all), and the cache:
// a hit, a 480-pixel preview of a 12-megapixel JPEG that misses (cold, and
// with the photo already decoded, as in a slider session), and a full-size
// render.
#include <stdlib.h>

#include <cmath>
#include <random>

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "fx/cache.h"
#include "fx/pixels.h"

namespace {

const fx::plane& Plane() {
  static const fx::plane p = [] {
    fx::plane out(4000, 3000);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    for (int y = 0; y < out.h; y++)
      for (int x = 0; x < out.w; x++)
        out.v[size_t(x + out.w * y)] = fx::clamp01(0.5 + 0.3 * std::sin(x * 0.01) * std::cos(y * 0.013) + noise(rng));
    return out;
  }();
  return p;
}

void BM_GaussExact(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(fx::gaussExact(Plane(), double(st.range(0))));
}
BENCHMARK(BM_GaussExact)->Arg(10)->Arg(16)->Arg(20)->Arg(92)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_GaussRecursive(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(fx::gaussRecursive(Plane(), double(st.range(0))));
}
BENCHMARK(BM_GaussRecursive)->Arg(10)->Arg(92)->Unit(benchmark::kMillisecond)->UseRealTime();

// What plane::gauss chooses, on one worker.
void BM_GaussOneWorker(benchmark::State& st) {
  fx::Pool one(1);
  fx::UsePool use(one);
  for (auto _ : st) benchmark::DoNotOptimize(Plane().gauss(double(st.range(0))));
}
BENCHMARK(BM_GaussOneWorker)->Arg(10)->Arg(92)->Unit(benchmark::kMillisecond)->UseRealTime();

// A photo-like 4000x3000 JPEG in a project folder.
struct Project {
  std::string root, photo;
  Project() {
    char tmpl[] = "/tmp/fx-bench-XXXXXX";
    root = mkdtemp(tmpl);
    (void)base::WriteFile(root + "/lumarel.json", "{}");
    image::Image img(image::ColorModel::kNRGBA, 4000, 3000);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 3);
    for (int y = 0; y < 3000; y++) {
      uint8_t* p = img.Row(y);
      for (int x = 0; x < 4000; x++, p += 4) {
        float base = 110 + 60 * std::sin(x * 7.0f / 4000 + y * 3.0f / 3000) + 40 * std::cos(y * 11.0f / 3000);
        for (int c = 0; c < 3; c++) p[c] = uint8_t(std::clamp(base + 20 * (c - 1) + noise(rng), 0.0f, 255.0f));
        p[3] = 255;
      }
    }
    auto jpg = image::EncodeJPEG(img, 90);
    photo = root + "/photo.jpg";
    (void)base::WriteFile(photo, std::string_view(reinterpret_cast<const char*>(jpg->data()), jpg->size()));
  }
  ~Project() { (void)base::RemoveAll(root); }
  std::string NewDir() {
    static int n = 0;
    return root + "/cache" + std::to_string(n++);
  }
};

Project& TheProject() {
  static Project p;
  return p;
}

std::string Blur(int radius) { return "[{\"type\":\"blur\",\"radius\":" + std::to_string(radius) + "}]"; }

void BM_CacheHit(benchmark::State& st) {
  auto cache = *fx::NewCache(TheProject().NewDir());
  (void)cache->RenderSized(TheProject().photo, Blur(3), 480);
  for (auto _ : st) benchmark::DoNotOptimize(cache->RenderSized(TheProject().photo, Blur(3), 480));
  st.counters["decodes"] = double(cache->Stats().decodes);
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMillisecond)->UseRealTime();

// Nothing cached: a new cache each time, so the photo is read, hashed,
// decoded (at a reduced JPEG scale), reduced, treated and written.
void BM_Preview480MissCold(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    auto cache = *fx::NewCache(TheProject().NewDir());
    st.ResumeTiming();
    auto path = cache->RenderSized(TheProject().photo, Blur(10), 480);
    if (!path) st.SkipWithError(path.error().Text().c_str());
  }
}
BENCHMARK(BM_Preview480MissCold)->Unit(benchmark::kMillisecond)->UseRealTime();

// A slider session: every request a new recipe, the photo decoded once.
void BM_Preview480MissWarm(benchmark::State& st) {
  auto cache = *fx::NewCache(TheProject().NewDir());
  int r = 1;
  for (auto _ : st) {
    auto path = cache->RenderSized(TheProject().photo, Blur(r++ % 100 + 1), 480);
    if (!path) st.SkipWithError(path.error().Text().c_str());
  }
  st.counters["decodes"] = double(cache->Stats().decodes);
}
BENCHMARK(BM_Preview480MissWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullSizeMissWarm(benchmark::State& st) {
  auto cache = *fx::NewCache(TheProject().NewDir());
  int r = 1;
  for (auto _ : st) {
    auto path = cache->RenderSized(TheProject().photo, "[{\"type\":\"sharpen\",\"amount\":" + std::to_string(r++ % 4 + 1) + "}]", 0);
    if (!path) st.SkipWithError(path.error().Text().c_str());
  }
}
BENCHMARK(BM_FullSizeMissWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
