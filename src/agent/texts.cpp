/*
 * Turns errors, process output and paths into short texts with functions that keep no state. An
 * error reply is searched for its most telling detail before its own message is used.
 */
#include "agent/texts.h"

#include "base/files.h"
#include "base/strings.h"

namespace agent {

std::string errDetail(const base::Json& v) {
  if (v.is_string()) return std::string(base::TrimSpace(v.get<std::string>()));
  if (v.is_object()) {
    // The array sets the priority. A key with no usable text falls through to the next, and
    // {"details":{"message":" busy "}} gives "busy".
    for (const char* k : {"message", "details", "error"}) {
      auto it = v.find(k);
      if (it == v.end()) continue;
      std::string d = errDetail(*it);
      if (!d.empty()) return d;
    }
  }
  return {};
}

std::string errMessage(const CallError& err) {
  if (err.rpc) {
    std::string detail = errDetail(err.rpc->data);
    // Detail replaces only a generic or empty message; other codes keep their own.
    if (!detail.empty() && (err.rpc->code == kCodeInternalError || err.rpc->message.empty())) return detail;
    return err.rpc->message;
  }
  if (base::Is(err.err, base::ErrCanceled)) return "Stopped.";
  return err.err.Text();
}

std::string lastLine(std::string_view text) {
  // Trimming first keeps trailing blank lines from being taken as the last line.
  text = base::TrimSpace(text);
  size_t nl = text.rfind('\n');
  if (nl != std::string_view::npos) text = text.substr(nl + 1);
  return std::string(base::TrimSpace(text));
}

// Linux file systems tell letter case apart, so the cleaned paths must be
// equal byte for byte.
bool samePath(std::string_view a, std::string_view b) {
  return base::CleanPath(a.empty() ? "." : a) == base::CleanPath(b.empty() ? "." : b);
}

std::string stripContext(const std::string& text) {
  if (!base::HasPrefix(text, "[Lumarel]")) return text;
  size_t p = text.find("\n\n");
  if (p == std::string::npos) return {};
  return text.substr(p + 2);
}

}  // namespace agent
