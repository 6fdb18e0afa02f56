// The tab of one render: its browser context, its sandbox, page loads and
// evaluation.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "base/strings.h"
#include "render/engine_internal.h"

namespace render {

using devtools::Event;

// ---------------------------------------------------------------- sandbox

std::optional<std::string> OriginOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme = base::ToLowerASCII(url.substr(0, colon));
  if ((scheme != "http" && scheme != "https") || url.substr(colon + 1, 2) != "//") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return std::nullopt;
      port = tail.substr(1);
    }
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  for (char ch : port) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  auto n = base::ParseInt(port);
  if (!n || *n <= 0 || *n > 65535) return std::nullopt;
  return scheme + "://" + base::ToLowerASCII(host) + ":" + std::to_string(*n);
}

Sandbox Sandbox::For(const Job& job) {
  Sandbox s;
  for (const std::string* u : {&job.page_url, &job.files}) {
    auto o = OriginOf(*u);
    if (o && std::find(s.origins.begin(), s.origins.end(), *o) == s.origins.end()) s.origins.push_back(*o);
  }
  s.file = base::HasPrefix(base::ToLowerASCII(job.page_url), "file:");
  return s;
}

bool Sandbox::Allows(std::string_view url) const {
  std::string lower = base::ToLowerASCII(url.substr(0, std::min<size_t>(url.size(), 8)));
  if (base::HasPrefix(lower, "data:") || base::HasPrefix(lower, "blob:") || base::HasPrefix(lower, "about:")) {
    return true;
  }
  if (base::HasPrefix(lower, "file:")) return file;
  auto o = OriginOf(url);
  return o && std::find(origins.begin(), origins.end(), *o) != origins.end();
}

std::string Sandbox::ProxyBypass() const {
  // Loopback addresses would pass the proxy by themselves; "<-loopback>"
  // takes that away, and each allowed host and port is let past again.
  std::string list = "<-loopback>";
  for (const auto& o : origins) {
    size_t at = o.find("://");
    list += ";" + o.substr(at + 3);
  }
  return list;
}

