#pragma once
// The page's operations on the coding agent (status, sign-in, provider,
// key, model, threads, prompts, answers, stop) and the undo of one agent
// turn, over the agent manager that the application sets up once: the
// providers, the stored API keys, the saved provider choice and the
// providers' instruction files in every project.
//
// A prompt carries a context line for the agent, built here from the page's
// prompt and the project (the design or designs, the selected parts, hand
// edits, brand). The project's design files are copied before the prompt
// goes out; the copy becomes the undo point only once the manager accepted
// the turn, so a refused prompt never replaces the undo point of the turn
// still running. Writes that reach a design while no turn runs have undo
// points of their own (LatePoints), so undoing one keeps the person's
// edits made since the turn.
//
// Safe for concurrent use; every operation runs on a page call's thread.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/manager.h"
#include "agent/provider.h"
#include "app/design_snapshot.h"
#include "app/services.h"
#include "base/error.h"
#include "base/json.h"
#include "mcp/server.h"

namespace secure {
class Keychain;
}  // namespace secure
namespace cloud {
class Client;
}  // namespace cloud

namespace app {

class Registry;
struct AppOptions;

// The application's providers: Claude, then Codex.
std::vector<std::shared_ptr<agent::Provider>> DefaultProviders(const AppOptions& opt);

// The sentence of every agent operation when no provider was set up.
inline constexpr std::string_view kNoAgent = "the coding agent is not available in this build";

// The saved provider choice, {"provider": "<id>"}, in config_folder
// ("<config>/LumarelByOndrel"). An empty folder: no choice, and saving
// does nothing.
std::string LoadChoice(const std::string& config_folder);
base::Result<void> SaveChoice(const std::string& config_folder, const std::string& provider);

// The context text of a prompt: the design line, the selected parts, then
// the texts the project adds (hand edits, catch-brand, brand), in order.
std::string ContextLine(const std::string& design_id, const agent::Prompt& prompt);

// What the agent operations reach.
struct AgentServices {
  Emitter emit;
  // The keychain, which holds the providers' API keys; present once
  // Setup runs.
  std::function<secure::Keychain*()> keychain;
  // The preview, whose tool server every agent session is given.
  PreviewSource preview;
  ProjectDirs project_dir;
  // "<config>/LumarelByOndrel": the saved provider choice and brand kits;
  // empty when unknown.
  std::string config_folder;
};

class AgentOps {
 public:
  explicit AgentOps(AgentServices s) : s_(std::move(s)) {}
  ~AgentOps();  // Close
  AgentOps(const AgentOps&) = delete;
  AgentOps& operator=(const AgentOps&) = delete;

  void Register(Registry& reg);

  // Makes the manager over providers (in their order, the first active
  // until the saved choice names another), its key source and its tool
  // server entries. No providers: no manager.
  void Setup(std::vector<std::shared_ptr<agent::Provider>> providers);
  // The providers, in their order (the store writes their instruction
  // files into every project).
  const std::vector<std::shared_ptr<agent::Provider>>& Providers() const { return providers_; }
  // Ends the adapter (shutdown).
  void Close();

  agent::Manager* manager() const { return manager_.get(); }
  // The tool server's questions for the person, through the manager.
  base::Result<mcp::Answers> Ask(const base::Context& ctx, const std::string& intro,
                                 const std::vector<mcp::Question>& questions);
  // The undo point of the last accepted prompt.
  DesignSnap& snapshot() { return snap_; }
  // The project watch saw a design of project_id change; own when the
  // shell wrote it.
  void DesignWritten(const std::string& project_id, const std::string& folder, const std::string& design_id, bool own) {
    late_.Written(project_id, folder, design_id, own);
  }

 private:
  base::Result<agent::Manager*> need() const;
  base::Result<base::OrderedJson> status(bool connect);
  base::Result<base::OrderedJson> useProvider(const std::string& id);
  base::Result<base::OrderedJson> setApiKey(const std::string& key);
  base::Result<void> send(const std::string& project_id, const std::string& design_id, const base::Json& prompt);

  const AgentServices s_;
  std::vector<std::shared_ptr<agent::Provider>> providers_;
  std::unique_ptr<agent::Manager> manager_;
  DesignSnap snap_;
  LatePoints late_;
};

// The account operations: sign-in state, sign-in and sign-out. Both
// sources answer whenever a page call can arrive.
void RegisterAccountOps(std::function<secure::Keychain*()> keychain, std::function<cloud::Client*()> account,
                        Registry& reg);

}  // namespace app
