#pragma once
// The project watcher: while a project is open the agent changes its files
// behind the person's back; the watcher notices and reports, per kind of
// change, what the page must reload: one design, the design list, the
// board, the assets or the brand. A burst of changes of one kind gives one
// callback, kSettle after its last change.
//
// What is watched: designs/ at every depth, the project folder itself, and
// assets/, brand/ and brand/logo/ one level deep (made when missing). The
// kernel's watches are capped per project; designs with folders past the
// cap are scanned every few seconds instead. What counts:
//   designs/<id>/...             Design(id); also Designs when it is the
//                                design folder itself or its scene.json
//   board.json                   Board
//   assets, assets/...           Assets
//   brand/logo/<file>            Assets, then Brand
//   brand/brand.json, brand/*.ts, brand/*.tsx    Brand
// Anything else (the manifest, the agent files, components/, exports/,
// .lumarel/, .trash/, brand/fonts/, brand/refs/, "*.tmp" files) is not
// reported. Folders made, moved in or renamed below designs/ are watched at
// once (events inside a renamed design name its new id); assets/, brand/
// and brand/logo/ are watched again when they are made again; when the
// kernel's queue overflows, every kind is reported once.
//
// Callbacks run on threads of their own, never under the watcher's lock:
// callbacks of different kinds may run at once, and one kind's callback may
// overlap its next. They must do their own locking.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "lumarel/project_folder.h"

namespace lumarel {

// How long a kind of change must be quiet before it is reported.
inline constexpr std::chrono::milliseconds kSettle{60};

// The callbacks; any may be absent and is then never scheduled.
struct Watchers {
  std::function<void(const std::string& design_id)> design;  // one design's files changed
  std::function<void()> designs;  // the design folders (or a scene file) changed
  std::function<void()> board;    // board.json changed
  std::function<void()> assets;   // something in assets/ or brand/logo/ changed
  std::function<void()> brand;    // the brand document, a brand code file or a logo changed
};

class ProjectWatcher {
 public:
  ~ProjectWatcher();
  ProjectWatcher(const ProjectWatcher&) = delete;
  ProjectWatcher& operator=(const ProjectWatcher&) = delete;

  // Stops watching and waits for the watcher's threads and every callback
  // that is running; changes still settling are not reported. Idempotent.
  void Stop();

  struct State;

 private:
  friend base::Result<std::unique_ptr<ProjectWatcher>> WatchProject(const base::Context&, const ProjectFolder&,
                                                                     Watchers);
  explicit ProjectWatcher(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Starts watching the project and returns at once. Only a failure to set up
// the kernel's watcher is an error; folders that cannot be made or watched
// are passed over. The watcher runs until ctx ends or it is stopped; no
// callback starts after that.
base::Result<std::unique_ptr<ProjectWatcher>> WatchProject(const base::Context& ctx, const ProjectFolder& project,
                                                           Watchers watchers);

}  // namespace lumarel
