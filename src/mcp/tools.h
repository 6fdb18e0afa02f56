#pragma once
// Internal: the context every tool handler and the live route work in (the
// server, the project key and the folder registered when it was made), the
// handlers, and the tool table of a project's protocol server.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "mcp/protocol.h"
#include "render/engine.h"

namespace mcp {

class Server;

// The implementation record every project's protocol server announces.
Implementation ServerInfo();

struct Tools {
  Server* s = nullptr;
  std::string key;
  std::string dir;

  // The render job of a design at a scale, and its number of frames.
  base::Result<std::pair<int, render::Job>> job(std::string_view design, double scale) const;

  // look
  ToolResult preview(const base::Context& ctx, const base::Json& args) const;
  // ask_user
  ToolResult ask(const base::Context& ctx, const base::Json& args) const;
  // The notes on the images a design shows (kind "image-design"), which
  // the look tool adds to the page's own; none until the image checks are
  // built in.
  std::vector<render::Issue> designImages(std::string_view scene) const;
};

// The eight tools in their order, bound to one project's context.
std::vector<Tool> ToolTable(std::shared_ptr<const Tools> t);

// The look tool's text report: the notes of the checks (without the
// "measure" ones), after "Rendered at <scale>x" and the number of slides.
std::string Report(const std::vector<render::Issue>& checks, int frames, double scale);

}  // namespace mcp
