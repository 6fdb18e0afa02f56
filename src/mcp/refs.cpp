// The brand and reference tools: save_brand keeps the project's brand as a
// kit, references shows the built-in reference posters by name, and
// RefsList lists them for the project brief.
#include <fmt/format.h>

#include <map>

#include "base/embed.h"
#include "base/files.h"
#include "base/strings.h"
#include "lumarel/kits.h"
#include "lumarel/project_folder.h"
#include "mcp/schema.h"
#include "mcp/server.h"
#include "mcp/tools.h"

LUMAREL_EMBEDDED_DECLARE(mcp_refs);

namespace mcp {
namespace {

constexpr size_t kMaxShown = 6;

struct RefEntry {
  std::string file;
  std::vector<std::string> tags;
  std::string why;
};

// A reference's name: its file name without the extension.
std::string nameOf(std::string_view file) { return std::string(file.substr(0, file.size() - base::Ext(file).size())); }

// The index of the built-in posters; empty when it is missing or broken.
std::vector<RefEntry> refs() {
  std::vector<RefEntry> out;
  auto text = LUMAREL_EMBEDDED(mcp_refs).Find("index.json");
  if (!text) return out;
  auto doc = base::ParseJSON(*text);
  if (!doc || !doc->is_array()) return out;
  for (const auto& e : *doc) {
    if (!e.is_object()) continue;
    RefEntry r{TextAt(e, "file"), {}, TextAt(e, "why")};
    for (const auto& t : ListAt(e, "tags")) {
      if (t.is_string()) r.tags.push_back(t.get<std::string>());
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::string RefsList() {
  std::string out;
  for (const auto& r : refs()) out += fmt::format("- `{}` ({}): {}\n", nameOf(r.file), base::Join(r.tags, ", "), r.why);
  return out;
}

ToolResult Tools::saveBrand(const base::Context&, const base::Json& args) const {
  std::shared_ptr<const lumarel::Kits> kits = s->deps_.kits;
  if (!kits) {
    auto folder = lumarel::BrandsDir();
    if (!folder) return Failed(folder.error().Text());
    kits = std::make_shared<const lumarel::Kits>(*folder);
  }
  auto project = lumarel::ProjectFolder::Open(dir);
  if (!project) return Failed(project.error().Text());
  // A kit of that code may be another project's: the agent never replaces it.
  auto kit = kits->SaveBrand(*project, TextAt(args, "code"), TextAt(args, "name"), lumarel::Kits::IfTaken::kRefuse);
  if (!kit) return Failed(kit.error().Text());
  return ToolResult{{Content::Text(
      fmt::format("Saved as @{0} ({1}): {2} colours, {3} reference posters. Tell the user they can now type @{0} in "
                  "any project to design in this brand.",
                  kit->code, kit->name, kit->colors.size(), kit->refs))}};
}

ToolResult Tools::references(const base::Context&, const base::Json& args) const {
  std::map<std::string, RefEntry> byName;
  for (auto& r : refs()) byName.emplace(base::ToLowerASCII(nameOf(r.file)), std::move(r));
  const base::EmbeddedFS& files = LUMAREL_EMBEDDED(mcp_refs);

  ToolResult out;
  std::vector<std::string> lines, missing;
  const std::vector<base::Json> names = ListAt(args, "names");
  for (size_t i = 0; i < names.size(); ++i) {
    if (i == kMaxShown) {
      lines.push_back(fmt::format("Only the first {} are shown; ask again for the rest.", kMaxShown));
      break;
    }
    const std::string given = names[i].is_string() ? names[i].get<std::string>() : "";
    // "VL_01.JPG " and " vl_01" name the same poster; a folder in front
    // does not.
    const std::string_view base_name = std::string_view(given).substr(given.rfind('/') + 1);
    const size_t dot = base_name.rfind('.');
    const std::string_view stem =
        dot == std::string_view::npos ? std::string_view(given)
                                      : std::string_view(given).substr(0, given.size() - (base_name.size() - dot));
    auto hit = byName.find(base::ToLowerASCII(base::TrimSpace(stem)));
    std::optional<std::string_view> bytes;
    if (hit != byName.end()) bytes = files.Find(hit->second.file);
    if (!bytes) {
      missing.push_back(given);
      continue;
    }
    lines.push_back(nameOf(hit->second.file) + ": " + hit->second.why);
    const bool png = base::ToLowerASCII(base::Ext(hit->second.file)) == ".png";
    out.content.push_back(Content::Image(std::string(*bytes), png ? "image/png" : "image/jpeg"));
  }
  if (!missing.empty()) {
    lines.push_back("Not a reference name: " + base::Join(missing, ", ") + ". The names are in the brief's list.");
  }
  if (names.empty()) lines.push_back("Name the references to see. The list:\n" + RefsList());
  out.content.push_back(Content::Text(base::Join(lines, "\n")));
  return out;
}

}  // namespace mcp
