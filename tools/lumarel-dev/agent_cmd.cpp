// lumarel-dev agent: talk to an agent adapter from the shell.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/ask_relay.h"
#include "agent/manager.h"
#include "agent/providers/command.h"
#include "base/strings.h"
#include "dev.h"

namespace {

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  for (auto& w : base::Split(s, " "))
    if (!w.empty()) out.push_back(w);
  return out;
}

std::string Cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

std::shared_ptr<agent::CommandProvider> AdapterProvider(const dev::Call& call) {
  agent::CommandProvider::Config c;
  c.info.id = "adapter";
  c.info.name = "Adapter";
  c.argv = Words(call.Text("--adapter"));
  c.missing = "No adapter command was given.";
  return std::make_shared<agent::CommandProvider>(c);
}

// Prints each emitted item as one JSON line, notices the end of a turn and
// the questions to answer (answered by the main thread: the emitter must
// not call back into the manager).
struct Printer {
  std::mutex mu;
  std::condition_variable cv;
  bool turn_over = false;
  std::vector<std::string> questions;

  void Print(const std::string& name, const base::OrderedJson& payload) {
    base::OrderedJson line = base::OrderedJson::object();
    line["event"] = name;
    line["payload"] = payload;
    auto text = base::Compact(line);
    if (text) std::printf("%s\n", text->c_str());
    std::fflush(stdout);
  }

  agent::Emitter Fn() {
    return [this](const std::string& name, const base::OrderedJson& payload) {
      std::lock_guard<std::mutex> g(mu);
      Print(name, payload);
      if (name == "agent:event" && (payload["kind"] == "done" || payload["kind"] == "error")) turn_over = true;
      if (name == "agent:event" && payload["kind"] == "question") questions.push_back(payload["id"]);
      if (name == "agent:status" && (payload["state"] == agent::kCrashed || payload["state"] == agent::kError))
        turn_over = true;
      cv.notify_all();
    };
  }

  // The agent's file and terminal requests, as "agent:request" lines; texts
  // of files and terminal output show as their sizes.
  agent::RequestObserver Requests() {
    return [this](const std::string& method, const base::Json& params, const agent::Reply& reply) {
      auto sized = [](base::Json j) {
        if (j.is_object())
          for (const char* key : {"content", "output"})
            if (j.contains(key) && j[key].is_string()) j[key] = std::to_string(j[key].get<std::string>().size()) + " bytes";
        return j;
      };
      base::OrderedJson p = base::OrderedJson::object();
      p["method"] = method;
      p["params"] = base::OrderedJson::parse(sized(params).dump(-1, ' ', false, base::Json::error_handler_t::replace));
      if (!reply.found) {
        p["error"] = "Method not found";
      } else if (reply.error) {
        p["error"] = reply.error->data.is_object() && reply.error->data.contains("error") ? reply.error->data["error"]
                                                                                           : base::Json(reply.error->message);
      } else {
        p["result"] = base::OrderedJson::parse(sized(reply.result).dump(-1, ' ', false, base::Json::error_handler_t::replace));
      }
      std::lock_guard<std::mutex> g(mu);
      Print("agent:request", p);
    };
  }
};

int Chat(const dev::Call& c) {
  std::map<std::string, std::string> answers;
  if (c.Has("--answer")) {
    auto j = base::ParseJSON(c.Text("--answer"));
    if (!j || !j->is_object()) return dev::Fail("--answer must be a JSON object of question id to answer");
    for (const auto& [k, v] : j->items()) answers[k] = v.is_string() ? v.get<std::string>() : v.dump();
  }
  Printer out;
  agent::Manager m(out.Fn(), {AdapterProvider(c)});
  m.SetRequestObserver(out.Requests());
  // With answers to give, the session gets a stand-in of the tool server's
  // question tool, so the agent can ask.
  std::optional<agent::AskRelay> relay;
  if (c.Has("--answer")) {
    relay.emplace(m);
    if (auto r = relay->Start(); !r) return dev::Fail(r.error());
    m.SetMCPServers([&](const std::string&) { return relay->Servers(); });
  }
  agent::Status st = m.Connect(base::Context());
  if (c.Switch("--status-only") || st.state != agent::kReady) {
    m.Close();
    return st.state == agent::kReady ? 0 : 1;
  }
  agent::Prompt p;
  p.text = c.Text("--prompt");
  p.mode = c.Text("--mode");
  p.context = c.Text("--context");
  for (auto& l : base::Split(c.Text("--layers"), ","))
    if (!l.empty()) p.layer_ids.push_back(l);
  std::string cwd = Cwd();
  if (auto r = m.Send(base::Context(), {"dev", "", cwd}, p); !r) {
    m.Close();
    return dev::Fail(r.error());
  }
  if (c.Has("--stop-after")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(c.Int("--stop-after")));
    if (auto r = m.Stop(base::Context()); !r) std::fprintf(stderr, "%s\n", r.error().Text().c_str());
  }
  for (;;) {
    std::vector<std::string> asked;
    {
      std::unique_lock<std::mutex> l(out.mu);
      out.cv.wait(l, [&] { return out.turn_over || !out.questions.empty(); });
      asked.swap(out.questions);
      if (asked.empty()) break;
    }
    for (const auto& id : asked)
      if (auto r = m.Answer(id, answers); !r) std::fprintf(stderr, "%s\n", r.error().Text().c_str());
  }
  m.Close();
  return 0;
}

int Sessions(const dev::Call& c) {
  agent::Manager m(nullptr, {AdapterProvider(c)});
  auto [list, err] = m.Sessions(base::Context(), c.Has("--folder") ? c.Text("--folder") : Cwd());
  m.Close();
  base::OrderedJson arr = base::OrderedJson::array();
  for (const auto& s : list) arr.push_back(agent::ToJson(s));
  if (!err) {
    dev::PrintJSON(arr);
    return dev::Fail(err.error());
  }
  return dev::PrintJSON(arr);
}

const dev::Arg kAdapter{.name = "--adapter",
                        .required = true,
                        .meta = "\"COMMAND ARGS\"",
                        .help = "the adapter to start, as one word of space-separated parts"};

LUMAREL_DEV_COMMAND({.area = "agent",
                     .name = "chat",
                     .args = {kAdapter,
                              {.name = "--prompt", .def = "Hello", .meta = "TEXT"},
                              {.name = "--mode", .meta = "M"},
                              {.name = "--layers", .meta = "a,b", .help = "selected layer ids"},
                              {.name = "--context", .meta = "TEXT"},
                              {.name = "--stop-after",
                               .kind = dev::Kind::kInt,
                               .meta = "MS",
                               .min = 0,
                               .help = "stop the turn after this many milliseconds"},
                              {.name = "--status-only", .kind = dev::Kind::kSwitch, .help = "connect, then end"},
                              {.name = "--answer",
                               .meta = "JSON",
                               .help = "answers every question the agent asks with this object of question id to "
                                       "answer (the session gets a stand-in question tool)"}},
                     .help = "Connects to an agent adapter, sends one prompt and prints every event, and every file "
                             "and terminal request of the agent (\"agent:request\"), as a JSON line.",
                     .run = Chat});
LUMAREL_DEV_COMMAND({.area = "agent",
                     .name = "sessions",
                     .args = {kAdapter, {.name = "--folder", .meta = "DIR", .help = "default: the current folder"}},
                     .help = "Lists the agent's sessions of a folder.",
                     .run = Sessions});

}  // namespace
