#pragma once
// The "store" area's shared options: --root DIR and a fixed clock through
// --now RFC3339 or --now-ns N. Used by every file that adds "store" commands.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "agent/providers/providers.h"
#include "app/agent_store.h"
#include "base/error.h"
#include "base/time.h"
#include "dev.h"
#include "lumarel/project_folder.h"
#include "lumarel/store.h"

namespace lumarel_dev {

// The clock the options ask for; an empty function means the system clock.
inline base::Result<lumarel::WallClock> clockFromOptions(const dev::Call& c) {
  if (c.Has("--now-ns")) {
    int64_t t = c.Int("--now-ns");
    return lumarel::WallClock([t] { return t; });
  }
  if (c.Has("--now")) {
    auto v = base::ParseRFC3339(c.Text("--now"));
    if (!v) return base::Fail("--now: not an RFC 3339 time: " + c.Text("--now"));
    int64_t t = *v;
    return lumarel::WallClock([t] { return t; });
  }
  return lumarel::WallClock();
}

// A project folder named on the command line by its path, made absolute as
// the store names folders.
inline base::Result<lumarel::ProjectFolder> openFolderArg(const std::string& arg) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(arg, ec);
  if (ec) return base::Fail(base::Errorf("{}: {}", arg, ec.message()));
  return lumarel::ProjectFolder::Open(abs.lexically_normal().string());
}

// The providers' instruction files, registered as the application does:
// written into every project and left out of sealed files. No user folder
// is touched to make them.
inline lumarel::AgentFilesOptions agentOptions() { return app::StoreAgentOptions(agent::NewProviders({})); }

inline base::Result<std::unique_ptr<lumarel::Store>> openStore(const dev::Call& c) {
  if (c.Text("--root").empty()) return base::Fail("store: --root DIR is required");
  auto clock = clockFromOptions(c);
  if (!clock) return base::Fail(clock.error());
  // A change that stands with stale agent files answers as done, with a
  // warning of its own.
  return lumarel::Store::New({.root = c.Text("--root"),
                              .now = std::move(*clock),
                              .agent = agentOptions(),
                              .warn = [](const base::Error& e) { std::fprintf(stderr, "warning: %s\n", e.Text().c_str()); }});
}

// A project by its id (the argument "ID"), with the store it came from.
struct OpenedProject {
  std::unique_ptr<lumarel::Store> store;
  lumarel::ProjectFolder project;
};
inline base::Result<OpenedProject> openProject(const dev::Call& c) {
  auto store = openStore(c);
  if (!store) return base::Fail(store.error());
  auto project = (*store)->OpenProject(c.Text("ID"));
  if (!project) return base::Fail(project.error());
  return OpenedProject{std::move(*store), std::move(*project)};
}

// The arguments the store's commands share.
inline const dev::Arg kId{.name = "ID", .help = "a project's id"};
inline const dev::Arg kDesign{.name = "DESIGN", .help = "a design's id"};

}  // namespace lumarel_dev