base::Result<RefusingPort> RefusingPort::Open() {
  RefusingPort p;
  p.fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!p.fd) return base::Fail(base::SysError("socket", "", errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(p.fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    return base::Fail(base::SysError("bind", "127.0.0.1:0", errno));
  }
  socklen_t len = sizeof a;
  if (::getsockname(p.fd.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return base::Fail(base::SysError("getsockname", "", errno));
  }
  p.port = ntohs(a.sin_port);
  return p;
}

std::string CutText(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // not inside a character
  return std::string(text.substr(0, n)) + "...";
}

// ---------------------------------------------------------------- code cache

std::string CodeCache::ScriptOf(const std::string& page_url) {
  std::string_view u = page_url;
  u = u.substr(0, u.find_first_of("?#"));
  return std::string(u.substr(0, u.rfind('/') + 1)) + "render.js";
}

void CodeCache::Put(std::string url, std::string data) {
  std::lock_guard lock(mu_);
  data_[std::move(url)] = std::move(data);
}

std::optional<std::string> CodeCache::Get(const std::string& url) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(url);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

// ---------------------------------------------------------------- tab

base::Result<std::unique_ptr<Tab>> Tab::Open(std::shared_ptr<devtools::Conn> conn, const base::Context& ctx,
                                             const Sandbox& sandbox, const std::string& proxy_server,
                                             std::vector<std::pair<std::string, base::Json>> setup) {
  std::unique_ptr<Tab> tab(new Tab(conn, ctx, sandbox));
  base::SteadyTime deadline = after(kOpenTimeout);
  // A context of its own: nothing a design stores (cookies, storage,
  // caches, service workers) outlives its render or reaches another one,
  // and every connection outside the sandbox meets a refusing proxy.
  auto made = conn->Call(ctx, "", "Target.createBrowserContext",
                         {{"disposeOnDetach", true},
                          {"proxyServer", proxy_server},
                          {"proxyBypassList", sandbox.ProxyBypass()}},
                         deadline);
  if (!made) return base::Fail(made.error());
  tab->browser_context_ = made->value("browserContextId", "");
  // The caller's end closes the tab at once, even mid-call.
  tab->hook_ = ctx.OnCancel([conn, id = tab->browser_context_] {
    (void)conn->Send("", "Target.disposeBrowserContext", {{"browserContextId", id}});
  });
  auto created = conn->Call(ctx, "", "Target.createTarget",
                            {{"url", "about:blank"}, {"browserContextId", tab->browser_context_}}, deadline);
  if (!created) return base::Fail(created.error());
  tab->target_ = created->value("targetId", "");
  auto attached =
      conn->Call(ctx, "", "Target.attachToTarget", {{"targetId", tab->target_}, {"flatten", true}}, deadline);
  if (!attached) return base::Fail(attached.error());
  tab->session_ = attached->value("sessionId", "");
  tab->events_ = conn->Track(tab->session_);
  // Only a load's steps are ever waited for (Navigate); a page can make
  // the browser report anything else as often as it likes.
  tab->events_->QueueOnly({"Page.lifecycleEvent", "Page.frameStoppedLoading", "Page.navigatedWithinDocument"});

  // Every request of the tab is paused until the sandbox lets it go on or
  // fails it. The answer is sent from the reader thread: no render waits.
  std::weak_ptr<devtools::Conn> weak = conn;
  tab->events_->Handle("Fetch.requestPaused", [weak, session = tab->session_, box = sandbox](const Event& ev) {
    auto c = weak.lock();
    if (!c || !ev.params.is_object()) return;
    std::string id = ev.params.value("requestId", "");
    std::string url;
    if (auto r = ev.params.find("request"); r != ev.params.end() && r->is_object()) url = r->value("url", "");
    if (box.Allows(url)) {
      (void)c->Send(session, "Fetch.continueRequest", {{"requestId", id}});
    } else {
      (void)c->Send(session, "Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}});
    }
  });
  // A dialog (alert, confirm, prompt, the question before leaving a page)
  // holds the page until someone answers, and nobody would: it is
  // dismissed as it opens, and the page goes on as if it was cancelled.
  tab->events_->Handle("Page.javascriptDialogOpening", [weak, session = tab->session_](const Event&) {
    if (auto c = weak.lock()) (void)c->Send(session, "Page.handleJavaScriptDialog", {{"accept", false}});
  });
  // The first commands wait for the tab's renderer to start; the caller's
  // set-up rides along instead of paying another round trip after it.
  // Interception is turned on first, and the caller navigates only once
  // every reply is in.
  std::vector<std::pair<std::string, base::Json>> commands = {
      {"Fetch.enable", {{"patterns", base::Json::array({{{"urlPattern", "*"}}})}}},
      {"Inspector.enable", base::Json::object()},
      {"Page.enable", base::Json::object()},
      {"Page.setLifecycleEventsEnabled", {{"enabled", true}}},
  };
  std::move(setup.begin(), setup.end(), std::back_inserter(commands));
  if (auto r = tab->CallAll(std::move(commands), deadline); !r) return base::Fail(r.error());
  return tab;
}

Tab::~Tab() {
  ctx_.RemoveOnCancel(hook_);
  if (!session_.empty()) conn_->Untrack(session_);
  if (!browser_context_.empty()) {
    (void)conn_->Send("", "Target.disposeBrowserContext", {{"browserContextId", browser_context_}});
  }
}

void Tab::Bind(const base::Context& ctx) {
  unused_->store(false);
  ctx_.RemoveOnCancel(hook_);
  ctx_ = ctx;
  hook_ = ctx_.OnCancel([conn = conn_, id = browser_context_] {
    (void)conn->Send("", "Target.disposeBrowserContext", {{"browserContextId", id}});
  });
}

std::optional<base::Error> Tab::Gone() const {
  if (events_) {
    if (auto e = events_->Ended()) return e;
  }
  return conn_->Ended();
}

base::Error Tab::lost(base::Error e) const {
  // A reply that only says the tab has gone away carries the identity of
  // the tab's end.
  if (base::Is(e, ErrTargetClosed) || base::Is(e, ErrBrowserClosed)) return e;
  if (auto g = Gone()) return *g;
  return e;
}

base::Result<base::Json> Tab::Call(std::string_view method, base::Json params, base::SteadyTime deadline,
                                   size_t max_reply) {
  auto r = conn_->Call(ctx_, session_, method, std::move(params), deadline, max_reply);
  if (!r) return base::Fail(lost(r.error()));
  return r;
}

base::Result<void> Tab::CallAll(std::vector<std::pair<std::string, base::Json>> commands, base::SteadyTime deadline) {
  auto r = conn_->CallAll(ctx_, session_, std::move(commands), deadline);
  if (!r) return base::Fail(lost(r.error()));
  return {};
}

base::Result<base::Json> Tab::Evaluate(const std::string& expr, bool await, base::SteadyTime deadline) {
  base::Json params = {{"expression", expr}, {"returnByValue", true}, {"awaitPromise", await}};
  auto r = conn_->Call(ctx_, session_, "Runtime.evaluate", std::move(params), deadline, kMaxEvaluateReply);
  if (!r) {
    if (!ctx_.Done() && !Gone() && std::chrono::steady_clock::now() >= deadline) Stop();
    return base::Fail(lost(r.error()));
  }
  if (auto ex = r->find("exceptionDetails"); ex != r->end() && ex->is_object()) {
    std::string text = ex->value("text", "exception");
    if (auto e = ex->find("exception"); e != ex->end() && e->is_object()) {
      if (auto d = e->find("description"); d != e->end() && d->is_string()) text = d->get<std::string>();
    }
    return base::Fail(base::Error(CutText(text, kMaxPageText)));
  }
  auto res = r->find("result");
  if (res == r->end() || !res->is_object()) return base::Json();
  auto v = res->find("value");
  return v == res->end() ? base::Json() : *v;
}

void Tab::Stop() { (void)conn_->Send(session_, "Runtime.terminateExecution", base::Json::object()); }

std::optional<Tab::LoadFailure> Tab::Navigate(const std::string& url, base::SteadyTime deadline,
                                              const std::function<base::Result<void>()>& on_commit,
                                              std::chrono::nanoseconds quiet) {
  auto until = [&] { return quiet > std::chrono::nanoseconds::zero() ? std::min(deadline, after(quiet)) : deadline; };
  base::SteadyTime by = until();
  auto timedOut = [&] { return std::chrono::steady_clock::now() >= by && !ctx_.Done(); };
  // The navigation itself counts against the deadline: a server that never
  // answers keeps Page.navigate from returning.
  auto nav = Call("Page.navigate", {{"url", url}}, by);
  if (!nav) return LoadFailure{nav.error(), timedOut()};
  if (auto t = nav->value("errorText", ""); !t.empty()) return LoadFailure{base::Error("page load error " + t)};
  if (on_commit) {
    if (auto r = on_commit(); !r) return LoadFailure{r.error(), timedOut()};
  }
  std::string frame = nav->value("frameId", "");
  std::string loader = nav->value("loaderId", "");
  bool started = loader.empty();  // same-document navigations have no loader
  auto loaded = [&](const Event& e) {
    const base::Json& p = e.params;
    if (!p.is_object()) return false;
    if (e.method == "Page.lifecycleEvent") {
      if (p.value("loaderId", "") != loader || p.value("frameId", "") != frame) return false;
      std::string name = p.value("name", "");
      if (name == "init") started = true;
      return name == "load";
    }
    if (e.method == "Page.frameStoppedLoading") return started && p.value("frameId", "") == frame;
    if (e.method == "Page.navigatedWithinDocument") return p.value("frameId", "") == frame;
    return false;
  };
  for (uint64_t seen = events_->Received();;) {
    by = until();
    auto ev = events_->WaitEvent(ctx_, by, loaded);
    if (ev) return std::nullopt;
    if (!timedOut()) return LoadFailure{lost(ev.error())};
    uint64_t now_seen = events_->Received();
    if (now_seen != seen && std::chrono::steady_clock::now() < deadline) {
      seen = now_seen;
      continue;
    }
    Stop();  // a script that never yields keeps the load from ending
    return LoadFailure{ev.error(), true};
  }
}

}  // namespace render
