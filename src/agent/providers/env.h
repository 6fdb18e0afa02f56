#pragma once
// The environment of the agent's child processes (the adapter, its probes,
// its sign-in program). The providers keep their settings here instead of
// in the process environment: changing that while other threads start
// processes or read proxy settings is undefined behaviour. A snapshot of
// the process environment is taken once, before any thread starts; every
// child's environment is built from it per start, with the settings the
// providers made laid over it.
//
// Safe for concurrent use.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace agent {

// The settings the providers share through it.
inline constexpr const char* kEnvNode = "LUMAREL_NODE";              // the Node.js program to use
inline constexpr const char* kEnvBundled = "LUMAREL_BUNDLED";        // any value: nothing from PATH
inline constexpr const char* kEnvAdapterDir = "LUMAREL_ADAPTER_DIR";  // first folder searched for the adapter
inline constexpr const char* kEnvClaudeConfig = "CLAUDE_CONFIG_DIR";  // Claude's own folder, sign-in included

class AgentEnv {
 public:
  // A snapshot of this process's environment.
  static std::shared_ptr<AgentEnv> FromProcess();
  explicit AgentEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}

  // The value; "" when unset.
  std::string Get(const std::string& name) const;
  void Set(const std::string& name, std::string value);
  // A child's whole environment: everything here, with `extra` replacing
  // variables of the same name.
  std::map<std::string, std::string> Child(const std::map<std::string, std::string>& extra = {}) const;
  // A program found on this environment's PATH; "" when none.
  std::string LookPath(const std::string& name) const;

 private:
  mutable std::mutex mu_;  // guards vars_
  std::map<std::string, std::string> vars_;
};

}  // namespace agent
