// One large project file served by the page server's files route to curl,
// in one process: run under farm-bench, the process's peak memory is what
// serving the file costs (curl is a child of its own). Compare with
// bench/render_page/serve_file.py, python's http.server doing the same.
//   render_page_files MIB
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "base/process.h"
#include "base/root.h"
#include "render/page.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_page_files MIB\n");
    return 2;
  }
  const off_t size = off_t(std::atoll(argv[1])) << 20;
  char tmpl[] = "/tmp/lumarel-files-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  // Sparse: the size costs no disk and reads as fast as memory.
  if (!base::WriteFile(dir + "/large.png", "") || ::truncate((dir + "/large.png").c_str(), size) != 0) return 1;
  auto root = base::Root::Open(dir, {.refuse_hidden = true});
  if (!root) return 1;
  render::Page page("/nowhere");
  render::PageServer server(&page, std::move(*root));
  if (!server.Start()) return 1;
  base::SpawnOptions o;
  o.argv = {"curl", "-sS", "-o", "/dev/null", "-w", "%{size_download}\n", server.Base() + "files/large.png"};
  o.pipe_stdout = true;
  auto r = base::Run(base::Context(), o);
  server.Shutdown();
  (void)base::RemoveAll(dir);
  if (!r || !r->exit.Success() || std::atoll(r->out.c_str()) != size) {
    std::fprintf(stderr, "the file did not arrive whole\n");
    return 1;
  }
  return 0;
}
