#pragma once
// The page's side of the bridge, apart from any window toolkit: the per-run
// secret, the script that defines the page's bridge object, the messages
// the page posts and the replies it receives.
//
// The page posts one text per call, {"n":"<secret>","op":"<name>","args":[...]}.
// Only the script installed into our own top frame knows the secret; a
// message without it (from a poster frame, whose code the agent writes) is
// dropped. Replies are {"ok":true,"result":...} or {"ok":false,"error":"text"}.
// Names beginning "runtime:" are the window's own controls, never
// operations of the application.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "app/registry.h"

namespace app {

// 32 random bytes as 64 hexadecimal characters, new for every run.
std::string NewSecret();

struct Message {
  std::string op;
  base::Json args;  // always a list
};

// The message in text, or nullopt when it is not a message or does not
// carry the secret (compared in constant time).
std::optional<Message> DecodeMessage(std::string_view text, std::string_view secret);

// The reply text for an answer.
std::string EncodeReply(const Answer& answer);

// The script that defines the frozen window.__lumarelBridge object:
// call(op, args) -> Promise, on(event, fn) -> unsubscribe, isDesktop,
// minimise(), toggleMaximise(), isMaximised() -> Promise<boolean>,
// fullscreen(), quit(), setBackground(r, g, b, a), startDrag(),
// openURL(url) -> Promise, onFileDrop(fn(x, y, paths)) -> unsubscribe, and
// _emit(batch), through which the window delivers a batch of events (the
// JSON text of EventQueue::Drain). transport_js defines post(text) ->
// Promise<reply text> and listen(deliver) (called once with the batch
// deliverer); the secret is its closure's constant `secret`.
std::string BridgeScript(std::string_view secret, std::string_view transport_js);

// The transport of the desktop window: WebKit's script message handler
// "lumarel", whose replies come back as the promise of postMessage.
std::string_view WebKitTransport();

}  // namespace app
