#include "agent/manager.h"
#include "agent/wire.h"

namespace agent {

namespace {

bool IsSelect(const base::Json& o) {
  if (!o.is_object()) return false;
  std::string type = Str(o, "type");
  if (type == "select") return true;
  return type.empty() && o.contains("options");
}

struct Selected {
  std::string id;
  std::vector<Model> values;
  std::string current;
  bool found = false;
};

}  // namespace

// Flat values first, then each group's values, all in their order.
std::vector<Model> selectValues(const base::Json& option) {
  std::vector<Model> out;
  auto it = option.find("options");
  if (it == option.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_object() && v.contains("value")) out.push_back({Str(v, "value"), Str(v, "name")});
  for (const auto& g : *it) {
    if (!g.is_object() || g.contains("value")) continue;
    auto vs = g.find("options");
    if (vs == g.end() || !vs->is_array()) continue;
    for (const auto& v : *vs)
      if (v.is_object()) out.push_back({Str(v, "value"), Str(v, "name")});
  }
  return out;
}

namespace {

Selected selectOption(const base::Json& options, const std::string& id, const std::string& category) {
  Selected s;
  if (!options.is_array()) return s;
  for (const auto& o : options) {
    if (!IsSelect(o)) continue;
    bool by_id = !id.empty() && Str(o, "id") == id;
    bool by_cat = o.contains("category") && o["category"].is_string() && Str(o, "category") == category;
    if (!by_id && !by_cat) continue;
    s.id = Str(o, "id");
    s.values = selectValues(o);
    s.current = Str(o, "currentValue");
    s.found = true;
    return s;
  }
  return s;
}

// The option's current value when a select option with exactly this id
// offers the value.
std::optional<std::string> offers(const base::Json& options, const std::string& option_id, const std::string& value) {
  if (!options.is_array()) return std::nullopt;
  for (const auto& o : options) {
    if (!IsSelect(o) || Str(o, "id") != option_id) continue;
    for (const auto& v : selectValues(o))
      if (v.id == value) return Str(o, "currentValue");
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool Manager::readOptionsLocked(Sess* s, const base::Json& options) {
  bool any = false;
  Selected m = selectOption(options, "model", "model");
  if (m.found) {
    if (s) s->model_config = m.id;
    status_.models = m.values;
    status_.model = m.current;
    any = true;
  }
  Selected t = selectOption(options, "", "thought_level");
  if (t.found) {
    if (s) s->thought_config = t.id;
    status_.thoughts = t.values;
    status_.thought = t.current;
    any = true;
  }
  return any;
}

void Manager::applyConfig(const std::string& session_id, const base::Json& options) {
  bool read;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = by_id_.find(session_id);
    read = readOptionsLocked(it == by_id_.end() ? nullptr : it->second.get(), options);
  }
  if (read) emitStatus();
}

base::Result<void> Manager::setOption(const base::Context& ctx, const std::shared_ptr<Connection>& conn,
                                      const std::string& session_id, const std::string& option_id,
                                      const std::string& value) {
  auto res = conn->Call(ctx, "session/set_config_option",
                        base::Json{{"sessionId", session_id}, {"configId", option_id}, {"value", value}});
  if (!res) return base::Fail(res.error().err);
  if (res->is_object() && res->contains("configOptions")) applyConfig(session_id, (*res)["configOptions"]);
  return {};
}

void Manager::applyDefaults(const base::Context& ctx, const std::shared_ptr<Connection>& conn,
                            const std::string& session_id, const base::Json& options) {
  std::shared_ptr<Provider> prov = ActiveProvider();
  for (const auto& [opt, value] : prov->SessionDefaults()) {
    auto current = offers(options, opt, value);
    if (current && *current != value) (void)setOption(ctx, conn, session_id, opt, value);
  }
}

void Manager::applyPreferredModel(const base::Context& ctx, const std::shared_ptr<Connection>& conn,
                                  const std::string& session_id) {
  std::string current, wanted, thought, thought_config, current_thought, model_config;
  {
    std::lock_guard<std::mutex> g(mu_);
    current = status_.model;
    wanted = model_;
    if (wanted.empty()) wanted = providers_[active_]->DefaultModel(status_.models.value_or(std::vector<Model>{}));
    thought = thought_;
    current_thought = status_.thought;
    if (auto it = by_id_.find(session_id); it != by_id_.end()) {
      thought_config = it->second->thought_config;
      model_config = it->second->model_config;
    }
  }
  if (!wanted.empty() && wanted != current)
    (void)setOption(ctx, conn, session_id, model_config.empty() ? "model" : model_config, wanted);
  if (!thought.empty() && thought != current_thought && !thought_config.empty())
    (void)setOption(ctx, conn, session_id, thought_config, thought);
}

base::Result<void> Manager::setCurrent(const base::Context& ctx, bool thought, const std::string& fallback,
                                       const std::string& value) {
  std::shared_ptr<Connection> conn;
  std::string sid, option;
  {
    std::lock_guard<std::mutex> g(mu_);
    conn = conn_;
    sid = last_;
    if (auto it = by_id_.find(sid); it != by_id_.end())
      option = thought ? it->second->thought_config : it->second->model_config;
    if (option.empty()) option = fallback;
  }
  if (conn && !sid.empty() && !option.empty())
    if (auto r = setOption(ctx, conn, sid, option, value); !r) return r;
  emitStatus();
  return {};
}

base::Result<void> Manager::SetModel(const base::Context& ctx, const std::string& id) {
  {
    std::lock_guard<std::mutex> g(mu_);
    model_ = id;
    status_.model = id;
  }
  return setCurrent(ctx, false, "model", id);
}

base::Result<void> Manager::SetThought(const base::Context& ctx, const std::string& level) {
  {
    std::lock_guard<std::mutex> g(mu_);
    thought_ = level;
    status_.thought = level;
  }
  return setCurrent(ctx, true, "", level);
}

}  // namespace agent
