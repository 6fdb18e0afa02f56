// Library passes over a work root of 200 unchanged projects: the 20-second
// loop's cost when nothing happened.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/files.h"
#include "lumarel/library.h"
#include "lumarel/store.h"

namespace {

// Fills a temporary store with projects, opens a library on it and syncs once, so that the timed
// passes start from a settled state. That first pass belongs to the setup; without it the first
// timed one would meet new projects. The store is declared before the library opened on it, so it
// is destroyed after it.
struct World {
  std::string tmp;
  std::unique_ptr<lumarel::Store> store;
  std::unique_ptr<lumarel::Library> library;

  explicit World(int projects) {
    std::string tmpl = "/tmp/library-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    tmp = tmpl;
    store = std::move(*lumarel::Store::New({.root = tmp + "/root"}));
    for (int i = 0; i < projects; ++i) (void)store->Create("Poster " + std::to_string(i), "story", 0, 0);
    library = std::move(*lumarel::Library::OpenLibrary({.dir = tmp + "/Lumarel"}, *store));
    (void)library->Sync();
  }
  ~World() { (void)base::RemoveAll(tmp); }
};

void BM_SyncUnchanged(benchmark::State& state) {
  World w(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = w.library->Sync();
    // A pass that reports a change is rejected just like one that fails, since its time would not
    // be that of an idle pass.
    if (!r.ok() || r.value) state.SkipWithError("the pass changed something");
  }
}
BENCHMARK(BM_SyncUnchanged)->Arg(200)->Unit(benchmark::kMillisecond);

// Times SaveChanges alone on the same settled library, without the rest of a Sync.
void BM_SaveChangesUnchanged(benchmark::State& state) {
  World w(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!w.library->SaveChanges()) state.SkipWithError("sealing failed");
  }
}
BENCHMARK(BM_SaveChangesUnchanged)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
