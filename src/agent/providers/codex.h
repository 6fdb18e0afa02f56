#pragma once
// OpenAI's Codex as a provider. The user installs the `codex` program; the
// application adds the Codex adapter, an npm package installed only in the
// runtimes folder, which runs under Node.js, speaks the protocol on its
// standard input and output and is told where `codex` lies (CODEX_PATH).
// Signing in is the adapter's "authenticate" request; whether the user is
// signed in is read from Codex's own home folder. A computer without a
// current `codex` never downloads anything on Codex's account.
//
// Safe for concurrent use.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/provider.h"
#include "agent/providers/env.h"
#include "runtimes/runtimes.h"

namespace agent {

inline constexpr const char* kOpenAIKeyURL = "https://platform.openai.com/api-keys";

// The oldest `codex` that the adapter works with.
struct CodexVersion {
  long long major = 0, minor = 159, patch = 1;
};
inline constexpr CodexVersion kMinCodex{};

// Whether a version text ("0.160.0") is older than the minimum; parts that
// are missing or not numbers count as 0, so an unknown version is not.
bool OlderCodex(std::string_view version, CodexVersion min = kMinCodex);

class Codex : public Provider {
 public:
  struct Options {
    std::shared_ptr<AgentEnv> env;        // none: a snapshot of this process's
    std::optional<runtimes::Runtimes> rt;  // none: the adapter is never found
    std::string key_url = kOpenAIKeyURL;
  };
  explicit Codex(Options o);

  std::vector<std::string> BriefFiles() override;
  base::Result<void> CheckKey(const std::string& key) override;
  // Codex has no preferred model: the agent's own choice stays.
  std::string DefaultModel(const std::vector<Model>&) override { return ""; }
  Detection Detect(const base::Context& ctx) override;
  ProviderInfo Info() override;
  std::string InstallHelp(const Detection& det) override;
  base::Result<std::shared_ptr<Transport>> Launch(const Detection& det) override;
  std::map<std::string, std::string> SessionDefaults() override;
  base::Result<void> Setup(const base::Context& ctx, const Detection& det,
                           const std::function<void(const std::string&)>& progress) override;
  base::Result<void> SignIn(const base::Context& ctx, const Detection& det, Login& login) override;
  base::Result<void> WriteBrief(const base::Root& project, const std::string& brief, const std::string& memory,
                                const std::vector<std::string>& cards) override;

  // The adapter's variables for a launch with this API key ("" for none).
  std::map<std::string, std::string> LaunchEnv(const std::string& api_key);

 private:
  std::string codexHome() const;

  const Options o_;
  std::mutex mu_;      // guards the three below, as the last Detect left them
  std::string node_;   // the Node.js program; "" when none
  std::string codex_;  // the `codex` program; "" when none
  bool old_ = false;   // that `codex` is older than kMinCodex
};

}  // namespace agent
