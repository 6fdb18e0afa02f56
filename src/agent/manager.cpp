/*
 * Runs one agent process at a time and keeps the status the page sees. A connect detects the
 * program, sets it up if it is absent, launches it and sends "initialize"; a thread then waits for
 * the process to exit and restarts it after a first crash. mu_ guards the shared state and is the
 * inner lock where locks nest; connect_mu_ admits one connect or login launch at a time. Two
 * counters retire stale work: epoch_ grows with a shutdown, gen_ with a launch, and code that
 * holds an older number leaves the state alone.
 */
#include "agent/manager.h"

#include <cstdio>
#include <cstdlib>

#include "agent/wire.h"
#include "base/gofmt.h"
#include "base/strings.h"

namespace agent {

namespace {

// Marks the context of the connect that follows a setup, so that a setup which still yields no
// command is not run again without end.
constexpr const char* kSetupTried = "setupTried";
constexpr const char* kRestartAdvice = " Restart Lumarel, or reconnect Tamsel in Settings.";

// The context of one connect attempt: the caller's, and also cancelled by
// the shutdown that ends the attempt's epoch.
class EpochScope {
 public:
  EpochScope(const base::Context& parent, const base::Context& epoch_ctx) {
    auto [c, cancel] = base::Context::WithCancel(parent);
    ctx = c;
    hook_.emplace(epoch_ctx, cancel);
    // A hook is not registered on a context that has ended already.
    if (epoch_ctx.Done()) cancel();
  }
  base::Context ctx;

 private:
  std::optional<base::CancelHook> hook_;
};

}  // namespace

Manager::Manager(Emitter emit, std::vector<std::shared_ptr<Provider>> providers, Timing timing)
    : emit_(std::move(emit)), providers_(std::move(providers)), timing_(timing) {
  if (providers_.empty()) {
    std::fputs("agent: NewManager needs at least one provider\n", stderr);
    std::abort();
  }
  // An empty emitter is replaced, so the calls of emit_ need no test.
  if (!emit_) emit_ = [](const std::string&, const OrderedJson&) {};
  if (!timing_.clock) timing_.clock = &base::RealClock();
  // Two lifetimes: life_ ends with the manager, while the epoch's context is ended and replaced at
  // each shutdown.
  std::tie(life_, end_life_) = base::Context::WithCancel(base::Context());
  std::tie(epoch_ctx_, end_epoch_) = base::Context::WithCancel(base::Context());
  status_.state = kDisconnected;
  status_.agent = providers_[0]->Info().id;
  status_.providers = Providers();
}

// The order matters: destroying_ is set first so that no launch can install itself any more, then
// the contexts are cancelled so that waiting calls return, and only then are the threads joined.
Manager::~Manager() {
  {
    std::lock_guard<std::mutex> g(mu_);
    destroying_ = true;
    turn_cv_.notify_all();
  }
  end_life_();
  shutdown([this] { return disconnectLocked(); });
  // Threads may end by starting nothing new (launches are refused now), so
  // joining until the list stays empty ends.
  for (;;) {
    std::list<Worker> all;
    {
      std::lock_guard<std::mutex> g(threads_mu_);
      // Taken out of the shared list, because a thread being joined may itself call spawn, which
      // needs threads_mu_.
      all.swap(threads_);
    }
    if (all.empty()) break;
    for (auto& w : all)
      if (w.thread.joinable()) w.thread.join();
    shutdown();
  }
}

// Needs mu_ held. Returns whether anything changed, which shutdown uses to decide if a status is
// sent.
bool Manager::disconnectLocked() {
  if (status_.state == kDisconnected) return false;
  status_.state = kDisconnected;
  status_.detail.clear();
  status_.version = det_.version;
  return true;
}

// Starts a thread the destructor will join, and first clears away those that have finished, so the
// list does not grow with each launch.
void Manager::spawn(std::function<void()> fn) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::list<Worker> done;
  std::lock_guard<std::mutex> g(threads_mu_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    // A thread must not join itself, hence the test of the id.
    if (it->finished->load() && it->thread.get_id() != std::this_thread::get_id()) {
      done.splice(done.end(), threads_, it++);
    } else {
      ++it;
    }
  }
  threads_.push_back(Worker{std::thread([fn = std::move(fn), finished] {
                              try {
                                // An exception that left the thread's function would end the whole
                                // program.
                                fn();
                              } catch (...) {
                              }
                              finished->store(true);
                            }),
                            finished});
  // Finished threads are joined here; they have returned already.
  for (auto& w : done) w.thread.join();
}

