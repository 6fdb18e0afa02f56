/*
 * Builds Claude, then Codex, over one shared AgentEnv; the order matters, since making the Codex
 * options moves rt out of the setup.
 */
#include "agent/providers/providers.h"

#include "agent/providers/claude.h"
#include "agent/providers/codex.h"

namespace agent {

std::vector<std::shared_ptr<Provider>> NewProviders(ProviderSetup s) {
  if (!s.env) s.env = AgentEnv::FromProcess();
  auto claude = NewClaude(s.env, s.rt, s.config_dir, s.program);
  auto codex = std::make_shared<Codex>(Codex::Options{.env = s.env, .rt = std::move(s.rt)});
  return {claude, codex};
}

}  // namespace agent
