// Measuring a 12-megapixel photo for its preflight record (decode, then the
// photo-or-graphic check of a reduced copy), and listing the assets of a
// project of 500 photos whose records exist: no picture is decoded, each
// asset costs a status, a record read and its parse.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "assets/preflight.h"
#include "base/files.h"
#include "base/root.h"
#include "image/image.h"
#include "lumarel/assets.h"
#include "lumarel/project_folder.h"
#include "synthetic_photo.h"

namespace {

// A scratch folder for the run, removed at exit.
struct Scratch {
  Scratch() {
    char tmpl[] = "/tmp/assets-bench-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Scratch() { (void)base::RemoveAll(path); }
  std::string path;
};

const Scratch& Dir() {
  static const Scratch s;
  return s;
}

void BM_Preflight12MPPhoto(benchmark::State& st) {
  static const bool made = [] {
    auto jpg = image::EncodeJPEG(bench::SyntheticPhoto(4000, 3000), 90).value();
    return bool(base::WriteFile(Dir().path + "/photo.jpg", std::string(jpg.begin(), jpg.end())));
  }();
  auto root = base::Root::Open(Dir().path).value();
  assets::Report r;
  for (auto _ : st) {
    if (!made || !assets::Check(root, "photo.jpg", assets::kImage, r)) st.SkipWithError("no photo");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Preflight12MPPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

// mtime of every record, to prove the listing wrote (and so decoded) none.
std::vector<int64_t> RecordTimes(const std::string& dir, int n) {
  std::vector<int64_t> out;
  for (int i = 0; i < n; ++i) {
    struct stat st{};
    ::stat((dir + "/photo-" + std::to_string(i) + ".jpg.preflight.json").c_str(), &st);
    out.push_back(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
  }
  return out;
}

void BM_Assets500PhotosWithRecords(benchmark::State& st) {
  constexpr int kPhotos = 500;
  const std::string project = Dir().path + "/P.lumarel";
  static const bool made = [&] {
    auto jpg = image::EncodeJPEG(bench::SyntheticPhoto(640, 480), 85).value();
    const std::string bytes(jpg.begin(), jpg.end());
    if (!base::MkdirAll(project + "/assets")) return false;
    auto root = base::Root::Open(project).value();
    for (int i = 0; i < kPhotos; ++i) {
      const std::string rel = "assets/photo-" + std::to_string(i) + ".jpg";
      if (!base::WriteFile(project + "/" + rel, bytes)) return false;
      assets::Report r;
      if (!assets::Write(root, rel, assets::kImage, r)) return false;
    }
    return true;
  }();
  if (!made) {
    st.SkipWithError("could not make the project");
    return;
  }
  auto folder = lumarel::ProjectFolder::Open(project).value();
  const auto before = RecordTimes(project + "/assets", kPhotos);
  size_t listed = 0;
  for (auto _ : st) listed = lumarel::Assets(folder).size();
  if (listed != kPhotos) st.SkipWithError("wrong count");
  if (RecordTimes(project + "/assets", kPhotos) != before) st.SkipWithError("a record was measured again");
  st.counters["assets"] = static_cast<double>(listed);
}
BENCHMARK(BM_Assets500PhotosWithRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
