// Sign-in through the person's browser: OAuth 2 authorization code with a
// PKCE S256 challenge, the redirect caught by a one-shot loopback server.
#include <fmt/format.h>

#include "base/crypto.h"
#include "cloud/client.h"
#include "cloud/oauth.h"
#include "cloud/wire.h"

namespace cloud {

namespace http = base::http;

namespace {

// What the callback hands to the waiting sign-in: the first outcome only.
struct Outcome {
  // SignIn waits on this pair while the callback handler reports through Offer.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // guarded by mu
  std::string code;   // guarded by mu
  std::optional<base::Error> err;  // guarded by mu

  void Offer(std::string c, std::optional<base::Error> e) {
    {
      std::lock_guard lock(mu);
      // Later calls are dropped, so a reloaded callback page cannot replace the code or error that
      // the waiting sign-in is about to read.
      if (done) return;
      done = true;
      code = std::move(c);
      err = std::move(e);
    }
    // Notified after the mutex is released, so the woken thread does not at once block on it.
    cv.notify_all();
  }
};

// The plain text type together with nosniff keeps a browser from treating the answer as HTML.
void PlainError(http::Response& res, int status, const std::string& text) {
  res.status = status;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.body = text + "\n";
}

// A fmt template: doubled braces come out as the single braces of the CSS, and the eight {} slots
// are filled by position. A new CSS rule needs its braces doubled, and a new slot needs an
// argument at the same place in CallbackPage.
constexpr const char* kPage = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{} · Lumarel by Ondrel</title>
<link rel="preconnect" href="{}" crossorigin>
<link rel="stylesheet" href="{}">
<link rel="stylesheet" href="{}">
<style>
:root {{ --ink: #141517; --grey: #6a6e6e; --mist: #f0f0f0; --line: #dfe1e1; --blue: #3861f9; }}
* {{ box-sizing: border-box; margin: 0; }}
html, body {{ height: 100%; }}
body {{ display: grid; place-items: center; padding: 16px; background: var(--mist); color: var(--ink);
  font-family: "Stack Sans Headline", "Switzer", system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  -webkit-font-smoothing: antialiased; -moz-osx-font-smoothing: grayscale; }}
main {{ width: 100%; max-width: 440px; padding: 40px 32px 36px; background: #fff; border: 1px solid var(--line);
  border-radius: 24px; text-align: center; animation: rise .6s cubic-bezier(.22, 1, .36, 1) both; }}
@keyframes rise {{ from {{ opacity: 0; transform: translateY(16px); }} to {{ opacity: 1; transform: none; }} }}
@media (prefers-reduced-motion: reduce) {{ main {{ animation: none; }} }}
.mark {{ display: block; width: 40px; height: 40px; margin: 0 auto 32px; }}
.badge {{ display: grid; place-items: center; width: 56px; height: 56px; margin: 0 auto 20px; border-radius: 50%; background: {}; }}
.badge svg {{ width: 26px; height: 26px; }}
h1 {{ font-family: "Switzer", system-ui, sans-serif; font-weight: 600; font-size: 30px; line-height: 1.1; letter-spacing: -0.04em; }}
p {{ margin-top: 12px; font-size: 16px; line-height: 1.45; color: var(--grey); }}
footer {{ margin-top: 32px; padding-top: 20px; border-top: 1px solid var(--line); font-size: 13px; color: var(--grey); }}
</style>
</head>
<body>
<main>
<svg class="mark" viewBox="0 0 48 48" role="img" aria-label="Lumarel by Ondrel"><path fill="#3861f9" d="M0 21.5A21.5 21.5 0 0 1 21.5 0H48V21.5Z"/><path fill="#0b0b0c" d="M0 26.5H48A21.5 21.5 0 0 1 26.5 48H0Z"/></svg>
<div class="badge" aria-hidden="true"><svg viewBox="0 0 24 24">{}</svg></div>
<h1>{}</h1>
<p>{}</p>
<footer>Lumarel by Ondrel</footer>
</main>
</body>
</html>
)";

}  // namespace

std::string CallbackPage(bool ok, const Options& opt) {
  const std::string heading = ok ? "You're signed in" : "Sign-in didn't finish";
  const std::string line = ok ? "Head back to Lumarel. You can close this tab." : "Go back to Lumarel and try again.";
  const char* badge = ok ? "#3861f9" : "#141517";
  const char* icon =
      ok ? R"(<path d="M7 12.5l3.2 3.2L17 9" fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>)"
         : R"(<path d="M12 7v6M12 16.5v.5" fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round"/>)";
  // fmt::runtime puts off the format check until the call, so a slot without an argument throws
  // here instead of failing to compile. The badge colour and the icon go in unescaped because they
  // are fixed markup from above; the texts and the font addresses from the options are escaped.
  return fmt::format(fmt::runtime(kPage), wire::EscapeHTML(heading), wire::EscapeHTML(opt.font_switzer_origin),
                     wire::EscapeHTML(opt.font_switzer), wire::EscapeHTML(opt.font_headline), badge, icon,
                     wire::EscapeHTML(heading), wire::EscapeHTML(line));
}

// Runs the whole sign-in and blocks until it is settled: it starts the loopback server, sends the
// browser to the authorize address, waits for the callback, exchanges the code for tokens, saves
// them and returns the account.
base::Result<Account> Client::SignIn(const base::Context& parent) {
  Call call(*this, parent);
  // Checked before anything starts: the code and the tokens would travel
  // to this address.
  if (auto b = CheckBase(); !b) return base::Fail(b.error());

  // Both are new for each attempt. The state ties a callback to this sign-in, and the verifier
  // ties the code to it: only its hash goes through the browser, the verifier itself only into the
  // token request.
  const std::string verifier = oauth::NewVerifier();
  const std::string state = oauth::NewState();
  // Shared ownership keeps the outcome alive for as long as either the handler or this call still
  // holds it.
  auto outcome = std::make_shared<Outcome>();
  const std::string success_page = CallbackPage(true, opt_);
  const std::string failure_page = CallbackPage(false, opt_);

  // Every path is answered; only "/callback" with this sign-in's state can
  // end it. The handler touches nothing but values fixed here and the
  // outcome, which it shares.
  http::Server server;
  auto port = server.Start([outcome, state, success_page, failure_page](const http::Request& req,
                                                                        http::Response& res) {
    // Browsers ask for other paths on their own, such as an icon; those get a 404 and the sign-in
    // goes on waiting.
    if (req.path != "/callback") return PlainError(res, 404, "404 page not found");
    auto first = [&req](const char* key) {
      auto it = req.query.find(key);
      return it == req.query.end() ? std::string() : it->second;
    };
    // Checked before the code or the error is read, so a request with another state cannot end the
    // sign-in, not even with a failure. A missing state is an empty string and cannot match the 32
    // characters made above.
    if (!base::ConstantTimeEqual(first("state"), state)) {
      return PlainError(res, 400, "This sign-in link is not for this window of Lumarel.");
    }
    std::string code = first("code");
    std::string error = first("error");
    std::optional<base::Error> err;
    // An error outweighs a code in the same request: "error=access_denied" gives "sign-in failed:
    // access_denied".
    if (!error.empty()) {
      err = base::Error("sign-in failed: " + error);
    } else if (code.empty()) {
      err = base::Error("sign-in returned no code");
    }
    res.status = 200;
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    res.body = err ? failure_page : success_page;
    // A moved-from optional still counts as holding a value, so the test of err gives the same
    // answer whichever argument is built first.
    outcome->Offer(err ? std::string() : std::move(code), std::move(err));
  });
  if (!port) return base::Fail(port.error());
  // The port is known only once the server has started, so the redirect address is built here. The
  // token request below repeats this same string, since the service compares the two.
  const std::string redirect = fmt::format("http://127.0.0.1:{}/callback", *port);
  const std::string address = oauth::AuthorizeURL(opt_.base + "/lumarel/v1/auth/desktop/authorize", kClientID,
                                                  oauth::Challenge(verifier), redirect, state);

  if (!opt_.open_browser) return base::Fail(std::string("no browser opener"));
  // The server is already listening at this point, so a redirect that comes back at once finds it.
  if (auto o = opt_.open_browser(address); !o) return base::Fail(o.error());

  std::string code;
  {
    std::unique_lock lock(outcome->mu);
    // The condition is tested as well as the signal, so a callback that arrived before this wait
    // is not missed. When the context ends first, its error is returned.
    if (auto w = base::WaitFor(call.ctx(), outcome->cv, lock, [&] { return outcome->done; }); !w) {
      return base::Fail(w.error());
    }
    if (outcome->err) return base::Fail(*outcome->err);
    // Copied out under the lock; the block then ends, so the mutex is not held during the token
    // request.
    code = outcome->code;
  }

  // No client secret is sent: the verifier shows that this is the program that began the sign-in.
  auto grant = RequestToken(call.ctx(), {{"client_id", kClientID},
                                         {"code", code},
                                         {"code_verifier", verifier},
                                         {"grant_type", "authorization_code"},
                                         {"redirect_uri", redirect}});
  if (!grant) return base::Fail(base::Wrapf(grant.error(), "token exchange"));
  // The tokens are stored before the account is fetched, and nothing here undoes that when Me
  // fails.
  if (auto s = save(*grant); !s) return base::Fail(s.error());
  return Me(call.ctx());
}

}  // namespace cloud
