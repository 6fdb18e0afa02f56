#pragma once
// Internal: the context every tool handler works in (the server, the
// project key and the folder registered when it was made), the handlers,
// and the tool table of a project's protocol server.
//
// The eight tools: look (a design rendered at 0.25 to 1x with the checks,
// answered as frames and a report), ask_user (questions for the person),
// cutout (the account service's background removal, the cut-out and its
// mask written beside the photo together), photo_preview (recipes tried on
// a project photo), find_photo and save_photo (stock photos, measured
// before they are kept), save_brand (the brand kept as a kit) and
// references (the compiled-in reference posters of refs/). Every path the
// agent names passes the project-file gate, and every picture from outside
// passes pictures.h. A tool's failure is one text for the agent.
#include <map>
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
  // cutout
  ToolResult cutout(const base::Context& ctx, const base::Json& args) const;
  // photo_preview
  ToolResult photoPreview(const base::Context& ctx, const base::Json& args) const;
  // save_brand
  ToolResult saveBrand(const base::Context& ctx, const base::Json& args) const;
  // find_photo
  ToolResult findPhoto(const base::Context& ctx, const base::Json& args) const;
  // save_photo
  ToolResult savePhoto(const base::Context& ctx, const base::Json& args) const;
  // references
  ToolResult references(const base::Context& ctx, const base::Json& args) const;

  // The notes on the images a design shows (kind "image-design"): finished
  // designs placed as photos, and cut-outs that kept text or graphics.
  // The look tool adds them to the page's own.
  std::vector<render::Issue> designImages(std::string_view scene) const;
};

// A photo recipe with its brand roles ("brand.accent") replaced by the
// brand's colours, at any depth; other values as they are.
base::Json ResolveRoles(const base::Json& recipe, const std::map<std::string, std::string>& roles);

// The eight tools in their order, bound to one project's context.
std::vector<Tool> ToolTable(std::shared_ptr<const Tools> t);

// The look tool's text report: the notes of the checks (without the
// "measure" ones), after "Rendered at <scale>x" and the number of slides.
std::string Report(const std::vector<render::Issue>& checks, int frames, double scale);

}  // namespace mcp
