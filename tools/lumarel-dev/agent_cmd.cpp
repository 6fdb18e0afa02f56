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

std::shared_ptr<agent::CommandProvider> AdapterProvider(const dev::Flags& f) {
  agent::CommandProvider::Config c;
  c.info.id = "adapter";
  c.info.name = "Adapter";
  c.argv = Words(f.Get("adapter"));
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

int Chat(const dev::Args& a) {
  auto f = dev::ParseFlags(a.rest, {"status-only"});
  if (!f) return dev::Fail(f.error());
  if (!f->Has("adapter")) return dev::Usage(a);
  Printer out;
  agent::Manager m(out.Fn(), {AdapterProvider(*f)});
  agent::Status st = m.Connect(base::Context());
  if (f->Has("status-only") || st.state != agent::kReady) {
    m.Close();
    return st.state == agent::kReady ? 0 : 1;
  }
  agent::Prompt p;
  p.text = f->Get("prompt", "Hello");
  p.mode = f->Get("mode");
  p.context = f->Get("context");
  for (auto& l : base::Split(f->Get("layers"), ","))
    if (!l.empty()) p.layer_ids.push_back(l);
  std::string cwd = Cwd();
  if (auto r = m.Send(base::Context(), {"dev", "", cwd}, p); !r) {
    m.Close();
    return dev::Fail(r.error());
  }
  if (f->Has("stop-after")) {
    auto ms = base::ParseInt(f->Get("stop-after"));
    if (!ms || *ms < 0) return dev::Fail("--stop-after needs milliseconds");
    std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
    if (auto r = m.Stop(base::Context()); !r) std::fprintf(stderr, "%s\n", r.error().Text().c_str());
  }
  {
    std::unique_lock<std::mutex> l(out.mu);
    out.cv.wait(l, [&] { return out.turn_over; });
  }
  m.Close();
  return 0;
}

int Sessions(const dev::Args& a) {
  auto f = dev::ParseFlags(a.rest);
  if (!f) return dev::Fail(f.error());
  if (!f->Has("adapter")) return dev::Usage(a);
  agent::Manager m(nullptr, {AdapterProvider(*f)});
  auto [list, err] = m.Sessions(base::Context(), f->Get("folder", Cwd()));
  m.Close();
  base::OrderedJson arr = base::OrderedJson::array();
  for (const auto& s : list) arr.push_back(agent::ToJson(s));
  if (!err) {
    dev::PrintJSON(arr);
    return dev::Fail(err.error());
  }
  return dev::PrintJSON(arr);
}

LUMAREL_DEV_COMMAND("agent", "chat",
                    "--adapter \"COMMAND ARGS\" [--prompt TEXT] [--mode M] [--layers a,b] [--context TEXT] "
                    "[--stop-after MS] [--status-only]",
                    Chat);
LUMAREL_DEV_COMMAND("agent", "sessions", "--adapter \"COMMAND ARGS\" [--folder DIR]", Sessions);

}  // namespace
