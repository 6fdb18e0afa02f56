// The project files handler's hot paths:
//
//   app_files_bench serve MIB      one photo of MIB mebibytes served to curl
//                                  over loopback HTTP, in one process: its
//                                  peak memory (measured from outside) is
//                                  what serving the file costs. The peer is
//                                  bench/render_page/serve_file.py (python's
//                                  http.server doing the same).
//   app_files_bench revalidate N   N requests for an unchanged photo that
//                                  the page already has (If-Modified-Since),
//                                  answered by the handler in process: the
//                                  median time of one answer
//
// Each prints one JSON object. It links nothing of the window, so that its
// peak memory is the serving's (app_files_scheme measures the window).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/files_handler.h"
#include "base/files.h"
#include "base/http.h"
#include "base/process.h"
#include "lumarel/project_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int Usage() {
  std::fprintf(stderr, "usage: app_files_bench serve MIB | revalidate N\n");
  return 2;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A photo of `bytes` bytes that no reader has in memory: sparse, so making
// it costs this process nothing either.
bool SparsePhoto(const std::string& path, off_t bytes) {
  return base::MkdirAll(base::Dir(path)) && base::WriteFile(path, "") && ::truncate(path.c_str(), bytes) == 0;
}

app::FilesHandler Handler(const std::string& project) {
  return app::FilesHandler(
      [project](const std::string&) -> base::Result<lumarel::ProjectFolder> {
        return lumarel::ProjectFolder::Open(project);
      },
      nullptr);
}

int Serve(const std::string& dir, int mib) {
  const off_t size = off_t(mib) << 20;
  if (!SparsePhoto(dir + "/p/assets/photo.jpg", size)) return 1;
  app::FilesHandler files = Handler(dir + "/p");
  base::http::Server server;
  auto port = server.Start([&](const base::http::Request& req, base::http::Response& resp) { files.Serve(req, resp); });
  if (!port) return 1;
  base::SpawnOptions o;
  o.argv = {"curl", "-sS", "-o", "/dev/null", "-w", "%{size_download}",
            "http://127.0.0.1:" + std::to_string(*port) + "/files/p/assets/photo.jpg"};
  o.pipe_stdout = true;
  auto r = base::Run(base::Context(), o);
  server.Shutdown();
  if (!r || !r->exit.Success() || std::atoll(r->out.c_str()) != size) {
    std::fprintf(stderr, "the photo did not arrive whole\n");
    return 1;
  }
  std::printf("{\"mib\":%d}\n", mib);
  return 0;
}

int Revalidate(const std::string& dir, int n) {
  if (!SparsePhoto(dir + "/p/assets/photo.jpg", 30 << 20)) return 1;
  app::FilesHandler files = Handler(dir + "/p");
  base::http::Request req;
  base::http::ParseTarget("/files/p/assets/photo.jpg", req);
  base::http::Response first;
  files.Serve(req, first);
  req.headers.emplace("If-Modified-Since", first.Header("Last-Modified"));
  std::vector<double> us;
  us.reserve(size_t(n));
  int not_modified = 0;
  for (int i = 0; i < n; i++) {
    base::http::Response resp;
    auto t = Clock::now();
    files.Serve(req, resp);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    not_modified += resp.status == 304 && !resp.stream;
  }
  std::printf("{\"requests\":%d,\"answered_304\":%d,\"median_us\":%.2f}\n", n, not_modified, Median(us));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  std::string mode = argv[1];
  int n = std::atoi(argv[2]);
  std::string dir = "/tmp/lumarel-files-bench-XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  int rc = 2;
  if (mode == "serve") {
    rc = Serve(dir, n);
  } else if (mode == "revalidate") {
    rc = Revalidate(dir, n);
  } else {
    Usage();
  }
  (void)base::RemoveAll(dir);
  return rc;
}
