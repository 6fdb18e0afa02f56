// Code-layer builds: one long-lived esbuild service child against one
// esbuild process per build, on the same small layer; and the service with
// every import resolved and read through the project's root (BundleFile),
// against esbuild reading the disk itself.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "base/files.h"
#include "base/root.h"
#include "render/bundle.h"

namespace {

// Writes one small layer to a temporary folder and times how long esbuild takes to bundle it. The
// folder is made on first use and shared by the benchmarks, so they all build the same source. Two
// of them go through one common loop that differs only in the esbuild mode, while the third hands
// the layer to BundleFile through an opened root. Starting esbuild and opening the folder happen
// before the timed loops.
std::string layerDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/lumarel-bundle-bench-XXXXXX";
    std::string d = ::mkdtemp(tmpl);
    (void)base::MkdirAll(d + "/layers");
    (void)base::WriteFile(d + "/layers/Card.tsx",
                          "import { useState } from \"react\";\n"
                          "import { photo } from \"@lumarel/kit\";\n"
                          "import { pad } from \"./util\";\n"
                          "export default function Card(p: { title: string }) {\n"
                          "  const [n] = useState(2);\n"
                          "  return <div style={{ padding: pad(n) }}><img src={photo(\"a.png\")} />{p.title}</div>;\n"
                          "}\n");
    (void)base::WriteFile(d + "/layers/util.ts", "export const pad = (n: number): number => n * 8;\n");
    return d;
  }();
  return dir;
}

// React and the kit stay external, so of the layer's three imports only ./util is read and
// bundled. These flags reach Build alone; BundleFile is called without any.
const std::vector<std::string> kFlags = {
    "--bundle",           "--format=esm",           "--platform=browser", "--target=es2022",
    "--charset=utf8",     "--jsx=automatic",        "--external:react",   "--external:react/*",
    "--external:@lumarel/kit", "--log-level=silent",
};

// Start runs once per call, outside the timing, so the long-lived service's launch is not counted
// in its builds.
void run(benchmark::State& state, render::EsbuildMode mode) {
  auto es = render::Esbuild::Start({.mode = mode});
  if (!es) {
    state.SkipWithError(es.error().Text().c_str());
    return;
  }
  std::string dir = layerDir();
  for (auto _ : state) {
    auto out = (*es)->Build(dir + "/layers/Card.tsx", dir + "/layers", kFlags);
    // A build that succeeds but yields no file also counts as failed, which keeps the front()
    // below valid.
    if (!out || out->files.empty()) {
      state.SkipWithError("build failed");
      return;
    }
    benchmark::DoNotOptimize(out->files.front().size());
  }
}

void BM_BundleService(benchmark::State& s) { run(s, render::EsbuildMode::kService); }
void BM_BundlePerBuild(benchmark::State& s) { run(s, render::EsbuildMode::kPerBuild); }

// Has its own loop because BundleFile takes the root and a path relative to it, where Build takes
// absolute paths.
void BM_BundleFileInProject(benchmark::State& state) {
  auto es = render::Esbuild::Start();
  auto root = base::Root::Open(layerDir(), {.refuse_hidden = true});
  // Both results are checked before the loop, which dereferences them on each pass.
  if (!es || !root) {
    state.SkipWithError("no esbuild or no folder");
    return;
  }
  for (auto _ : state) {
    auto mod = render::BundleFile(**es, *root, "layers/Card.tsx");
    if (!mod) {
      state.SkipWithError(mod.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(mod->size());
  }
}

BENCHMARK(BM_BundleService)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundleFileInProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundlePerBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
