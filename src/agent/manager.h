#pragma once
// The one object through which the rest of the system reaches the outside
// coding agent: provider choice, connection lifecycle and status, sessions
// per project, prompt turns, models and thought levels, questions.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/acp.h"
#include "agent/provider.h"
#include "agent/types.h"
#include "base/context.h"
#include "base/error.h"

namespace agent {

// Fixed errors that callers compare by identity.
inline const base::ErrorId ErrBusy{"the agent is still working; stop it first"};
inline const base::ErrorId ErrNotSetUp{"the agent is not set up yet"};

// Times the manager waits. The defaults are the product's; tests shorten them.
struct Timing {
  std::chrono::nanoseconds init = std::chrono::seconds(60);     // "initialize"
  std::chrono::nanoseconds session = std::chrono::seconds(60);  // session/new, load, resume, list
  std::chrono::nanoseconds stop_grace = std::chrono::seconds(3);  // a stopped turn is cut off after this
};

using McpSource = std::function<base::Json(const std::string& folder)>;
using KeySource = std::function<std::string(Provider&)>;

class Manager {
 public:
  // Stops the process when providers is empty.
  Manager(Emitter emit, std::vector<std::shared_ptr<Provider>> providers, Timing timing = {});
  ~Manager();  // Close, then joins every thread the manager started
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  std::vector<ProviderInfo> Providers();
  std::shared_ptr<Provider> ActiveProvider();
  base::Result<void> Select(const std::string& id);
  std::pair<Status, base::Result<void>> Use(const base::Context& ctx, const std::string& id);
  void SetKeySource(KeySource fn);
  void SetMCPServers(McpSource fn);
  Status GetStatus();
  Detection GetDetection();
  Status Connect(const base::Context& ctx);
  Status Reconnect(const base::Context& ctx);
  void Close();

  // Sessions and turns.
  base::Result<void> Send(const base::Context& ctx, const SessionKey& key, const Prompt& prompt);
  base::Result<void> Stop(const base::Context& ctx);
  std::pair<std::vector<SessionInfo>, base::Result<void>> Sessions(const base::Context& ctx, const std::string& folder);
  base::Result<void> Resume(const base::Context& ctx, const std::string& project_id, const std::string& folder,
                            const std::string& session_id);

  // Models and thought levels.
  base::Result<void> SetModel(const base::Context& ctx, const std::string& id);
  base::Result<void> SetThought(const base::Context& ctx, const std::string& level);

  // Questions and permissions.
  std::pair<std::map<std::string, std::string>, base::Result<void>> Ask(const base::Context& ctx, const std::string& intro,
                                                                        const std::vector<Question>& questions);
  base::Result<void> Answer(const std::string& id, const std::map<std::string, std::string>& answers);
  base::Result<void> Permit(const std::string& id, const std::string& choice);

  // Sign-in uses this to get a connection before the agent is ready.
  base::Result<std::shared_ptr<Connection>> StartForLogin(const base::Context& ctx);

 private:
  friend struct ManagerTestPeer;
  struct ToolState {
    std::string title, status, kind, output;
    std::vector<std::string> files;
    std::shared_ptr<const Diff> diff;
  };
  struct Sess {
    std::string id, key, cwd, model_config, thought_config;
    bool silent = false;
    std::string text_id, thought_id, user_id, user_text;
    std::map<std::string, ToolState> tools;
  };
  struct Turn {
    std::string id;
    std::string session;  // empty while the session is being opened
    std::function<void()> cancel;       // the turn's context
    std::function<void()> cancel_open;  // the session opening
    bool stopped = false;
    bool started = false;  // its "user" event went out
    uint64_t gen = 0;
  };
  struct PendingPerm {
    base::Json options;
    std::function<void(base::Json outcome)> reply;
  };
  struct AnswerSlot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::map<std::string, std::string>> answers;
  };

