// Times the render engine on one test page:
//   start    browser start to the first finished render
//   warm     one render (new tab, load, ready flag, capture, close), median
//   parallel eight renders at once on the one browser, against one alone
// Usage: render_bench PAGE.html [RENDERS]. Prints one JSON object.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/time.h"
#include "render/engine.h"

namespace {

double ms(int64_t ns) { return ns / 1e6; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: render_bench PAGE.html [RENDERS]\n");
    return 2;
  }
  char* real = ::realpath(argv[1], nullptr);
  if (!real) {
    std::fprintf(stderr, "no such page: %s\n", argv[1]);
    return 2;
  }
  std::string url = std::string("file://") + real;
  ::free(real);
  int renders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;

  render::Job job;
  job.page_url = url;
  job.width = 1080;
  job.height = 1440;
  auto once = [&](const std::shared_ptr<render::Engine>& e) {
    auto r = e->Render(base::Context(), job);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      std::exit(1);
    }
    return r->frames.at(0).size();
  };

  int64_t t0 = base::MonotonicNano();
  auto engine = render::NewEngine(base::Context(), "", false, "");
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().Text().c_str());
    return 1;
  }
  int64_t started = base::MonotonicNano();
  size_t bytes = once(*engine);
  int64_t first = base::MonotonicNano();

  for (int i = 0; i < 3; ++i) once(*engine);  // warm-up
  std::vector<double> warm;
  for (int i = 0; i < renders; ++i) {
    int64_t a = base::MonotonicNano();
    once(*engine);
    warm.push_back(ms(base::MonotonicNano() - a));
  }
  std::vector<double> eights;
  for (int round = 0; round < 3; ++round) {
    int64_t a = base::MonotonicNano();
    std::vector<std::future<size_t>> all;
    for (int i = 0; i < 8; ++i) all.push_back(std::async(std::launch::async, once, *engine));
    for (auto& f : all) f.get();
    eights.push_back(ms(base::MonotonicNano() - a));
  }
  (*engine)->Close();
  std::printf(
      "{\"client\":\"lumarel\",\"start_ms\":%.1f,\"start_to_first_render_ms\":%.1f,\"warm_median_ms\":%.1f,"
      "\"warm_min_ms\":%.1f,\"eight_parallel_ms\":%.1f,\"png_bytes\":%zu,\"renders\":%d}\n",
      ms(started - t0), ms(first - t0), median(warm), *std::min_element(warm.begin(), warm.end()), median(eights),
      bytes, renders);
  return 0;
}
