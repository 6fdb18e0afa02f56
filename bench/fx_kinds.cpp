// Every treatment kind at its defaults on a 12-megapixel photo (4000 x
// 3000): the median of a few runs of ApplyFiles with that one step (which
// includes converting the photo to a working copy, timed on its own in the
// first row). Kinds that need the cut-out get an elliptical mask; the layer
// styles and finishing kinds get the photo cut out by it. Project files
// (texture, map, cube, reference photo) are held in memory.
//
//   fx_kinds [--runs N] [--workers N] [--only KIND] [--size WxH]
//
// Prints a Markdown table: the median and least wall time of each, and the
// processor time it took. The last rows run the image component's own blur
// and sharpening at the same sigmas, for comparison.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "bench/fx_timing.h"
#include "bench/synthetic_photo.h"
#include "fx/kinds.h"
#include "fx/pipeline.h"
#include "fx/recipe.h"

namespace {

using bench::Time;
using bench::Times;

std::string Png(const image::Image& img) {
  auto b = image::EncodePNG(img);
  return b ? std::string(b->begin(), b->end()) : "";
}

// A 17-point cube that warms the photo a little.
std::string WarmCube() {
  std::string s = "TITLE \"warm\"\nLUT_3D_SIZE 17\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
  char line[96];
  for (int b = 0; b < 17; b++)
    for (int g = 0; g < 17; g++)
      for (int r = 0; r < 17; r++) {
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", std::min(1.0, r / 16.0 * 1.05), g / 16.0, b / 16.0 * 0.92);
        s += line;
      }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, workers = 0, w = 4000, h = 3000;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--workers")) workers = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
    if (!std::strcmp(argv[i], "--size")) std::sscanf(argv[i + 1], "%dx%d", &w, &h);
  }
  const bench::Workers pool(workers);

  const image::Image photo = bench::SyntheticPhoto(w, h);
  const image::Image mask = bench::EllipseMask(w, h);
  image::Image cutout = photo;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) cutout.At(x, y)[3] = *mask.At(x, y);
  const std::map<std::string, std::string> files = {
      {"paper.png", Png(bench::SyntheticPhoto(1200, 1600))},
      {"map.png", Png(bench::SyntheticPhoto(800, 600))},
      {"ref.png", Png(bench::SyntheticPhoto(600, 400))},
      {"warm.cube", WarmCube()},
  };
  const fx::FileReader reader = [&files](std::string_view name) -> base::Result<std::string> {
    auto it = files.find(std::string(name));
    if (it == files.end()) return base::Fail("no such file");
    return it->second;
  };
  // The parameters a kind cannot run without.
  const std::map<std::string_view, std::string> needs = {
      {"duotone", R"("dark":"#1b1f5e","light":"#ffd27a")"},
      {"selective", R"("range":"reds","cyan":0.3)"},
      {"gradientmap", R"("stops":[[0,"#1b1f5e"],[1,"#ffd27a"]])"},
      {"lut", R"("file":"warm.cube")"},
      {"look", R"("name":"film-warm")"},
      {"match", R"("to":"ref.png")"},
      {"displace", R"("map":"map.png")"},
      {"texture", R"("file":"paper.png")"},
      {"blend", R"("with":"#ff6a3d")"},
      {"mesh", R"("colors":["#ff0000","#00ff00","#0000ff","#ffffff"])"},
      {"heal", R"("spots":[[2000,1500,40]])"},
      {"fill", R"("region":"subject")"},
      {"expand", R"("left":64)"},
  };
  const std::vector<std::string_view> cut = {"sticker", "shadow", "contact", "stroke", "glow", "innershadow", "bevel"};

  auto row = [](const std::string& name, Times t) {
    std::printf("| %s | %.0f | %.0f | %.0f |\n", name.c_str(), t.median, t.least, t.cpu);
  };
  std::printf("| kind | median ms | least ms | processor ms |\n|---|---|---|---|\n");
  row("(working copy alone)", Time(runs, [&] { (void)image::ToNRGBA(photo); }));
  for (const fx::KindSpec& k : fx::Kinds()) {
    if (!only.empty() && k.name != only) continue;
    auto it = needs.find(k.name);
    const std::string recipe =
        "[{\"type\":\"" + std::string(k.name) + "\"" + (it == needs.end() ? "" : "," + it->second) + "}]";
    auto steps = fx::Parse(recipe);
    if (!steps) {
      std::printf("| %s | %s | | |\n", std::string(k.name).c_str(), steps.error().Text().c_str());
      continue;
    }
    const bool on_cutout = std::find(cut.begin(), cut.end(), k.name) != cut.end();
    const image::Image& in = on_cutout ? cutout : photo;
    std::string failure;
    const Times t = Time(runs, [&] {
      auto out = fx::ApplyFiles(in, &mask, *steps, reader);
      if (!out) failure = out.error().Text();
    });
    if (!failure.empty()) {
      std::printf("| %s | %s | | |\n", std::string(k.name).c_str(), failure.c_str());
    } else {
      row(std::string(k.name), t);
    }
    std::fflush(stdout);
  }
  if (only.empty()) {
    row("(image component's blur, sigma 3.2)", Time(runs, [&] { (void)image::GaussianBlur(photo, 8 / 2.5); }));
    row("(image component's sharpening, sigma 1)", Time(runs, [&] { (void)image::Sharpen(photo, 1); }));
  }
  return 0;
}
