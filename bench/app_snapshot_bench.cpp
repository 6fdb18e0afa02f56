// The time the undo point adds before a prompt leaves: the design files of
// a project with 20 designs (a scene, a poster, three code layers and a
// saved version each, about 20 KB per design) read into memory. Budget:
// under 20 ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>

#include "app/design_snapshot.h"
#include "base/files.h"

namespace {

void BM_TakeTwentyDesigns(benchmark::State& state) {
  std::string tmp = "/tmp/snap-bench-XXXXXX";
  if (!::mkdtemp(tmp.data())) {
    state.SkipWithError("mkdtemp");
    return;
  }
  for (int d = 1; d <= 20; ++d) {
    std::string dir = tmp + "/designs/d_" + std::to_string(d);
    (void)base::MkdirAll(dir + "/layers");
    (void)base::MkdirAll(dir + "/versions");
    (void)base::WriteFile(dir + "/scene.json", std::string(4000, 's'));
    (void)base::WriteFile(dir + "/poster.tsx", std::string(3000, 'p'));
    for (int l = 1; l <= 3; ++l) (void)base::WriteFile(dir + "/layers/l" + std::to_string(l) + ".tsx", std::string(2000, 'l'));
    (void)base::WriteFile(dir + "/versions/v1.json", std::string(7000, 'v'));
  }
  size_t designs = 0;
  for (auto _ : state) {
    auto taken = app::DesignSnap::Take("p", tmp);
    designs = taken->designs.size();
    benchmark::DoNotOptimize(taken);
  }
  state.counters["designs"] = static_cast<double>(designs);
  (void)base::RemoveAll(tmp);
}
BENCHMARK(BM_TakeTwentyDesigns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
