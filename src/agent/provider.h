#pragma once
// The face of one kind of coding agent (finding it, setting it up, starting
// its adapter, signing in), and the handle of a running adapter process.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/pipes.h"
#include "agent/types.h"
#include "base/context.h"
#include "base/error.h"
#include "base/root.h"

namespace agent {

// A running adapter process.
struct Transport {
  std::shared_ptr<WriteEnd> in;  // its standard input
  std::shared_ptr<ReadEnd> out;  // its standard output
  // Blocks until the process has ended: ok for exit status 0, else the wait
  // failure ("exit status 3", "signal: killed"). Later calls repeat it.
  std::function<base::Result<void>()> exited;
  // SIGKILL to the process (and its process group).
  std::function<void()> kill;
  // The last 4096 bytes of its error output, trimmed; absent when the
  // process has no error-output source.
  std::function<std::string()> stderr_tail;
  // Owns the threads that watch the process; released last.
  std::shared_ptr<void> owner;
};

// A prepared child command: program and arguments, working folder and the
// whole environment (built per launch; nothing is inherited implicitly).
struct LaunchCommand {
  std::vector<std::string> argv;
  std::string dir;
  std::map<std::string, std::string> env;
};

// Starts the command with pipes on its standard input and output, its own
// process group, a 4096-byte tail of its error output and a waiter.
base::Result<std::shared_ptr<Transport>> StartProcess(const LaunchCommand& cmd);

inline constexpr size_t kStderrTail = 4096;

class Login;  // a sign-in in progress

class Provider {
 public:
  virtual ~Provider() = default;
  // Top-level files and folders this provider writes into a project.
  virtual std::vector<std::string> BriefFiles() = 0;
  // Whether an API key looks usable; the error is a sentence for the user.
  virtual base::Result<void> CheckKey(const std::string& key) = 0;
  // The model to choose when the user has chosen none; empty for none.
  virtual std::string DefaultModel(const std::vector<Model>& models) = 0;
  virtual Detection Detect(const base::Context& ctx) = 0;
  virtual ProviderInfo Info() = 0;
  virtual std::string InstallHelp(const Detection& det) = 0;
  virtual base::Result<std::shared_ptr<Transport>> Launch(const Detection& det) = 0;
  // Option id -> value id that every new session should have.
  virtual std::map<std::string, std::string> SessionDefaults() = 0;
  virtual base::Result<void> Setup(const base::Context& ctx, const Detection& det,
                                   const std::function<void(const std::string&)>& progress) = 0;
  virtual base::Result<void> SignIn(const base::Context& ctx, const Detection& det, Login& login) = 0;
  // Writes beneath the opened project folder, never by its path, which a
  // rename may have given to another folder meanwhile.
  virtual base::Result<void> WriteBrief(const base::Root& project, const std::string& brief,
                                        const std::string& memory, const std::vector<std::string>& cards) = 0;
};

}  // namespace agent
