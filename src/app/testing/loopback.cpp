#include "app/testing/loopback.h"

#include "app/bridge.h"
#include "app/design_ops.h"
#include "app/events.h"
#include "base/crypto.h"
#include "base/strings.h"

namespace app::testkit {

namespace {

// The loopback transport of the bridge script: fetch for calls, an
// EventSource for events. `secret` is the token.
// Calls wait until the event stream is open, so that no event a call
// causes can come before the page listens.
constexpr std::string_view kTransport = R"JS(  let ready = Promise.resolve();
  const post = (text) => ready.then(() => fetch("/call", { method: "POST", body: text })).then((r) => r.text());
  const listen = (deliver) => {
    const source = new EventSource("/events?token=" + encodeURIComponent(secret));
    ready = new Promise((resolve) => source.addEventListener("open", resolve, { once: true }));
    source.onmessage = (e) => deliver(e.data);
  };
)JS";

// Enough to ride out a burst while a test looks away; old events go.
constexpr size_t kKeep = 200000;

// The longest paste of an image, as base64, with room for the message
// around it.
constexpr size_t kMaxCall = (kMaxPaste + 2) / 3 * 4 + (1u << 20);

std::string CookieToken(const base::http::Request& req) {
  for (const std::string& part : base::Split(req.Header("Cookie"), ";")) {
    std::string_view p = base::TrimSpace(part);
    if (base::HasPrefix(p, "lumarel_token=")) return std::string(p.substr(14));
  }
  return {};
}

}  // namespace

void LoopbackShell::Emit(std::string_view name, std::string payload_json) {
  std::string item = "{\"event\":" + base::QuoteJSON(name) + ",\"payload\":" +
                     (payload_json.empty() ? std::string("null") : payload_json) + "}";
  HeadlessShell::Emit(name, std::move(payload_json));
  {
    std::lock_guard<std::mutex> lock(mu_);
    items_.push_back(std::move(item));
    if (items_.size() > kKeep) {
      items_.pop_front();
      first_++;
    }
  }
  arrived_.notify_all();
}

int64_t LoopbackShell::Newest() {
  std::lock_guard<std::mutex> lock(mu_);
  return first_ + static_cast<int64_t>(items_.size()) - 1;
}

LoopbackShell::Batch LoopbackShell::After(int64_t after, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  auto newest = [&] { return first_ + static_cast<int64_t>(items_.size()) - 1; };
  arrived_.wait_for(lock, limit, [&] { return closed_ || newest() > after; });
  Batch b;
  b.last = newest();
  if (b.last <= after) {
    b.last = after;
    return b;
  }
  int64_t from = std::max(after + 1, first_);
  b.text = "[";
  for (int64_t i = from; i <= b.last; i++) {
    if (i > from) b.text += ',';
    b.text += items_[static_cast<size_t>(i - first_)];
  }
  b.text += ']';
  return b;
}

void LoopbackShell::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  arrived_.notify_all();
}

LoopbackBridge::LoopbackBridge(App& app, const PageFiles& pages)
    : app_(app),
      pages_(pages),
      token_(base::Hex(base::RandomBytes(24))),
      server_(base::http::ServerOptions{.check_head = [this](const base::http::Request& head) { return judge(head); }}) {}

LoopbackBridge::~LoopbackBridge() { Stop(); }

base::Result<int> LoopbackBridge::Start() {
  auto port = server_.Start([this](const base::http::Request& req, base::http::Response& resp) { handle(req, resp); },
                            0, "127.0.0.1");
  if (port) port_ = *port;
  return port;
}

void LoopbackBridge::Stop() {
  shell_.Close();  // no event stream holds the server open
  server_.Shutdown();
}

std::string LoopbackBridge::Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool LoopbackBridge::authorised(const base::http::Request& req) const {
  auto q = req.query.find("token");
  if (q != req.query.end() && base::ConstantTimeEqual(q->second, token_)) return true;
  std::string cookie = CookieToken(req);
  return !cookie.empty() && base::ConstantTimeEqual(cookie, token_);
}

base::http::HeadVerdict LoopbackBridge::judge(const base::http::Request& head) const {
  base::http::HeadVerdict verdict;
  // A call carries its token in its body; anything else must show it in
  // its head.
  if (head.path == "/call" ? head.method != "POST" : !authorised(head)) {
    verdict.refusal = base::http::Response{};
    verdict.refusal->SetPlainText(401, "unauthorized");
  }
  if (head.path == "/call") verdict.max_body = kMaxCall;
  return verdict;
}

void LoopbackBridge::handle(const base::http::Request& req, base::http::Response& resp) {
  auto refuse = [&] { resp.SetPlainText(401, "unauthorized"); };
  if (req.path == "/call") {
    // The token is in the message: a call that is not a POST carries none.
    if (req.method != "POST") return refuse();
    auto msg = DecodeMessage(req.body, token_);
    if (!msg) return refuse();
    Answer a;
    if (base::HasPrefix(msg->op, kRuntimePrefix)) {
      // The window's own controls: only openURL means anything here.
      a = base::OrderedJson();
      if (msg->op == "runtime:openURL") {
        std::string url = msg->args.is_array() && !msg->args.empty() && msg->args[0].is_string()
                              ? msg->args[0].get<std::string>()
                              : std::string();
        if (auto ok = shell_.OpenURL(url); !ok) a = base::Fail(ok.error());
      } else if (msg->op == "runtime:isMaximised") {
        a = base::OrderedJson(true);
      }
    } else {
      a = app_.Call(msg->op, msg->args);
    }
    resp.SetHeader("Content-Type", "application/json");
    resp.SetHeader("Cache-Control", "no-store");
    resp.body = EncodeReply(a);
    return;
  }
  if (!authorised(req)) return refuse();
  if (req.path == "/bridge.js") {
    resp.SetHeader("Content-Type", "text/javascript; charset=utf-8");
    resp.SetHeader("Cache-Control", "no-store");
    resp.body = BridgeScript(token_, kTransport);
    return;
  }
  if (req.path == "/events") {
    // One batch per response; the browser reconnects at once with the id
    // of the last event it saw. A new client first learns where the stream
    // stands now, without waiting.
    auto after = base::ParseInt(req.Header("Last-Event-ID"));
    LoopbackShell::Batch batch;
    if (after) {
      batch = shell_.After(*after, std::chrono::seconds(15));
    } else {
      batch.last = shell_.Newest();
    }
    resp.SetHeader("Content-Type", "text/event-stream");
    resp.SetHeader("Cache-Control", "no-store");
    resp.body = "retry: 10\nid: " + std::to_string(batch.last) + "\n";
    if (!batch.text.empty()) resp.body += "data: " + batch.text + "\n";
    resp.body += "\n";
    return;
  }
  ServePage(pages_, [this](const base::http::Request& r, base::http::Response& w) { app_.ServeFiles(r, w); }, req,
            resp);
  if (req.query.count("token")) {
    resp.SetHeader("Set-Cookie", "lumarel_token=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
  }
}

}  // namespace app::testkit
