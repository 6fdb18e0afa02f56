// lumarel-dev agent: talk to an agent adapter from the shell.
#include <unistd.h>

#include <algorithm>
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
#include "agent/providers/providers.h"
#include "app/agent_store.h"
#include "base/strings.h"
#include "base/userdirs.h"
#include "dev.h"
#include "lumarel_store_common.h"
#include "lumarel/agent_files.h"
#include "lumarel/manifest.h"
#include "lumarel/project_folder.h"
#include "runtimes/runtimes.h"

namespace {

// Runs an agent provider from the shell: either the bare command given with --adapter (chat,
// sessions) or one of the application's own providers (detect, setup, brief). Chat joins a Printer
// to an agent::Manager: the manager's callbacks print JSON lines and set flags under a mutex,
// while the main thread waits on those flags to answer questions and to see the turn end. The
// provider commands select by PROVIDER through Pick and print their outcome as JSON. Each handler
// takes a parsed dev::Call and returns the exit status. The registrations at the end declare the
// arguments a handler may read, and reading an undeclared one aborts the process.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  // Doubled or outer spaces give empty pieces, which are dropped: "node  a.js " becomes "node" and
  // "a.js". Quotes have no meaning here, so a single argument cannot contain a space.
  for (auto& w : base::Split(s, " "))
    if (!w.empty()) out.push_back(w);
  return out;
}

