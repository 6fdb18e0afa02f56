// A 200 KB image fetched N times, one after the other, by the real web
// view over the page scheme, under a virtual display (run through
// bench/app_files_bench.sh). The median gap between the requests' arrivals
// at the files handler is the round trip of one; the page's own mean is
// printed beside it.
//   app_files_scheme N
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/gtk_shell.h"
#include "app/pages.h"
#include "app/testing/test_ops.h"
#include "base/embed.h"
#include "base/files.h"
#include "lumarel/store.h"

LUMAREL_EMBEDDED_DECLARE(app_fixture);

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int Scheme(const std::string& dir, int n) {
  app::App app(app::testkit::OptionsUnder(dir));
  app::testkit::TestOps ops;
  ops.Register(app);
  auto project = app.store()->Create("Bench", "feed", 0, 0);
  if (!project) return 1;
  // 200 KB of image bytes (the handler serves what is there; the type
  // comes from the name).
  std::string image(200 * 1000, '\0');
  for (size_t i = 0; i < image.size(); i++) image[i] = char((i * 2654435761u) >> 13);
  if (!base::MkdirAll(project->path + "/assets") || !base::WriteFile(project->path + "/assets/photo.jpg", image)) {
    return 1;
  }
  std::mutex mu;
  std::vector<Clock::time_point> arrivals;
  app::PageFiles pages(LUMAREL_EMBEDDED(app_fixture));
  app::WindowOptions w;
  w.start_path = "/?case=fileloop&n=" + std::to_string(n) + "&url=/files/" + project->id + "/assets/photo.jpg";
  auto shell = app::GtkShell::New(w, pages);
  if (!shell) return 1;
  std::string out;
  app::WindowHooks hooks;
  hooks.call = [&](std::string op, base::Json args, std::function<void(std::string)> done) {
    app.Dispatch(std::move(op), std::move(args), std::move(done));
  };
  hooks.fallback = [&](const base::http::Request& req, base::http::Response& resp) {
    {
      std::lock_guard<std::mutex> lock(mu);
      arrivals.push_back(Clock::now());
    }
    app.ServeFiles(req, resp);
  };
  hooks.startup = [&](app::Shell& s) {
    app.startup(s);
    auto r = ops.WaitReport("fileloop", 600s);
    std::vector<double> gaps;
    {
      std::lock_guard<std::mutex> lock(mu);
      for (size_t i = 1; i < arrivals.size(); i++) {
        gaps.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
      }
    }
    out = r ? "{\"requests\":" + std::to_string(arrivals.size()) + ",\"median_ms\":" + std::to_string(Median(gaps)) +
                  ",\"page\":" + r->dump() + "}"
            : "{\"error\":\"no answer\"}";
    s.Quit();
  };
  hooks.shutdown = [&] { app.shutdown(); };
  (*shell)->Run(std::move(hooks));
  std::printf("%s\n", out.c_str());
  shell->reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: app_files_scheme N\n");
    return 2;
  }
  std::string dir = "/tmp/lumarel-files-scheme-XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  int rc = Scheme(dir, std::atoi(argv[1]));
  (void)base::RemoveAll(dir);
  return rc;
}
