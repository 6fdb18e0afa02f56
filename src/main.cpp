// Lumarel: the desktop program. Builds the application object, opens the
// window on the embedded page and runs until the window closes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/gtk_shell.h"
#include "app/log.h"
#include "app/pages.h"
#include "base/embed.h"
#include "base/process.h"
#include "update/build.h"
#include "update/relaunch.h"

LUMAREL_EMBEDDED_DECLARE(pages);

int main(int argc, char** argv) {
  base::IgnoreSigpipe();
  app::Logger log;
  bool automation = false;
  for (int i = 1; i < argc; i++) {
    if (std::string_view(argv[i]) == "--relaunch-after" && i + 1 < argc) {
      i++;
      continue;
    }
#ifdef LUMAREL_AUTOMATION
    if (std::string_view(argv[i]) == "--automation") {
      automation = true;
      continue;
    }
#endif
    log.Error(std::string("unknown option: ") + argv[i]);
    return 2;
  }
  // The log a person can open from Settings; without it, standard error.
  if (std::string file = app::DefaultLogFile(); !file.empty()) {
    if (auto r = app::LogToFile(file, "Lumarel " + std::string(update::BuildVersion()) + " started"); !r) {
      log.Error("log: " + r.error().Text());
    }
  }
  // Started by an update: the old program must be gone before this one runs.
  auto opt = app::AppOptions::FromEnvironment();
  if (auto pid = update::RelaunchPid(argc, argv)) {
    update::RelaunchAfter(*pid, opt.cache_dir.empty() ? std::string() : opt.cache_dir + "/LumarelByOndrel");
  }
  app::PageFiles pages(LUMAREL_EMBEDDED(pages));
  if (!pages.Valid()) {
    log.Error("the page bundle of this build is missing");
    return 1;
  }

  auto app = std::make_unique<app::App>(std::move(opt));
  // The agent's start is the slowest step before the projects show: it
  // runs while the toolkit and the web view start.
  app->ConnectAgent();

  app::WindowOptions window;
  window.data_dir = app->webviewDataDir();
  window.cache_dir = app->webviewCacheDir();
  window.automation = automation;
  auto shell = app::GtkShell::New(window, pages);
  if (!shell) {
    log.Error(shell.error().Text());
    return 1;
  }

  bool drained = true;
  app::WindowHooks hooks;
  hooks.startup = [&](app::Shell& s) { app->startup(s); };
  hooks.shutdown = [&] { drained = app->shutdown(); };
  hooks.call = [&](std::string op, base::Json args, std::function<void(std::string)> done) {
    app->Dispatch(std::move(op), std::move(args), std::move(done));
  };
  hooks.fallback = [&](const base::http::Request& req, base::http::Response& resp) { app->ServeFiles(req, resp); };
  int rc = (*shell)->Run(std::move(hooks));
  if (!drained) {
    // A call still runs after the grace time: leave without destroying
    // what it uses. Everything that must reach the disk already has.
    log.Error("a page call did not finish in time; quitting without it");
    std::fflush(nullptr);
    _exit(rc);
  }
  shell->reset();
  app.reset();
  return rc;
}
