#pragma once
// A provider that launches a fixed command as the adapter: the developer
// tool's "--adapter" and the tests' fake agents use it.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/provider.h"

namespace agent {

class CommandProvider : public Provider {
 public:
  struct Config {
    ProviderInfo info;
    std::vector<std::string> argv;  // empty: nothing to launch
    std::string dir;
    std::map<std::string, std::string> env;  // added to this process's environment
    std::string version;
    std::optional<bool> signed_in;
    std::string missing;
    // Runs as the provider's setup; returning ok and setting argv through
    // the given config makes the next detection find the command.
    std::function<base::Result<void>(const std::function<void(const std::string&)>&, Config&)> setup;
    // Key rule: accepted when it starts with this prefix (empty: refuse all).
    std::string key_prefix;
    std::string default_model;  // a substring picked from the model list
    std::map<std::string, std::string> session_defaults;
    // Runs first in every Launch (tests hold a launch there).
    std::function<void()> on_launch;
    // Sign-in: a program run for it, whose output is read for an address to
    // open and a request for a code; or, with a method id, the protocol's
    // "authenticate" on the adapter's connection. Success leaves the
    // provider signed in.
    std::vector<std::string> sign_in_argv;
    std::string sign_in_method;
    std::chrono::nanoseconds sign_in_limit = std::chrono::seconds(600);
  };

  explicit CommandProvider(Config c) : c_(std::move(c)) {}

  std::vector<std::string> BriefFiles() override { return {}; }
  base::Result<void> CheckKey(const std::string& key) override;
  std::string DefaultModel(const std::vector<Model>& models) override;
  Detection Detect(const base::Context& ctx) override;
  ProviderInfo Info() override;
  std::string InstallHelp(const Detection& det) override;
  base::Result<std::shared_ptr<Transport>> Launch(const Detection& det) override;
  std::map<std::string, std::string> SessionDefaults() override;
  base::Result<void> Setup(const base::Context& ctx, const Detection& det,
                           const std::function<void(const std::string&)>& progress) override;
  base::Result<void> SignIn(const base::Context& ctx, const Detection& det, Login& login) override;
  base::Result<void> WriteBrief(const base::Root& project, const std::string& brief, const std::string& memory,
                                const std::vector<std::string>& cards) override;

  // What the last launch was given.
  Detection LastLaunch();
  int Launches();
  void SetSignedIn(std::optional<bool> v);

 private:
  std::mutex mu_;
  Config c_;
  Detection last_launch_;
  int launches_ = 0;
};

}  // namespace agent
