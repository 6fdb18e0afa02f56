// A 30 MB photo fetched N times from the tool server's files route by one
// curl (one connection), in one process; the file is real bytes on disk,
// read through the page cache. Prints the transfer rate curl saw. Compare
// with bench/mcp/serve_file.py, python's http.server doing the same:
//   farm-bench -n 5 --vs "python3 bench/mcp/serve_file.py 30 20" -- build/bench/mcp_files 30 20
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/crypto.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "mcp/server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mcp_files MB TIMES\n");
    return 2;
  }
  const size_t size = size_t(std::atoll(argv[1])) * 1000 * 1000;
  const int times = std::atoi(argv[2]);
  char tmpl[] = "/tmp/lumarel-mcp-files-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  // Random bytes, written a MB at a time: nothing on the way can make a
  // photo smaller, and the set-up holds no copy of it.
  FILE* f = std::fopen((dir + "/photo.jpg").c_str(), "wb");
  if (!f) return 1;
  for (size_t left = size; left > 0;) {
    std::string chunk = base::RandomBytes(std::min<size_t>(left, 1000 * 1000));
    if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) return 1;
    left -= chunk.size();
  }
  if (std::fclose(f) != 0) return 1;
  auto server = mcp::Server::New(mcp::Deps{});
  auto base = server->Start(nullptr);
  if (!base) return 1;
  const std::string key = server->Register(dir);
  const std::string url = *base + "/t/" + server->PathToken(key) + "/files/" + key + "/photo.jpg";
  base::SpawnOptions o;
  o.argv = {"curl", "-sS", "-w", "%{size_download} %{time_total}\n"};
  for (int i = 0; i < times; ++i) {
    o.argv.push_back("-o");
    o.argv.push_back("/dev/null");
    o.argv.push_back(url);
  }
  o.pipe_stdout = true;
  auto r = base::Run(base::Context(), o);
  server->Stop();
  (void)base::RemoveAll(dir);
  if (!r || !r->exit.Success()) return 1;
  long long total = 0;
  double seconds = 0;
  for (const auto& line : base::Split(r->out, "\n")) {
    if (line.empty()) continue;
    total += std::atoll(line.c_str());
    seconds += std::atof(line.c_str() + line.find(' ') + 1);
  }
  if (total != (long long)size * times) {
    std::fprintf(stderr, "the file did not arrive whole\n");
    return 1;
  }
  std::printf("%.0f MB/s\n", double(total) / 1e6 / seconds);
  return 0;
}
