/*
 * Holds the table of declared events and a queue that builds one JSON array as text while events
 * arrive. Push adds "[" or "," and the item under the lock; Drain takes the text and closes it
 * with "]". An empty batch_ is the one sign that nothing waits.
 */
#include "app/events.h"

#include "base/json.h"

namespace app {

namespace {

constexpr EventDecl kEvents[] = {
    {"projects:changed", "null | { projectId: string }"},
    {"design:changed", "{ projectId: string; designId: string; own: boolean }"},
    {"designs:changed", "{ projectId: string }"},
    {"board:changed", "{ projectId: string }"},
    {"assets:changed", "{ projectId: string }"},
    {"brand:changed", "{ projectId: string }"},
    {"export:progress", "{ pct: number }"},
    {"update:state", "UpdateState"},
    {"update:progress", "{ done: number; total: number }"},
    {"agent:status", "AgentStatus"},
    {"agent:event", "AgentEvent"},
    {"agent:login", "LoginEvent"},
};

}  // namespace

std::span<const EventDecl> Events() { return kEvents; }

bool EventQueue::Push(std::string_view name, std::string_view payload_json) {
  // Built outside the lock: the emitting thread pays for its own event.
  std::string item;
  // The fixed text takes 21 bytes and the name's quotes 2; escapes or a "null" payload may just
  // make the string grow.
  item.reserve(name.size() + payload_json.size() + 24);
  item.append("{\"event\":").append(base::QuoteJSON(name)).append(",\"payload\":");
  item.append(payload_json.empty() ? std::string_view("null") : payload_json).push_back('}');
  std::lock_guard<std::mutex> lock(mu_);
  bool was_empty = batch_.empty();
  batch_.push_back(was_empty ? '[' : ',');
  batch_.append(item);
  return was_empty;
}

std::string EventQueue::Drain() {
  std::string out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The swap leaves batch_ empty, so the next Push opens a new array and returns true.
    out.swap(batch_);
  }
  if (!out.empty()) out.push_back(']');
  return out;
}

}  // namespace app
