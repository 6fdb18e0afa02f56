// One canvas drag = one "patch" of a layer's frame through EditScene on a
// scene of about 100 KB: read, parse, apply, write in the store's layout,
// atomic replace. The in-memory part (parse, apply, serialise) is measured
// apart from the file system.
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "base/json.h"
#include "lumarel/edit.h"
#include "lumarel/edit_internal.h"
#include "lumarel/project_folder.h"
#include "lumarel/store.h"

namespace {

using base::Json;

Json layer(int i) {
  std::string id = "layer-" + std::to_string(i);
  return Json{
      {"id", id},
      {"name", "Layer " + std::to_string(i)},
      {"type", i % 3 == 0 ? "kit:Headline" : (i % 3 == 1 ? "image" : "code:layers/Card.tsx")},
      {"frame", {{"x", 83.5 + i}, {"y", 120 + 7 * i}, {"w", 914}, {"h", 240.25}, {"rotate", i % 7}}},
      {"props",
       {{"text", "Your *headline* number " + std::to_string(i) + " & more <b>"},
        {"size", 180},
        {"align", "left"},
        {"src", "assets/photo-" + std::to_string(i) + ".jpg"},
        {"fx", Json::array({{{"kind", "grain"}, {"amount", 0.25}}})}}},
      {"shadow", {{"x", 0}, {"y", 12}, {"blur", 24}, {"color", "#000000"}, {"opacity", 0.3}}},
      {"pins", Json::array({"frame", "props.text"})},
  };
}

// A scene whose written form is just over 100 KB: top-level layers and
// groups of four.
Json bigScene() {
  Json scene = {{"v", 1},
                {"canvas", {{"w", 1080}, {"h", 1440}, {"format", "feed"}, {"frames", 1}, {"bleed", 0}}},
                {"theme", {{"ground", "brand.paper"}, {"fg", "brand.ink"}, {"accent", "brand.accent"}}},
                {"layers", Json::array()}};
  for (int i = 0; (*base::Pretty(scene)).size() < 100 * 1024; ++i) {
    Json l = layer(i);
    if (i % 5 == 0) {
      l["type"] = "group";
      for (int k = 0; k < 4; ++k) l["children"].push_back(layer(100000 + i * 10 + k));
      i += 4;
    }
    scene["layers"].push_back(std::move(l));
  }
  return scene;
}

// The fastest repetition: on a shared, busy machine the median carries
// other processes' load, the minimum is closer to the code's own cost.
double minOf(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

lumarel::Op dragOp(int64_t n) {
  return lumarel::PatchOp{.id = "layer-100402",
                          .patch = Json{{"frame", {{"x", static_cast<double>(n % 1000) + 0.5}, {"y", 77}}}}};
}

void BM_EditSceneEndToEnd(benchmark::State& state) {
  std::string dir = "/tmp/lumarel-edit-bench-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const std::string text = *base::Pretty(bigScene());
  (void)base::MkdirAll(dir + "/designs/d1");
  (void)base::WriteFile(dir + "/designs/d1/scene.json", text);
  state.counters["scene_bytes"] = static_cast<double>(text.size());
  // Opened as the store opens a project: with its memory of the last edit.
  auto project = lumarel::ProjectFolder::Open(dir, std::make_shared<lumarel::SceneCache>());
  if (!project) {
    state.SkipWithError(project.error().Text().c_str());
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    auto r = project->EditScene("d1", {dragOp(n++)});
    if (!r) state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
  (void)base::RemoveAll(dir);
}
BENCHMARK(BM_EditSceneEndToEnd)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ComputeStatistics("min", minOf)
    ->ReportAggregatesOnly(true);

// The atomic replace alone (temporary file, flush to disk, rename).
void BM_WriteAtomic(benchmark::State& state) {
  std::string dir = "/tmp/lumarel-edit-bench-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const std::string text = *base::Pretty(bigScene());
  for (auto _ : state) {
    auto r = base::WriteFileAtomic(dir + "/scene.json", text);
    if (!r) state.SkipWithError(r.error().Text().c_str());
  }
  (void)base::RemoveAll(dir);
}
BENCHMARK(BM_WriteAtomic)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ComputeStatistics("min", minOf)->ReportAggregatesOnly(true);

void BM_ParseApplySerialise(benchmark::State& state) {
  const std::string text = *base::Pretty(bigScene());
  int64_t n = 0;
  for (auto _ : state) {
    auto doc = base::ParseJSON(text);
    if (auto r = lumarel::applyOp(*doc, dragOp(n++)); !r) state.SkipWithError(r.error().Text().c_str());
    auto out = base::Pretty(*doc);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ParseApplySerialise)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ComputeStatistics("min", minOf)
    ->ReportAggregatesOnly(true);

// The same for successive edits of one design, where EditScene starts from
// the document it wrote last: apply, serialise, and the copy it returns.
void BM_ReuseApplySerialise(benchmark::State& state) {
  Json doc = bigScene();
  int64_t n = 0;
  for (auto _ : state) {
    if (auto r = lumarel::applyOp(doc, dragOp(n++)); !r) state.SkipWithError(r.error().Text().c_str());
    auto out = base::Pretty(doc);
    Json returned = doc;
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(returned);
  }
}
BENCHMARK(BM_ReuseApplySerialise)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ComputeStatistics("min", minOf)
    ->ReportAggregatesOnly(true);

void BM_Parse(benchmark::State& state) {
  const std::string text = *base::Pretty(bigScene());
  for (auto _ : state) {
    auto doc = base::ParseJSON(text);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMicrosecond);

void BM_Serialise(benchmark::State& state) {
  const Json scene = bigScene();
  for (auto _ : state) {
    auto out = base::Pretty(scene);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Serialise)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The check that an edited scene still reads back (its nesting depth).
void BM_DepthCheck(benchmark::State& state) {
  Json doc = bigScene();
  for (auto _ : state) benchmark::DoNotOptimize(lumarel::checkReadable(doc));
}
BENCHMARK(BM_DepthCheck)->Unit(benchmark::kMicrosecond);
