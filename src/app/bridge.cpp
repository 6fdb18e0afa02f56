/*
 * Carries calls between the page's script and the native side as JSON text. BridgeScript builds
 * the script that defines the page's bridge object; its send posts an operation, its arguments and
 * the secret, DecodeMessage admits or drops that text, and EncodeReply writes the answer that send
 * turns into a result or a thrown Error. Script and decoder must be given the same secret. Names
 * starting with "runtime:" are refused by the script's call and sent only by the bridge's own
 * window functions.
 */
#include "app/bridge.h"

#include "base/crypto.h"

namespace app {

// 32 random bytes, written as 64 hex digits.
std::string NewSecret() { return base::Hex(base::RandomBytes(32)); }

std::optional<Message> DecodeMessage(std::string_view text, std::string_view secret) {
  base::ParseOptions opt;
  opt.numbers_as_double = false;
  auto doc = base::ParseJSON(text, opt);
  // Every rejection here and below gives the same nullopt, so the caller cannot tell malformed
  // text from a wrong secret.
  if (!doc || !doc->is_object()) return std::nullopt;
  auto n = doc->find("n");
  if (n == doc->end() || !n->is_string()) return std::nullopt;
  // The type was checked first because get_ref throws on a value that is not a string. The
  // comparison's time does not show how much of the secret matched, and the operation is not read
  // until it has.
  if (!base::ConstantTimeEqual(n->get_ref<const std::string&>(), secret)) return std::nullopt;
  auto op = doc->find("op");
  if (op == doc->end() || !op->is_string()) return std::nullopt;
  Message m;
  m.op = op->get<std::string>();
  auto args = doc->find("args");
  // Missing and null arguments both become an empty array. Other values pass unchanged, even an
  // object or a number, so the receiver cannot assume an array.
  if (args == doc->end() || args->is_null()) {
    m.args = base::Json::array();
  } else {
    m.args = std::move(*args);
  }
  return m;
}

std::string EncodeReply(const Answer& answer) {
  if (answer) {
    // A result that cannot be written as JSON is answered as a failure, so the page's promise
    // still settles. An empty list becomes {"ok":true,"result":[]}.
    auto text = base::Compact(*answer);
    if (text) return "{\"ok\":true,\"result\":" + *text + "}";
    return "{\"ok\":false,\"error\":" + base::QuoteJSON(text.error().Text()) + "}";
  }
  return "{\"ok\":false,\"error\":" + base::QuoteJSON(answer.error().Text()) + "}";
}

namespace {

// The script's body; @TRANSPORT@ and @SECRET@ are filled in. Everything the
// page's own code could replace later (JSON, Promise, the handler) is
// captured while the script runs, before any page script.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (window.__lumarelBridge) return;
  const secret = @SECRET@;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const reject = (e) => Promise.reject(e);
  const report = (e) => { setTimeout(() => { throw e; }, 0); };
@TRANSPORT@
  const listeners = new Map();
  const drops = new Set();
  function send(op, args) {
    let text;
    try {
      text = stringify({ n: secret, op, args: args === undefined ? [] : args });
    } catch (e) {
      return reject(e);
    }
    return post(text).then((answer) => {
      const reply = parse(answer);
      if (reply.ok) return reply.result;
      throw new Error(reply.error);
    });
  }
  function call(op, args) {
    if (typeof op !== "string" || op.startsWith("runtime:")) {
      return reject(new Error("unknown operation " + stringify(String(op))));
    }
    return send(op, args);
  }
  function on(name, fn) {
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    const entry = (payload) => fn(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  }
  function onFileDrop(fn) {
    const entry = (x, y, paths) => fn(x, y, paths);
    drops.add(entry);
    return () => { drops.delete(entry); };
  }
  function deliver(batch) {
    const items = parse(batch);
    for (const item of items) {
      if (item.event === "runtime:filedrop") {
        const p = item.payload;
        for (const fn of [...drops]) {
          try { fn(p.x, p.y, p.paths); } catch (e) { report(e); }
        }
        continue;
      }
      const set = listeners.get(item.event);
      if (!set) continue;
      for (const fn of [...set]) {
        try { fn(item.payload); } catch (e) { report(e); }
      }
    }
  }
  const runtime = (name, args) => send("runtime:" + name, args || []);
  const bridge = Object.freeze({
    call,
    on,
    isDesktop: true,
    minimise: () => runtime("minimise"),
    toggleMaximise: () => runtime("toggleMaximise"),
    isMaximised: () => runtime("isMaximised"),
    fullscreen: () => runtime("fullscreen"),
    quit: () => runtime("quit"),
    setBackground: (r, g, b, a) => runtime("setBackground", [r, g, b, a]),
    startDrag: () => runtime("startDrag"),
    openURL: (url) => runtime("openURL", [String(url)]),
    onFileDrop,
    _emit: deliver,
  });
  Object.defineProperty(window, "__lumarelBridge", { value: bridge, enumerable: false, configurable: false, writable: false });
  listen(deliver);
})();
)JS";

// A transport must define post, returning a promise of the reply text, and listen, which the
// script calls last with its deliver function. Here listen does nothing, leaving events to come in
// through the bridge's _emit. Binding keeps the handler as the receiver of postMessage.
constexpr std::string_view kWebKitTransport = R"JS(  const handler = window.webkit.messageHandlers.lumarel;
  const postMessage = handler.postMessage.bind(handler);
  const post = (text) => postMessage(text);
  const listen = () => {};
)JS";

void ReplaceOnce(std::string& s, std::string_view what, std::string_view with) {
  size_t at = s.find(what);
  // An absent marker leaves the text unchanged without any error.
  if (at != std::string::npos) s.replace(at, what.size(), with);
}

}  // namespace

std::string BridgeScript(std::string_view secret, std::string_view transport_js) {
  std::string s(kScript);
  // The marker's newline is replaced too, so the transport text has to end with its own.
  ReplaceOnce(s, "@TRANSPORT@\n", transport_js);
  // QuoteJSON adds the quotes, so the secret ab12 becomes the script literal "ab12".
  ReplaceOnce(s, "@SECRET@", base::QuoteJSON(secret));
  return s;
}

std::string_view WebKitTransport() { return kWebKitTransport; }

}  // namespace app
