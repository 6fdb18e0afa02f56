#pragma once
// Signing in to the agent's own account: the handle through which a
// provider's sign-in reports to the page ("agent:login" events, the waiting
// sentence), hands over the input that a pasted code goes to, and gets a
// protocol connection before the agent is ready; and the runner of a
// sign-in program that prints an address to open and may ask for a code.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/acp.h"
#include "agent/pipes.h"
#include "agent/provider.h"
#include "agent/types.h"
#include "base/context.h"
#include "base/error.h"

namespace agent {

class Manager;

// A provider's sign-in fails with this when there is nothing to sign in
// with yet; the manager then sets the agent up instead.
inline const base::ErrorId ErrNotSetUp{"the agent is not set up yet"};

// The payload of "agent:login".
struct LoginEvent {
  std::string url;    // an address the user must open
  bool code = false;  // the user must paste a code from the browser
  bool done = false;  // the attempt has ended
};
constexpr auto RecordOf(const LoginEvent*) {
  return base::DeclareRecord<LoginEvent>("LoginEvent", base::Optional("url", &LoginEvent::url),
                                         base::Optional("code", &LoginEvent::code),
                                         base::Optional("done", &LoginEvent::done));
}
OrderedJson ToJson(const LoginEvent& e);

class Login {
 public:
  explicit Login(Manager& m) : m_(m) {}
  // Emits "agent:login".
  void Show(const LoginEvent& e);
  // The state "auth_required" with this sentence.
  void Waiting(const std::string& text);
  // Where a code the user pastes goes; replaces an earlier one.
  void AcceptCode(std::shared_ptr<WriteEnd> input);
  // The live connection, or a freshly launched adapter's (under the
  // manager's connect lock), or ErrNotSetUp when there is nothing to launch.
  base::Result<std::shared_ptr<agent::Connection>> Connection(const base::Context& ctx);

 private:
  Manager& m_;
};

// Of a sign-in program's output only the end is kept to look for the
// address and the request for a code, however much it prints.
inline constexpr size_t kSignInOutputKept = 64u << 10;

// Looks through a sign-in program's output, piece by piece, for the first
// address ("https://" and what follows up to white space, BEL or ESC; shown
// once it is complete, so never cut at the end of a read) and for "paste
// code" in any case; each is shown once, the request for a code with the
// address found so far. Each piece is looked at once, with only as much of
// the earlier text as a match may span.
class SignInOutput {
 public:
  explicit SignInOutput(std::function<void(const LoginEvent&)> show) : show_(std::move(show)) {}
  void Feed(std::string_view piece);
  // The output ended: an address that runs to its very end is complete.
  void End();

 private:
  void scanAddress(bool at_end);

  std::function<void(const LoginEvent&)> show_;
  std::string url_win_;   // from where an address may begin
  std::string code_win_;  // lower-cased, the last bytes the request may begin in
  std::string url_;
  bool url_done_ = false, code_done_ = false;
};

// Runs a sign-in program until it ends: its standard input is handed to
// the login for pasted codes; its output and error output go through a
// SignInOutput to the login's Show. Ok when the program exits with 0, else
// the wait's error; when the context ends first, the program's group is
// killed and the context's error returned.
base::Result<void> RunSignInProgram(const base::Context& ctx, const LaunchCommand& cmd, Login& login);

}  // namespace agent
