// The agent's requests to us: permissions, text files and terminals, each
// answered inside the project folder of the session that asks.
#include <cmath>
#include <limits>

#include "agent/fs.h"
#include "agent/manager.h"
#include "agent/wire.h"

namespace agent {

namespace {

// A whole number the agent sent, when it sent one.
std::optional<int64_t> Int(const base::Json& j, const char* key) {
  const auto& v = At(j, key);
  // is_number_integer also holds for unsigned values, so those are split off and capped below:
  // 2^63 becomes INT64_MAX.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) return v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isnan(d)) return std::nullopt;
    // The cut-offs lie just inside the int64 limits of about 9.22e18, so the cast below stays in
    // range. 9.21e18 therefore gives INT64_MAX, while 2.9 is truncated to 2 and -2.9 to -2.
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

// The first option of the first kind present, in the order of the kinds.
std::string FirstOfKinds(const base::Json& options, std::initializer_list<const char*> kinds) {
  if (!options.is_array()) return {};
  // Kinds form the outer loop, so preference beats position: for options listed as allow_once,
  // allow_always and kinds given as allow_always, allow_once, the second option is chosen.
  for (const char* want : kinds)
    for (const auto& o : options)
      if (Str(o, "kind") == want) return Str(o, "optionId");
  return {};
}

}  // namespace

void Manager::SetRequestObserver(RequestObserver fn) {
  std::lock_guard<std::mutex> g(mu_);
  observer_ = std::move(fn);
}

base::Result<std::string> Manager::root(const std::string& session_id) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = by_id_.find(session_id);
  // A session that has no folder yet is refused like an unknown one, so callers never get an empty
  // root.
  if (it == by_id_.end() || it->second->cwd.empty()) return base::Fail("unknown session " + session_id);
  return it->second->cwd;
}

Reply Manager::onRequest(const base::Context& ctx, const std::string& method, const base::Json& params) {
  Reply r = serve(ctx, method, params);
  RequestObserver fn;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The observer is copied under the lock and called without it, so it may itself use methods
    // that take mu_. A request already past this point still reports to the old observer after a
    // replacement.
    fn = observer_;
  }
  if (fn) fn(method, params, r);
  return r;
}

// Picks the answer by method name. mu_ is not held here, only briefly inside root(), so a long
// terminal wait does not block other users of the lock.
Reply Manager::serve(const base::Context& ctx, const std::string& method, const base::Json& params) {
  const std::string sid = Str(params, "sessionId");
  if (method == "session/request_permission") {
    // Granted at once, without the person: "allow always", else "allow
    // once"; a request that offers neither is answered cancelled.
    std::string chosen = FirstOfKinds(At(params, "options"), {"allow_always", "allow_once"});
    if (chosen.empty()) return Reply{true, {{"outcome", {{"outcome", "cancelled"}}}}, std::nullopt};
    return Reply{true, {{"outcome", {{"outcome", "selected"}, {"optionId", chosen}}}}, std::nullopt};
  }
  if (method == "fs/read_text_file") {
    auto folder = root(sid);
    if (!folder) return Reply::From(base::Fail(folder.error()));
    // Line and limit stay nullopt when they are not numbers, which keeps "not given" apart from an
    // explicit 0.
    auto text = ReadTextFile(*folder, Str(params, "path"), Int(params, "line"), Int(params, "limit"));
    if (!text) return Reply::From(base::Fail(text.error()));
    return Reply::From(base::Json{{"content", std::move(*text)}});
  }
  if (method == "fs/write_text_file") {
    auto folder = root(sid);
    if (!folder) return Reply::From(base::Fail(folder.error()));
    if (auto w = WriteTextFile(*folder, Str(params, "path"), Str(params, "content")); !w)
      return Reply::From(base::Fail(w.error()));
    return Reply::From(base::Json::object());
  }
  if (method == "terminal/create") {
    auto folder = root(sid);
    if (!folder) return Reply::From(base::Fail(folder.error()));
    Terminals::Command c;
    c.command = Str(params, "command");
    c.dir = *folder;
    if (std::string cwd = Str(params, "cwd"); !cwd.empty()) {
      // A directory that InsideProject refuses ends the request before anything is started;
      // without a cwd the terminal starts in the project folder itself.
      auto dir = InsideProject(*folder, cwd);
      if (!dir) return Reply::From(base::Fail(dir.error()));
      c.dir = *dir;
    }
    if (const auto& args = At(params, "args"); args.is_array())
      for (const auto& a : args)
        if (a.is_string()) c.args.push_back(a.get<std::string>());
    if (const auto& env = At(params, "env"); env.is_array())
      for (const auto& e : env)
        if (e.is_object()) c.env.emplace_back(Str(e, "name"), Str(e, "value"));
    // An absent limit and an explicit 0 look the same to Start.
    c.limit = Int(params, "outputByteLimit").value_or(0);
    auto id = terms_.Start(c);
    if (!id) return Reply::From(base::Fail(id.error()));
    return Reply::From(base::Json{{"terminalId", *id}});
  }
  const std::string term = Str(params, "terminalId");
  if (method == "terminal/output") return Reply::From(terms_.Output(term));
  // Takes the request's context because this call waits for the terminal's exit.
  if (method == "terminal/wait_for_exit") return Reply::From(terms_.Wait(ctx, term));
  if (method == "terminal/kill" || method == "terminal/release") {
    // Both methods share one call, and the flag is true only for release.
    if (auto k = terms_.Kill(term, method == "terminal/release"); !k) return Reply::From(base::Fail(k.error()));
    return Reply::From(base::Json::object());
  }
  return Reply::NotFound();
}

}  // namespace agent
