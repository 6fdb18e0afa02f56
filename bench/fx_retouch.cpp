// The heavy whole-photo treatments on a 12-megapixel photo (4000 x 3000):
// a fill of the whole background (everything but an elliptical subject),
// the pencil and ink sketches, heal, expand and trace; and the patch search
// of that fill side by side with the same search written plainly (every tap
// bounds-checked and summed in full), which must choose the same sources.
//
//   fx_retouch CASE [--runs N] [--size WxH] [--workers N]
//
//   fx_retouch hole PHOTO MASK OUT [RECIPE]
//
// CASE is fill, pencil, ink, heal, expand, trace, svg, search or preview.
// "preview" renders a two-step recipe through the effects cache (a fresh
// cache each run, so every render is a miss) at full size and at 1024 px,
// as photo_preview did and now does. "hole"
// fills the white of MASK (a grey PNG of the photo's size) in PHOTO and
// writes the result as a PNG to OUT, for bench/fx_retouch_quality.py to
// hold beside OpenCV's inpainting; RECIPE, when given, runs instead of the
// fill, with MASK as the cut-out mask. Run one case
// per process: the peak memory reported is the process's high-water mark,
// less what it held before the case ran (the photo, its mask and the
// working copies made here). bench/fx_retouch.sh runs every case.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "base/files.h"
#include "base/temp_folder.h"
#include "bench/fx_timing.h"
#include "bench/synthetic_photo.h"
#include "fx/cache.h"
#include "fx/kinds.h"
#include "fx/patch_testing.h"
#include "fx/pipeline.h"
#include "fx/treat.h"