std::vector<ProviderInfo> Manager::Providers() {
  std::vector<ProviderInfo> out;
  for (auto& p : providers_) out.push_back(p->Info());
  return out;
}

std::shared_ptr<Provider> Manager::ActiveProvider() {
  std::lock_guard<std::mutex> g(mu_);
  return providers_[active_];
}

base::Result<void> Manager::Select(const std::string& id) {
  // The size of the list stands for "not found", as no index can reach it.
  size_t found = providers_.size();
  for (size_t i = 0; i < providers_.size(); ++i)
    if (providers_[i]->Info().id == id) {
      found = i;
      break;
    }
  if (found == providers_.size()) return base::Fail(base::Errorf("unknown provider {}", base::Quote(id)));
  {
    std::lock_guard<std::mutex> g(mu_);
    // Choosing the active provider again leaves its running agent alone.
    if (found == active_) return {};
  }
  // The switch happens inside shutdown, under the same lock that takes the old connection away, so
  // nobody can see the new provider together with the old process.
  shutdown([&] {
    active_ = found;
    model_.clear();
    thought_.clear();
    last_.clear();
    // The new provider gets a restart of its own after a crash.
    restarts_ = 0;
    status_ = Status{};
    status_.state = kDisconnected;
    status_.agent = id;
    status_.providers = Providers();
    det_ = Detection{};
    return true;
  });
  return {};
}

// An unknown id returns the status as it stands, with the error, and does not connect.
std::pair<Status, base::Result<void>> Manager::Use(const base::Context& ctx, const std::string& id) {
  if (auto e = Select(id); !e) return {GetStatus(), e};
  return {Connect(ctx), {}};
}

void Manager::SetKeySource(KeySource fn) {
  std::lock_guard<std::mutex> g(mu_);
  key_ = std::move(fn);
}

void Manager::SetMCPServers(McpSource fn) {
  std::lock_guard<std::mutex> g(mu_);
  mcp_ = std::move(fn);
}

Status Manager::GetStatus() {
  std::lock_guard<std::mutex> g(mu_);
  return status_;
}

Detection Manager::GetDetection() {
  std::lock_guard<std::mutex> g(mu_);
  return det_;
}

// Applies the change and sends the result. status_mu_ is held across both, so statuses go out in
// the order they were made; mu_ is released before the emitter runs, so it may read the status. It
// must not change the status on the same thread, which would wait for status_mu_ forever. A change
// that returns false sends nothing.
bool Manager::updateStatus(const std::function<bool()>& change) {
  std::lock_guard<std::mutex> order(status_mu_);
  Status copy;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!change()) return false;
    copy = status_;
  }
  emit_("agent:status", ToJson(copy));
  return true;
}

void Manager::setStatus(const std::string& state, const std::string& detail) {
  updateStatus([&] {
    status_.state = state;
    status_.detail = detail;
    status_.version = det_.version;
    return true;
  });
}

// Returns false when a shutdown has ended the caller's epoch; the caller should then stop, since
// the state belongs to a newer one.
bool Manager::setStatusIn(uint64_t epoch, const std::string& state, const std::string& detail) {
  return updateStatus([&] {
    if (epoch_ != epoch) return false;
    status_.state = state;
    status_.detail = detail;
    status_.version = det_.version;
    return true;
  });
}

void Manager::emitStatus() {
  updateStatus([] { return true; });
}

void Manager::emitEvent(const Event& e) { emit_("agent:event", ToJson(e)); }

base::Json Manager::mcpServers(const std::string& folder) {
  McpSource fn;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Copied so that the source runs without mu_ held.
    fn = mcp_;
  }
  base::Json out = fn ? fn(folder) : base::Json();
  // The agent always gets a list: with no source, or an answer of another kind, it is empty.
  if (!out.is_array()) out = base::Json::array();
  return out;
}