std::string Cwd() {
  char buf[4096];
  // Falls back to "." when getcwd fails, for example because the path does not fit the buffer.
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// Wraps the --adapter command alone, so Chat and Sessions do not go through the runtimes and
// configuration folders that AppProvider reads.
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
  // Guarded by mu. It is never set back to false, so one Printer serves one turn.
  bool turn_over = false;
  // Ids of questions not yet taken by Chat, guarded by mu.
  std::vector<std::string> questions;

  // The caller must hold mu, which keeps lines from different threads whole. The flush lets a
  // reader on a pipe see each event as it happens.
  void Print(const std::string& name, const base::OrderedJson& payload) {
    base::OrderedJson line = base::OrderedJson::object();
    line["event"] = name;
    line["payload"] = payload;
    auto text = base::Compact(line);
    if (text) std::printf("%s\n", text->c_str());
    std::fflush(stdout);
  }

  // The returned function keeps a pointer to this Printer, so the Printer must outlive the manager
  // that calls it.
  agent::Emitter Fn() {
    return [this](const std::string& name, const base::OrderedJson& payload) {
      std::lock_guard<std::mutex> g(mu);
      Print(name, payload);
      if (name == "agent:event" && (payload["kind"] == "done" || payload["kind"] == "error")) turn_over = true;
      if (name == "agent:event" && payload["kind"] == "question") questions.push_back(payload["id"]);
      // An agent that crashed may never send "done" or "error", so these states end the turn too;
      // otherwise Chat could wait forever.
      if (name == "agent:status" && (payload["state"] == agent::kCrashed || payload["state"] == agent::kError))
        turn_over = true;
      cv.notify_all();
    };
  }

  // The agent's file and terminal requests, as "agent:request" lines; texts
  // of files and terminal output show as their sizes.
  agent::RequestObserver Requests() {
    return [this](const std::string& method, const base::Json& params, const agent::Reply& reply) {
      // Works on its own copy, so the caller's JSON stays intact. A "content" of "hello" becomes
      // "5 bytes"; the size counts bytes, not characters.
      auto sized = [](base::Json j) {
        if (j.is_object())
          for (const char* key : {"content", "output"})
            if (j.contains(key) && j[key].is_string()) j[key] = std::to_string(j[key].get<std::string>().size()) + " bytes";
        return j;
      };
      base::OrderedJson p = base::OrderedJson::object();
      p["method"] = method;
      // Going through text turns the plain JSON into the ordered kind. The replace handler
      // substitutes invalid UTF-8, where the default one would throw.
      p["params"] = base::OrderedJson::parse(sized(params).dump(-1, ' ', false, base::Json::error_handler_t::replace));
      if (!reply.found) {
        p["error"] = "Method not found";
      } else if (reply.error) {
        // The "error" entry of the data is preferred where there is one; the message is the
        // fallback.
        p["error"] = reply.error->data.is_object() && reply.error->data.contains("error") ? reply.error->data["error"]
                                                                                           : base::Json(reply.error->message);
      } else {
        p["result"] = base::OrderedJson::parse(sized(reply.result).dump(-1, ' ', false, base::Json::error_handler_t::replace));
      }
      // Locked only once the line is built, so other callbacks are held up just for the printing.
      // No flag changes here, so nobody is notified.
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
    // Answers that are not strings are kept as their JSON text: {"a":"yes","b":true} gives "yes"
    // and "true".
    for (const auto& [k, v] : j->items()) answers[k] = v.is_string() ? v.get<std::string>() : v.dump();
  }
  // Declared before the manager so that it is destroyed after it; the manager's callbacks point
  // into it.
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
  // With --status-only the exit status tells whether the agent got ready: 0 if so, 1 if not.
  // Without it, an agent that is not ready ends the command with 1.
  if (c.Switch("--status-only") || st.state != agent::kReady) {
    m.Close();
    return st.state == agent::kReady ? 0 : 1;
  }
  agent::Prompt p;
  p.text = c.Text("--prompt");
  p.mode = c.Text("--mode");
  p.context = c.Text("--context");
  // Empty names are dropped, so "a,,b" selects a and b, and an absent --layers selects none.
  for (auto& l : base::Split(c.Text("--layers"), ","))
    if (!l.empty()) p.layer_ids.push_back(l);
  std::string cwd = Cwd();
  if (auto r = m.Send(base::Context(), {"dev", "", cwd}, p); !r) {
    m.Close();
    return dev::Fail(r.error());
  }
  // The main thread sleeps here, so questions that arrive meanwhile wait in the queue until the
  // delay is over. A failed Stop is only reported; the loop below still waits for the turn to end.
  if (c.Has("--stop-after")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(c.Int("--stop-after")));
    if (auto r = m.Stop(base::Context()); !r) std::fprintf(stderr, "%s\n", r.error().Text().c_str());
  }
  for (;;) {
    std::vector<std::string> asked;
    {
      std::unique_lock<std::mutex> l(out.mu);
      // The condition is tested under the lock before sleeping, so an event that came before this
      // point is not missed.
      out.cv.wait(l, [&] { return out.turn_over || !out.questions.empty(); });
      asked.swap(out.questions);
      // An empty list means the wait ended because of turn_over. If questions and the end arrive
      // together, the questions are handled first and the next pass leaves the loop.
      if (asked.empty()) break;
    }
    // The lock is released by now, because an event emitted while Answer runs needs the same
    // mutex. Every question gets the whole map of answers.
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
  // A list can come along with an error: what was found is still printed, then the command fails.
  if (!err) {
    dev::PrintJSON(arr);
    return dev::Fail(err.error());
  }
  return dev::PrintJSON(arr);
}

// The application's providers as it starts them: the user's runtimes
// folder (or --runtimes) and Claude's folder in the user's configuration
// folder (or --config).
base::Result<std::shared_ptr<agent::Provider>> Pick(const dev::Call& c,
                                                    const std::vector<std::shared_ptr<agent::Provider>>& providers) {
  // The declared choices already limit PROVIDER, so the failure below means that the given list
  // lacks that id.
  for (auto& p : providers)
    if (p->Info().id == c.Text("PROVIDER")) return p;
  return base::Fail("no provider " + c.Text("PROVIDER"));
}

base::Result<std::shared_ptr<agent::Provider>> AppProvider(const dev::Call& c) {
  auto rt = runtimes::Default();
  if (!rt) return base::Fail(rt.error());
  if (c.Has("--runtimes")) rt->Dir = c.Text("--runtimes");
  // Has aborts on a name the command did not declare, and "detect" declares neither --registry nor
  // --dist, so the declaration is looked up first.
  auto given = [&](const std::string& name) {
    return std::find(c.declared.begin(), c.declared.end(), name) != c.declared.end() && c.Has(name);
  };
  if (given("--registry")) rt->NpmRegistry = c.Text("--registry");
  if (given("--dist")) rt->NodeDist = c.Text("--dist");
  // Without a user configuration folder the path is left empty and the command goes on.
  std::string config = c.Has("--config") ? c.Text("--config") : base::UserConfigDir().value_or("");
  return Pick(c, agent::NewProviders({.rt = *rt, .config_dir = config}));
}

base::OrderedJson DetectionJson(agent::Provider& p, const agent::Detection& d) {
  base::OrderedJson o = base::OrderedJson::object();
  o["provider"] = p.Info().id;
  o["command"] = d.command;
  o["args"] = d.args;
  o["dir"] = d.dir;
  o["missing"] = d.missing;
  o["version"] = d.version;
  // Null stands for a sign-in state that is not known, as distinct from false.
  o["signedIn"] = d.signed_in ? base::OrderedJson(*d.signed_in) : base::OrderedJson();
  o["email"] = d.email;
  o["plan"] = d.plan;
  o["installHelp"] = p.InstallHelp(d);
  return o;
}

int Detect(const dev::Call& c) {
  auto p = AppProvider(c);
  if (!p) return dev::Fail(p.error());
  return dev::PrintJSON(DetectionJson(**p, (*p)->Detect(base::Context())));
}

// Detects twice: the first result tells the provider what to set up, the second is printed so that
// the output shows the state afterwards.
int Setup(const dev::Call& c) {
  auto p = AppProvider(c);
  if (!p) return dev::Fail(p.error());
  agent::Detection d = (*p)->Detect(base::Context());
  auto r = (*p)->Setup(base::Context(), d, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  if (!r) return dev::Fail(r.error());
  return dev::PrintJSON(DetectionJson(**p, (*p)->Detect(base::Context())));
}

// The project's agent files with this provider's instruction files, as the
// store writes them; no user folder is touched.
int Brief(const dev::Call& c) {
  // Made with empty options, not through AppProvider, so --runtimes and --config play no part and
  // are not declared.
  auto p = Pick(c, agent::NewProviders({}));
  if (!p) return dev::Fail(p.error());
  auto project = lumarel_dev::openFolderArg(c.Text("FOLDER"));
  if (!project) return dev::Fail(project.error());
  auto m = lumarel::ReadManifest(project->Root());
  if (!m) return dev::Fail(m.error());
  lumarel::AgentFiles files(app::StoreAgentOptions({*p}));
  if (auto r = files.WriteAgentFiles(*project, *m); !r) return dev::Fail(r.error());
  return dev::PrintJSON(base::OrderedJson((*p)->BriefFiles()));
}

// These shared arguments must stay above the registrations that use them, since objects in one
// file are initialised in order of definition.
const dev::Arg kProvider{.name = "PROVIDER", .choices = {"claude", "codex"}, .help = "the agent provider"};
const dev::Arg kRuntimes{.name = "--runtimes", .meta = "DIR", .help = "the runtimes folder (default: the user's)"};
const dev::Arg kConfig{.name = "--config",
                       .meta = "DIR",
                       .help = "the configuration folder that holds Claude's (default: the user's)"};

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
// --folder declares no default value because the current folder is only known at run time;
// Sessions fills it in.
LUMAREL_DEV_COMMAND({.area = "agent",
                     .name = "sessions",
                     .args = {kAdapter, {.name = "--folder", .meta = "DIR", .help = "default: the current folder"}},
                     .help = "Lists the agent's sessions of a folder.",
                     .run = Sessions});

LUMAREL_DEV_COMMAND({.area = "agent",
                     .name = "detect",
                     .args = {kRuntimes, kConfig, kProvider},
                     .help = "Detects a provider's agent on this computer as the application does; prints what it "
                             "found and the install help.",
                     .run = Detect});
LUMAREL_DEV_COMMAND({.area = "agent",
                     .name = "setup",
                     .args = {kRuntimes,
                              kConfig,
                              {.name = "--registry", .meta = "URL", .help = "the npm registry"},
                              {.name = "--dist", .meta = "URL", .help = "where Node.js releases are downloaded from"},
                              kProvider},
                     .help = "Sets a provider's agent up (Node.js and its adapter), printing each step, then detects it "
                             "again.",
                     .run = Setup});
// Positionals are matched in declared order, so the folder comes before the provider on the
// command line.
LUMAREL_DEV_COMMAND({.area = "agent",
                     .name = "brief",
                     .args = {{.name = "FOLDER", .help = "a project folder"}, kProvider},
                     .help = "Writes a project's agent files with one provider's instruction files; prints the "
                             "provider's file names.",
                     .run = Brief});

}  // namespace
