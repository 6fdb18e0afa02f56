#pragma once
// For tests: the lumarel-call harness as a child process with its own user
// folders, driven one call at a time as the page would, its events
// collected as they arrive.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/process.h"

namespace app::testkit {

class CallSession {
 public:
  struct Options {
    std::string program;  // the lumarel-call binary
    std::string dir;      // HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME go below it
    bool serve = false;   // --serve: the loopback transport for curl
    std::map<std::string, std::string> env;  // added to (or replacing) the inherited ones
    std::vector<std::string> args;           // more arguments of the harness
  };
  static base::Result<std::unique_ptr<CallSession>> Start(Options opt);
  // Ends the input and waits for the harness to shut down.
  ~CallSession();

  // One call: its answer, {"ok":true,"result":...} or {"ok":false,"error":...};
  // {"ok":false,"error":"no answer"} when none comes within the limit.
  base::Json Call(const std::string& op, base::Json args = base::Json::array());
  // A new project ("feed" format), by CreateProject; empty fields when the
  // call failed.
  struct Project {
    std::string id, path;
  };
  Project CreateProject(const std::string& name);
  // The error text of a call that must fail ("" when it succeeded).
  std::string Error(const std::string& op, base::Json args = base::Json::array());

  // Waits for an event that matches, among the events from number `from`
  // on (Events().size() before a step: the ones it causes); the event
  // {"event": name, "payload": ...} or nullopt after limit.
  std::optional<base::Json> WaitEvent(const std::function<bool(const base::Json&)>& match, size_t from = 0,
                                      std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Every event so far, in order.
  std::vector<base::Json> Events() const;

  // With serve: the loopback address and its token.
  const std::string& URL() const { return url_; }
  const std::string& Token() const { return token_; }
  std::string Stderr() const;
  int Pid() const { return proc_.Pid(); }

 private:
  CallSession() = default;
  void readLoop();

  base::Process proc_;
  std::thread reader_;
  std::thread err_reader_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::deque<base::Json> replies_;  // guarded by mu_
  std::vector<base::Json> events_;  // guarded by mu_
  std::string stderr_;              // guarded by mu_
  bool ended_ = false;              // guarded by mu_
  std::string url_, token_;
};

}  // namespace app::testkit
