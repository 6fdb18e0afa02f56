/*
 * Carries a sign-in between the page, the manager and a provider. Manager::SignIn gives the
 * provider a Login; a provider that runs a program does so through RunSignInProgram, whose output
 * a SignInOutput scans for an address and a request for a code, shown as events. A pasted code
 * goes the other way, from SignInCode into the input kept in the manager's login_in_ under mu_.
 * The attempt ends by dropping that input and sending "done", before any new connect.
 */
#include "agent/login.h"

#include "agent/child.h"
#include "agent/manager.h"
#include "base/process.h"
#include "base/strings.h"

namespace agent {

namespace {

// BEL and ESC count as ends because terminal link sequences place them directly after an address.
bool EndsAddress(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\x07' || c == '\x1b';
}

}  // namespace

void SignInOutput::Feed(std::string_view piece) {
  if (!url_done_) {
    url_win_.append(piece);
    scanAddress(false);
  }
  if (!code_done_) {
    code_win_ += base::ToLowerASCII(piece);
    static constexpr std::string_view kAsk = "paste code";
    if (code_win_.find(kAsk) != std::string::npos) {
      code_done_ = true;
      code_win_.clear();
      show_({.url = url_, .code = true});
    } else if (code_win_.size() >= kAsk.size()) {
      // Keeps the last 9 bytes, one less than the 10 of the request, so "paste co" followed by
      // "de" is still found.
      code_win_.erase(0, code_win_.size() - (kAsk.size() - 1));
    }
  }
}

void SignInOutput::End() {
  if (!url_done_) scanAddress(true);
}

void SignInOutput::scanAddress(bool at_end) {
  static constexpr std::string_view kStart = "https://";
  for (;;) {
    size_t p = url_win_.find(kStart);
    if (p == std::string::npos) {
      if (url_win_.size() >= kStart.size()) url_win_.erase(0, url_win_.size() - (kStart.size() - 1));
      return;
    }
    size_t from = p + kStart.size(), e = from;
    while (e < url_win_.size() && !EndsAddress(url_win_[e])) ++e;
    if (e == url_win_.size() && !at_end) {
      url_win_.erase(0, p);
      // No address is this long; what is kept stays bounded.
      if (url_win_.size() > kSignInOutputKept) url_win_.clear();
      return;
    }
    if (e > from) {
      url_ = url_win_.substr(p, e - p);
      url_done_ = true;
      url_win_.clear();
      show_({.url = url_, .code = code_done_});
      return;
    }
    url_win_.erase(0, from);
  }
}

OrderedJson ToJson(const LoginEvent& e) { return base::WriteRecord(e); }

void Login::Show(const LoginEvent& e) { m_.emit_("agent:login", ToJson(e)); }

void Login::Waiting(const std::string& text) { m_.setStatus(kAuthRequired, text); }

void Login::AcceptCode(std::shared_ptr<WriteEnd> input) {
  std::lock_guard<std::mutex> g(m_.mu_);
  m_.login_in_ = std::move(input);
}

base::Result<std::shared_ptr<agent::Connection>> Login::Connection(const base::Context& ctx) {
  return m_.StartForLogin(ctx);
}

Status Manager::SignIn(const base::Context& ctx) {
  std::shared_ptr<Provider> prov = ActiveProvider();
  Detection det = GetDetection();
  if (det.command.empty()) det = prov->Detect(ctx);
  Login login(*this);
  base::Result<void> r = prov->SignIn(ctx, det, login);
  {
    // From here on SignInCode refuses codes instead of writing to an attempt that is over.
    std::lock_guard<std::mutex> g(mu_);
    login_in_.reset();
  }
  login.Show({.done = true});
  if (!r && base::Is(r.error(), ErrNotSetUp)) return Connect(ctx);
  if (!r) {
    setStatus(kAuthRequired, "Sign-in did not finish: " + r.error().Text());
    return GetStatus();
  }
  return Reconnect(ctx);
}

base::Result<void> Manager::SignInCode(const std::string& code) {
  std::shared_ptr<WriteEnd> in;
  {
    std::lock_guard<std::mutex> g(mu_);
    in = login_in_;
  }
  if (!in) return base::Fail("no sign-in is waiting for a code; start it again");
  // One write: the code and its line feed reach the program together.
  return in->Write(std::string(base::TrimSpace(code)) + "\n");
}

base::Result<void> RunSignInProgram(const base::Context& ctx, const LaunchCommand& cmd, Login& login) {
  auto p = SpawnPiped(cmd, true, true);
  if (!p) return base::Fail(p.error());
  // Handed over before the output is watched, so the page cannot be asked for a code that has
  // nowhere to go.
  login.AcceptCode(std::make_shared<WriteEnd>(p->in.Release()));
  auto scanner = std::make_shared<SignInOutput>([&login](const LoginEvent& e) { login.Show(e); });
  auto child = WatchedChild::Watch(std::move(p->guard), std::move(p->proc), p->out.Release(),
                                   {.on_output = [scanner](std::string_view piece) { scanner->Feed(piece); }});
  auto ex = child->Wait(ctx);
  if (!ex) {
    child->Kill();
    // The output callback refers to the caller's login, so the child must have ended before this
    // returns.
    child->Wait();
    return base::Fail(ex.error());
  }
  // Every piece has been looked at once the end is reported.
  scanner->End();
  if (!ex->Success()) return base::Fail(ex->Text());
  return {};
}

}  // namespace agent
