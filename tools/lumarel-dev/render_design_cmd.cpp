// lumarel-dev render design: renders one design folder end to end through
// the engine, serving the render page and the project's files itself.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/root.h"
#include "base/strings.h"
#include "dev.h"
#include "render/browser.h"
#include "render/bundle.h"
#include "render/engine.h"
#include "render/page.h"

namespace {

// Picks the render page: the embedded one unless the source tree is asked for, and the source tree
// again when nothing is embedded. Returns null if no source root is found, which design reports as
// an error. A page made from source keeps the raw es pointer, so the caller must keep esbuild
// alive longer than the page.
std::unique_ptr<render::Page> pickPage(bool from_source, render::Esbuild* es) {
  if (!from_source) {
    if (auto p = render::Embedded()) return p;
  }
  auto root = render::FindRoot(render::SourceRootCandidates());
  if (!root) return nullptr;
  return std::make_unique<render::Page>(*root, render::PageOptions{.esbuild = es});
}

// Starts a local server for the page and the project's files, builds a job whose addresses point
// at it, then either keeps serving or renders the job one or more times. The server has to stay up
// for the whole of both paths.
int design(const dev::Call& c) {
  std::string design_dir = base::CleanPath(c.Text("DESIGN"));
  // The project is two levels above the design. For /w/shop/designs/d1 it is /w/shop, and
  // design_rel becomes "designs/d1", the path as seen from the project.
  std::string project = base::Dir(base::Dir(design_dir));
  std::string design_rel = base::BaseName(base::Dir(design_dir)) + "/" + base::BaseName(design_dir);

  auto es = render::Esbuild::Start();
  if (!es) return dev::Fail(es.error());
  auto page = pickPage(c.Switch("--source"), es->get());
  if (!page) return dev::Fail("render: this build has no render page");
  // Opened at the project, not the design, so that design_rel resolves inside it. Hidden files are
  // refused.
  auto root = base::Root::Open(project, {.refuse_hidden = true});
  if (!root) return dev::Fail(root.error());
  // Holds a raw pointer to the page. Locals are destroyed in reverse order, so the server goes
  // first, then the page, then esbuild.
  render::PageServer server(page.get(), std::move(*root));
  if (auto st = server.Start(); !st) return dev::Fail(st.error());
  // Read after Start. The base has to end in a slash, since paths are appended to it directly.
  std::string base_url = server.Base();

  auto job = render::DesignJob(**es, server.Project(), design_rel, base_url + "render/index.html", base_url + "files/");
  if (!job) return dev::Fail(job.error());
  // DesignJob has already filled in the job, so scale and format are replaced only when asked for,
  // while the checks and output path below are always set from the flags.
  if (c.Has("--scale")) job->scale = c.Number("--scale");
  if (c.Has("--format")) {
    auto format = render::ParseFormat(c.Text("--format"));
    if (!format) return dev::Fail(format.error());
    job->format = *format;
  }
  job->pixel_checks = c.Switch("--checks");
  job->out = c.Text("--out");

  // Returns before an engine is made, so serving starts no headless browser, and --repeat, --gap
  // and --timing have no effect with it.
  if (c.Switch("--serve")) {
    // Keeps the server up with the design's live page at <base>live until
    // standard input ends.
    auto live = render::LiveHTML(base_url + "render/", *job);
    if (!live) return dev::Fail(live.error());
    server.SetLive(std::move(*live));
    std::printf("%slive\n", base_url.c_str());
    // The address must get out before the wait for input, or a script reading through a pipe would
    // never see it.
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }

  // Capped before the cast so that a 64-bit count cannot wrap as an int.
  const int repeat = static_cast<int>(std::min<int64_t>(c.Int("--repeat"), 1000000));
  auto t0 = std::chrono::steady_clock::now();
  render::InstallSignalCleanup();
  auto engine = render::NewEngine(base::Context(), "", false, "");
  if (!engine) return dev::Fail(engine.error());
  auto t1 = std::chrono::steady_clock::now();
  // A placeholder error; the option's minimum of 1 means the loop always replaces it.
  base::Result<render::Result> res = base::Fail("no render");
  std::vector<double> ms;
  const auto gap = std::chrono::milliseconds(c.Int("--gap"));
  // The pause falls between renders and outside the timed span: --repeat 3 with --gap 500 sleeps
  // twice, one second in all, and none of it shows in the timings.
  for (int i = 0; i < repeat; ++i) {
    // Spaced renders show what a person meets between edits, not a warm loop.
    if (i > 0) std::this_thread::sleep_for(gap);
    auto s = std::chrono::steady_clock::now();
    res = (*engine)->Render(base::Context(), *job);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count());
    // Leaves the loop instead of returning, so that the browser is still closed below.
    if (!res) break;
  }
  (*engine)->Close();
  if (!res) return dev::Fail(res.error());
  std::printf("render ok\n");
  if (repeat > 1 || c.Switch("--timing")) {
    // Timings go to standard error, which keeps standard output to the status line and the JSON.
    std::fprintf(stderr, "browser start %.0f ms; renders:",
                 std::chrono::duration<double, std::milli>(t1 - t0).count());
    for (double m : ms) std::fprintf(stderr, " %.0f", m);
    std::fprintf(stderr, " ms\n");
  }
  // Reports the last render only, as each pass overwrites res. An empty list of issues is printed
  // too, unlike in render page.
  return dev::PrintJSON(*base::ParseOrderedJSON(render::IssuesJSON(res->checks)));
}

}  // namespace

// The minimums matter to the code: at least one render has to run, and the gap cannot be negative.
LUMAREL_DEV_COMMAND({.area = "render",
                     .name = "design",
                     .args = {{.name = "--scale", .kind = dev::Kind::kNumber, .meta = "S"},
                              {.name = "--format", .choices = {"png", "jpg", "pdf"}, .help = "default: png"},
                              {.name = "--checks", .kind = dev::Kind::kSwitch, .help = "run the pixel checks"},
                              {.name = "--out", .meta = "PATH", .help = "where the frames are written"},
                              {.name = "--source", .kind = dev::Kind::kSwitch, .help = "the render page from the source tree"},
                              {.name = "--repeat", .kind = dev::Kind::kInt, .def = "1", .meta = "N", .min = 1},
                              {.name = "--gap",
                               .kind = dev::Kind::kInt,
                               .def = "0",
                               .meta = "MS",
                               .min = 0,
                               .help = "wait this many milliseconds between repeated renders"},
                              {.name = "--timing", .kind = dev::Kind::kSwitch, .help = "print how long each step took"},
                              {.name = "--serve",
                               .kind = dev::Kind::kSwitch,
                               .help = "serve the design's live page until standard input ends"},
                              {.name = "DESIGN", .help = "the design's folder, PROJECT/designs/ID"}},
                     .help = "Renders one design folder end to end.",
                     .run = design});
