/*
 * Converts the agent's records to JSON for sending and decodes prompts and questions that come in.
 * Simple records go through WriteRecord with the key lists declared beside their types, while
 * Status and Event are built by hand because most of their fields are left out when empty.
 * Decoding is lenient inside a record, where a missing or mistyped field becomes empty, and strict
 * about the outer shape, where a wrong type fails the call.
 */
#include "agent/types.h"

namespace agent {

namespace {

// An empty text leaves its key out, so the reader must treat a missing key as empty.
void PutText(OrderedJson& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

void PutTexts(OrderedJson& o, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) o[key] = v;
}

OrderedJson Models(const std::vector<Model>& ms) {
  OrderedJson a = OrderedJson::array();
  for (const auto& m : ms) a.push_back(ToJson(m));
  return a;
}

// Entries that are not strings are skipped, not replaced: ["a", 1, "b"] gives "a" and "b", so
// positions can shift against the input.
std::vector<std::string> Texts(const Json& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// Both a missing key and a value of another type give an empty text. Callers check first that j is
// an object.
std::string TextAt(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) return it->get<std::string>();
  return {};
}

}  // namespace

OrderedJson ToJson(const Model& m) { return base::WriteRecord(m); }

// The key_store field is not in the record's key list, so it stays out of the output.
OrderedJson ToJson(const ProviderInfo& p) { return base::WriteRecord(p); }

OrderedJson ToJson(const Status& s) {
  OrderedJson o = OrderedJson::object();
  o["state"] = s.state;
  o["agent"] = s.agent;
  PutText(o, "version", s.version);
  PutText(o, "detail", s.detail);
  PutText(o, "auth", s.auth);
  PutText(o, "account", s.account);
  PutText(o, "plan", s.plan);
  // An unset list and an empty one look the same to the reader: neither writes the key.
  if (s.models && !s.models->empty()) o["models"] = Models(*s.models);
  PutText(o, "model", s.model);
  if (s.thoughts && !s.thoughts->empty()) o["thoughts"] = Models(*s.thoughts);
  PutText(o, "thought", s.thought);
  // Unlike the model lists, this array is written even when it is empty.
  OrderedJson ps = OrderedJson::array();
  for (const auto& p : s.providers) ps.push_back(ToJson(p));
  o["providers"] = std::move(ps);
  return o;
}

OrderedJson ToJson(const Question& q) { return base::WriteRecord(q); }

OrderedJson ToJson(const Event& e) {
  OrderedJson o = OrderedJson::object();
  // The kind and id are written even when empty; the other keys appear only when they hold
  // something.
  o["kind"] = e.kind;
  o["id"] = e.id;
  PutText(o, "text", e.text);
  PutTexts(o, "images", e.images);
  if (!e.entries.empty()) {
    OrderedJson a = OrderedJson::array();
    for (const auto& p : e.entries) {
      OrderedJson po = OrderedJson::object();
      po["content"] = p.content;
      po["status"] = p.status;
      a.push_back(std::move(po));
    }
    o["entries"] = std::move(a);
  }
  PutText(o, "title", e.title);
  PutText(o, "status", e.status);
  PutText(o, "tool", e.tool);
  PutTexts(o, "files", e.files);
  if (e.diff) {
    OrderedJson d = OrderedJson::object();
    d["path"] = e.diff->path;
    // Here only an unset value drops the key. An empty "before" is still written, which keeps an
    // empty old text apart from none at all.
    if (e.diff->before) d["before"] = *e.diff->before;
    d["after"] = e.diff->after;
    o["diff"] = std::move(d);
  }
  PutText(o, "output", e.output);
  if (!e.options.empty()) {
    OrderedJson a = OrderedJson::array();
    for (const auto& op : e.options) {
      OrderedJson oo = OrderedJson::object();
      oo["id"] = op.id;
      oo["label"] = op.label;
      oo["kind"] = op.kind;
      a.push_back(std::move(oo));
    }
    o["options"] = std::move(a);
  }
  if (!e.commands.empty()) {
    OrderedJson a = OrderedJson::array();
    for (const auto& c : e.commands) {
      OrderedJson co = OrderedJson::object();
      co["name"] = c.name;
      co["description"] = c.description;
      PutText(co, "hint", c.hint);
      a.push_back(std::move(co));
    }
    o["commands"] = std::move(a);
  }
  // Zero counts as not reported, so a real count of 0 is left out too.
  if (e.context_used) o["contextUsed"] = e.context_used;
  if (e.context_size) o["contextSize"] = e.context_size;
  PutText(o, "detail", e.detail);
  PutText(o, "intro", e.intro);
  if (!e.questions.empty()) {
    OrderedJson a = OrderedJson::array();
    for (const auto& q : e.questions) a.push_back(ToJson(q));
    o["questions"] = std::move(a);
  }
  PutText(o, "image", e.image);
  PutText(o, "caption", e.caption);
  PutText(o, "summary", e.summary);
  PutText(o, "message", e.message);
  return o;
}

OrderedJson ToJson(const SessionInfo& s) { return base::WriteRecord(s); }

OrderedJson ToJson(const Prompt& p) { return base::WriteRecord(p); }

base::Result<Prompt> PromptFromJson(const Json& j) {
  if (!j.is_object()) return base::Fail("prompt must be a JSON object");
  // A "context" key in the input is not read, so that field stays empty here and the caller has to
  // fill it.
  Prompt p;
  p.text = TextAt(j, "text");
  p.images = Texts(j, "images");
  p.layer_ids = Texts(j, "layerIds");
  p.design_ids = Texts(j, "designIds");
  p.mode = TextAt(j, "mode");
  p.action = TextAt(j, "action");
  p.brand = TextAt(j, "brand");
  return p;
}

base::Result<std::vector<Question>> QuestionsFromJson(const Json& j) {
  if (!j.is_array()) return base::Fail("questions must be a JSON array");
  std::vector<Question> out;
  for (const auto& q : j) {
    // One bad entry fails the whole list, and the questions decoded before it are discarded.
    if (!q.is_object()) return base::Fail("each question must be a JSON object");
    Question x;
    x.id = TextAt(q, "id");
    x.text = TextAt(q, "text");
    auto f = q.find("free");
    // Only a JSON true counts; 1 or "true" gives false. The type check must come before get<bool>,
    // which throws on other types.
    x.free = f != q.end() && f->is_boolean() && f->get<bool>();
    // Choices are treated more gently than questions: a missing or mistyped list gives no choices,
    // and an entry that is not an object is skipped.
    auto cs = q.find("choices");
    if (cs != q.end() && cs->is_array())
      for (const auto& c : *cs)
        if (c.is_object()) x.choices.push_back({TextAt(c, "id"), TextAt(c, "label"), TextAt(c, "image")});
    out.push_back(std::move(x));
  }
  return out;
}

}  // namespace agent