std::string Manager::signInSentence() {
  std::shared_ptr<Provider> p = ActiveProvider();
  return "Sign in to " + p->Info().name + " to continue.";
}

Status Manager::Connect(const base::Context& ctx) {
  uint64_t epoch;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Read before waiting for the connect lock, so a shutdown during the wait cancels this attempt
    // too.
    epoch = epoch_;
  }
  return connectIn(ctx, epoch);
}

Status Manager::connectIn(const base::Context& ctx, uint64_t epoch) {
  std::unique_lock<std::mutex> cl(connect_mu_);
  base::Context ectx;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The epoch may have moved on while another attempt held the lock; the check and the copy of
    // its context belong under one hold of mu_.
    if (epoch_ != epoch) return status_;
    ectx = epoch_ctx_;
  }
  EpochScope attempt(ctx, ectx);
  return connectLocked(attempt.ctx, epoch, cl);
}

// Needs connect_mu_ held through `cl`, and gives it back held, though it lets go of it for the
// second round after a setup. The result is read from the status, not from an error.
Status Manager::connectLocked(const base::Context& ctx, uint64_t epoch, std::unique_lock<std::mutex>& cl) {
  std::shared_ptr<Provider> prov;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (status_.state == kReady || status_.state == kRunning) return status_;
    prov = providers_[active_];
  }
  if (!setStatusIn(epoch, kChecking, "")) return GetStatus();
  // Runs without mu_, so status reads are not blocked meanwhile; for that reason the epoch is
  // checked again right after.
  Detection det = prov->Detect(ctx);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (epoch_ != epoch) return status_;
    // The key source is called with mu_ held, so it must not call a manager method that takes that
    // lock.
    if (key_) {
      std::string key = key_(*prov);
      if (!key.empty() && prov->CheckKey(key)) det.api_key = key;
    }
    bool signed_in = det.signed_in.value_or(false);
    if (signed_in) det.api_key.clear();  // a subscription wins over a key
    status_.account.clear();
    status_.plan.clear();
    if (signed_in) {
      status_.auth = "subscription";
      status_.account = det.email;
      status_.plan = det.plan;
    } else if (!det.api_key.empty()) {
      status_.auth = "api_key";
    } else {
      status_.auth.clear();
    }
    det_ = det;
  }
  if (det.command.empty() && !ctx.HasMark(kSetupTried)) {
    if (!setStatusIn(epoch, kSettingUp, "Setting up Tamsel")) return GetStatus();
    auto r = prov->Setup(ctx, det, [this, epoch](const std::string& text) { setStatusIn(epoch, kSettingUp, text); });
    if (!r) {
      setStatusIn(epoch, kInstallRequired, "Setting up Tamsel failed: " + r.error().Text());
      return GetStatus();
    }
    // The second round goes through connectIn, which takes connect_mu_ itself and would block on a
    // lock still held here.
    cl.unlock();
    // The mark makes this round skip the setup: if there is still no command, it ends in "install
    // required".
    Status st = setStatusIn(epoch, kDisconnected, "") ? connectIn(base::Context::WithMark(ctx, kSetupTried), epoch)
                                                        : GetStatus();
    cl.lock();
    return st;
  }
  if (!det.command.empty()) {
    // An unknown sign-in state is tried as well, and the agent itself then reports if it needs
    // one. Only a plain "not signed in" without a key stops here: signed_in = false and an empty
    // key lead to the sentence below without a launch.
    if (!det.signed_in.has_value() || *det.signed_in || !det.api_key.empty()) {
      if (auto r = start(ctx, epoch); !r) setStatusIn(epoch, kError, r.error().Text());
      return GetStatus();
    }
    setStatusIn(epoch, kAuthRequired, signInSentence());
    return GetStatus();
  }
  setStatusIn(epoch, kInstallRequired, det.missing.empty() ? "Tamsel is not set up on this computer yet." : det.missing);
  return GetStatus();
}

// Returns ok also when the epoch has ended or a sign-in is needed, as the state is settled then;
// an error is left for the caller to show.
base::Result<void> Manager::start(const base::Context& ctx, uint64_t epoch) {
  if (!setStatusIn(epoch, kStarting, "")) return {};
  auto c = launchAndInit(ctx, epoch);
  if (c) {
    setStatusIn(epoch, kReady, "");
    return {};
  }
  if (c.error().IsCode(kCodeAuthRequired)) {
    setStatusIn(epoch, kAuthRequired, signInSentence());
    return {};
  }
  return base::Fail(c.error().err);
}

