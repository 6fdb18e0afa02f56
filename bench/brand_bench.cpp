// EnsureFonts on a brand whose fonts are resolved (an installed web font and
// an app font): the run the shell repeats every two minutes per open
// project, which must cost one reading of the document and a status of the
// first installed file, no lock and no write. And Palette over three
// 12-megapixel posters (decoding left out), as "Catch my brand" measures.
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "lumarel/brand.h"
#include "lumarel/brand_context.h"
#include "lumarel/project_folder.h"
#include "synthetic_photo.h"

namespace {

struct Scratch {
  Scratch() {
    char tmpl[] = "/tmp/brand-bench-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Scratch() { (void)base::RemoveAll(path); }
  std::string path;
};

void BM_EnsureFontsNothingToDo(benchmark::State& st) {
  Scratch dir;
  (void)base::MkdirAll(dir.path + "/brand/fonts/Inter");
  (void)base::WriteFile(dir.path + "/brand/fonts/Inter/inter-400-latin.woff2", std::string(24000, 'f'));
  (void)base::WriteFile(dir.path + "/brand/brand.json", R"({
  "colors": {"accent": "#3861f9", "ink": "#0b0b0c", "paper": "#ffffff"},
  "fonts": {
    "head": {"family": "Inter", "source": "google", "weights": [400],
             "files": [{"file": "brand/fonts/Inter/inter-400-latin.woff2", "weight": 400, "style": "normal",
                        "unicodeRange": "U+0000-00FF, U+0131, U+0152-0153"}],
             "status": "installed"},
    "text": {"family": "Stack Sans Headline", "source": "app"}
  },
  "logo": {},
  "voice": ""
}
)");
  auto project = lumarel::ProjectFolder::Open(dir.path).value();
  const base::Context ctx;
  for (auto _ : st) {
    auto changed = lumarel::EnsureFonts(ctx, project);
    if (!changed || *changed) st.SkipWithError("the resolved brand was changed");
  }
}
BENCHMARK(BM_EnsureFontsNothingToDo)->Unit(benchmark::kMicrosecond);

void BM_Palette3Posters12MP(benchmark::State& st) {
  static const std::vector<image::Image> posters = {bench::SyntheticPhoto(4000, 3000),
                                                    bench::SyntheticPhoto(3000, 4000),
                                                    bench::SyntheticPhoto(4000, 3000)};
  for (auto _ : st) benchmark::DoNotOptimize(lumarel::Palette(posters, 10));
}
BENCHMARK(BM_Palette3Posters12MP)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
