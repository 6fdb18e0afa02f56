// Where the time of a look goes: the official SDK client calls look on a
// store's starter design N times over one session, while the server's
// render function is timed; the job (scene, brand, code layers built) and
// the encoding of the answer (base64 and JSON) are timed apart, N times
// each. Prints medians in milliseconds; the first call, which starts the
// browser, is reported on its own.
//   mcp_look [N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/files.h"
#include "base/json.h"
#include "lumarel/store.h"
#include "mcp/peer_testing.h"
#include "mcp/protocol.h"
#include "mcp/server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds a throwaway store with one project, gives the server a callback that times the engine's
// renders, then measures in sequence: bare jobs, calls from a client, jobs again once code files
// exist, and encodings of the last frame kept. The order matters, because the files written midway
// change the design that the earlier figures describe. The callback and main share the render
// times and the frame; main reads them only after the client is gone.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy, so the caller's samples stay in call order. An even count gives the upper of
// the two middle values: for ten samples that is v[5], the sixth smallest.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that atoi cannot read becomes 0 and is raised to 1, so a timing loop that succeeds has at
  // least one sample.
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  char tmpl[] = "/tmp/lumarel-mcp-look-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  auto store = lumarel::Store::New({.root = dir});
  if (!store) return 1;
  auto project = (*store)->Create("Bench", "feed", 0, 0);
  if (!project) return 1;
  auto opened = (*store)->Open(project->id);
  if (!opened || opened->designs.empty()) return 1;
  const std::string design = opened->designs[0].id;

  auto es = render::Esbuild::Start();
  if (!es) return 1;
  std::shared_ptr<render::Esbuild> esbuild(std::move(*es));
  auto page = render::Embedded();
  if (!page) {
    std::fprintf(stderr, "this build has no render page\n");
    return 1;
  }
  auto engine = render::NewEngine(base::Context(), "", false, "");
  if (!engine) return 1;

  // The render callback holds these by reference. They are declared before the server and so
  // outlive it.
  std::mutex mu;
  std::vector<double> renders;
  std::string frame;
  mcp::Deps deps;
  deps.esbuild = esbuild;
  deps.render = [&](const base::Context& ctx, const render::Job& job) {
    auto t0 = Clock::now();
    auto r = (*engine)->Render(ctx, job);
    // Taken after the render has finished, so the lock guards the shared samples without making
    // renders wait for one another.
    std::lock_guard l(mu);
    renders.push_back(ms(Clock::now() - t0));
    // A failed render still leaves its time in the list, but the frame from the last good one
    // stays for the encoding step.
    if (r && !r->frames.empty()) frame = r->frames[0];
    return r;
  };
  auto server = mcp::Server::New(std::move(deps));
  if (!server->Start(page.get())) return 1;
  const std::string key = server->Register(project->path);

  // n jobs of the design as it stands; empty when one fails.
  auto timeJobs = [&] {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      // An empty vector can serve as the failure sign because n is at least 1; times gathered
      // before the failure are dropped.
      if (!server->Job(project->path, design, 0.5)) return std::vector<double>{};
      out.push_back(ms(Clock::now() - t0));
    }
    return out;
  };
  // Must run before the code files are written, since these times stand for the design without
  // code.
  const std::vector<double> jobs = timeJobs();
  if (jobs.empty()) return 1;

  std::vector<double> calls;
  {
    mcp::testing::Peer client(LUMAREL_SOURCE_DIR);
    auto connected = client.Run({{"op", "connect"}, {"client", "a"}, {"url", server->URL(key)},
                                 {"headers", {{"Authorization", "Bearer " + server->MCPToken(key)}}}});
    if (!connected.value("ok", false)) return 1;
    // Runs n + 1 times: with n = 10 there are 11 calls, and ten remain once the first is set
    // apart.
    for (int i = 0; i <= n; ++i) {
      auto answer =
          client.Run({{"op", "call"}, {"client", "a"}, {"tool", "look"}, {"args", {{"design", design}}}});
      if (!answer.value("ok", false)) return 1;
      // The duration is the one reported in the client's answer, so the cost of driving the client
      // through Run is not measured here.
      calls.push_back(answer["ms"].get<double>());
    }
  }

  // The same job once the design has code: a poster.tsx and a layer.
  const std::string folder = project->path + "/designs/" + design;
  // The layers folder has to exist before Title.tsx is written into it. The poster imports that
  // layer, so the second round of jobs has code to bundle.
  if (!base::MkdirAll(folder + "/layers") ||
      !base::WriteFile(folder + "/layers/Title.tsx",
                       "export default function Title(p: { text: string }) {\n"
                       "  return <h1 style={{ font: \"600 96px Switzer\", margin: 0 }}>{p.text}</h1>;\n}\n") ||
      !base::WriteFile(folder + "/poster.tsx",
                       "import Title from \"./layers/Title\";\n"
                       "export default function Poster() {\n"
                       "  return <div style={{ padding: 80 }}><Title text=\"Spring launch\" /></div>;\n}\n")) {
    return 1;
  }
  const std::vector<double> coded = timeJobs();
  if (coded.empty()) return 1;

  std::vector<double> encodes;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    mcp::ToolResult r{{mcp::Content::Image(frame, "image/png"), mcp::Content::Text("Rendered at 0.5x. No notes.")}};
    std::string json = mcp::ResultJSON(r);
    encodes.push_back(ms(Clock::now() - t0));
    if (json.empty()) return 1;
  }
  // The server goes before the engine is closed, because its render callback calls into the
  // engine.
  server->Stop();
  server.reset();
  (*engine)->Close();

  // Both first samples are read before the erases below, which would otherwise lose them.
  const double first = calls.front(), first_render = renders.front();
  calls.erase(calls.begin());
  renders.erase(renders.begin());
  std::printf("look of a starter design (%zu KiB PNG at 0.5x), medians of %d:\n", frame.size() / 1024, n);
  std::printf("  call to result (SDK client)   %7.1f ms   (the first call: %.0f ms, its render %.0f ms)\n",
              median(calls), first, first_render);
  std::printf("  job: scene, brand, bundling   %7.1f ms   (with a poster.tsx and a code layer: %.1f ms)\n",
              median(jobs), median(coded));
  std::printf("  render in chromium            %7.1f ms\n", median(renders));
  std::printf("  encoding (base64, JSON)       %7.2f ms\n", median(encodes));
  // What is left after subtracting the parts measured above: a call of 120 ms with a job of 10, a
  // render of 90 and an encoding of 2 leaves 18. These are differences of medians, not of one
  // call, so noise can push the result below zero.
  std::printf("  the rest (transport, client)  %7.1f ms\n",
              median(calls) - median(jobs) - median(renders) - median(encodes));
  (void)base::RemoveAll(dir);
  return 0;
}
