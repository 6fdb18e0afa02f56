// lumarel-dev render: the headless browser and single renders.
#include <chrono>
#include <cstdio>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "dev.h"
#include "render/engine.h"

namespace {

// "20s", "1.5s", "500ms", "2m": a Go-style duration of one or more parts.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    auto v = base::ParseDouble(s.substr(0, i));
    if (!v) return std::nullopt;
    s.remove_prefix(i);
    size_t j = 0;
    while (j < s.size() && !std::isdigit(static_cast<unsigned char>(s[j])) && s[j] != '.') ++j;
    std::string_view unit = s.substr(0, j);
    s.remove_prefix(j);
    double mult = unit == "ns" ? 1 : unit == "us" || unit == "\xC2\xB5s" ? 1e3 : unit == "ms" ? 1e6
                : unit == "s" ? 1e9 : unit == "m" ? 60e9 : unit == "h" ? 3600e9 : 0;
    if (mult == 0) return std::nullopt;
    total += *v * mult;
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

int findBrowser(const dev::Args&) {
  auto p = render::FindBrowser();
  if (!p) return dev::Fail(p.error());
  std::printf("%s\n", p->c_str());
  return 0;
}

int cleanStale(const dev::Args& a) {
  if (a.rest.size() != 1) return dev::Usage(a);
  render::CleanStale(a.rest[0]);
  return 0;
}

int page(const dev::Args& a) {
  auto flags = dev::ParseFlags(a.rest, {"no-capture", "checks"});
  if (!flags) return dev::Fail(flags.error());
  if (!flags->positional.empty()) return dev::Usage(a);
  render::Job job;
  if (flags->Has("html")) {
    auto html = base::ReadFile(flags->Get("html"));
    if (!html) return dev::Fail(html.error());
    job.HTML = std::move(*html);
  }
  job.PageURL = flags->Get("url");
  auto size = base::Split(flags->Get("size"), "x");
  if (size.size() != 2) return dev::Fail("render page: --size WxH is required");
  auto w = base::ParseInt(size[0]), h = base::ParseInt(size[1]);
  if (!w || !h) return dev::Fail("render page: --size WxH is required");
  job.Width = *w;
  job.Height = *h;
  if (flags->Has("scale")) {
    auto s = base::ParseDouble(flags->Get("scale"));
    if (!s) return dev::Fail("render page: bad --scale");
    job.Scale = *s;
  }
  job.Format = flags->Get("format");
  for (auto [name, field] : {std::pair{"frames", &job.Frames}, std::pair{"quality", &job.Quality}}) {
    if (!flags->Has(name)) continue;
    auto v = base::ParseInt(flags->Get(name));
    if (!v) return dev::Fail(std::string("render page: bad --") + name);
    *field = static_cast<int>(*v);
  }
  job.Out = flags->Get("out");
  job.NoCapture = flags->Has("no-capture");
  job.PixelChecks = flags->Has("checks");
  if (flags->Has("ready-timeout")) {
    auto d = parseDuration(flags->Get("ready-timeout"));
    if (!d) return dev::Fail("render page: bad --ready-timeout");
    job.ReadyTimeout = *d;
  }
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

LUMAREL_DEV_COMMAND("render", "find-browser", "", findBrowser);
LUMAREL_DEV_COMMAND("render", "page",
                    "(--html FILE | --url URL) --size WxH [--scale S] [--format png|jpg|pdf] [--frames N] "
                    "[--quality Q] [--out PATH] [--no-capture] [--checks] [--ready-timeout D]",
                    page);
LUMAREL_DEV_COMMAND("render", "clean-stale", "DIR", cleanStale);

}  // namespace
