/*
 * Opens and resumes agent sessions, runs one prompt turn at a time, and passes updates, questions
 * and answers between the agent and the page. Send claims turn_, gets a session and emits the
 * user's message, then leaves the wait for the reply to runTurn. mu_ guards the turn, the status
 * and the maps. dispatch_mu_ keeps folded updates in order and is taken before mu_ where both are
 * held. gen_ tells launches of the adapter apart, so results from a replaced one are dropped.
 */
#include <chrono>
#include <optional>

#include "agent/manager.h"
#include "agent/wire.h"
#include "base/crypto.h"
#include "base/strings.h"

namespace agent {

namespace {

base::Json CallParamsPrompt(const std::string& sid, base::Json blocks) {
  return base::Json{{"sessionId", sid}, {"prompt", std::move(blocks)}};
}

}  // namespace

// Connects only when the state is neither ready nor running. The state is copied out first, so
// that mu_ is not held while Connect runs.
std::expected<std::shared_ptr<Connection>, base::Error> Manager::ensure(const base::Context& ctx) {
  std::string state;
  {
    std::lock_guard<std::mutex> g(mu_);
    state = status_.state;
  }
  if (state != kReady && state != kRunning) {
    Status st = Connect(ctx);
    if (st.state != kReady)
      return std::unexpected(base::Errorf("the agent is not ready: {}", st.detail.empty() ? st.state : st.detail));
  }
  std::lock_guard<std::mutex> g(mu_);
  // Looked at again under the lock, since the connection may have gone after the state was read.
  if (!conn_) return std::unexpected(base::Error("the agent is not connected"));
  return conn_;
}

// Updates can arrive before the session they name is registered; the folder parks them and
// Register hands them back to be emitted here. Registering an id again replaces its entry in
// by_id_.
void Manager::registerSession(const std::string& id, const std::string& key, const std::string& cwd, bool silent) {
  // The dispatch lock keeps live updates of this session waiting until its
  // parked ones have been emitted.
  std::lock_guard<std::mutex> d(dispatch_mu_);
  {
    std::lock_guard<std::mutex> g(mu_);
    by_id_[id] = std::make_shared<Sess>(Sess{.id = id, .key = key, .cwd = cwd});
  }
  emitFoldedLocked(folder_.Register(id, silent));
}

// Both removals happen under the dispatch lock, so no update is folded while the session is gone
// from one place and still in the other.
void Manager::forgetSession(const std::string& id) {
  std::lock_guard<std::mutex> d(dispatch_mu_);
  {
    std::lock_guard<std::mutex> g(mu_);
    by_id_.erase(id);
  }
  folder_.Forget(id);
}

// Tries three sources in order: the session already open for this key, the one Resume left for the
// project, then a new one from the agent. The first key that asks takes the resumed session and
// its entry is erased, so another key of the same project opens its own.
std::expected<std::string, CallError> Manager::session(const base::Context& ctx, const std::shared_ptr<Connection>& conn,
                                                       const SessionKey& key) {
  std::string text = key.Text();
  {
    std::lock_guard<std::mutex> g(mu_);
    if (auto it = sessions_.find(text); it != sessions_.end()) return it->second;
    if (auto it = resumed_.find(key.project_id); it != resumed_.end()) {
      std::string id = it->second;
      resumed_.erase(it);
      sessions_[text] = id;
      // Resume registered the session under just "<project>/"; now the full key is known.
      if (auto r = by_id_.find(id); r != by_id_.end()) r->second->key = text;
      return id;
    }
  }
  // Called without mu_, so updates and a Stop can be handled while the agent opens the session.
  auto res = conn->Call(ctx, "session/new", base::Json{{"cwd", key.cwd}, {"mcpServers", mcpServers(key.cwd)}});
  if (!res) return std::unexpected(res.error());
  std::string id = Str(*res, "sessionId");
  if (id.empty()) return std::unexpected(CallError{base::Error("the agent opened a session without an id"), {}});
  registerSession(id, text, key.cwd);
  {
    std::lock_guard<std::mutex> g(mu_);
    sessions_[text] = id;
  }
  base::Json options = res->is_object() && res->contains("configOptions") ? (*res)["configOptions"] : base::Json();
  applyConfig(id, options);
  applyDefaults(ctx, conn, id, options);
  // Done for new sessions only; Resume applies the options and defaults but leaves this step out.
  applyPreferredModel(ctx, conn, id);
  return id;
}

void Manager::clearTurn(const std::shared_ptr<Turn>& t) {
  std::lock_guard<std::mutex> g(mu_);
  // The comparison matters: if a shutdown has already taken this turn, turn_ may hold a later one,
  // which must stay.
  if (turn_ == t) turn_.reset();
}

// Returns once the turn is running; the reply and its end arrive as events. The turn is claimed
// before the session is opened, so a second Send gets ErrBusy during the opening too. Each failure
// before the turn starts must give the claim back, or every later Send would be refused.
base::Result<void> Manager::Send(const base::Context& ctx, const SessionKey& key, const Prompt& prompt) {
  auto conn = ensure(ctx);
  if (!conn) return base::Fail(conn.error());
  auto t = std::make_shared<Turn>();
  // The opening ends with the caller's context, after timing_.session, or when Stop calls
  // cancel_open, whichever comes first.
  auto [open_ctx, cancel_open] = base::Context::WithCancel(base::Context::WithTimeout(ctx, timing_.session));
  {
    std::lock_guard<std::mutex> g(mu_);
    if (turn_) return base::Fail(ErrBusy);
    asks_refused_ = false;
    t->id = base::NewUUID();
    t->gen = gen_;
    t->cancel_open = cancel_open;
    turn_ = t;
  }
  auto sid = session(open_ctx, *conn, key);
  if (!sid) {
    clearTurn(t);
    if (sid.error().IsCode(kCodeAuthRequired)) setStatus(kAuthRequired, signInSentence());
    return base::Fail(sid.error().err);
  }
  Prompt copy = prompt;
  // Only the copy for the agent carries the context, set before the text with a blank line
  // between. The user event below shows the prompt's own text.
  if (!copy.context.empty()) copy.text = copy.context + "\n\n" + copy.text;
  auto blocks = promptBlocks(copy);
  if (!blocks) {
    clearTurn(t);
    return base::Fail(blocks.error());
  }
  // A fresh context, not the caller's: the turn outlives this call and is ended through t->cancel.
  auto [turn_ctx, cancel] = base::Context::WithCancel(base::Context());
  {
    std::lock_guard<std::mutex> g(mu_);
    if (turn_ != t || t->stopped) {
      // Stopped (or shut down) while its session was being opened.
      if (turn_ == t) turn_.reset();
      return base::Fail(base::ErrCanceled);
    }
    // From here Stop finds a session id, so it tells the agent to cancel and no longer cancels the
    // opening.
    t->session = *sid;
    t->cancel = cancel;
    last_ = *sid;
  }
  {
    // The reply starts new text and thought items.
    std::lock_guard<std::mutex> d(dispatch_mu_);
    folder_.StartReply(*sid);
  }
  Event user;
  user.kind = "user";
  user.id = "u-" + base::NewUUID();
  user.text = prompt.text;
  user.images = prompt.images;
  emitEvent(user);
  bool running = updateStatus([&] {
    if (turn_ != t) return false;
    t->started = true;
    status_.state = kRunning;
    status_.detail.clear();
    status_.version = det_.version;
    return true;
  });
  if (!running) {
    // A shutdown took the turn before it started: close it here, as it
    // would have.
    Event done;
    done.kind = "done";
    done.id = t->id;
    done.summary = "Stopped.";
    emitEvent(done);
    cancel();
    return {};
  }
  // The task holds its own references to the connection and the turn, so both last until the reply
  // is handled.
  spawn([this, turn_ctx, c = *conn, t, b = std::move(*blocks)]() mutable { runTurn(turn_ctx, c, t, std::move(b)); });
  return {};
}

// Waits for the reply, then closes the turn with one "error" or "done" event and sets the next
// status. Holding turn_ is the right to close: if someone else has taken the turn by then, this
// returns without an event.
void Manager::runTurn(base::Context ctx, std::shared_ptr<Connection> conn, std::shared_ptr<Turn> t, base::Json blocks) {
  auto res = conn->Call(ctx, "session/prompt", CallParamsPrompt(t->session, std::move(blocks)));
  if (!res && base::Is(res.error().err, ErrConnectionClosed)) {
    // The adapter's output ended: its process is going, and the watcher
    // reports the turn with the crash text (or a shutdown closes it). Give
    // it the chance, so the turn gets exactly one closing event.
    std::unique_lock<std::mutex> l(mu_);
    // If nobody takes the turn within five seconds, the wait ends and the turn is closed below
    // with the connection error.
    turn_cv_.wait_for(l, std::chrono::seconds(5), [&] { return turn_ != t || destroying_; });
  }
  bool stopped, current, live;
  {
    std::lock_guard<std::mutex> g(mu_);
    stopped = t->stopped;
    current = turn_ == t;
    if (current) turn_.reset();
    live = gen_ == t->gen && !stopping_;
  }
  // Comes before the return below, so the turn's context is released whoever closes the turn.
  if (t->cancel) t->cancel();
  if (!current) return;
  // Only the launch this turn ran on may move the state.
  auto set = [&](const char* state, const std::string& detail) {
    updateStatus([&] {
      // gen_ and stopping_ are tested again here, because a relaunch or a shutdown can begin after
      // `live` was worked out.
      if (gen_ != t->gen || stopping_ || !live) return false;
      status_.state = state;
      status_.detail = detail;
      status_.version = det_.version;
      return true;
    });
  };
  std::string reason;
  if (!res) {
    // A cancelled call counts as "Stopped." only when Stop asked for it; otherwise it is reported
    // as an error.
    if (stopped && base::Is(res.error().err, base::ErrCanceled)) {
      reason = "cancelled";
    } else if (res.error().IsCode(kCodeAuthRequired)) {
      std::string sentence = signInSentence();
      Event e;
      e.kind = "error";
      e.id = t->id;
      e.message = sentence;
      emitEvent(e);
      set(kAuthRequired, sentence);
      return;
    } else {
      Event e;
      e.kind = "error";
      e.id = t->id;
      e.message = errMessage(res.error());
      emitEvent(e);
      set(kReady, "");
      return;
    }
  } else {
    reason = Str(*res, "stopReason");
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    // Reached when the agent replied or the person stopped the turn, but not after an error, which
    // returned above; so only such turns clear the count of restarts.
    restarts_ = 0;
  }
  Event e;
  e.kind = "done";
  e.id = t->id;
  // The reason is matched by its exact text. One that is not listed, or a reply without any, ends
  // as "Done.".
  if (reason == "refusal") {
    e.summary = "The agent declined this request.";
  } else if (reason == "cancelled") {
    e.summary = "Stopped.";
  } else if (reason == "max_tokens") {
    e.summary = "Stopped: the reply hit its length limit.";
  } else if (reason == "max_turn_requests") {
    e.summary = "Stopped: too many steps in one turn.";
  } else {
    e.summary = "Done.";
  }
  emitEvent(e);
  set(kReady, "");
}

// Pending permissions and questions end in every case, even with no turn. A turn still opening its
// session has that opening cancelled; a running one is announced to the agent and cut off after a
// grace time. The result tells only whether the notice was sent: runTurn reports the end of the
// turn itself.
base::Result<void> Manager::Stop(const base::Context& ctx) {
  std::shared_ptr<Connection> conn;
  std::string sid;
  std::function<void()> cancel;
  std::vector<std::shared_ptr<AnswerSlot>> open;
  // The questions end after mu_ is released, whichever way this returns.
  struct EndQuestions {
    std::vector<std::shared_ptr<AnswerSlot>>& slots;
    // A return inside the block below first leaves that block, which unlocks mu_, and only then
    // runs this destructor. endQuestions can thus take each slot's lock without mu_ held.
    ~EndQuestions() { endQuestions(slots); }
  } end_questions{open};
  {
    std::lock_guard<std::mutex> g(mu_);
    cancelPermsLocked();
    open = takeQuestionsLocked();
    if (!turn_) return {};
    // Until the next Send clears this, Ask fails at once, so a question the agent sends late is
    // not shown.
    asks_refused_ = true;
    if (turn_->session.empty()) {
      // Still opening its session: there is nothing to tell the agent yet,
      // so stop the opening itself.
      turn_->stopped = true;
      if (turn_->cancel_open) turn_->cancel_open();
      return {};
    }
    if (!conn_) return {};
    turn_->stopped = true;
    conn = conn_;
    sid = turn_->session;
    cancel = turn_->cancel;
  }
  auto sent = conn->Notify("session/cancel", base::Json{{"sessionId", sid}});
  // Cut off a turn the agent does not end by itself; a Manager that goes
  // away ends the wait early.
  spawn([this, cancel] {
    (void)timing_.clock->Sleep(life_, timing_.stop_grace);
    // This cancel belongs to the stopped turn alone, so firing it after that turn has ended does
    // not touch a later one.
    if (cancel) cancel();
  });
  (void)ctx;
  return sent;
}

// When a later page fails, the threads gathered so far are returned together with the error. An
// agent that does not offer listing gives an empty list and no error.
std::pair<std::vector<SessionInfo>, base::Result<void>> Manager::Sessions(const base::Context& ctx,
                                                                          const std::string& folder) {
  std::vector<SessionInfo> out;
  auto conn = ensure(ctx);
  if (!conn) return {out, base::Fail(conn.error())};
  base::Json caps;
  {
    std::lock_guard<std::mutex> g(mu_);
    caps = caps_;
  }
  if (!Offered(caps, "sessionCapabilities", "list")) return {out, {}};
  std::string cursor;
  // At most ten pages, so an agent that keeps returning a cursor cannot hold the loop forever. The
  // first request carries no cursor.
  for (int page = 0; page < 10; ++page) {
    base::Json params = {{"cwd", folder}};
    if (page > 0) params["cursor"] = cursor;
    auto res = (*conn)->Call(base::Context::WithTimeout(ctx, timing_.session), "session/list", std::move(params));
    if (!res) return {out, base::Fail(res.error().err)};
    auto list = res->find("sessions");
    if (list != res->end() && list->is_array()) {
      for (const auto& s : *list) {
        std::string cwd = Str(s, "cwd");
        // The folder is checked here as well as asked for in the request; an entry that names no
        // folder is kept.
        if (!cwd.empty() && !samePath(cwd, folder)) continue;
        SessionInfo info;
        info.id = Str(s, "sessionId");
        info.title = Str(s, "title");
        if (info.title.empty()) info.title = "Untitled thread";
        info.updated_at = Str(s, "updatedAt");
        out.push_back(std::move(info));
      }
    }
    cursor = Str(*res, "nextCursor");
    if (cursor.empty()) break;
  }
  return {out, {}};
}

base::Result<void> Manager::Resume(const base::Context& ctx, const std::string& project_id, const std::string& folder,
                                   const std::string& session_id) {
  auto conn = ensure(ctx);
  if (!conn) return base::Fail(conn.error());
  {
    std::lock_guard<std::mutex> g(mu_);
    const base::Json& ls = At(caps_, "loadSession");
    if (!ls.is_boolean() || !ls.get<bool>()) return base::Fail("this agent cannot reopen past threads");
    if (turn_) return base::Fail(ErrBusy);
  }
  // Registered before the load, because the agent replays the thread as updates while the call is
  // running. The chat part of the key is not known yet, so it stays empty.
  registerSession(session_id, project_id + "/", folder);
  auto res = (*conn)->Call(base::Context::WithTimeout(ctx, timing_.session), "session/load",
                           base::Json{{"sessionId", session_id}, {"cwd", folder}, {"mcpServers", mcpServers(folder)}});
  // Emits user text the folder still holds after the replay. It must come before forgetSession,
  // which drops the session from the folder.
  flushUser(session_id);
  if (!res) {
    forgetSession(session_id);
    return base::Fail(res.error().err);
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    std::string prefix = project_id + "/";
    // Forgets which sessions the project's keys had, so the next Send finds the resumed one. The
    // slash in the prefix keeps project "p1" from matching keys of "p10".
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (base::HasPrefix(it->first, prefix)) {
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
    resumed_[project_id] = session_id;
    last_ = session_id;
  }
  base::Json options = res->is_object() && res->contains("configOptions") ? (*res)["configOptions"] : base::Json();
  applyConfig(session_id, options);
  applyDefaults(ctx, *conn, session_id, options);
  return {};
}

// Blocks the calling thread until Answer fills the slot, the questions are ended, or ctx runs out.
std::pair<std::map<std::string, std::string>, base::Result<void>> Manager::Ask(const base::Context& ctx,
                                                                               const std::string& intro,
                                                                               const std::vector<Question>& questions) {
  std::string id = "q-" + base::NewUUID();
  auto slot = std::make_shared<AnswerSlot>();
  {
    std::lock_guard<std::mutex> g(mu_);
    // Nothing is shown: the person stopped the turn this question is for.
    if (asks_refused_) return {{}, base::Fail(ErrNotAnswered)};
    // Stored before the event goes out, so an answer that comes at once finds its question.
    questions_[id] = slot;
  }
  Event e;
  e.kind = "question";
  e.id = id;
  e.intro = intro;
  e.questions = questions;
  emitEvent(e);
  base::Result<void> waited;
  std::map<std::string, std::string> answers;
  {
    std::unique_lock<std::mutex> l(slot->mu);
    waited = base::WaitFor(ctx, slot->cv, l, [&] { return slot->answers.has_value() || slot->ended; });
    // Tested first, so an answer that arrived just as the time ran out or the turn was stopped
    // still counts, and the wait's error is cleared.
    if (slot->answers) {
      answers = *slot->answers;
      waited = {};
    } else if (slot->ended) {
      waited = base::Fail(ErrNotAnswered);
    }
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    // Does nothing when takeQuestionsLocked has already emptied the map.
    questions_.erase(id);
  }
  if (!waited) {
    // Nobody waits for an answer any more (the time ran out, the agent
    // went away, the person stopped the turn): the page folds the question
    // instead of leaving it open.
    Event ended;
    ended.kind = "question";
    ended.id = id;
    ended.status = "ended";
    emitEvent(ended);
    return {{}, waited};
  }
  return {answers, {}};
}

// The caller holds mu_. The slots returned must be passed to endQuestions, or their Ask calls wait
// until their contexts end.
std::vector<std::shared_ptr<Manager::AnswerSlot>> Manager::takeQuestionsLocked() {
  std::vector<std::shared_ptr<AnswerSlot>> out;
  for (auto& [id, slot] : questions_) out.push_back(slot);
  // Answers that come later find no question and are refused.
  questions_.clear();
  return out;
}

void Manager::endQuestions(const std::vector<std::shared_ptr<AnswerSlot>>& slots) {
  for (const auto& slot : slots) {
    std::lock_guard<std::mutex> g(slot->mu);
    // Set under the slot's own lock, so a waiter cannot miss the change between testing its
    // condition and going to sleep.
    slot->ended = true;
    slot->cv.notify_all();
  }
}

base::Result<void> Manager::Answer(const std::string& id, const std::map<std::string, std::string>& answers) {
  std::shared_ptr<AnswerSlot> slot;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = questions_.find(id);
    if (it == questions_.end()) return base::Fail("no pending question " + id);
    slot = it->second;
  }
  std::lock_guard<std::mutex> g(slot->mu);
  // The question may have ended after mu_ was released, so this is tested again and gives the same
  // error as an unknown id.
  if (slot->ended) return base::Fail("no pending question " + id);
  // A second answer in time also returns success, but its content is dropped.
  if (!slot->answers) slot->answers = answers;  // the first answer wins
  slot->cv.notify_all();
  return {};
}

base::Result<void> Manager::Permit(const std::string& id, const std::string&) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = perms_.find(id);
  if (it == perms_.end()) return base::Fail("no pending permission " + id);
  perms_.erase(it);
  return base::Fail("no pending permission " + id);
}

// The dispatch lock is held from the launch check to the last event, so updates are emitted in the
// order they were folded.
void Manager::handleUpdate(uint64_t gen, const base::Json& notification) {
  std::lock_guard<std::mutex> d(dispatch_mu_);
  {
    // A replaced adapter's last words belong to sessions that are gone.
    std::lock_guard<std::mutex> g(mu_);
    if (gen != gen_) return;
  }
  emitFoldedLocked(folder_.Fold(notification));
}

// The caller holds dispatch_mu_. Events go out before the option changes that came with them.
void Manager::emitFoldedLocked(const EventFolder::Folded& f) {
  for (const auto& e : f.events) emitEvent(e);
  for (const auto& [sid, options] : f.options) applyConfig(sid, options);
}

void Manager::flushUser(const std::string& session_id) {
  // Taken here, so this must not be called from code that already holds it, such as
  // emitFoldedLocked.
  std::lock_guard<std::mutex> d(dispatch_mu_);
  for (const auto& e : folder_.FlushUser(session_id)) emitEvent(e);
}

}  // namespace agent
