#pragma once
// The commands the agent runs: each in a process group of its own, with
// standard output and error output into one capped buffer and standard
// input empty. Killing a terminal kills its whole group, whether or not
// the command itself has ended, so what a shell started in the background
// dies with it; releasing one (and KillAll, on every shutdown and every
// unexpected stop of the adapter) kills the group too, so no command
// outlives its terminal. The group also ends when this process does,
// however it ends (see GroupGuard).
//
// Safe for concurrent use. The registry's lock guards only the list; each
// terminal has its own, and no request holds the registry's lock while it
// works on a terminal.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/child.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace agent {

class Terminals {
 public:
  static constexpr int64_t kDefaultLimit = 1 << 20;  // bytes of output kept when the agent names no limit
  static constexpr int64_t kMaxLimit = 16 << 20;     // whatever limit it names

  struct Command {
    std::string command;
    std::vector<std::string> args;  // empty: `command` is a line for "sh -c"
    std::string dir;
    std::vector<std::pair<std::string, std::string>> env;  // over our own environment, in order
    int64_t limit = 0;  // 0 or less: kDefaultLimit
  };

  ~Terminals();  // KillAll

  // Starts the command and returns its id, "term-" and a UUID.
  base::Result<std::string> Start(const Command& c);
  // {"output", "truncated"} and, once it has ended, "exitStatus".
  base::Result<base::Json> Output(const std::string& id);
  // {"exitCode"} or {"signal"} once it has ended; the context's error when
  // that ends first (the command runs on).
  base::Result<base::Json> Wait(const base::Context& ctx, const std::string& id);
  // Kills what is left of the command's group; with release, also forgets
  // the id.
  base::Result<void> Kill(const std::string& id, bool release);
  void KillAll();
  size_t Count();

 private:
  std::shared_ptr<WatchedChild> get(const std::string& id);

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<WatchedChild>> list_;  // guarded by mu_
};

}  // namespace agent
