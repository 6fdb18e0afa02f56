// Showing a file in the file manager on a Linux desktop: the FileManager1
// D-Bus interface selects the file; where no file manager answers it, the
// parent folder is opened with xdg-open instead.
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "base/url.h"
#include "lumarel/reveal.h"

namespace lumarel {

namespace {

base::Result<base::Process> start(const std::vector<std::string>& argv) {
  base::SpawnOptions opt;
  opt.argv = argv;
  return base::Process::Spawn(opt);
}

}  // namespace

RevealCommands RevealCommandsFor(const std::string& path) {
  RevealCommands c;
  // gdbus reads its arguments as GVariant text; the URI holds no quote or
  // bracket after encoding, so it stays one string.
  c.show_items = {"gdbus",
                  "call",
                  "--session",
                  "--timeout",
                  "5",
                  "--dest",
                  "org.freedesktop.FileManager1",
                  "--object-path",
                  "/org/freedesktop/FileManager1",
                  "--method",
                  "org.freedesktop.FileManager1.ShowItems",
                  "['" + base::FileURI(path) + "']",
                  "''"};
  c.open_parent = {"xdg-open", base::FileURI(base::Dir(path))};
  return c;
}

base::Result<void> RevealPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return base::Fail(base::Error("reveal: invalid path"));
  RevealCommands c = RevealCommandsFor(path);
  auto shown = start(c.show_items);
  if (!shown) {
    auto opened = start(c.open_parent);
    if (!opened) return base::Fail(opened.error());
    shown = std::move(opened);
    c.open_parent.clear();
  }
  // Reap the child (and fall back when the file manager did not answer) on
  // a thread of its own, so the caller never waits.
  try {
    std::thread([proc = std::move(*shown), fallback = std::move(c.open_parent)]() mutable noexcept {
      if (proc.Wait().Success() || fallback.empty()) return;
      if (auto p = start(fallback)) p->Wait();
    }).detach();
  } catch (...) {
    // No thread: the request is started all the same.
  }
  return {};
}

}  // namespace lumarel
