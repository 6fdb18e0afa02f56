#include "agent/manager.h"

#include <cstdio>
#include <cstdlib>

#include "base/gofmt.h"
#include "base/strings.h"

namespace agent {

namespace {

constexpr const char* kSetupTried = "setupTried";
constexpr const char* kRestartAdvice = " Restart Lumarel, or reconnect Tamsel in Settings.";

}  // namespace

Manager::Manager(Emitter emit, std::vector<std::shared_ptr<Provider>> providers, Timing timing)
    : emit_(std::move(emit)), providers_(std::move(providers)), timing_(timing) {
  if (providers_.empty()) {
    std::fputs("agent: NewManager needs at least one provider\n", stderr);
    std::abort();
  }
  if (!emit_) emit_ = [](const std::string&, const OrderedJson&) {};
  status_.state = kDisconnected;
  status_.agent = providers_[0]->Info().id;
  status_.providers = Providers();
}

Manager::~Manager() {
  {
    std::lock_guard<std::mutex> g(mu_);
    destroying_ = true;
    timer_cv_.notify_all();
  }
  shutdown();
  bool was_closed;
  {
    std::lock_guard<std::mutex> g(mu_);
    was_closed = status_.state == kDisconnected;
  }
  if (!was_closed) setStatus(kDisconnected, "");
  // Threads may end by starting nothing new (launches are refused now), so
  // joining until the list stays empty ends.
  for (;;) {
    std::list<Worker> all;
    {
      std::lock_guard<std::mutex> g(threads_mu_);
      all.swap(threads_);
    }
    if (all.empty()) break;
    for (auto& w : all)
      if (w.thread.joinable()) w.thread.join();
    shutdown();
  }
}

void Manager::spawn(std::function<void()> fn) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::list<Worker> done;
  std::lock_guard<std::mutex> g(threads_mu_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->finished->load() && it->thread.get_id() != std::this_thread::get_id()) {
      done.splice(done.end(), threads_, it++);
    } else {
      ++it;
    }
  }
  threads_.push_back(Worker{std::thread([fn = std::move(fn), finished] {
                              try {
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
  size_t found = providers_.size();
  for (size_t i = 0; i < providers_.size(); ++i)
    if (providers_[i]->Info().id == id) {
      found = i;
      break;
    }
  if (found == providers_.size()) return base::Fail(base::Errorf("unknown provider {}", base::Quote(id)));
  {
    std::lock_guard<std::mutex> g(mu_);
    if (found == active_) return {};
  }
  shutdown();
  Status copy;
  {
    std::lock_guard<std::mutex> g(mu_);
    active_ = found;
    model_.clear();
    thought_.clear();
    last_.clear();
    restarts_ = 0;
    status_ = Status{};
    status_.state = kDisconnected;
    status_.agent = id;
    status_.providers = Providers();
    det_ = Detection{};
    copy = copyStatusLocked();
  }
  emit_("agent:status", ToJson(copy));
  return {};
}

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

Status Manager::copyStatusLocked() { return status_; }

Status Manager::GetStatus() {
  std::lock_guard<std::mutex> g(mu_);
  return copyStatusLocked();
}

Detection Manager::GetDetection() {
  std::lock_guard<std::mutex> g(mu_);
  return det_;
}

void Manager::setStatus(const std::string& state, const std::string& detail) {
  Status copy;
  {
    std::lock_guard<std::mutex> g(mu_);
    status_.state = state;
    status_.detail = detail;
    status_.version = det_.version;
    copy = copyStatusLocked();
  }
  emit_("agent:status", ToJson(copy));
}

void Manager::emitStatus() { emit_("agent:status", ToJson(GetStatus())); }

void Manager::emitEvent(const Event& e) { emit_("agent:event", ToJson(e)); }

base::Json Manager::mcpServers(const std::string& folder) {
  McpSource fn;
  {
    std::lock_guard<std::mutex> g(mu_);
    fn = mcp_;
  }
  base::Json out = fn ? fn(folder) : base::Json();
  if (!out.is_array()) out = base::Json::array();
  return out;
}

std::string Manager::signInSentenceLocked() { return "Sign in to " + providers_[active_]->Info().name + " to continue."; }

Status Manager::Connect(const base::Context& ctx) {
  std::unique_lock<std::mutex> cl(connect_mu_);
  return connectLocked(ctx, cl);
}

Status Manager::connectLocked(const base::Context& ctx, std::unique_lock<std::mutex>& cl) {
  std::shared_ptr<Provider> prov;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (status_.state == kReady || status_.state == kRunning) return copyStatusLocked();
    prov = providers_[active_];
  }
  setStatus(kChecking, "");
  Detection det = prov->Detect(ctx);
  {
    std::lock_guard<std::mutex> g(mu_);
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
    setStatus(kSettingUp, "Setting up Tamsel");
    auto r = prov->Setup(ctx, det, [this](const std::string& text) { setStatus(kSettingUp, text); });
    if (!r) {
      setStatus(kInstallRequired, "Setting up Tamsel failed: " + r.error().Text());
      return GetStatus();
    }
    cl.unlock();
    setStatus(kDisconnected, "");
    Status st = Connect(base::Context::WithMark(ctx, kSetupTried));
    cl.lock();
    return st;
  }
  if (!det.command.empty()) {
    if (!det.signed_in.has_value() || *det.signed_in || !det.api_key.empty()) {
      if (auto r = start(ctx); !r) setStatus(kError, r.error().Text());
      return GetStatus();
    }
    std::string sentence;
    {
      std::lock_guard<std::mutex> g(mu_);
      sentence = signInSentenceLocked();
    }
    setStatus(kAuthRequired, sentence);
    return GetStatus();
  }
  setStatus(kInstallRequired, det.missing.empty() ? "Tamsel is not set up on this computer yet." : det.missing);
  return GetStatus();
}

base::Result<void> Manager::start(const base::Context& ctx) {
  setStatus(kStarting, "");
  auto c = launchAndInit(ctx);
  if (c) {
    setStatus(kReady, "");
    return {};
  }
  if (c.error().IsCode(kCodeAuthRequired)) {
    std::string sentence;
    {
      std::lock_guard<std::mutex> g(mu_);
      sentence = signInSentenceLocked();
    }
    setStatus(kAuthRequired, sentence);
    return {};
  }
  return base::Fail(c.error().err);
}

std::expected<std::shared_ptr<Connection>, CallError> Manager::launchAndInit(const base::Context& ctx) {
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

  Connection::Handlers h;
  h.notification = [this](const std::string& method, const base::Json& params) {
    if (method == "session/update") handleUpdate(params);
  };
  h.request = [this](const base::Context& c, const std::string& method, const base::Json& params) {
    return onRequest(c, method, params);
  };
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
  auto conn = std::make_shared<Connection>(t->in, t->out, std::move(h));

  uint64_t gen;
  std::shared_ptr<Connection> old_conn;
  std::shared_ptr<Transport> old_tr;
  std::map<std::string, std::shared_ptr<Sess>> old_by_id;
  bool refused = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (destroying_) {
      refused = true;
    } else {
      gen = ++gen_;
      // A launch never leaves an earlier process running.
      old_conn = std::move(conn_);
      old_tr = std::move(tr_);
      conn_ = conn;
      tr_ = t;
      stopping_ = false;
      sessions_.clear();
      resumed_.clear();
      old_by_id.swap(by_id_);
      orphans_.clear();
    }
  }
  if (refused) {
    t->in->Close();
    t->kill();
    return std::unexpected(CallError{base::Error("the agent is shutting down"), {}});
  }
  if (old_tr) {
    old_tr->in->Close();
    old_tr->kill();
  }
  old_conn.reset();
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
    shutdown();
    if (r.error().IsCode(kCodeAuthRequired)) return std::unexpected(r.error());
    CallError e = r.error();
    e.err = base::Wrapf(e.err, "the agent did not start");
    return std::unexpected(e);
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = r->find("agentCapabilities");
    caps_ = (it != r->end() && it->is_object()) ? *it : base::Json::object();
  }
  return conn;
}

base::Result<std::shared_ptr<Connection>> Manager::StartForLogin(const base::Context& ctx) {
  // Under the connect lock, so a connect at the same time cannot launch a
  // second adapter beside this one.
  std::lock_guard<std::mutex> cl(connect_mu_);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (conn_) return conn_;
    if (det_.command.empty()) return base::Fail(ErrNotSetUp);
  }
  auto c = launchAndInit(ctx);
  if (!c) return base::Fail(c.error().err);
  return *c;
}

