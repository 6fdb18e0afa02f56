#pragma once
// What the effects' command-line benchmarks share: timing a few runs, a
// worker pool of a chosen size, and the elliptical subject their kinds cut
// out or fill around.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "fx/pool.h"
#include "image/image.h"

namespace bench {

// The median and the least wall time of a few runs, and the processor time
// of the whole process per run, in milliseconds. On a shared machine the
// least wall time and the processor time are the better estimates of the
// cost.
struct Times {
  double median, least, cpu;
};

inline double CpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// warm: one run first, untimed (page faults, lazily built tables).
template <typename F>
Times Time(int runs, F f, bool warm = true) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ms;
  if (warm) f();
  const double cpu0 = CpuMs();
  for (int i = 0; i < runs; i++) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const double cpu = (CpuMs() - cpu0) / runs;
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), cpu};
}

// The effects run on a pool of this many workers while it lives (0: the
// process-wide pool).
class Workers {
 public:
  explicit Workers(int n) {
    if (n <= 0) return;
    pool_ = std::make_unique<fx::Pool>(n);
    use_ = std::make_unique<fx::UsePool>(*pool_);
  }

 private:
  std::unique_ptr<fx::Pool> pool_;
  std::unique_ptr<fx::UsePool> use_;
};

// A grey mask, 255 inside an ellipse over the middle of the picture.
inline image::Image EllipseMask(int w, int h) {
  image::Image mask(image::ColorModel::kGray, w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double u = (x - w / 2.0) / (w * 0.3), v = (y - h / 2.0) / (h * 0.35);
      *mask.At(x, y) = u * u + v * v <= 1 ? 255 : 0;
    }
  return mask;
}

}  // namespace bench
