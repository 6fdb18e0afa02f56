// lumarel-dev render: the headless browser and single renders.
#include <chrono>
#include <cstdio>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "dev.h"
#include "render/browser.h"
#include "render/engine.h"

namespace {

// Prints only the path on success, so a script can take the output as it is.
int findBrowser(const dev::Call&) {
  auto p = render::FindBrowser();
  if (!p) return dev::Fail(p.error());
  std::printf("%s\n", p->c_str());
  return 0;
}

// Exits with 0 whatever was found in the folder, since CleanStale's outcome is not looked at.
int cleanStale(const dev::Call& c) {
  render::CleanStale(c.Text("DIR"));
  return 0;
}

// Fills a job from the flags, renders it once and prints a summary. All flags are read before the
// engine is made, so a bad value fails without the cost of starting a browser.
int page(const dev::Call& c) {
  render::Job job;
  if (c.Has("--html")) {
    auto html = base::ReadFile(c.Text("--html"));
    if (!html) return dev::Fail(html.error());
    job.html = std::move(*html);
  }
  // Set whether or not --html was given; nothing here chooses between the two, so the engine
  // receives both fields.
  job.page_url = c.Text("--url");
  auto size = base::Split(c.Text("--size"), "x");
  // Both numbers stay empty unless the split gives exactly two parts. "1080x1350" gives 1080 and
  // 1350, while "1080" and "1x2x3" end in the error below.
  auto w = size.size() == 2 ? base::ParseInt(size[0]) : std::nullopt;
  auto h = size.size() == 2 ? base::ParseInt(size[1]) : std::nullopt;
  if (!w || !h) return dev::Fail("render page: --size WxH is required");
  job.width = *w;
  job.height = *h;
  if (c.Has("--scale")) job.scale = c.Number("--scale");
  // Called even without --format, unlike in render design, so ParseFormat decides what a missing
  // format means.
  auto format = render::ParseFormat(c.Text("--format"));
  if (!format) return dev::Fail(format.error());
  job.format = *format;
  // Pairs each flag with a pointer to its job field, so the write lands in job even though the
  // pair itself is a copy. A field whose flag is missing keeps the job's default.
  for (auto [name, field] : {std::pair{"--frames", &job.frames}, std::pair{"--quality", &job.quality}}) {
    if (c.Has(name)) *field = static_cast<int>(c.Int(name));
  }
  job.out = c.Text("--out");
  job.no_capture = c.Switch("--no-capture");
  job.pixel_checks = c.Switch("--checks");
  if (c.Has("--ready-timeout")) job.ready_timeout = c.Duration("--ready-timeout");
  // Installed before the browser starts, so that a signal arriving during the start is covered
  // too.
  render::InstallSignalCleanup();
  auto engine = render::NewEngine(base::Context(), "", false, "");
  if (!engine) return dev::Fail(engine.error());
  // The result is checked only after Close below; returning on failure first would skip closing
  // the browser.
  auto res = (*engine)->Render(base::Context(), job);
  (*engine)->Close();
  if (!res) return dev::Fail(res.error());
  size_t bytes = 0;
  // Sums the frames held in the result: two frames of 1000 and 1500 bytes print as "2 frame(s),
  // 2500 bytes".
  for (const auto& f : res->frames) bytes += f.size();
  std::printf("render ok: %zu frame(s), %zu bytes\n", res->frames.size(), bytes);
  // Without issues the status line is the whole output, so a reader must not expect JSON after it.
  if (res->checks.empty()) return 0;
  // IssuesJSON returns text, which is parsed again so that it prints like other commands' JSON.
  // The result is used unchecked, which relies on that text being valid JSON.
  return dev::PrintJSON(*base::ParseOrderedJSON(render::IssuesJSON(res->checks)));
}

LUMAREL_DEV_COMMAND({.area = "render", .name = "find-browser", .help = "Prints the browser the engine would start.", .run = findBrowser});
// The parser insists only on --size. The flags without a default here are the ones page tests with
// Has before copying.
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
