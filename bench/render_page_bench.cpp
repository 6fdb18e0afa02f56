// Code-layer builds: one long-lived esbuild service child against one
// esbuild process per build, on the same small layer.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "base/files.h"
#include "render/bundle.h"

namespace {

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

const std::vector<std::string> kFlags = {
    "--bundle",           "--format=esm",           "--platform=browser", "--target=es2022",
    "--charset=utf8",     "--jsx=automatic",        "--external:react",   "--external:react/*",
    "--external:@lumarel/kit", "--log-level=silent",
};

void run(benchmark::State& state, render::Esbuild::Mode mode) {
  auto es = render::Esbuild::Start("", mode);
  if (!es) {
    state.SkipWithError(es.error().Text().c_str());
    return;
  }
  std::string dir = layerDir();
  for (auto _ : state) {
    auto out = (*es)->Build(dir + "/layers/Card.tsx", dir + "/layers", kFlags);
    if (!out || out->files.empty()) {
      state.SkipWithError("build failed");
      return;
    }
    benchmark::DoNotOptimize(out->files.front().size());
  }
}

void BM_BundleService(benchmark::State& s) { run(s, render::Esbuild::Mode::kService); }
void BM_BundlePerBuild(benchmark::State& s) { run(s, render::Esbuild::Mode::kPerBuild); }

BENCHMARK(BM_BundleService)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundlePerBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
