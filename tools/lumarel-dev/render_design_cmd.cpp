// lumarel-dev render design: renders one design folder end to end through
// the engine, serving the render page and the project's files itself.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "dev.h"
#include "render/bundle.h"
#include "render/engine.h"
#include "render/page.h"

namespace {

std::unique_ptr<render::Page> pickPage(bool from_source) {
  if (!from_source) {
    if (auto p = render::Embedded()) return p;
  }
  auto root = render::FindRoot(render::SourceRootCandidates());
  if (!root) return nullptr;
  return std::make_unique<render::Page>(*root);
}

int design(const dev::Args& a) {
  // The design folder may come before or after the flags.
  std::vector<std::string> words = a.rest;
  if (!words.empty() && !words.front().starts_with("--")) std::rotate(words.begin(), words.begin() + 1, words.end());
  auto flags = dev::ParseFlags(words, {"checks", "source", "serve", "timing"});
  if (!flags) return dev::Fail(flags.error());
  if (flags->positional.size() != 1) return dev::Usage(a);
  std::string design_dir = base::CleanPath(flags->positional[0]);
  std::string project = base::Dir(base::Dir(design_dir));

  auto page = pickPage(flags->Has("source"));
  if (!page) return dev::Fail("render: this build has no render page");
  render::PageServer server(page.get(), project);
  if (auto st = server.Start(); !st) return dev::Fail(st.error());
  std::string base_url = server.Base();

  auto job = render::DesignJob(design_dir, base_url + "render/index.html", base_url + "files/");
  if (!job) return dev::Fail(job.error());
  if (flags->Has("scale")) {
    auto s = base::ParseDouble(flags->Get("scale"));
    if (!s) return dev::Fail("render design: bad --scale");
    job->Scale = *s;
  }
  job->PixelChecks = flags->Has("checks");
  job->Out = flags->Get("out");

  if (flags->Has("serve")) {
    // Keeps the server up with the design's live page at <base>live until
    // standard input ends.
    auto live = render::LiveHTML(base_url + "render/", *job);
    if (!live) return dev::Fail(live.error());
    server.SetLive(std::move(*live));
    std::printf("%slive\n", base_url.c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }

  int repeat = 1;
  if (flags->Has("repeat")) {
    auto n = base::ParseInt(flags->Get("repeat"));
    if (!n || *n < 1) return dev::Fail("render design: bad --repeat");
    repeat = int(*n);
  }
  auto t0 = std::chrono::steady_clock::now();
  auto engine = render::NewEngine(base::Context(), "", false, "");
  if (!engine) return dev::Fail(engine.error());
  auto t1 = std::chrono::steady_clock::now();
  base::Result<render::Result> res = base::Fail("no render");
  std::vector<double> ms;
  for (int i = 0; i < repeat; ++i) {
    auto s = std::chrono::steady_clock::now();
    res = (*engine)->Render(base::Context(), *job);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count());
    if (!res) break;
  }
  (*engine)->Close();
  if (!res) return dev::Fail(res.error());
  std::printf("render ok\n");
  if (repeat > 1 || flags->Has("timing")) {
    std::fprintf(stderr, "browser start %.0f ms; renders:",
                 std::chrono::duration<double, std::milli>(t1 - t0).count());
    for (double m : ms) std::fprintf(stderr, " %.0f", m);
    std::fprintf(stderr, " ms\n");
  }
  if (res->Checks.empty()) {
    std::printf("[]\n");
    return 0;
  }
  auto parsed = base::ParseOrderedJSON(res->Checks);
  if (!parsed) {
    std::printf("%s\n", res->Checks.c_str());
    return 0;
  }
  return dev::PrintJSON(*parsed);
}

}  // namespace

LUMAREL_DEV_COMMAND("render", "design",
                    "PROJECT/designs/ID [--scale S] [--checks] [--out PATH] [--source] [--repeat N] [--serve]",
                    design);
