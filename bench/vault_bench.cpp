// Seal and Unseal of a 64 MB folder: 40 MB of photos (stored) and 24 MB of
// text (deflated).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/crypto.h"
#include "base/files.h"
#include "vault/vault.h"

namespace {

// Lays out a project folder of photos and scenes under a temporary path, which the benchmarks then
// seal or unseal, and removes it all when it goes out of scope. Each benchmark function builds its
// own before timing starts. The photos are random bytes, which do not compress, while the scenes
// repeat one text that does.
struct Folder {
  std::string tmp;
  Folder() {
    std::string tmpl = "/tmp/vault-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    tmp = tmpl;
    (void)base::MkdirAll(tmp + "/p/assets");
    (void)base::MkdirAll(tmp + "/p/designs");
    for (int i = 0; i < 10; ++i) {
      (void)base::WriteFile(tmp + "/p/assets/photo-" + std::to_string(i) + ".jpg",
                            base::RandomBytes(4 << 20));
    }
    std::string text;
    for (int i = 0; text.size() < (1 << 20); ++i) {
      // Ids repeat every 97 lines and x wraps at 1080: i = 200 gives layer-6 and 1400 % 1080 =
      // 320.
      text += "{\"id\": \"layer-" + std::to_string(i % 97) + "\", \"x\": " + std::to_string(i * 7 % 1080) +
              "},\n";
    }
    for (int i = 0; i < 24; ++i)
      (void)base::WriteFile(tmp + "/p/designs/scene-" + std::to_string(i) + ".json", text);
  }
  ~Folder() { (void)base::RemoveAll(tmp); }
};

void BM_Seal(benchmark::State& state) {
  Folder f;
  for (auto _ : state) {
    if (!vault::Seal(f.tmp + "/p", f.tmp + "/p.lumarel")) state.SkipWithError("seal failed");
  }
  // 40 MiB of photos plus 24 texts of just over 1 MiB each, rounded to 64 MiB.
  state.SetBytesProcessed(state.iterations() * (64 << 20));
}
BENCHMARK(BM_Seal)->Unit(benchmark::kMillisecond);

// Sealing once before the loop keeps its cost out of the timing. The throughput counts unpacked
// bytes, so it compares directly with BM_Seal.
void BM_Unseal(benchmark::State& state) {
  Folder f;
  (void)vault::Seal(f.tmp + "/p", f.tmp + "/p.lumarel");
  for (auto _ : state) {
    if (!vault::Unseal(f.tmp + "/p.lumarel", f.tmp + "/out")) state.SkipWithError("unseal failed");
  }
  state.SetBytesProcessed(state.iterations() * (64 << 20));
}
BENCHMARK(BM_Unseal)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
