#include <algorithm>

#include "agent/manager.h"
#include "base/crypto.h"

namespace agent {

namespace {

constexpr size_t kMaxParked = 256;       // per unregistered session id
constexpr size_t kMaxOrphanIds = 64;     // unregistered session ids parked at once
constexpr size_t kOutputTail = 4000;

const base::Json& At(const base::Json& j, const char* key) {
  static const base::Json kNull;
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

std::string Str(const base::Json& j, const char* key) {
  const auto& v = At(j, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string Tail(std::string s) {
  if (s.size() <= kOutputTail) return s;
  return "...\n" + s.substr(s.size() - kOutputTail);
}

std::string MapStatus(const base::Json& v) {
  std::string s = v.is_string() ? v.get<std::string>() : "";
  if (s == "completed") return "done";
  if (s == "in_progress") return "running";
  if (s == "failed") return "failed";
  return "pending";
}

std::string MapKind(const base::Json& v) {
  static const char* kKinds[] = {"read", "edit", "delete", "move", "search", "execute", "think", "fetch"};
  std::string s = v.is_string() ? v.get<std::string>() : "";
  for (const char* k : kKinds)
    if (s == k) return s;
  return "other";
}

void AddOnce(std::vector<std::string>& files, const std::string& p) {
  if (std::find(files.begin(), files.end(), p) == files.end()) files.push_back(p);
}

std::vector<std::string> Locations(const base::Json& locs) {
  std::vector<std::string> out;
  if (!locs.is_array()) return out;
  for (const auto& l : locs) {
    std::string p = Str(l, "path");
    if (!p.empty()) AddOnce(out, p);
  }
  return out;
}

}  // namespace

// Folds a tool call's content and terminal output into its state.
template <typename State>
static void mergeContent(State& st, const base::Json& content, const base::Json& meta) {
  std::vector<std::string> texts;
  if (content.is_array()) {
    for (const auto& item : content) {
      std::string type = Str(item, "type");
      if (type == "diff") {
        auto d = std::make_shared<Diff>();
        d->path = Str(item, "path");
        const auto& old = At(item, "oldText");
        if (old.is_string()) d->before = old.get<std::string>();
        d->after = Str(item, "newText");
        if (!d->path.empty()) AddOnce(st.files, d->path);
        st.diff = std::move(d);
      } else if (type == "content") {
        const auto& block = At(item, "content");
        if (Str(block, "type") == "text" && At(block, "text").is_string()) texts.push_back(Str(block, "text"));
      }
    }
  }
  if (!texts.empty()) {
    // Only the tail is kept, so build at most a little more than the tail.
    size_t total = 0;
    size_t first = texts.size();
    while (first > 0 && total <= kOutputTail + 1) total += texts[--first].size() + 1;
    std::string out;
    for (size_t i = first; i < texts.size(); ++i) {
      if (i > first) out.push_back('\n');
      out += texts[i];
    }
    st.output = Tail(std::move(out));
  }
  for (const char* key : {"terminal_output", "terminal_output_delta"}) {
    const auto& o = At(meta, key);
    if (o.is_object() && At(o, "data").is_string()) st.output = Tail(st.output + Str(o, "data"));
  }
}

std::vector<Event> Manager::flushUserLocked(Sess& s) {
  std::vector<Event> out;
  if (s.user_id.empty()) return out;
  Event e;
  e.kind = "user";
  e.id = s.user_id;
  e.text = stripContext(s.user_text);
  out.push_back(std::move(e));
  s.user_id.clear();
  s.user_text.clear();
  return out;
}

void Manager::flushUser(const std::string& session_id) {
  std::lock_guard<std::mutex> d(dispatch_mu_);
  std::vector<Event> evs;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = by_id_.find(session_id);
    if (it == by_id_.end()) return;
    evs = flushUserLocked(*it->second);
  }
  for (const auto& e : evs) emitEvent(e);
}

void Manager::handleUpdate(const base::Json& n) {
  std::lock_guard<std::mutex> d(dispatch_mu_);
  handleUpdateDispatched(n);
}

void Manager::handleUpdateDispatched(const base::Json& n) {
  std::vector<Event> evs;
  bool options_read = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    std::string sid = Str(n, "sessionId");
    auto it = by_id_.find(sid);
    if (it == by_id_.end()) {
      auto o = orphans_.find(sid);
      if (o == orphans_.end()) {
        if (orphans_.size() >= kMaxOrphanIds) return;
        o = orphans_.emplace(sid, std::vector<base::Json>{}).first;
      }
      if (o->second.size() < kMaxParked) o->second.push_back(n);
      return;
    }
    Sess& s = *it->second;
    if (s.silent) return;
    const base::Json& u = At(n, "update");
    std::string kind = Str(u, "sessionUpdate");
    if (kind != "user_message_chunk") evs = flushUserLocked(s);
    if (kind == "user_message_chunk") {
      if (s.user_id.empty()) {
        s.user_id = "u-" + base::NewUUID();
        s.text_id.clear();
        s.thought_id.clear();
      }
      const auto& c = At(u, "content");
      if (Str(c, "type") == "text") s.user_text += Str(c, "text");
    } else if (kind == "agent_message_chunk" || kind == "agent_thought_chunk") {
      const auto& c = At(u, "content");
      std::string text = Str(c, "text");
      if (Str(c, "type") == "text" && !text.empty()) {
        bool thought = kind == "agent_thought_chunk";
        std::string& id = thought ? s.thought_id : s.text_id;
        if (id.empty()) id = (thought ? "th-" : "t-") + base::NewUUID();
        (thought ? s.text_id : s.thought_id).clear();
        Event e;
        e.kind = thought ? "thought" : "text";
        e.id = id;
        e.text = std::move(text);
        evs.push_back(std::move(e));
      }
    } else if (kind == "tool_call" || kind == "tool_call_update") {
      std::string call = Str(u, "toolCallId");
      ToolState* st;
      if (kind == "tool_call") {
        s.text_id.clear();
        s.thought_id.clear();
        ToolState fresh;
        fresh.title = Str(u, "title");
        fresh.status = MapStatus(At(u, "status"));
        fresh.kind = MapKind(At(u, "kind"));
        fresh.files = Locations(At(u, "locations"));
        st = &(s.tools[call] = std::move(fresh));
      } else {
        auto t = s.tools.find(call);
        if (t == s.tools.end()) {
          ToolState fresh;
          fresh.status = "pending";
          fresh.kind = "other";
          t = s.tools.emplace(call, std::move(fresh)).first;
        }
        st = &t->second;
        if (std::string title = Str(u, "title"); !title.empty()) st->title = title;
        if (u.contains("status") && !u["status"].is_null()) st->status = MapStatus(u["status"]);
        if (u.contains("kind") && !u["kind"].is_null()) st->kind = MapKind(u["kind"]);
        const auto& locs = At(u, "locations");
        if (locs.is_array() && !locs.empty()) st->files = Locations(locs);
      }
      mergeContent(*st, At(u, "content"), At(u, "_meta"));
      Event e;
      e.kind = "tool";
      e.id = call;
      e.title = st->title.empty() ? "Tool" : st->title;
      e.status = st->status;
      e.tool = st->kind;
      e.files = st->files;
      e.diff = st->diff;
      e.output = st->output;
      evs.push_back(std::move(e));
    } else if (kind == "plan") {
      Event e;
      e.kind = "plan";
      e.id = "plan-" + sid;
      const auto& entries = At(u, "entries");
      if (entries.is_array())
        for (const auto& en : entries) e.entries.push_back({Str(en, "content"), Str(en, "status")});
      evs.push_back(std::move(e));
    } else if (kind == "available_commands_update") {
      Event e;
      e.kind = "commands";
      e.id = "commands-" + sid;
      const auto& cmds = At(u, "availableCommands");
      if (cmds.is_array())
        for (const auto& c : cmds) e.commands.push_back({Str(c, "name"), Str(c, "description"), Str(At(c, "input"), "hint")});
      evs.push_back(std::move(e));
    } else if (kind == "usage_update") {
      Event e;
      e.kind = "usage";
      e.id = "usage-" + sid;
      const auto& used = At(u, "used");
      const auto& size = At(u, "size");
      if (used.is_number()) e.context_used = used.get<int64_t>();
      if (size.is_number()) e.context_size = size.get<int64_t>();
      evs.push_back(std::move(e));
    } else if (kind == "config_option_update") {
      options_read = readOptionsLocked(&s, At(u, "configOptions"));
    }
  }
  for (const auto& e : evs) emitEvent(e);
  if (options_read) emitStatus();
}

}  // namespace agent
