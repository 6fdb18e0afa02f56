// Path and List over a work root of 500 projects. "Scan" is the lookup that
// reads every manifest on each call, for comparison with the store's cached
// Path.
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "lumarel/manifest.h"
#include "lumarel/project_folder.h"
#include "lumarel/store.h"

namespace {

constexpr int kProjects = 500;

struct Root {
  std::string dir;
  std::unique_ptr<lumarel::Store> store;
  std::vector<std::string> ids;

  Root() {
    std::string tmpl = "/tmp/lumarel-store-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    store = std::move(*lumarel::Store::New({.root = dir + "/projects"}));
    for (int i = 0; i < kProjects; ++i) {
      auto p = store->Create("Project " + std::to_string(i), "feed", 0, 0);
      if (!p) std::abort();
      ids.push_back(p->id);
    }
  }
  ~Root() { (void)base::RemoveAll(dir); }
};

Root& root() {
  static Root r;
  return r;
}

// Reads every manifest in name order and returns the first folder with id.
std::string scanPath(const std::string& work_root, const std::string& id) {
  auto entries = base::ListDir(work_root);
  if (!entries) return "";
  for (const auto& e : *entries) {
    if (!e.is_dir || !e.name.ends_with(".lumarel")) continue;
    auto project = lumarel::ProjectFolder::Open(base::JoinPath(work_root, e.name));
    if (!project) continue;
    auto m = lumarel::ReadManifest(project->Root());
    if (m && m->id == id) return base::JoinPath(work_root, e.name);
  }
  return "";
}

void BM_Path(benchmark::State& state) {
  Root& r = root();
  size_t i = 0;
  for (auto _ : state) {
    auto p = r.store->Path(r.ids[i++ % r.ids.size()]);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_Path);

void BM_PathScan(benchmark::State& state) {
  Root& r = root();
  size_t i = 0;
  for (auto _ : state) {
    auto p = scanPath(r.store->Root(), r.ids[i++ % r.ids.size()]);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PathScan);

// One library pass: Path for every project in turn.
void BM_PathEveryProject(benchmark::State& state) {
  Root& r = root();
  for (auto _ : state) {
    for (const auto& id : r.ids) benchmark::DoNotOptimize(r.store->Path(id));
  }
}
BENCHMARK(BM_PathEveryProject)->Unit(benchmark::kMillisecond);

void BM_List(benchmark::State& state) {
  Root& r = root();
  for (auto _ : state) {
    auto l = r.store->List();
    if (!l || l->size() != size_t(kProjects)) state.SkipWithError("bad list");
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_List)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