// Both callers hold connect_mu_, so launches do not overlap. The process is started without mu_,
// then installed under it if the epoch still stands; on a failed "initialize" it is taken out
// again.
std::expected<std::shared_ptr<Connection>, CallError> Manager::launchAndInit(const base::Context& ctx,
                                                                             uint64_t epoch) {
  std::shared_ptr<Provider> prov;
  Detection det;
  {
    std::lock_guard<std::mutex> g(mu_);
    prov = providers_[active_];
    det = det_;
  }
  auto tr = prov->Launch(det);
  if (!tr) return std::unexpected(CallError{base::Wrapf(tr.error(), "could not start the agent"), {}});
  std::shared_ptr<Transport> t = *tr;

  uint64_t gen = 0;
  std::shared_ptr<Connection> conn, old_conn;
  std::shared_ptr<Transport> old_tr;
  {
    // The folder's sessions belong to the launch, so it is cleared with
    // the maps, under the dispatch lock that guards it.
    std::lock_guard<std::mutex> d(dispatch_mu_);
    std::lock_guard<std::mutex> g(mu_);
    if (!destroying_ && epoch_ == epoch) {
      // The number ties this launch's updates and its watcher to it; later launches make both
      // stale.
      gen = ++gen_;
      Connection::Handlers h;
      h.notification = [this, gen](const std::string& method, const base::Json& params) {
        if (method == "session/update") handleUpdate(gen, params);
      };
      h.request = [this](const base::Context& c, const std::string& method, const base::Json& params) {
        return onRequest(c, method, params);
      };
      // Only compared, never followed: it tells whether this launch is still the current one.
      Transport* raw = t.get();
      h.closed = [this, raw] {
        // The reader can stop while the process lives on (a line past the
        // cap): end the process, so that its watcher reports it.
        std::shared_ptr<Transport> k;
        {
          std::lock_guard<std::mutex> g(mu_);
          if (tr_.get() == raw) k = tr_;
        }
        if (k && k->kill) k->kill();
      };
      conn = std::make_shared<Connection>(t->in, t->out, std::move(h));
      // A launch never leaves an earlier process running.
      old_conn = std::move(conn_);
      old_tr = std::move(tr_);
      conn_ = conn;
      tr_ = t;
      stopping_ = false;
      sessions_.clear();
      resumed_.clear();
      by_id_.clear();
      folder_.Clear();
    }
  }
  if (!conn) {
    // Shut down (or destroyed) while the process was being started.
    t->in->Close();
    t->kill();
    return std::unexpected(CallError{base::Error(base::ErrCanceled), {}});
  }
  // The old process is ended after the locks are released, since closing its connection waits for
  // request threads that may need them.
  if (old_tr) {
    old_tr->in->Close();
    old_tr->kill();
  }
  if (old_conn) old_conn->Close();
  // Started only after the maps are cleared and conn_ is set, so the first message already meets
  // the new launch's state.
  conn->Start();
  spawn([this, gen, t] { watch(gen, t); });

  base::Json params = {
      {"protocolVersion", 1},
      {"clientCapabilities",
       {{"fs", {{"readTextFile", true}, {"writeTextFile", true}}},
        {"terminal", true},
        {"_meta", {{"terminal_output", true}}}}},
      {"clientInfo", {{"name", "lumarel-by-ondrel"}, {"title", "Lumarel by Ondrel"}, {"version", "0.1.0"}}},
  };
  auto r = conn->Call(base::Context::WithTimeout(ctx, timing_.init), "initialize", std::move(params));
  if (!r) {
    // This launch ends; the epoch does not, so the attempt can still
    // report why.
    {
      std::lock_guard<std::mutex> g(mu_);
      // A shutdown or a newer launch may have replaced this one, whose fields must then stay as
      // they are.
      if (gen_ == gen) {
        // Tells the watcher that the coming exit is wanted, so it is not taken for a crash and
        // restarted.
        stopping_ = true;
        conn_.reset();
        tr_.reset();
      }
    }
    t->in->Close();
    t->kill();
    conn->Close();
    if (r.error().IsCode(kCodeAuthRequired)) return std::unexpected(r.error());
    CallError e = r.error();
    e.err = base::Wrapf(e.err, "the agent did not start");
    return std::unexpected(e);
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = r->find("agentCapabilities");
    // Anything but an object counts as no capabilities, so later lookups have an object to search.
    caps_ = (it != r->end() && it->is_object()) ? *it : base::Json::object();
  }
  return conn;
}

