/*
 * Keeps one set of variables behind a mutex and hands out copies, so a child's environment stays
 * as it was built when Set is called later.
 */
#include "agent/providers/env.h"

#include "base/process.h"

namespace agent {

std::shared_ptr<AgentEnv> AgentEnv::FromProcess() { return std::make_shared<AgentEnv>(base::Environ()); }

std::string AgentEnv::Get(const std::string& name) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = vars_.find(name);
  // Callers cannot tell an unset variable from an empty one.
  return it == vars_.end() ? std::string() : it->second;
}

void AgentEnv::Set(const std::string& name, std::string value) {
  std::lock_guard<std::mutex> g(mu_);
  vars_[name] = std::move(value);
}

std::map<std::string, std::string> AgentEnv::Child(const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> env;
  {
    std::lock_guard<std::mutex> g(mu_);
    env = vars_;
  }
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

std::string AgentEnv::LookPath(const std::string& name) const {
  std::string path;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Only an absent PATH gets the default; an empty one is passed on as it is.
    auto it = vars_.find("PATH");
    // No PATH at all: the system's default search, as a shell's.
    path = it == vars_.end() ? "/usr/local/bin:/usr/bin:/bin" : it->second;
  }
  return base::LookPathIn(name, path).value_or("");
}

}  // namespace agent
