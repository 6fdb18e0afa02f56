#pragma once
// The agent's part of the project store's options, as the application
// registers it: one brief writer per provider, in the providers' order,
// each writing that provider's instruction files into every project, and
// every provider's files as agent-only names, which sealed project files
// leave out. The developer tool's store and library commands register the
// same, so what they seal is what the application would seal. Header-only,
// so the developer tool uses it without the window.
#include <memory>
#include <utility>
#include <vector>

#include "agent/provider.h"
#include "lumarel/agent_files.h"
#include "lumarel/project_folder.h"

namespace app {

inline lumarel::AgentFilesOptions StoreAgentOptions(const std::vector<std::shared_ptr<agent::Provider>>& providers,
                                                    lumarel::RefsSource refs = {}) {
  lumarel::AgentFilesOptions o;
  for (const auto& p : providers) {
    o.brief_writers.push_back([p](const lumarel::ProjectFolder& project, const lumarel::Brief& b) {
      return p->WriteBrief(project.Root(), b.text, b.memory, b.cards);
    });
    for (auto& name : p->BriefFiles()) o.agent_files.push_back(std::move(name));
  }
  o.refs = std::move(refs);
  return o;
}

}  // namespace app
