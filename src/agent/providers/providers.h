#pragma once
// The application's agent providers, in their order: Claude (the default),
// then Codex. They share one agent environment, so a Node.js that one of
// them installed is the one both use next.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/provider.h"
#include "agent/providers/env.h"
#include "runtimes/runtimes.h"

namespace agent {

struct ProviderSetup {
  std::shared_ptr<AgentEnv> env;         // none: a snapshot of this process's
  std::optional<runtimes::Runtimes> rt;  // none: nothing is installed
  std::string config_dir;                // the user's configuration folder; "": Claude's own is not made
  std::string program;                   // the running program; "": this process's
};

std::vector<std::shared_ptr<Provider>> NewProviders(ProviderSetup s);

}  // namespace agent
