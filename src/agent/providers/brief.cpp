#include "agent/providers/brief.h"

namespace agent {

namespace {

// The files are generated again at every change of the project, so a crash
// costs nothing that is not rewritten: no flush to disk, only the rename
// that makes each replacement whole.
constexpr bool kSync = false;

}  // namespace

base::Result<void> WriteClaudeBrief(const base::Root& project, const std::string& text, const std::string& memory,
                                    const std::vector<std::string>& cards) {
  // Each "@" line makes Claude read that file's current text itself.
  std::string md = text + "\n@" + memory + "\n";
  for (const auto& card : cards) md += "@" + card + "\n";
  if (auto r = project.WriteFileAtomic("CLAUDE.md", md, 0644, kSync); !r) return r;
  // What earlier versions of Lumarel kept there goes.
  (void)project.RemoveAll(".claude/lumarel");
  if (auto r = project.MkdirAll(".claude", 0755); !r) return r;
  return project.WriteFileAtomic(".claude/settings.json", kClaudeSettings, 0644, kSync);
}

base::Result<void> WriteCodexBrief(const base::Root& project, const std::string& text, const std::string& memory,
                                   const std::vector<std::string>& cards) {
  // Codex reads no imports: the cards go in as they are now.
  std::string md = text + "\nBefore you start, read " + memory +
                   ": it is the project's memory. Keep it current as described above.\n";
  for (const auto& card : cards) {
    auto content = project.ReadFile(card);
    if (!content) return base::Fail(content.error());
    md += "\n" + *content;
    if (content->empty() || content->back() != '\n') md += "\n";
  }
  return project.WriteFileAtomic("AGENTS.md", md, 0644, kSync);
}

}  // namespace agent
