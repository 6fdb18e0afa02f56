/*
 * Turns an agent's session updates into conversation events, keeping per session just the state
 * needed to tell which item a piece belongs to. Fold looks up the session and passes the update to
 * fold, which closes any gathered user message and then branches on the update's kind; tool calls
 * go through toolEvent, which merges into stored state and emits that state whole. Updates for an
 * unknown session wait in parked_ until Register runs them through the same fold. An item stays
 * open as long as its id is stored, so clearing the id is what ends it.
 */
#include "agent/events.h"

#include <algorithm>

#include "agent/texts.h"
#include "agent/wire.h"

#include "base/crypto.h"

namespace agent {

namespace {

// A cut result is the last 4000 bytes behind a marker, 4004 in all. Appending to it and cutting
// again is fine: the old marker is at the front and falls off, so markers do not pile up.
std::string Tail(std::string s) {
  if (s.size() <= EventFolder::kOutputTail) return s;
  return "...\n" + s.substr(s.size() - EventFolder::kOutputTail);
}

// An unknown, missing or non-string status counts as "pending", so "cancelled" does too.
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

// Empty paths and repeats are dropped in first-seen order: "x.ts", "", "x.ts" gives one entry.
std::vector<std::string> Locations(const base::Json& locs) {
  std::vector<std::string> out;
  if (!locs.is_array()) return out;
  for (const auto& l : locs) {
    std::string p = Str(l, "path");
    if (!p.empty()) AddOnce(out, p);
  }
  return out;
}

// Folds a tool call's content and terminal output into its state.
template <typename State>
void MergeContent(State& st, const base::Json& content, const base::Json& meta) {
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
  // New text replaces the stored output; without any, the earlier output stays.
  if (!texts.empty()) {
    // Only the tail is kept, so build at most a little more than the tail.
    size_t total = 0;
    // Walks back from the newest piece. total counts a newline for each piece, one more than the
    // join has, so the walk stops early only at 4002 or more. The join is then at least 4001
    // bytes, over the limit, and Tail still marks the cut.
    size_t first = texts.size();
    while (first > 0 && total <= EventFolder::kOutputTail + 1) total += texts[--first].size() + 1;
    std::string out;
    for (size_t i = first; i < texts.size(); ++i) {
      if (i > first) out.push_back('\n');
      out += texts[i];
    }
    st.output = Tail(std::move(out));
  }
  // Terminal data is appended after the text: pieces "a" and "b", then data "c" and "d", give
  // "a\nbcd".
  for (const char* key : {"terminal_output", "terminal_output_delta"}) {
    const auto& o = At(meta, key);
    if (o.is_object() && At(o, "data").is_string()) st.output = Tail(st.output + Str(o, "data"));
  }
}

}  // namespace

EventFolder::EventFolder(std::function<std::string(std::string_view)> new_id) : new_id_(std::move(new_id)) {
  if (!new_id_) new_id_ = [](std::string_view prefix) { return std::string(prefix) + base::NewUUID(); };
}

EventFolder::Folded EventFolder::Register(const std::string& session_id, bool silent) {
  // Registering a known id again wipes its tools, open items and gathered user text.
  Session& s = sessions_[session_id] = Session{};
  s.silent = silent;
  Folded out;
  auto it = parked_.find(session_id);
  if (it == parked_.end()) return out;
  // Taken out of the map first, which frees the id's parking slot even when a silent session drops
  // the updates unfolded.
  std::vector<base::Json> parked = std::move(it->second);
  parked_.erase(it);
  for (const auto& n : parked)
    if (!s.silent) fold(session_id, s, At(n, "update"), out);
  return out;
}

void EventFolder::SetSilent(const std::string& session_id, bool silent) {
  if (auto it = sessions_.find(session_id); it != sessions_.end()) it->second.silent = silent;
}

void EventFolder::Forget(const std::string& session_id) { sessions_.erase(session_id); }

void EventFolder::Clear() {
  sessions_.clear();
  parked_.clear();
}

size_t EventFolder::Parked(const std::string& session_id) const {
  auto it = parked_.find(session_id);
  return it == parked_.end() ? 0 : it->second.size();
}

EventFolder::Folded EventFolder::Fold(const base::Json& n) {
  Folded out;
  std::string sid = Str(n, "sessionId");
  auto it = sessions_.find(sid);
  if (it == sessions_.end()) {
    auto p = parked_.find(sid);
    if (p == parked_.end()) {
      // The cap refuses new ids only; ids already parked keep filling.
      if (parked_.size() >= kMaxParkedIds) return out;
      p = parked_.emplace(sid, std::vector<base::Json>{}).first;
    }
    // Past the cap the newest updates are dropped, so a replay holds the start of the stream.
    if (p->second.size() < kMaxParked) p->second.push_back(n);
    return out;
  }
  if (!it->second.silent) fold(sid, it->second, At(n, "update"), out);
  return out;
}

std::vector<Event> EventFolder::FlushUser(const std::string& session_id) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return {};
  return flushUser(it->second);
}