base::Result<std::shared_ptr<Connection>> Manager::StartForLogin(const base::Context& ctx) {
  // Under the connect lock, so a connect at the same time cannot launch a
  // second adapter beside this one.
  std::lock_guard<std::mutex> cl(connect_mu_);
  uint64_t epoch;
  base::Context ectx;
  {
    std::lock_guard<std::mutex> g(mu_);
    // A live connection is shared with the sign-in, not replaced.
    if (conn_) return conn_;
    if (det_.command.empty()) return base::Fail(ErrNotSetUp);
    epoch = epoch_;
    ectx = epoch_ctx_;
  }
  EpochScope attempt(ctx, ectx);
  auto c = launchAndInit(attempt.ctx, epoch);
  if (!c) return base::Fail(c.error().err);
  return *c;
}

// Needs mu_ held. Answers the open permission requests as cancelled, so the agent's side is not
// left waiting for a reply.
void Manager::cancelPermsLocked() {
  for (auto& [id, p] : perms_)
    if (p.reply) p.reply(base::Json{{"outcome", "cancelled"}});
  perms_.clear();
}

// Blocks on its own thread until the process exits. After an unexpected exit it takes the launch
// apart, ends the running turn with an error, and restarts the agent once.
void Manager::watch(uint64_t gen, std::shared_ptr<Transport> tr) {
  base::Result<void> wait_err = tr->exited();
  std::map<std::string, std::string> old_sessions;
  std::map<std::string, std::shared_ptr<Sess>> old_records;
  std::shared_ptr<Turn> t;
  std::shared_ptr<Connection> old_conn;
  std::shared_ptr<Transport> old_tr;
  uint64_t epoch;
  int r;
  {
    std::lock_guard<std::mutex> g(mu_);
    // None of these exits is a crash: a newer launch took over, the stop was asked for, or the
    // manager is going away.
    if (gen_ != gen || stopping_ || destroying_) return;
    epoch = epoch_;
    old_conn = std::move(conn_);
    old_tr = std::move(tr_);
    // Copied now, because the next launch clears the maps that restore needs.
    old_sessions = sessions_;
    old_records = by_id_;
    t = std::move(turn_);
    turn_cv_.notify_all();
    cancelPermsLocked();
    // The count before this crash: at the first r is 0 and the agent restarts, at the second it is
    // 1 and the state ends as an error with advice.
    r = restarts_;
    if (r < 1) ++restarts_;
  }
  if (old_conn) old_conn->Close();
  terms_.KillAll();
  std::string text = "The agent stopped unexpectedly.";
  if (tr->stderr_tail) {
    std::string tail = tr->stderr_tail();
    if (!tail.empty()) {
      text += " " + lastLine(tail);
    } else if (!wait_err) {
      text += " " + wait_err.error().Text();
    }
  }
  if (t) {
    if (t->cancel) t->cancel();
    if (t->cancel_open) t->cancel_open();
    if (t->started) {
      Event e;
      e.kind = "error";
      e.id = t->id;
      e.message = text;
      emitEvent(e);
    }
  }
  // False means a shutdown came first; its state stands and no restart follows.
  if (!setStatusIn(epoch, kCrashed, text)) return;
  if (r > 0) {
    setStatusIn(epoch, kError, text + kRestartAdvice);
    return;
  }
  // A Close from here on ends this restart without a state of its own.
  Status st = connectIn(base::Context(), epoch);
  if (st.state == kReady) restore(old_sessions, old_records);
}

