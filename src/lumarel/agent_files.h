#pragma once
// The files the coding agent reads inside a project: the generated project
// brief, the design cards under .lumarel/brief/, and each provider's own
// instruction files written by the registered brief writers.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lumarel/store.h"

namespace lumarel {

// What a brief writer receives.
struct Brief {
  std::string text;    // the project brief, Markdown
  std::string memory;  // the project's memory file, "brief.md"
  std::vector<std::string> cards;  // project-relative paths of the cards written
};

// Writes one provider's instruction files into the project folder.
using BriefWriter = std::function<base::Result<void>(const std::string& folder, const Brief& brief)>;

// Replaces the writer list (called once at start-up).
void SetBriefWriters(std::vector<BriefWriter> writers);
// Adds top-level names to the agent-only set (which starts as ".lumarel").
void SetAgentFiles(const std::vector<std::string>& names);
// True when a top-level entry of a project belongs to the agent and is left
// out of sealed project files.
bool isAgentOnly(std::string_view name);
std::vector<std::string> agentOnlyNames();

// Writes .lumarel/brief/ with the cards, then calls every writer in order;
// the first failure stops the rest.
base::Result<void> WriteAgentFiles(const std::string& folder, const Manifest& m);
// The brief for a project (cards empty).
Brief ProjectBrief(const std::string& folder, const Manifest& m);
// The references text, or "  (none in this build)\n" when there is none.
std::string refsList();

// The compiled-in design cards, by file name ("kit.md", "icons.md").
std::string_view designCard(std::string_view name);
inline constexpr std::string_view kCardNames[] = {"kit.md", "icons.md"};

}  // namespace lumarel
