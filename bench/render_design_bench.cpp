// Warm renders of one design folder through the engine, with the render
// page and the project's files served as the tool server serves them.
// Three ways, interleaved in one run so that they see the same machine:
//   fresh     every render loads the render page in a new tab (an engine
//             without prepared tabs: how every render went before them)
//   prepared  each render takes a tab prepared ahead; the pool has refilled
//             before it, as it has between an agent's looks
//   burst     renders back to back: the pool's refills race the renders
// With PEER (bench/render/puppeteer.mjs), puppeteer-core then renders the
// same job, served by the same page server, on its own browser of the same
// chromium: a fresh tab per render, the design handed over before the page
// runs, its figures under "peer"; then again with a browser context per
// render, as the engine's sandbox has, under "peer_contexts".
// Usage: render_design_bench DESIGN_DIR [RENDERS] [SCALE] [PEER]. Prints one
// JSON object with the median and the lowest time of each, in ms.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/process.h"
#include "base/root.h"
#include "base/strings.h"
#include "base/time.h"
#include "render/bundle.h"
#include "render/engine.h"
#include "render/page.h"

namespace {

double ms(int64_t ns) { return ns / 1e6; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void fail(const base::Error& e) {
  std::fprintf(stderr, "%s\n", e.Text().c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: render_design_bench DESIGN_DIR [RENDERS] [SCALE]\n");
    return 2;
  }
  std::string design = base::CleanPath(argv[1]);
  int renders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  double scale = argc > 3 ? std::atof(argv[3]) : 1;
  std::string peer = argc > 4 ? argv[4] : "";

  auto page = render::Embedded();
  if (!page) {
    std::fprintf(stderr, "this build has no render page\n");
    return 1;
  }
  auto es = render::Esbuild::Start();
  if (!es) fail(es.error());
  auto root = base::Root::Open(base::Dir(base::Dir(design)), {.refuse_hidden = true});
  if (!root) fail(root.error());
  render::PageServer server(page.get(), std::move(*root));
  if (auto st = server.Start(); !st) fail(st.error());
  std::string rel = base::BaseName(base::Dir(design)) + "/" + base::BaseName(design);
  auto job = render::DesignJob(**es, server.Project(), rel, server.Base() + "render/index.html", server.Base() + "files/");
  if (!job) fail(job.error());
  job->scale = scale;

  auto fresh = render::Engine::New(base::Context(), render::EngineOptions{.prepared_tabs = 0});
  if (!fresh) fail(fresh.error());
  auto pooled = render::Engine::New(base::Context(), render::EngineOptions{});
  if (!pooled) fail(pooled.error());

  size_t bytes = 0;
  auto once = [&](const std::shared_ptr<render::Engine>& e) {
    int64_t t0 = base::MonotonicNano();
    auto r = e->Render(base::Context(), *job);
    int64_t t = base::MonotonicNano() - t0;
    if (!r) fail(r.error());
    bytes = r->frames.at(0).size();
    return ms(t);
  };
  auto refilled = [&] {
    if (auto r = (*pooled)->AwaitPrepared(base::Context::WithTimeout(base::Context(), std::chrono::seconds(60))); !r) {
      fail(r.error());
    }
  };

  // Warm-up: both browsers have loaded the page, the pool holds its tabs.
  for (int i = 0; i < 2; ++i) {
    once(*fresh);
    once(*pooled);
  }
  refilled();

  std::vector<double> t_fresh, t_prepared, t_burst;
  int used0 = (*pooled)->PreparedUsed();
  for (int i = 0; i < renders; ++i) {
    t_fresh.push_back(once(*fresh));
    refilled();
    t_prepared.push_back(once(*pooled));
  }
  int used = (*pooled)->PreparedUsed() - used0;
  refilled();
  int64_t b0 = base::MonotonicNano();
  for (int i = 0; i < renders; ++i) t_burst.push_back(once(*pooled));
  double burst_total = ms(base::MonotonicNano() - b0);
  (*fresh)->Close();
  (*pooled)->Close();

  // The peer twice: in its browser's default context (its tabs share one
  // cache) and with a context per render, as the engine's sandbox has.
  std::string peer_json = "null", peer_contexts_json = "null";
  if (!peer.empty()) {
    auto inject = job->injectScript();
    if (!inject) fail(inject.error());
    char tmpl[] = "/tmp/render-design-bench-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd < 0) fail(base::Error("mkstemp failed"));
    ::close(fd);
    if (auto w = base::WriteFile(tmpl, *inject); !w) fail(w.error());
    auto runPeer = [&](bool contexts) -> base::Result<std::string> {
      base::SpawnOptions opt;
      opt.argv = {"node", peer, server.Base() + "render/index.html", std::to_string(renders), "--inject", tmpl,
                  "--size", std::to_string(job->width) + "x" + std::to_string(job->height), "--scale",
                  base::FormatG(scale)};
      if (contexts) opt.argv.insert(opt.argv.end(), {"--contexts", "1"});
      opt.pipe_stdout = true;
      opt.pipe_stderr = true;
      auto run = base::Run(base::Context::WithTimeout(base::Context(), std::chrono::minutes(10)), opt);
      if (!run) return base::Fail(run.error());
      if (!run->exit.Success()) return base::Fail("peer: " + run->exit.Text() + ": " + run->err);
      return std::string(base::TrimSpace(run->out));
    };
    auto plain = runPeer(false);
    auto own = plain ? runPeer(true) : plain;
    ::unlink(tmpl);
    if (!plain) fail(plain.error());
    if (!own) fail(own.error());
    peer_json = *plain;
    peer_contexts_json = *own;
  }

  auto lo = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  std::printf(
      "{\"design\":\"%s\",\"size\":\"%lldx%lld@%g\",\"renders\":%d,"
      "\"fresh_median_ms\":%.1f,\"fresh_min_ms\":%.1f,"
      "\"prepared_median_ms\":%.1f,\"prepared_min_ms\":%.1f,\"prepared_tabs_used\":%d,"
      "\"burst_median_ms\":%.1f,\"burst_total_ms\":%.1f,\"png_bytes\":%zu,\"peer\":%s,\"peer_contexts\":%s}\n",
      base::BaseName(design).c_str(), static_cast<long long>(job->width), static_cast<long long>(job->height), scale,
      renders, median(t_fresh), lo(t_fresh), median(t_prepared), lo(t_prepared), used, median(t_burst), burst_total,
      bytes, peer_json.c_str(), peer_contexts_json.c_str());
  return 0;
}