// Reopens the earlier sessions, under their old ids and folders, in the restarted agent. Resuming
// is preferred to loading, and a session that cannot be reopened is forgotten without stopping the
// others.
void Manager::restore(const std::map<std::string, std::string>& old_sessions,
                      const std::map<std::string, std::shared_ptr<Sess>>& old_records) {
  std::shared_ptr<Connection> conn;
  base::Json caps;
  {
    std::lock_guard<std::mutex> g(mu_);
    conn = conn_;
    caps = caps_;
  }
  if (!conn) return;
  bool can_resume = Offered(caps, "sessionCapabilities", "resume");
  const base::Json& ls = At(caps, "loadSession");
  bool can_load = ls.is_boolean() && ls.get<bool>();
  for (const auto& [key, id] : old_sessions) {
    auto rec = old_records.find(id);
    if (rec == old_records.end()) continue;
    // Each session gets its own time limit, and all of them end with the manager.
    base::Context ctx = base::Context::WithTimeout(life_, timing_.session);
    std::string cwd = rec->second->cwd;
    // A reload replays the history, which the page already shows.
    bool silent = !can_resume && can_load;
    // Registered before the request goes out, since a load sends its history as updates before it
    // answers.
    registerSession(id, key, cwd, silent);
    base::Json params = {{"sessionId", id}, {"cwd", cwd}, {"mcpServers", mcpServers(cwd)}};
    // Stands as the result when the agent offers neither way.
    CallResult res = std::unexpected(CallError{base::Error("this agent cannot reopen past threads"), {}});
    if (can_resume) {
      res = conn->Call(ctx, "session/resume", std::move(params));
    } else if (can_load) {
      res = conn->Call(ctx, "session/load", std::move(params));
      std::lock_guard<std::mutex> d(dispatch_mu_);
      // Lifted only once the load has returned, by which time the history has been replayed.
      folder_.SetSilent(id, false);
    }
    if (!res) {
      forgetSession(id);
      continue;
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      sessions_[key] = id;
    }
    if (res->is_object() && res->contains("configOptions")) applyConfig(id, (*res)["configOptions"]);
  }
}

// Takes the process, connection and turn out under mu_, then ends them with the lock released.
// `then` runs under that lock, so its change and the new epoch appear as one step; it must not
// take mu_ and returns whether to send the status.
void Manager::shutdown(const std::function<bool()>& then) {
  std::shared_ptr<Transport> tr;
  std::shared_ptr<Connection> conn;
  std::shared_ptr<Turn> t;
  base::Context::CancelFunc end_epoch;
  bool changed = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    tr = std::move(tr_);
    conn = std::move(conn_);
    stopping_ = true;
    // Whatever this epoch started (a connect attempt, a restart, a launch
    // for sign-in) ends now and may no longer change the state.
    ++epoch_;
    end_epoch = std::move(end_epoch_);
    std::tie(epoch_ctx_, end_epoch_) = base::Context::WithCancel(base::Context());
    cancelPermsLocked();
    // The running turn ends here, as stopped: its prompt can only fail now,
    // and a failure reported later would put a stale "ready" over the
    // state that this shutdown leads to.
    t = std::move(turn_);
    if (t) t->stopped = true;
    turn_cv_.notify_all();
    if (then) changed = then();
  }
  // Called without mu_, so code woken by the cancellation can take it.
  if (end_epoch) end_epoch();
  if (t) {
    if (t->cancel) t->cancel();
    if (t->cancel_open) t->cancel_open();
    if (t->started) {
      Event e;
      e.kind = "done";
      e.id = t->id;
      e.summary = "Stopped.";
      emitEvent(e);
    }
  }
  if (changed) emitStatus();
  if (tr) {
    tr->in->Close();
    if (tr->kill) tr->kill();
  }
  // The connection's request threads are joined first, so none starts a
  // terminal after they are all killed.
  if (conn) conn->Close();
  terms_.KillAll();
}

Status Manager::Reconnect(const base::Context& ctx) {
  shutdown([this] {
    disconnectLocked();
    // Sends the status even when it was already "disconnected"; the destructor instead passes on
    // disconnectLocked's answer.
    return true;
  });
  return Connect(ctx);
}

// Ends the agent but not the manager: shutdown leaves a fresh epoch behind, so a later Connect
// works.
void Manager::Close() {
  shutdown([this] {
    disconnectLocked();
    return true;
  });
}

}  // namespace agent