  // Lifecycle.
  void setStatus(const std::string& state, const std::string& detail);
  void emitStatus();
  void emitEvent(const Event& e);
  base::Json mcpServers(const std::string& folder);
  std::string signInSentenceLocked();
  Status connectLocked(const base::Context& ctx, std::unique_lock<std::mutex>& connect_lock);
  base::Result<void> start(const base::Context& ctx);
  std::expected<std::shared_ptr<Connection>, CallError> launchAndInit(const base::Context& ctx);
  void watch(uint64_t gen, std::shared_ptr<Transport> tr);
  void restore(const std::map<std::string, std::string>& old_sessions,
               const std::map<std::string, std::shared_ptr<Sess>>& old_records);
  void shutdown();
  void cancelPermsLocked();
  Status copyStatusLocked();
  void spawn(std::function<void()> fn);

  // Sessions and turns.
  std::expected<std::shared_ptr<Connection>, base::Error> ensure(const base::Context& ctx);
  std::shared_ptr<Sess> registerSession(const std::string& id, const std::string& key, const std::string& cwd,
                                        bool silent = false);
  std::expected<std::string, CallError> session(const base::Context& ctx, const std::shared_ptr<Connection>& conn,
                                                const SessionKey& key);
  void runTurn(base::Context ctx, std::shared_ptr<Connection> conn, std::shared_ptr<Turn> t, base::Json blocks);
  void clearTurn(const std::shared_ptr<Turn>& t);
  Reply onRequest(const base::Context& ctx, const std::string& method, const base::Json& params);

  // Options.
  bool readOptionsLocked(Sess* s, const base::Json& options);
  void applyConfig(const std::string& session_id, const base::Json& options);
  base::Result<void> setOption(const base::Context& ctx, const std::shared_ptr<Connection>& conn,
                               const std::string& session_id, const std::string& option_id,
                               const std::string& value);
  void applyDefaults(const base::Context& ctx, const std::shared_ptr<Connection>& conn, const std::string& session_id,
                     const base::Json& options);
  void applyPreferredModel(const base::Context& ctx, const std::shared_ptr<Connection>& conn,
                           const std::string& session_id);
  base::Result<void> setCurrent(const base::Context& ctx, bool thought, const std::string& fallback,
                                const std::string& value);

  // Conversation events.
  void handleUpdate(const base::Json& notification);
  void handleUpdateDispatched(const base::Json& notification);
  void flushUser(const std::string& session_id);
  std::vector<Event> flushUserLocked(Sess& s);

  Emitter emit_;
  std::vector<std::shared_ptr<Provider>> providers_;
  Timing timing_;
  KeySource key_;
  McpSource mcp_;

  std::mutex connect_mu_;
  // Serialises every session update, live or parked, so they apply in order.
  std::mutex dispatch_mu_;
  std::mutex mu_;
  size_t active_ = 0;
  Status status_;
  Detection det_;
  base::Json caps_;
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<Transport> tr_;
  uint64_t gen_ = 0;
  bool stopping_ = false;
  bool destroying_ = false;
  int restarts_ = 0;
  std::map<std::string, std::string> sessions_;
  std::map<std::string, std::string> resumed_;
  std::map<std::string, std::shared_ptr<Sess>> by_id_;
  std::map<std::string, std::vector<base::Json>> orphans_;
  std::string last_;
  std::string model_;
  std::string thought_;
  std::shared_ptr<Turn> turn_;
  std::map<std::string, PendingPerm> perms_;
  std::map<std::string, std::shared_ptr<AnswerSlot>> questions_;
  std::condition_variable timer_cv_;  // with mu_: wakes stop timers on destruction

  std::mutex threads_mu_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::list<Worker> threads_;
};

// Texts made from agent failures and process output.
std::string errMessage(const CallError& err);
std::string errDetail(const base::Json& v);
std::string lastLine(std::string_view text);
bool samePath(std::string_view a, std::string_view b);

// Prompt content blocks.
inline constexpr uint64_t kMaxImageBytes = 20u << 20;
base::Result<base::Json> promptBlocks(const Prompt& p);
struct ImageData {
  std::string data;
  std::string mime;
};
base::Result<ImageData> imageData(const std::string& image);

std::string stripContext(const std::string& text);

}  // namespace agent
