#pragma once
// The events the shell sends to the page, declared once: the generated
// TypeScript bindings take their names and payload types from this table.
// And the queue that carries them to the page in order, in batches.
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace app {

struct EventDecl {
  std::string_view name;
  std::string_view payload;  // TypeScript type of the payload
};

// Every event of the page, in the order the page's documentation lists them.
std::span<const EventDecl> Events();

// Events of the window itself, not of the application: the bridge script
// routes them to its own hooks ("runtime:filedrop" to onFileDrop), and
// App::emit refuses these names.
inline constexpr std::string_view kRuntimePrefix = "runtime:";

// Events waiting for the page. Push is called from any thread and never
// waits for the page; the window drains the queue on its own thread and
// hands the page one batch per drain, so a burst costs one delivery.
// Safe for concurrent use.
class EventQueue {
 public:
  // Adds one event (its payload as JSON text). True when the queue was
  // empty, so that the caller schedules one drain.
  bool Push(std::string_view name, std::string_view payload_json);
  // Every queued event as one JSON array text,
  // [{"event":"<name>","payload":<payload>},...] in emission order; "" when
  // nothing is queued.
  std::string Drain();

 private:
  std::mutex mu_;
  std::string batch_;  // guarded by mu_: "[" and the members so far, without the closing "]"
};

}  // namespace app
