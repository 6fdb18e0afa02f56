#pragma once
// The one object through which the rest of the system reaches the outside
// coding agent: provider choice, connection lifecycle and status, sessions
// per project, prompt turns, models and thought levels, questions.
//
// Safe for concurrent use: every public operation may be called from any
// thread. The emitter is called from many threads, never under the state
// lock; it must not call back into the Manager.
//
// The adapter is a child in its own process group, speaking the protocol
// of acp.h; when it ends, its group is killed and its error output is read
// to the end before the end is reported, so a crash's text carries its
// last line. A crashed adapter is restarted once, its sessions reopened.
// Every shutdown (Close, Reconnect, a switch of provider, destruction)
// begins a new epoch in the same step as it changes the state: work of an
// earlier epoch launches nothing more and sets no state, so
// "disconnected" is never followed by a late "error" or a stale "ready".
// One session per project; one prompt turn at a time.
#include <atomic>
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
#include "agent/events.h"
#include "agent/login.h"
#include "agent/provider.h"
#include "agent/terminals.h"
#include "agent/texts.h"
#include "agent/types.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace agent {

// Fixed errors that callers compare by identity.
inline const base::ErrorId ErrBusy{"the agent is still working; stop it first"};
// What a question of a stopped turn answers the agent.
inline const base::ErrorId ErrNotAnswered{
    "not answered: the person stopped this turn; end it and wait for their next message"};

// Times the manager waits. The defaults are the product's.
struct Timing {
  // "initialize": a Node.js adapter's cold start on a loaded machine with a
  // slow disk takes seconds to tens of seconds; a minute still reports a
  // hung adapter in reasonable time.
  std::chrono::nanoseconds init = std::chrono::seconds(60);
  std::chrono::nanoseconds session = std::chrono::seconds(60);    // session/new, load, resume, list
  std::chrono::nanoseconds stop_grace = std::chrono::seconds(3);  // a stopped turn is cut off after this
  base::Clock* clock = &base::RealClock();                        // the stop cut-off waits on it
};

