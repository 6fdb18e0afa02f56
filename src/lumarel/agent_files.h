#pragma once
// The files the coding agent reads inside a project: the generated project
// brief, the design cards under .lumarel/brief/, and each provider's own
// instruction files written by the brief writers the shell hands the store.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lumarel/manifest.h"
#include "lumarel/project_folder.h"
#include "lumarel/refs.h"

namespace lumarel {

// What a brief writer receives.
struct Brief {
  std::string text;    // the project brief, Markdown
  std::string memory;  // the project's memory file, "brief.md"
  std::vector<std::string> cards;  // project-relative paths of the cards written
};

// Writes one provider's instruction files into the project folder (through
// project.Root(), so never through a link the agent planted).
using BriefWriter = std::function<base::Result<void>(const ProjectFolder& project, const Brief& brief)>;

struct AgentFilesOptions {
  // Called in order after the cards are written; the first failure stops
  // the rest.
  std::vector<BriefWriter> brief_writers;
  // Top-level names that belong to the agent besides ".lumarel" (the
  // providers' instruction files): left out of sealed project files.
  std::vector<std::string> agent_files;
  // The reference posters' text for the brief; none means "none in this
  // build".
  RefsSource refs;
};

// The settings of the agent files, fixed when the store is made. Safe for
// concurrent use; holds no lock while a writer runs.
class AgentFiles {
 public:
  explicit AgentFiles(AgentFilesOptions opt);

  // True when a top-level entry of a project belongs to the agent and is
  // left out of sealed project files.
  bool IsAgentOnly(std::string_view name) const;
  // The agent-only names, ".lumarel" among them, in byte order.
  std::vector<std::string> AgentOnlyNames() const;

  // Writes .lumarel/brief/ with the cards, then calls every writer in order;
  // the first failure stops the rest. A link at .lumarel or below is
  // refused, never written through.
  base::Result<void> WriteAgentFiles(const ProjectFolder& project, const Manifest& m) const;
  // The brief for a project (cards empty).
  Brief ProjectBrief(const ProjectFolder& project, const Manifest& m) const;
  // The references text, or "  (none in this build)\n" when there is none.
  std::string RefsList() const;

 private:
  std::vector<BriefWriter> writers_;
  std::set<std::string, std::less<>> agent_only_;
  RefsSource refs_;
};

// The compiled-in design cards, by file name ("kit.md", "icons.md").
std::string_view DesignCard(std::string_view name);
inline constexpr std::string_view kCardNames[] = {"kit.md", "icons.md"};

}  // namespace lumarel
