// lumarel-call: the application object without a window, for tests.
//
//   lumarel-call [--test-ops] [--serve] [--dialog cancel|error|PATH,PATH...]
//                [--agent '["program", "arg", ...]']
//   lumarel-call --bindings | --records
//
// Builds App over a HeadlessShell with the user folders of the environment
// (HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME), runs the start hook, then reads
// one JSON list per line, ["Op", arg1, ...], and runs each as the page
// would (each on its own thread). It prints one line per answer,
// {"ok":true,"result":...} or {"ok":false,"error":"..."}, in the order the
// answers come, and one line per event, {"event":...,"payload":...}. When
// its input ends it waits for the calls in flight, runs the shutdown hook
// and exits 0.
//
// --test-ops adds the bridge's test operations (Echo, Fail, Slow, Emit,
// Report). --serve also serves the page bundle and the bridge over
// loopback HTTP for a browser test and first prints
// {"url":"http://127.0.0.1:<port>","token":"..."}. --dialog answers every
// open dialog of the run: nothing chosen, the error "the open dialog
// failed", or the paths given (comma-separated). --agent makes the given
// command the only agent provider ("fake": keys "sk-...", kept under
// "fake-api-key"). --bindings prints the page's generated TypeScript
// bindings and exits; --records prints the page's generated record types.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "agent/providers/command.h"
#include "app/app.h"
#include "app/headless_shell.h"
#include "app/pages.h"
#include "app/records.h"
#include "app/testing/loopback.h"
#include "app/testing/test_ops.h"
#include "base/embed.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"

LUMAREL_EMBEDDED_DECLARE(pages);

namespace {

std::mutex out_mu;

void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr, "usage: lumarel-call [--test-ops] [--serve] [--dialog cancel|error|PATH,PATH...] [--agent JSON-LIST] | --bindings | --records\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  base::IgnoreSigpipe();
  bool test_ops = false, serve = false;
  std::optional<app::HeadlessShell::DialogAnswer> dialog;
  std::vector<std::string> agent_argv;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--bindings") {
      std::fputs(app::App::TypeScript().c_str(), stdout);
      return 0;
    }
    if (a == "--records") {
      std::fputs(app::RecordTypeScript().c_str(), stdout);
      return 0;
    }
    if (a == "--test-ops") {
      test_ops = true;
    } else if (a == "--serve") {
      serve = true;
    } else if (a == "--dialog" && i + 1 < argc) {
      std::string v = argv[++i];
      if (v == "cancel") {
        dialog = std::vector<std::string>{};
      } else if (v == "error") {
        dialog = base::Fail(std::string("the open dialog failed"));
      } else {
        dialog = base::Split(v, ",");
      }
    } else if (a == "--agent" && i + 1 < argc) {
      base::Json list = base::Json::parse(argv[++i], nullptr, false);
      if (!list.is_array() || list.empty()) return Usage();
      for (const auto& v : list) {
        if (!v.is_string()) return Usage();
        agent_argv.push_back(v.get<std::string>());
      }
    } else {
      return Usage();
    }
  }

  app::AppOptions opt = app::AppOptions::FromEnvironment();
  // Waits for every call in flight, however long it takes.
  opt.shutdown_grace = std::chrono::hours(24);
  if (!agent_argv.empty()) {
    opt.agent_providers = [agent_argv] {
      agent::CommandProvider::Config c;
      c.info.id = "fake";
      c.info.name = "Fake";
      c.info.vendor = "Tests";
      c.info.key_store = "fake-api-key";
      c.argv = agent_argv;
      c.key_prefix = "sk-";
      return std::vector<std::shared_ptr<agent::Provider>>{std::make_shared<agent::CommandProvider>(c)};
    };
  }
  app::App app(opt);
  app::testkit::TestOps ops;
  if (test_ops) ops.Register(app);

  app::PageFiles pages(LUMAREL_EMBEDDED(pages));
  app::testkit::LoopbackBridge loopback(app, pages);
  app::HeadlessShell& shell = loopback.Shell();
  if (dialog) shell.AnswerEveryDialog(std::move(*dialog));
  shell.OnEvent([](const app::HeadlessShell::Event& e) {
    PrintLine("{\"event\":" + base::QuoteJSON(e.name) + ",\"payload\":" + (e.payload.empty() ? "null" : e.payload) +
              "}");
  });
  if (serve) {
    auto port = loopback.Start();
    if (!port) {
      std::fprintf(stderr, "lumarel-call: %s\n", port.error().Text().c_str());
      return 1;
    }
    PrintLine("{\"url\":" + base::QuoteJSON(loopback.Base()) + ",\"token\":" + base::QuoteJSON(loopback.Token()) +
              "}");
  }
  app.startup(shell);

  for (std::string line; std::getline(std::cin, line);) {
    if (base::TrimSpace(line).empty()) continue;
    base::ParseOptions popt;
    popt.numbers_as_double = false;
    auto doc = base::ParseJSON(line, popt);
    if (!doc || !doc->is_array() || doc->empty() || !(*doc)[0].is_string()) {
      PrintLine(R"({"ok":false,"error":"lumarel-call: each line must be a JSON list: [\"Op\", arg1, ...]"})");
      continue;
    }
    std::string op = (*doc)[0].get<std::string>();
    base::Json args = base::Json::array();
    for (size_t i = 1; i < doc->size(); i++) args.push_back(std::move((*doc)[i]));
    app.Dispatch(std::move(op), std::move(args), [](std::string reply) { PrintLine(reply); });
  }
  app.shutdown();
  loopback.Stop();
  return 0;
}