void Manager::cancelPermsLocked() {
  for (auto& [id, p] : perms_)
    if (p.reply) p.reply(base::Json{{"outcome", "cancelled"}});
  perms_.clear();
}

void Manager::watch(uint64_t gen, std::shared_ptr<Transport> tr) {
  base::Result<void> wait_err = tr->exited();
  std::map<std::string, std::string> old_sessions;
  std::map<std::string, std::shared_ptr<Sess>> old_records;
  std::shared_ptr<Turn> t;
  std::shared_ptr<Connection> old_conn;
  std::shared_ptr<Transport> old_tr;
  int r;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (gen_ != gen || stopping_ || destroying_) return;
    old_conn = std::move(conn_);
    old_tr = std::move(tr_);
    old_sessions = sessions_;
    old_records = by_id_;
    t = std::move(turn_);
    timer_cv_.notify_all();
    cancelPermsLocked();
    r = restarts_;
    if (r < 1) ++restarts_;
  }
  old_conn.reset();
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
  setStatus(kCrashed, text);
  if (r > 0) {
    setStatus(kError, text + kRestartAdvice);
    return;
  }
  Status st = Connect(base::Context());
  if (st.state == kReady) restore(old_sessions, old_records);
}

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
  auto offered = [&](const char* a, const char* b) {
    auto it = caps.find(a);
    if (it == caps.end() || !it->is_object()) return false;
    auto jt = it->find(b);
    return jt != it->end() && !jt->is_null() && !(jt->is_boolean() && !jt->get<bool>());
  };
  bool can_resume = offered("sessionCapabilities", "resume");
  auto ls = caps.find("loadSession");
  bool can_load = ls != caps.end() && ls->is_boolean() && ls->get<bool>();
  for (const auto& [key, id] : old_sessions) {
    auto rec = old_records.find(id);
    if (rec == old_records.end()) continue;
    base::Context ctx = base::Context::WithTimeout(base::Context(), timing_.session);
    std::string cwd = rec->second->cwd;
    auto s = registerSession(id, key, cwd);
    base::Json params = {{"sessionId", id}, {"cwd", cwd}, {"mcpServers", mcpServers(cwd)}};
    CallResult res = std::unexpected(CallError{base::Error("this agent cannot reopen past threads"), {}});
    if (can_resume) {
      res = conn->Call(ctx, "session/resume", std::move(params));
    } else if (can_load) {
      {
        std::lock_guard<std::mutex> g(mu_);
        s->silent = true;
      }
      res = conn->Call(ctx, "session/load", std::move(params));
      std::lock_guard<std::mutex> g(mu_);
      s->silent = false;
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!res) {
        by_id_.erase(id);
      } else {
        sessions_[key] = id;
      }
    }
    if (res && res->is_object() && res->contains("configOptions")) applyConfig(id, (*res)["configOptions"]);
  }
}

void Manager::shutdown() {
  std::shared_ptr<Transport> tr;
  std::shared_ptr<Connection> conn;
  std::shared_ptr<Turn> t;
  {
    std::lock_guard<std::mutex> g(mu_);
    tr = std::move(tr_);
    conn = std::move(conn_);
    stopping_ = true;
    cancelPermsLocked();
    // The running turn ends here, as stopped: its prompt can only fail now,
    // and a failure reported later would put a stale "ready" over the
    // state that this shutdown leads to.
    t = std::move(turn_);
    if (t) t->stopped = true;
    timer_cv_.notify_all();
  }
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
  if (tr) {
    tr->in->Close();
    if (tr->kill) tr->kill();
  }
  if (conn) conn->Close();
}

Status Manager::Reconnect(const base::Context& ctx) {
  shutdown();
  setStatus(kDisconnected, "");
  return Connect(ctx);
}

void Manager::Close() {
  shutdown();
  setStatus(kDisconnected, "");
}

}  // namespace agent
