// The look tool.
#include <algorithm>
#include <iterator>

#include "base/gofmt.h"
#include "base/root.h"
#include "base/strings.h"
#include "mcp/schema.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "render/page.h"

namespace mcp {

// Turns one design into pictures plus a text report for the agent. job() has the server's pages
// build the render job and a slide count; preview() checks the arguments, renders that job, adds
// the verdicts of designImages() on the same scene, and hands everything to Report(). A failure
// before the pictures exist returns early as a failed result, so the caller gets either pictures
// with a report or an error text.
base::Result<std::pair<int, render::Job>> Tools::job(std::string_view design, double scale) const {
  return s->Pages().DesignJob(key, dir, design, scale);
}

ToolResult Tools::preview(const base::Context& ctx, const base::Json& args) const {
  auto frame = WholeAt(args, "frame");
  if (!frame) return Failed(frame.error().Text());
  double scale = NumberAt(args, "scale");
  // Zero or less means the default 0.5; other values are pulled into range: 0.1 becomes 0.25 and 3
  // becomes 1.
  if (scale <= 0) scale = 0.5;
  scale = std::clamp(scale, 0.25, 1.0);

  auto built = job(TextAt(args, "design"), scale);
  if (!built) return Failed(built.error().Text());
  auto& [frames, job] = *built;
  job.pixel_checks = true;
  if (!s->deps_.render) return Failed("the render server is not running");
  auto res = s->deps_.render(ctx, job);
  if (!res) return Failed(res.error().Text());
  std::vector<render::Issue> checks = std::move(res->checks);
  std::ranges::move(designImages(job.scene), std::back_inserter(checks));

  ToolResult out;
  const int64_t n = static_cast<int64_t>(res->frames.size());
  for (int64_t i = 0; i < n; ++i) {
    // A frame outside 1 to n filters nothing: with 3 slides, frame 2 returns the second alone,
    // while 0 or 7 returns all three.
    if (*frame >= 1 && *frame <= n && i + 1 != *frame) continue;
    out.content.push_back(Content::Image(std::move(res->frames[size_t(i)]), "image/png"));
  }
  out.content.push_back(Content::Text(Report(checks, frames, scale)));
  return out;
}

std::string Report(const std::vector<render::Issue>& checks, int frames, double scale) {
  std::vector<const render::Issue*> notes;
  for (const auto& c : checks) {
    // "measure" entries are dropped here, so a list holding nothing else still reads "No notes."
    if (c.kind != "measure") notes.push_back(&c);
  }
  std::string out;
  if (scale > 0) {
    out += "Rendered at " + base::FormatG(scale) + "x";
    if (frames > 1) out += ", " + std::to_string(frames) + " slides";
    out += ". ";
  }
  if (notes.empty()) return out + "No notes.";
  out += std::to_string(notes.size()) + " note(s); fix the ones that matter:\n";
  for (const auto* n : notes) out += "- [" + n->kind + "] layer " + n->layer + ": " + n->message + "\n";
  return std::string(base::TrimSpace(out));
}

}  // namespace mcp