using McpSource = std::function<base::Json(const std::string& folder)>;
using KeySource = std::function<std::string(Provider&)>;
// Each request of the agent with what it was answered, after the answer;
// for the developer tool, which shows file and terminal activity.
using RequestObserver = std::function<void(const std::string& method, const base::Json& params, const Reply& reply)>;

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
  // Ends the adapter; a connect attempt or restart under way ends without
  // changing the state, so "disconnected" is the last status it leaves.
  void Close();

  // Sessions and turns.
  base::Result<void> Send(const base::Context& ctx, const SessionKey& key, const Prompt& prompt);
  // Cancels the running turn and ends every open question with
  // ErrNotAnswered; questions asked after it are refused the same way
  // until the next Send.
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

  // Signing in to the agent's account: runs the active provider's sign-in,
  // emits "agent:login" {"done": true} whatever the outcome, then sets the
  // agent up (when it was not), reconnects (on success) or reports why it
  // did not finish.
  Status SignIn(const base::Context& ctx);
  // A code the user pasted, for the sign-in program that waits for one.
  base::Result<void> SignInCode(const std::string& code);

  // Sign-in uses this to get a connection before the agent is ready.
  base::Result<std::shared_ptr<Connection>> StartForLogin(const base::Context& ctx);

  void SetRequestObserver(RequestObserver fn);

 private:
  friend struct ManagerTestPeer;
  friend class Login;
  struct Sess {
    std::string id, key, cwd, model_config, thought_config;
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
    bool ended = false;  // its turn was stopped: no answer will come
  };

  // Lifecycle.
  // Runs change under mu_ and, when it returns true, emits a copy of the
  // status taken there, in order with every other status emit.
  bool updateStatus(const std::function<bool()>& change);
  void setStatus(const std::string& state, const std::string& detail);
  // Sets the state only while no shutdown has happened since `epoch` began;
  // false when one has.
  bool setStatusIn(uint64_t epoch, const std::string& state, const std::string& detail);
  void emitStatus();
  // Sets the state "disconnected" (under mu_); false when it already was.
  bool disconnectLocked();
  void emitEvent(const Event& e);
  base::Json mcpServers(const std::string& folder);
  std::string signInSentence();
  // A connect attempt that belongs to `epoch`: it does nothing once a
  // shutdown has begun a later one, and a shutdown cancels its context.
  Status connectIn(const base::Context& ctx, uint64_t epoch);
  Status connectLocked(const base::Context& ctx, uint64_t epoch, std::unique_lock<std::mutex>& connect_lock);
  base::Result<void> start(const base::Context& ctx, uint64_t epoch);
  std::expected<std::shared_ptr<Connection>, CallError> launchAndInit(const base::Context& ctx, uint64_t epoch);
  void watch(uint64_t gen, std::shared_ptr<Transport> tr);
  void restore(const std::map<std::string, std::string>& old_sessions,
               const std::map<std::string, std::shared_ptr<Sess>>& old_records);
  // Ends the adapter and everything the current epoch started. `then`,
  // when given, runs under mu_ in the same step, so that no attempt of the
  // ended epoch reads the state in between; when it returns true the
  // status is emitted after the running turn's closing event.
  void shutdown(const std::function<bool()>& then = nullptr);
  void cancelPermsLocked();
  // Takes every open question out of the table; the caller ends them with
  // endQuestions once mu_ is released.
  std::vector<std::shared_ptr<AnswerSlot>> takeQuestionsLocked();
  static void endQuestions(const std::vector<std::shared_ptr<AnswerSlot>>& slots);
  void spawn(std::function<void()> fn);

  // Sessions and turns.
  std::expected<std::shared_ptr<Connection>, base::Error> ensure(const base::Context& ctx);
  void registerSession(const std::string& id, const std::string& key, const std::string& cwd, bool silent = false);
  void forgetSession(const std::string& id);
  std::expected<std::string, CallError> session(const base::Context& ctx, const std::shared_ptr<Connection>& conn,
                                                const SessionKey& key);
  void runTurn(base::Context ctx, std::shared_ptr<Connection> conn, std::shared_ptr<Turn> t, base::Json blocks);
  void clearTurn(const std::shared_ptr<Turn>& t);

  // The agent's requests: permissions, files and terminals.
  Reply onRequest(const base::Context& ctx, const std::string& method, const base::Json& params);
  Reply serve(const base::Context& ctx, const std::string& method, const base::Json& params);
  // The project folder of a registered session.
  base::Result<std::string> root(const std::string& session_id);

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

  // Conversation events, under dispatch_mu_.
  void handleUpdate(uint64_t gen, const base::Json& notification);
  void emitFoldedLocked(const EventFolder::Folded& f);
  void flushUser(const std::string& session_id);

  // Fixed at construction; read without a lock.
  Emitter emit_;
  std::vector<std::shared_ptr<Provider>> providers_;
  Timing timing_;
  base::Context life_;                // ends when the Manager is destroyed
  base::Context::CancelFunc end_life_;

  // Locks, in the order they are taken: connect_mu_, dispatch_mu_,
  // status_mu_, mu_, threads_mu_. A thread that holds one never waits for
  // one listed before it. None is held across an ACP request; connect_mu_
  // is held across a provider's detection, setup and launch, dispatch_mu_
  // and status_mu_ across the emitter, mu_ only for short reads and writes
  // (and the quick calls it names: the key source, CheckKey, Info,
  // DefaultModel).

  // One whole connect attempt: Connect (released around the nested attempt
  // after a setup) and the sign-in launch.
  std::mutex connect_mu_;

  // Session updates are folded and their events emitted one notification
  // at a time, in arrival order; parked updates replay under it too.
  std::mutex dispatch_mu_;
  EventFolder folder_;  // guarded by dispatch_mu_

  // Held across each "agent:status" emit, with the copy taken under mu_
  // inside it, so the page sees states in the order they were set.
  std::mutex status_mu_;

  // The state lock: guards every field from here to threads_mu_.
  std::mutex mu_;
  KeySource key_;
  McpSource mcp_;
  size_t active_ = 0;
  Status status_;
  Detection det_;
  base::Json caps_;
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<Transport> tr_;
  uint64_t gen_ = 0;    // raised by every launch
  uint64_t epoch_ = 0;  // raised by every shutdown
  // Cancelled by the shutdown that ends this epoch: connect attempts of
  // the epoch hook their own contexts to it.
  base::Context epoch_ctx_;
  base::Context::CancelFunc end_epoch_;
  bool stopping_ = false;
  bool destroying_ = false;
  int restarts_ = 0;
  std::map<std::string, std::string> sessions_;
  std::map<std::string, std::string> resumed_;
  std::map<std::string, std::shared_ptr<Sess>> by_id_;
  std::string last_;
  std::string model_;
  std::string thought_;
  std::shared_ptr<Turn> turn_;
  std::map<std::string, PendingPerm> perms_;
  std::map<std::string, std::shared_ptr<AnswerSlot>> questions_;
  // The last turn was stopped: an agent that goes on asking is refused
  // until the next prompt, as nobody is there to answer.
  bool asks_refused_ = false;
  std::shared_ptr<WriteEnd> login_in_;  // the sign-in program's input, while one waits for a code
  RequestObserver observer_;
  std::condition_variable turn_cv_;  // with mu_: turn_ changed, or the Manager is going


  // Every thread the Manager started, joined by its destructor.
  std::mutex threads_mu_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::list<Worker> threads_;  // guarded by threads_mu_

  // The agent's terminals, with a lock of their own, never taken with mu_
  // held. They outlive adapter restarts; every shutdown and every
  // unexpected stop of the adapter kills them all.
  Terminals terms_;
};

// Prompt content blocks.
inline constexpr uint64_t kMaxImageBytes = 20u << 20;
base::Result<base::Json> promptBlocks(const Prompt& p);
struct ImageData {
  std::string data;
  std::string mime;
};
base::Result<ImageData> imageData(const std::string& image);

}  // namespace agent
