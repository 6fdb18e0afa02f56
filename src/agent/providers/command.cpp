/*
 * Serves a fixed Config as a provider: Detect reports its command, Launch starts it, and SignIn
 * runs a program or sends a request. mu_ guards the Config and the launch records. The methods
 * copy what they need under it and release it before running hooks, setup functions or child
 * processes. A successful Setup or SignIn writes its result back to the Config, where the next
 * Detect finds it.
 */
#include "agent/providers/command.h"

#include "agent/login.h"
#include "agent/providers/programs.h"

#include "base/process.h"
#include "base/strings.h"

namespace agent {

base::Result<void> CommandProvider::CheckKey(const std::string& key) {
  std::lock_guard<std::mutex> g(mu_);
  if (c_.key_prefix.empty() || !base::HasPrefix(key, c_.key_prefix))
    return base::Fail("that does not look like an API key for this agent");
  return {};
}

// Looks for the wanted text in "id name" of each model, ignoring ASCII case; the first match in
// list order wins, and "" means no match.
std::string CommandProvider::DefaultModel(const std::vector<Model>& models) {
  std::string want;
  {
    std::lock_guard<std::mutex> g(mu_);
    want = base::ToLowerASCII(c_.default_model);
  }
  // An empty text would be found in any model and pick the first.
  if (want.empty()) return {};
  for (const auto& m : models)
    if (base::ToLowerASCII(m.id + " " + m.name).find(want) != std::string::npos) return m.id;
  return {};
}

Detection CommandProvider::Detect(const base::Context&) {
  std::lock_guard<std::mutex> g(mu_);
  Detection d;
  if (!c_.argv.empty()) {
    d.command = c_.argv[0];
    d.args.assign(c_.argv.begin() + 1, c_.argv.end());
  } else {
    d.missing = c_.missing;
  }
  d.dir = c_.dir;
  d.version = c_.version;
  d.signed_in = c_.signed_in;
  return d;
}

ProviderInfo CommandProvider::Info() {
  std::lock_guard<std::mutex> g(mu_);
  return c_.info;
}

std::string CommandProvider::InstallHelp(const Detection&) { return {}; }

base::Result<std::shared_ptr<Transport>> CommandProvider::Launch(const Detection& det) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(mu_);
    hook = c_.on_launch;
  }
  // Called without the lock, since a hook that asks this provider for something, such as
  // Launches(), would otherwise deadlock.
  if (hook) hook();
  // The child's whole environment is built here, per launch: a snapshot of
  // ours plus this provider's additions. Nothing calls setenv.
  auto env = base::Environ();
  {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& [k, v] : c_.env) env[k] = v;
    // Set after the configured variables, so the key of this launch wins over an entry of the same
    // name.
    if (!det.api_key.empty()) env["LUMAREL_TEST_API_KEY"] = det.api_key;
    // Recorded before the start, so a launch that then fails is counted too.
    last_launch_ = det;
    ++launches_;
  }
  return LaunchAdapter(det, std::move(env));
}

std::map<std::string, std::string> CommandProvider::SessionDefaults() {
  std::lock_guard<std::mutex> g(mu_);
  return c_.session_defaults;
}

base::Result<void> CommandProvider::Setup(const base::Context&, const Detection&,
                                          const std::function<void(const std::string&)>& progress) {
  std::function<base::Result<void>(const std::function<void(const std::string&)>&, Config&)> fn;
  {
    std::lock_guard<std::mutex> g(mu_);
    fn = c_.setup;
  }
  if (!fn) return base::Fail("this agent cannot be set up here");
  // The setup function works on a copy without the lock. Only argv is taken back, and only on
  // success, so its other changes are dropped and a sign-in state set meanwhile survives.
  Config copy;
  {
    std::lock_guard<std::mutex> g(mu_);
    copy = c_;
  }
  auto r = fn(progress, copy);
  if (r) {
    std::lock_guard<std::mutex> g(mu_);
    c_.argv = copy.argv;
  }
  return r;
}

base::Result<void> CommandProvider::SignIn(const base::Context& ctx, const Detection& det, Login& login) {
  Config c;
  {
    std::lock_guard<std::mutex> g(mu_);
    c = c_;
  }
  if (c.sign_in_argv.empty() && c.sign_in_method.empty()) return base::Fail("this agent has no sign-in");
  // Covers getting the connection as well as the sign-in itself.
  base::Context limited = base::Context::WithTimeout(ctx, c.sign_in_limit);
  const std::string waiting = "Finish signing in to " + c.info.name + " in your browser.";
  base::Result<void> r;
  // With both a method and a program configured, the method is used.
  if (!c.sign_in_method.empty()) {
    auto conn = login.Connection(limited);
    if (!conn) return base::Fail(conn.error());
    login.Waiting(waiting);
    auto res = (*conn)->Call(limited, "authenticate", base::Json{{"methodId", c.sign_in_method}});
    if (!res) r = base::Fail(res.error().err);
  } else {
    if (det.command.empty()) return base::Fail(ErrNotSetUp);
    login.Waiting(waiting);
    LaunchCommand cmd{c.sign_in_argv, c.dir, base::Environ()};
    for (const auto& [k, v] : c.env) cmd.env[k] = v;
    r = RunSignInProgram(limited, cmd, login);
  }
  if (!r) {
    // Once the limit has passed, the time is reported in place of the error it led to.
    if (limited.Done()) return base::Fail("it took too long");
    return r;
  }
  // c is a copy, so the new state goes to the shared Config, under the lock that SetSignedIn takes
  // itself.
  SetSignedIn(true);
  return {};
}

base::Result<void> CommandProvider::WriteBrief(const base::Root&, const std::string&, const std::string&,
                                               const std::vector<std::string>&) {
  return {};
}

Detection CommandProvider::LastLaunch() {
  std::lock_guard<std::mutex> g(mu_);
  return last_launch_;
}

int CommandProvider::Launches() {
  std::lock_guard<std::mutex> g(mu_);
  return launches_;
}

void CommandProvider::SetSignedIn(std::optional<bool> v) {
  std::lock_guard<std::mutex> g(mu_);
  c_.signed_in = v;
}

}  // namespace agent
