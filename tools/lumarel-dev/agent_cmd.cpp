// lumarel-dev agent: talk to an agent adapter from the shell.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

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

// Prints each emitted item as one JSON line and notices the end of a turn.
struct Printer {
  std::mutex mu;
  std::condition_variable cv;
  bool turn_over = false;

  agent::Emitter Fn() {
    return [this](const std::string& name, const base::OrderedJson& payload) {
      base::OrderedJson line = base::OrderedJson::object();
      line["event"] = name;
      line["payload"] = payload;
      auto text = base::Compact(line);
      std::lock_guard<std::mutex> g(mu);
      if (text) std::printf("%s\n", text->c_str());
      std::fflush(stdout);
      if (name == "agent:event" && (payload["kind"] == "done" || payload["kind"] == "error")) turn_over = true;
      if (name == "agent:status" && (payload["state"] == agent::kCrashed || payload["state"] == agent::kError))
        turn_over = true;
      cv.notify_all();
    };
  }
};

int Chat(const dev::Call& c) {
  Printer out;
  agent::Manager m(out.Fn(), {AdapterProvider(c)});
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
  {
    std::unique_lock<std::mutex> l(out.mu);
    out.cv.wait(l, [&] { return out.turn_over; });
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
                              {.name = "--status-only", .kind = dev::Kind::kSwitch, .help = "connect, then end"}},
                     .help = "Connects to an agent adapter, sends one prompt and prints every event as a JSON line.",
                     .run = Chat});
LUMAREL_DEV_COMMAND({.area = "agent",
                     .name = "sessions",
                     .args = {kAdapter, {.name = "--folder", .meta = "DIR", .help = "default: the current folder"}},
                     .help = "Lists the agent's sessions of a folder.",
                     .run = Sessions});

}  // namespace
