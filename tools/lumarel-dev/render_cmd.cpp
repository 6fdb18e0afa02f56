// lumarel-dev render: the headless browser and single renders.
#include <chrono>
#include <cstdio>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "dev.h"
#include "render/engine.h"

namespace {

int findBrowser(const dev::Call&) {
  auto p = render::FindBrowser();
  if (!p) return dev::Fail(p.error());
  std::printf("%s\n", p->c_str());
  return 0;
}

int cleanStale(const dev::Call& c) {
  render::CleanStale(c.Text("DIR"));
  return 0;
}

int page(const dev::Call& c) {
  render::Job job;
  if (c.Has("--html")) {
    auto html = base::ReadFile(c.Text("--html"));
    if (!html) return dev::Fail(html.error());
    job.HTML = std::move(*html);
  }
  job.PageURL = c.Text("--url");
  auto size = base::Split(c.Text("--size"), "x");
  auto w = size.size() == 2 ? base::ParseInt(size[0]) : std::nullopt;
  auto h = size.size() == 2 ? base::ParseInt(size[1]) : std::nullopt;
  if (!w || !h) return dev::Fail("render page: --size WxH is required");
  job.Width = *w;
  job.Height = *h;
  if (c.Has("--scale")) job.Scale = c.Number("--scale");
  job.Format = c.Text("--format");
  for (auto [name, field] : {std::pair{"--frames", &job.Frames}, std::pair{"--quality", &job.Quality}}) {
    if (c.Has(name)) *field = static_cast<int>(c.Int(name));
  }
  job.Out = c.Text("--out");
  job.NoCapture = c.Switch("--no-capture");
  job.PixelChecks = c.Switch("--checks");
  if (c.Has("--ready-timeout")) job.ReadyTimeout = c.Duration("--ready-timeout");
  auto engine = render::NewEngine(base::Context(), "", false, "");
  if (!engine) return dev::Fail(engine.error());
  auto res = (*engine)->Render(base::Context(), job);
  (*engine)->Close();
  if (!res) return dev::Fail(res.error());
  size_t bytes = 0;
  for (const auto& f : res->Frames) bytes += f.size();
  std::printf("render ok: %zu frame(s), %zu bytes\n", res->Frames.size(), bytes);
  if (!res->Checks.empty()) {
    auto parsed = base::ParseOrderedJSON(res->Checks);
    if (!parsed) {
      std::printf("%s\n", res->Checks.c_str());
    } else {
      return dev::PrintJSON(*parsed);
    }
  }
  return 0;
}

LUMAREL_DEV_COMMAND({.area = "render", .name = "find-browser", .help = "Prints the browser the engine would start.", .run = findBrowser});
LUMAREL_DEV_COMMAND({.area = "render",
                     .name = "page",
                     .args = {{.name = "--html", .meta = "FILE", .help = "the page to render (or --url)"},
                              {.name = "--url", .meta = "URL", .help = "the page to render (or --html)"},
                              {.name = "--size", .required = true, .meta = "WxH", .help = "the viewport in CSS pixels"},
                              {.name = "--scale", .kind = dev::Kind::kNumber, .meta = "S"},
                              {.name = "--format", .choices = {"png", "jpg", "pdf"}},
                              {.name = "--frames", .kind = dev::Kind::kInt, .meta = "N"},
                              {.name = "--quality", .kind = dev::Kind::kInt, .meta = "Q"},
                              {.name = "--out", .meta = "PATH", .help = "where the frames are written"},
                              {.name = "--no-capture", .kind = dev::Kind::kSwitch},
                              {.name = "--checks", .kind = dev::Kind::kSwitch, .help = "run the pixel checks"},
                              {.name = "--ready-timeout", .kind = dev::Kind::kDuration, .meta = "D"}},
                     .help = "Renders one HTML page in the headless browser.",
                     .run = page});
LUMAREL_DEV_COMMAND({.area = "render",
                     .name = "clean-stale",
                     .args = {{.name = "DIR", .help = "the folder of the browser's process records"}},
                     .help = "Ends browsers left behind by runs that are gone.",
                     .run = cleanStale});

}  // namespace