namespace {

// The resident set now, in MiB.
double RssMiB() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double PeakMiB() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fx_retouch fill|pencil|ink|heal|expand|trace|svg|search [--runs N] [--size WxH]\n");
    return 2;
  }
  const std::string which = argv[1];
  if (which == "hole") {
    if (argc != 5 && argc != 6) return std::fprintf(stderr, "usage: fx_retouch hole PHOTO MASK OUT [RECIPE]\n"), 2;
    auto photo = image::DecodeFile(argv[2]);
    auto mask = image::DecodeFile(argv[3]);
    if (!photo || !mask) return std::fprintf(stderr, "cannot read the photo or the mask\n"), 1;
    const image::Image grey = image::ToGray(mask->image);
    auto steps = fx::Parse(argc == 6 ? argv[5] : R"([{"type":"fill","region":"subject"}])");
    if (!steps) return std::fprintf(stderr, "%s\n", steps.error().Text().c_str()), 1;
    auto out = fx::ApplyFiles(photo->image, &grey, *steps, fx::FileReader());
    if (!out) return std::fprintf(stderr, "%s\n", out.error().Text().c_str()), 1;
    auto png = image::EncodePNG(*out);
    std::ofstream(argv[4], std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    return 0;
  }
  int runs = 3, w = 4000, h = 3000, workers = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--size")) std::sscanf(argv[i + 1], "%dx%d", &w, &h);
    if (!std::strcmp(argv[i], "--workers")) workers = std::atoi(argv[i + 1]);
  }
  const bench::Workers pool(workers);
  const image::Image photo = bench::SyntheticPhoto(w, h);
  const image::Image mask = bench::EllipseMask(w, h);

  if (which == "preview") {
    auto dir = base::MakeTempDir("fx-preview");
    if (!dir) return std::fprintf(stderr, "%s\n", dir.error().Text().c_str()), 1;
    auto jpeg = image::EncodeJPEG(photo, 90);
    const std::string path = *dir + "/photo.jpg";
    if (!jpeg || !base::WriteFile(path, std::string(jpeg->begin(), jpeg->end())))
      return std::fprintf(stderr, "cannot write the photo\n"), 1;
    const char* recipe = R"([{"type":"look","name":"punchy"},{"type":"clarity"}])";
    std::printf("| photo_preview render of %dx%d | median ms | least ms | processor ms |\n|---|---|---|---|\n", w, h);
    int run = 0;
    std::string failure;
    for (int longest : {0, 1024}) {
      const bench::Times t = bench::Time(
          runs,
          [&] {
            auto cache = fx::NewCache(*dir + "/cache" + std::to_string(run++));
            if (!cache) return void(failure = cache.error().Text());
            auto out = (*cache)->RenderSized(path, recipe, longest);
            if (!out) failure = out.error().Text();
          },
          false);
      std::printf("| %s | %.0f | %.0f | %.0f |\n", longest ? "1024 px" : "full size", t.median, t.least, t.cpu);
    }
    (void)base::RemoveAll(*dir);
    if (!failure.empty()) return std::fprintf(stderr, "%s\n", failure.c_str()), 1;
    return 0;
  }

  if (which == "search") {
    // The search image and hole of a full-background fill, as refine makes
    // them: the photo reduced four times, the hole its blocks' largest value.
    const int s = 4, sw = w / s, sh = h / s;
    const image::Image small = *image::Resize(photo, sw, sh, image::Kernel::kBiLinear);
    fx::plane hole(sw, sh);
    size_t holes = 0;
    for (int j = 0; j < sh; j++)
      for (int i = 0; i < sw; i++) {
        uint8_t m = 255;
        for (int v = 0; v < s; v++)
          for (int u = 0; u < s; u++) m = std::min(m, *mask.At(s * i + u, s * j + v));
        hole.Row(j)[i] = m < 255 ? 1 : 0;
        holes += m < 255;
      }
    fx::PatchField fast;
    fx::testing::PlainField plain;
    const bench::Times tf = bench::Time(runs, [&] { fast = fx::patchOffsets(small, hole, 2); }, false);
    const bench::Times tp = bench::Time(runs, [&] { plain = fx::testing::PlainPatchOffsets(small, hole, 2); }, false);
    size_t differ = 0;
    for (size_t i = 0; i < hole.v.size(); i++) {
      const int32_t k = fast.index[i];
      if (k >= 0 && (fast.dx[size_t(k)] != plain.dx[i] || fast.dy[size_t(k)] != plain.dy[i])) differ++;
    }
    std::printf("search of %dx%d, %zu hole pixels, 2 iterations\n", sw, sh, holes);
    std::printf("| search | median ms | least ms | processor ms |\n|---|---|---|---|\n");
    std::printf("| ours | %.0f | %.0f | %.0f |\n", tf.median, tf.least, tf.cpu);
    std::printf("| plain | %.0f | %.0f | %.0f |\n", tp.median, tp.least, tp.cpu);
    std::printf("sources that differ: %zu\n", differ);
    return differ == 0 ? 0 : 1;
  }

  struct Recipe {
    const char* name;
    const char* json;
  } recipes[] = {
      {"fill", R"([{"type":"fill","region":"background"}])"},
      {"pencil", R"([{"type":"sketch"}])"},
      {"ink", R"([{"type":"sketch","style":"ink"}])"},
      {"heal", R"([{"type":"heal","spots":[[1000,800,40],[2500,1200,120],[3900,2900,60]]}])"},
      {"expand", R"([{"type":"expand","left":48,"right":48,"top":200}])"},
      {"trace", R"([{"type":"trace"}])"},
  };
  const fx::FileReader none;
  for (const Recipe& r : recipes) {
    if (which != r.name && !(which == "svg" && std::string(r.name) == "trace")) continue;
    auto steps = fx::Parse(r.json);
    if (!steps) return std::fprintf(stderr, "%s\n", steps.error().Text().c_str()), 1;
    const double before = RssMiB();
    std::string failure;
    auto run = [&] {
      if (which == "svg") {
        (void)fx::traceSVG(photo, steps->back());
        return;
      }
      auto out = fx::ApplyFiles(photo, &mask, *steps, none);
      if (!out) failure = out.error().Text();
    };
    // No warm-up run: the first run's peak is what a render costs.
    const bench::Times t = bench::Time(runs, run, false);
    if (!failure.empty()) return std::fprintf(stderr, "%s\n", failure.c_str()), 1;
    std::printf("| %s %dx%d | %.0f | %.0f | %.0f | %.0f |\n", which.c_str(), w, h, t.median, t.least, t.cpu,
                PeakMiB() - before);
  }
  return 0;
}