void EventFolder::StartReply(const std::string& session_id) {
  if (auto it = sessions_.find(session_id); it != sessions_.end()) {
    it->second.text_id.clear();
    it->second.thought_id.clear();
  }
}

std::vector<Event> EventFolder::flushUser(Session& s) {
  std::vector<Event> out;
  // user_id, not user_text, marks a message in progress, so one made only of non-text chunks still
  // yields an event.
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

Event EventFolder::toolEvent(const std::string& call, const base::Json& u, bool fresh, Session& s) {
  Tool* st;
  if (fresh) {
    // A new tool call ends the open text and thought items; a mere update leaves them open.
    s.text_id.clear();
    s.thought_id.clear();
    Tool t;
    t.title = Str(u, "title");
    t.status = MapStatus(At(u, "status"));
    t.kind = MapKind(At(u, "kind"));
    t.files = Locations(At(u, "locations"));
    st = &(s.tools[call] = std::move(t));
  } else {
    auto t = s.tools.find(call);
    // An update for an unseen call creates it blank, so it still produces an event.
    if (t == s.tools.end()) {
      Tool blank;
      blank.status = "pending";
      blank.kind = "other";
      t = s.tools.emplace(call, std::move(blank)).first;
    }
    st = &t->second;
    if (std::string title = Str(u, "title"); !title.empty()) st->title = title;
    // An absent status or kind keeps the stored one, but an unknown value overwrites it with
    // "pending" or "other".
    if (!At(u, "status").is_null()) st->status = MapStatus(At(u, "status"));
    if (!At(u, "kind").is_null()) st->kind = MapKind(At(u, "kind"));
    const auto& locs = At(u, "locations");
    if (locs.is_array() && !locs.empty()) st->files = Locations(locs);
  }
  // Runs after the locations are stored, because they replace the file list and would wipe a path
  // added by a diff.
  MergeContent(*st, At(u, "content"), At(u, "_meta"));
  Event e;
  e.kind = "tool";
  e.id = call;
  e.title = st->title.empty() ? "Tool" : st->title;
  e.status = st->status;
  e.tool = st->kind;
  e.files = st->files;
  e.diff = st->diff;
  e.output = st->output;
  return e;
}

void EventFolder::fold(const std::string& sid, Session& s, const base::Json& u, Folded& out) {
  std::string kind = Str(u, "sessionUpdate");
  // Even an unknown kind ends the user message, so its event precedes those of the update that
  // follows.
  if (kind != "user_message_chunk")
    for (auto& e : flushUser(s)) out.events.push_back(std::move(e));
  if (kind == "user_message_chunk") {
    if (s.user_id.empty()) {
      s.user_id = new_id_("u-");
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
      // Opening one kind closes the other: text, thought, text makes three items, while two text
      // pieces in a row share an id.
      if (id.empty()) id = new_id_(thought ? "th-" : "t-");
      (thought ? s.text_id : s.thought_id).clear();
      Event e;
      e.kind = thought ? "thought" : "text";
      e.id = id;
      e.text = std::move(text);
      out.events.push_back(std::move(e));
    }
  } else if (kind == "tool_call" || kind == "tool_call_update") {
    out.events.push_back(toolEvent(Str(u, "toolCallId"), u, kind == "tool_call", s));
  } else if (kind == "plan") {
    Event e;
    e.kind = "plan";
    e.id = "plan-" + sid;
    const auto& entries = At(u, "entries");
    if (entries.is_array())
      for (const auto& en : entries) e.entries.push_back({Str(en, "content"), Str(en, "status")});
    out.events.push_back(std::move(e));
  } else if (kind == "available_commands_update") {
    Event e;
    e.kind = "commands";
    e.id = "commands-" + sid;
    const auto& cmds = At(u, "availableCommands");
    if (cmds.is_array())
      for (const auto& c : cmds) e.commands.push_back({Str(c, "name"), Str(c, "description"), Str(At(c, "input"), "hint")});
    out.events.push_back(std::move(e));
  } else if (kind == "usage_update") {
    Event e;
    e.kind = "usage";
    e.id = "usage-" + sid;
    const auto& used = At(u, "used");
    const auto& size = At(u, "size");
    if (used.is_number()) e.context_used = used.get<int64_t>();
    if (size.is_number()) e.context_size = size.get<int64_t>();
    out.events.push_back(std::move(e));
  } else if (kind == "config_option_update") {
    out.options.emplace_back(sid, At(u, "configOptions"));
  }
}

}  // namespace agent
