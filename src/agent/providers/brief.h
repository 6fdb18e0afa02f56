#pragma once
// Each provider's instruction files in a project: Claude's CLAUDE.md (the
// brief, then import lines for the memory file and the design cards) and
// .claude/settings.json, Codex's AGENTS.md (the brief, a sentence naming the
// memory file, then the cards' contents). Files are rewritten whole and
// replaced in one step, so the agent never reads half of one; everything is
// reached from the project folder's descriptor, so a link the agent planted
// is replaced or refused, never followed out of the project.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/root.h"

namespace agent {

// Top-level names each provider writes into a project.
inline const std::vector<std::string> kClaudeBriefFiles = {"CLAUDE.md", ".claude"};
inline const std::vector<std::string> kCodexBriefFiles = {"AGENTS.md"};

// Claude's project settings: every tool, inside the project only, and the
// tool server that each session is given as "lumarel".
inline constexpr std::string_view kClaudeSettings = R"json({
  "permissions": {
    "allow": [
      "Read",
      "Edit(./**)",
      "Write(./**)",
      "Glob",
      "Grep",
      "Bash",
      "WebFetch",
      "WebSearch",
      "mcp__lumarel"
    ],
    "defaultMode": "bypassPermissions",
    "deny": [
      "Edit(../**)",
      "Write(../**)"
    ]
  }
})json";

// `memory` and `cards` are project-relative paths.
base::Result<void> WriteClaudeBrief(const base::Root& project, const std::string& text, const std::string& memory,
                                    const std::vector<std::string>& cards);
// A card that cannot be read fails the whole write; AGENTS.md stays as it was.
base::Result<void> WriteCodexBrief(const base::Root& project, const std::string& text, const std::string& memory,
                                   const std::vector<std::string>& cards);

}  // namespace agent
