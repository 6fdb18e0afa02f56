#pragma once
// Anthropic's Claude as a provider. The agent is the Claude adapter, an npm
// package run under Node.js that speaks the protocol on its standard input
// and output; started with "--cli" it is also Claude's command-line tool,
// which reads the version and sign-in state and signs in. Where the adapter
// cannot be used, a separately installed `claude` program does those three.
//
// The adapter is looked for only in LUMAREL_ADAPTER_DIR, the runtime that
// comes with the application and the runtimes folder: never below the
// working folder, whose contents decide nothing about which program runs.
// Claude's configuration (its sign-in included) lives in Lumarel's own
// folder, CLAUDE_CONFIG_DIR, which every child started here is given.
//
// Safe for concurrent use.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/provider.h"
#include "agent/providers/env.h"
#include "agent/providers/programs.h"
#include "runtimes/runtimes.h"

namespace agent {

inline constexpr const char* kAnthropicKeyURL = "https://console.anthropic.com/settings/keys";

class Claude : public Provider {
 public:
  struct Options {
    std::shared_ptr<AgentEnv> env;        // none: a snapshot of this process's
    std::optional<runtimes::Runtimes> rt;  // none: nothing is installed
    std::string program;                   // the running program; "": this process's
    std::string key_url = kAnthropicKeyURL;
    std::chrono::nanoseconds probe_limit = kProbeLimit;  // each of the version and sign-in probes
  };
  explicit Claude(Options o);

  std::vector<std::string> BriefFiles() override;
  base::Result<void> CheckKey(const std::string& key) override;
  std::string DefaultModel(const std::vector<Model>& models) override;
  Detection Detect(const base::Context& ctx) override;
  ProviderInfo Info() override;
  std::string InstallHelp(const Detection& det) override;
  base::Result<std::shared_ptr<Transport>> Launch(const Detection& det) override;
  std::map<std::string, std::string> SessionDefaults() override { return {}; }
  base::Result<void> Setup(const base::Context& ctx, const Detection& det,
                           const std::function<void(const std::string&)>& progress) override;
  base::Result<void> SignIn(const base::Context& ctx, const Detection& det, Login& login) override;
  base::Result<void> WriteBrief(const base::Root& project, const std::string& brief, const std::string& memory,
                                const std::vector<std::string>& cards) override;

  // The folders searched for the adapter, in order.
  std::vector<std::string> SearchRoots() const;

 private:
  const Options o_;
  std::mutex mu_;         // guards the two below, as the last Detect left them
  std::string node_;      // the Node.js program; "" when none
  std::vector<std::string> cli_;  // what reaches Claude's command-line functions; empty when nothing
};

// A runtime that ships with the application: "<program folder>/../lib/lumarel/runtime"
// holding the Node.js program `node` and the adapter's npm prefix `adapter/`.
struct BundledRuntime {
  std::string node;
  std::string adapter;
};
// The bundled runtime beside `program` ("": this process's), when both are there.
std::optional<BundledRuntime> FindBundledRuntime(const std::string& program);

// Claude as the application starts it: Claude's configuration folder made
// below `config_dir` (the user's configuration folder, "" when unknown), and
// the bundled runtime or the runtimes folder made the source of Node.js and
// the adapter. The settings go into the agent environment, never into the
// process environment.
std::shared_ptr<Claude> NewClaude(std::shared_ptr<AgentEnv> env, std::optional<runtimes::Runtimes> rt,
                                  const std::string& config_dir, const std::string& program = "",
                                  std::chrono::nanoseconds probe_limit = kProbeLimit);

}  // namespace agent
