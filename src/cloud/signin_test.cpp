/*
 * Runs the client's sign-in against an in-process fake service, with curl in the browser's place
 * and a keychain held in memory. Rig ties the fake, the store and the client together under a
 * fixed clock. Browser hands the client an opener that captures the authorisation address and,
 * when told to visit, follows it on another thread. Tests read the state and redirect address from
 * that capture, to check them or to call the callback themselves. Where SignIn runs in a future,
 * CloseOnExit is declared after it, so it is destroyed first and ends the wait.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/process.h"
#include "base/strings.h"
#include "cloud/client.h"
#include "cloud/fake_service_testing.h"
#include "cloud/oauth.h"
#include "secure/keychain.h"

namespace cloud {
namespace {

using testing::FakeService;

// A clock that stands still lets EndToEndWithPKCE name the stored expiry exactly: 09:30:00Z, one
// hour after this instant.
std::chrono::system_clock::time_point FixedNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1769848200));  // 2026-01-31T08:30:00Z
}

// curl, an HTTP client independent of ours, as the person's browser.
struct Visit {
  int status = 0;
  std::string body;
};
// Follows redirects and returns the last page reached. The options in extra go before the address.
// When curl cannot be run or exits with a failure, the result is an empty Visit with status 0,
// which no test takes for a real reply.
Visit Curl(const std::string& url, std::vector<std::string> extra = {}) {
  base::SpawnOptions o;
  o.argv = {"curl", "-s", "-L", "-w", "\n%{http_code}"};
  o.argv.insert(o.argv.end(), extra.begin(), extra.end());
  o.argv.push_back(url);
  o.pipe_stdout = true;
  auto r = base::Run(base::Context(), o, 4 << 20);
  if (!r || !r->exit.Success()) return {};
  // The last newline is the one the -w format adds, so newlines in the body stay in the body: "404
  // page not found\n" followed by "\n404" splits into that whole text and 404.
  size_t nl = r->out.rfind('\n');
  return {std::atoi(r->out.c_str() + nl + 1), r->out.substr(0, nl)};
}

// The browser: the opener records the address and, when asked to, visits it
// on a thread of the test's own.
class Browser {
 public:
  explicit Browser(bool visit) : visit_(visit) {}
  ~Browser() { Join(); }
  BrowserOpener Opener() {
    return [this](const std::string& url) -> base::Result<void> {
      {
        std::lock_guard lock(mu_);
        url_ = url;
      }
      // A promise takes a value once, so a Browser serves a single sign-in; a second opening would
      // throw std::future_error.
      opened_.set_value(url);
      // The visit must not block the opener: curl follows the redirect to the callback of the very
      // sign-in that is waiting for this function to return.
      if (visit_) visitor_ = std::thread([this, url] { page_ = Curl(url); });
      return {};
    };
  }
  // The address the sign-in opened (waits for it; "" after a minute).
  std::string Opened() {
    if (opened_future_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "";
    return opened_future_.get();
  }
  // The join makes page_ complete before it is read; without it the read would race with the
  // visiting thread. For a Browser that does not visit, this is an empty Visit with status 0.
  Visit Page() {
    Join();
    return page_;
  }

 private:
  // The joinable check lets Page be called before the destructor, or more than once, and covers a
  // browser that never visited.
  void Join() {
    if (visitor_.joinable()) visitor_.join();
  }
  bool visit_;
  std::mutex mu_;
  std::string url_;
  std::promise<std::string> opened_;
  // Must stay below opened_, since members are initialised in the order they are declared. It is
  // shared so that Opened can be called repeatedly; a plain future gives its value once.
  std::shared_future<std::string> opened_future_ = opened_.get_future().share();
  std::thread visitor_;
  Visit page_;
};

// Closes the client when the test leaves, before a pending sign-in's future
// is waited for: a failed test must not hang.
struct CloseOnExit {
  Client& c;
  ~CloseOnExit() { c.Close(); }
};

// The client is declared last and so destroyed first, while the fake it talks to still exists. The
// store is also kept here, so a test can plant tokens before a sign-in and read what the client
// saved.
struct Rig {
  FakeService fake;
  std::shared_ptr<secure::Keychain> store = std::make_shared<secure::Keychain>(secure::MemoryBackend());
  std::unique_ptr<Client> client;
  explicit Rig(BrowserOpener open) {
    Options o;
    o.base = fake.Base();
    o.store = store;
    o.open_browser = std::move(open);
    o.now = FixedNow;
    client = std::make_unique<Client>(std::move(o));
  }
};

// Decodes what follows the first '?' into a map, where a repeated name keeps one value. Form
// bodies are passed with a '?' put in front. The empty address that Opened gives after its timeout
// has no '?': npos + 1 wraps to 0, the empty text is parsed, and later lookups find empty strings.
std::map<std::string, std::string> QueryOf(const std::string& url) {
  httplib::Params p;
  httplib::detail::parse_query_text(url.substr(url.find('?') + 1), p);
  return {p.begin(), p.end()};
}

// Accepts letters, digits, '-' and '_', so '=' padding fails. Empty text passes, so the callers
// check the length as well.
bool Base64URL(const std::string& s) {
  for (char c : s) {
    // The cast matters: isalnum is undefined for a negative char, which a byte above 0x7f can be.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

bool PortOpen(const std::string& redirect) {
  int port = std::atoi(redirect.c_str() + std::string("http://127.0.0.1:").size());
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(SignIn, EndToEndWithPKCE) {
  Browser browser(true);
  Rig rig(browser.Opener());
  // This call blocks until the sign-in ends, which works because the visiting browser follows the
  // address on its own thread.
  auto account = rig.client->SignIn(base::Context());
  ASSERT_TRUE(account) << account.error().Text();
  EXPECT_EQ(account->email, "ada@example.com");
  EXPECT_EQ(rig.fake.Exchanges(), 1);
  EXPECT_TRUE(rig.fake.Faults().empty()) << rig.fake.Faults()[0];

  auto stored = rig.store->LoadTokens();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->access.starts_with("at-"));
  EXPECT_TRUE(stored->refresh.starts_with("rt-"));
  EXPECT_EQ(stored->expiry, "2026-01-31T09:30:00Z");

  // The authorisation address: the endpoint and the sorted form, no scope.
  const std::string url = browser.Opened();
  const std::string endpoint = rig.fake.Base() + "/lumarel/v1/auth/desktop/authorize?";
  ASSERT_TRUE(url.starts_with(endpoint)) << url;
  auto q = QueryOf(url);
  std::vector<std::string> keys;
  // The names come from the raw query because the map from QueryOf is sorted and would hide the
  // order in which they were sent.
  for (const auto& part : base::Split(url.substr(endpoint.size()), "&")) keys.push_back(part.substr(0, part.find('=')));
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "code_challenge", "code_challenge_method", "redirect_uri",
                                            "response_type", "state"}));
  EXPECT_EQ(q["client_id"], "lumarel-desktop");
  EXPECT_EQ(q["code_challenge_method"], "S256");
  EXPECT_EQ(q["response_type"], "code");
  EXPECT_EQ(q["state"].size(), 32u);
  EXPECT_TRUE(Base64URL(q["state"]));
  // A SHA-256 digest has 256 bits; at 6 bits a character that takes 43 base64url characters
  // without padding.
  EXPECT_EQ(q["code_challenge"].size(), 43u);
  EXPECT_TRUE(Base64URL(q["code_challenge"]));
  const std::string& redirect = q["redirect_uri"];
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/callback")) << redirect;

  // The exchange: a form with the client id, never Basic.
  auto log = rig.fake.Log();
  auto token = std::find_if(log.begin(), log.end(), [](auto& l) { return l.path == "/lumarel/v1/auth/desktop/token"; });
  ASSERT_NE(token, log.end());
  auto form = QueryOf("?" + token->body);
  EXPECT_EQ(form["grant_type"], "authorization_code");
  EXPECT_EQ(form["redirect_uri"], redirect);
  EXPECT_EQ(form["client_id"], "lumarel-desktop");
  // This is the heart of PKCE: the browser's address carried only the hash, and the exchange must
  // present the verifier that hashes to it.
  EXPECT_EQ(FakeService::S256(form["code_verifier"]), q["code_challenge"]);
  EXPECT_EQ(form["code_verifier"].size(), 43u);

  // The browser landed on the success page; the callback server is gone.
  Visit page = browser.Page();
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>You&#39;re signed in · Lumarel by Ondrel</title>"), std::string::npos);
  EXPECT_FALSE(PortOpen(redirect));

  // Each sign-in has its own state and verifier.
  Browser again(true);
  Rig rig2(again.Opener());
  ASSERT_TRUE(rig2.client->SignIn(base::Context()));
  auto q2 = QueryOf(again.Opened());
  EXPECT_NE(q2["state"], q["state"]);
  EXPECT_NE(q2["code_challenge"], q["code_challenge"]);
}

// The callback answers every request; only the right state can end the
// sign-in, and only its first outcome counts.
TEST(SignIn, CallbackRequests) {
  // The test plays the browser itself, so the sign-in stays pending while the refused requests are
  // sent.
  Browser browser(false);
  Rig rig(browser.Opener());
  auto done = std::async(std::launch::async, [&] { return rig.client->SignIn(base::Context()); });
  CloseOnExit closer{*rig.client};
  auto q = QueryOf(browser.Opened());
  const std::string cb = q["redirect_uri"];
  // The callback server's address without its path, for requests to other paths on the same port.
  const std::string root = cb.substr(0, cb.size() - std::string("/callback").size());
  const std::string state = q["state"];

  struct Case {
    std::string url;
    int status;
    std::string body;
  } refused[] = {
      {root + "/", 404, "404 page not found\n"},
      {root + "/callback/", 404, "404 page not found\n"},
      {root + "/other?state=" + state + "&code=c", 404, "404 page not found\n"},
      {cb + "?state=wrong&code=c", 400, "This sign-in link is not for this window of Lumarel.\n"},
      {cb + "?code=c", 400, "This sign-in link is not for this window of Lumarel.\n"},
      {cb + "?state=" + state.substr(1) + "&code=c", 400, "This sign-in link is not for this window of Lumarel.\n"},
  };
  // The sign-in must still be waiting after all six, or the redirect sent below could not decide
  // its outcome. The last of them sends the right state without its first character, so a partial
  // match must be refused like a wrong or absent state.
  for (const auto& c : refused) {
    Visit v = Curl(c.url);
    EXPECT_EQ(v.status, c.status) << c.url;
    EXPECT_EQ(v.body, c.body) << c.url;
  }
  // The method is not checked; code and error together: the error wins.
  Visit v = Curl(cb + "?state=" + state + "&code=c1&error=access_denied", {"--data", "x=1"});
  // With --data curl sends a POST. A failed sign-in's page also has status 200, so the heading is
  // what tells the outcomes apart.
  EXPECT_EQ(v.status, 200);
  EXPECT_NE(v.body.find("<h1>Sign-in didn&#39;t finish</h1>"), std::string::npos);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto r = done.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "sign-in failed: access_denied");
  // The redirect did carry a code, c1, but the error beside it means no exchange is attempted and
  // nothing is stored.
  EXPECT_EQ(rig.fake.Exchanges(), 0);
  EXPECT_TRUE(base::Is(rig.store->LoadTokens().error(), secure::ErrNotFound));
}

TEST(SignIn, ALateSecondRedirectGetsAPageAndChangesNothing) {
  Browser browser(true);
  Rig rig(browser.Opener());
  // Holding the token reply keeps the sign-in unfinished after its first redirect, so the callback
  // server is still up to answer the second.
  rig.fake.Edit([](FakeService::Script& s) { s.hold_token = true; });
  auto done = std::async(std::launch::async, [&] { return rig.client->SignIn(base::Context()); });
  CloseOnExit closer{*rig.client};
  auto q = QueryOf(browser.Opened());
  // A token request shows that the first redirect was already accepted. Without this wait,
  // code=other might arrive first and become the outcome.
  ASSERT_TRUE(rig.fake.WaitFor("/lumarel/v1/auth/desktop/token", 1));
  Visit second = Curl(q["redirect_uri"] + "?state=" + q["state"] + "&code=other");
  EXPECT_EQ(second.status, 200);
  EXPECT_NE(second.body.find("You&#39;re signed in"), std::string::npos);
  rig.fake.Release();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_TRUE(done.get());
  EXPECT_EQ(rig.fake.Exchanges(), 1);
  auto log = rig.fake.Log();
  auto token = std::find_if(log.begin(), log.end(), [](auto& l) { return l.path == "/lumarel/v1/auth/desktop/token"; });
  // The code exchanged has the prefix of the fake's own codes, so it came from the first redirect
  // and not from code=other.
  EXPECT_EQ(QueryOf("?" + token->body)["code"].substr(0, 5), "code-");
}

// Each case breaks one step of the sign-in. The page speaks only for the redirect, so failures in
// the exchange or the account read still show success in the browser. Tokens are saved once the
// exchange succeeds, which is why only the failed account read leaves new ones behind.
TEST(SignIn, Failures) {
  struct Case {
    std::string name;
    std::function<void(FakeService::Script&)> script;
    std::string error;
    bool page_ok;        // the browser's page says it worked
    bool tokens_stored;  // new tokens replaced the old ones
  } cases[] = {
      {"the person refuses", [](auto& s) { s.deny = "access_denied"; }, "sign-in failed: access_denied", false, false},
      {"no code in the redirect",
       [](auto& s) {
         s.override_ = [](const httplib::Request& q, httplib::Response& r) {
           if (q.path != "/lumarel/v1/auth/desktop/authorize") return false;
           // The state is right and only the code is absent, so the request passes the state check
           // and fails on the code.
           r.set_redirect(q.get_param_value("redirect_uri") + "?state=" + q.get_param_value("state"), 302);
           return true;
         };
       },
       "sign-in returned no code", false, false},
      {"the exchange is refused",
       [](auto& s) {
         s.override_ = [](const httplib::Request& q, httplib::Response& r) {
           if (q.path != "/lumarel/v1/auth/desktop/token") return false;
           r.status = 400;
           // The description is there to be left out: the expected error names invalid_grant and
           // carries nothing of "code abc was used".
           r.set_content(R"({"error":"invalid_grant","error_description":"code abc was used"})", "application/json");
           return true;
         };
       },
       "token exchange: oauth2: \"invalid_grant\"", true, false},
      {"the exchange meets a server failure",
       [](auto& s) {
         s.override_ = [](const httplib::Request& q, httplib::Response& r) {
           if (q.path != "/lumarel/v1/auth/desktop/token") return false;
           r.status = 502;
           return true;
         };
       },
       "token exchange: oauth2: cannot fetch token: 502 Bad Gateway", true, false},
      {"the account cannot be read",
       [](auto& s) {
         s.override_ = [](const httplib::Request& q, httplib::Response& r) {
           if (q.path != "/lumarel/v1/me") return false;
           r.status = 500;
           r.set_content(R"({"error":"busy"})", "application/json");
           return true;
         };
       },
       "GET /lumarel/v1/me: 500 busy", true, true},
  };
  for (const auto& c : cases) {
    Browser browser(true);
    Rig rig(browser.Opener());
    // Starting with old tokens lets the last check tell "left alone" from "replaced": a sign-in
    // that fails before or during the exchange must not cost the person the tokens already stored.
    const Tokens before{"at-old", "rt-old", ""};
    ASSERT_TRUE(rig.store->SaveTokens(before));
    rig.fake.Edit(c.script);
    auto r = rig.client->SignIn(base::Context());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), c.error) << c.name;
    Visit page = browser.Page();
    EXPECT_EQ(page.status, 200) << c.name;
    EXPECT_NE(page.body.find(c.page_ok ? "You&#39;re signed in" : "Sign-in didn&#39;t finish"), std::string::npos)
        << c.name;
    auto now = rig.store->LoadTokens();
    ASSERT_TRUE(now);
    EXPECT_EQ(*now != before, c.tokens_stored) << c.name;
  }
}

// Covers the ways a sign-in ends without any redirect: no opener, an opener that fails, a
// cancelled context and a closed client. The last two also check that the callback port is shut by
// then.
TEST(SignIn, OpenerAndContext) {
  {
    Rig rig(nullptr);
    EXPECT_EQ(rig.client->SignIn(base::Context()).error().Text(), "no browser opener");
  }
  {
    Rig rig([](const std::string&) { return base::Result<void>(base::Fail(std::string("the window is not ready"))); });
    EXPECT_EQ(rig.client->SignIn(base::Context()).error().Text(), "the window is not ready");
  }
  {
    // The caller gives up while the browser is open.
    auto [ctx, cancel] = base::Context::WithCancel(base::Context());
    std::string redirect;
    Rig rig([&, cancel = cancel](const std::string& url) {
      redirect = QueryOf(url)["redirect_uri"];
      // Cancelling inside the opener fixes the order without a second thread: the context has
      // ended before SignIn gets control back to wait for a redirect.
      cancel();
      return base::Result<void>();
    });
    auto r = rig.client->SignIn(ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "context canceled");
    EXPECT_FALSE(PortOpen(redirect));
  }
  {
    // Closing the client ends a sign-in that waits, and waits for it.
    Browser browser(false);
    Rig rig(browser.Opener());
    auto done = std::async(std::launch::async, [&] { return rig.client->SignIn(base::Context()); });
    const std::string redirect = QueryOf(browser.Opened())["redirect_uri"];
    rig.client->Close();
    // Close returned: the sign-in's server is gone already.
    EXPECT_FALSE(PortOpen(redirect));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(done.get().error().Text(), "context canceled");
    // These two calls pin the order of checks on a closed client: with no tokens stored Me reports
    // "signed out", and only with a token present does it get as far as the cancelled context.
    EXPECT_EQ(rig.client->Me(base::Context()).error().Text(), "signed out");
    rig.store->SaveTokens({"a", "", ""});
    EXPECT_EQ(rig.client->Me(base::Context()).error().Text(), "context canceled");
  }
}

TEST(SignIn, ProofKey) {
  // RFC 7636, appendix B.
  EXPECT_EQ(oauth::Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Both values are random, so their length and alphabet are checked over several draws.
  for (int i = 0; i < 20; ++i) {
    std::string v = oauth::NewVerifier(), s = oauth::NewState();
    EXPECT_EQ(v.size(), 43u);
    EXPECT_TRUE(Base64URL(v));
    EXPECT_EQ(s.size(), 32u);
    EXPECT_TRUE(Base64URL(s));
  }
  // An endpoint with a query of its own keeps it in front and the parameters join with '&'; the
  // endpoint in EndToEndWithPKCE has none and gets a '?'.
  EXPECT_EQ(oauth::AuthorizeURL("https://a.example/auth?x=1", "c", "ch", "http://127.0.0.1:5/callback", "st"),
            "https://a.example/auth?x=1&client_id=c&code_challenge=ch&code_challenge_method=S256&redirect_uri="
            "http%3A%2F%2F127.0.0.1%3A5%2Fcallback&response_type=code&state=st");
}

TEST(SignIn, CallbackPageTexts) {
  // Default options, so the font address expected below is the built-in one, with its '&' escaped
  // for the attribute.
  Options o;
  struct Case {
    bool ok;
    std::vector<std::string> has;
  } cases[] = {
      {true,
       {"<!doctype html>", "<html lang=\"en\">", "<meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<title>You&#39;re signed in · Lumarel by Ondrel</title>", "background: #3861f9;",
        "d=\"M7 12.5l3.2 3.2L17 9\"", "stroke-linejoin=\"round\"", "<h1>You&#39;re signed in</h1>",
        "<p>Head back to Lumarel. You can close this tab.</p>", "<footer>Lumarel by Ondrel</footer>",
        "aria-label=\"Lumarel by Ondrel\"", "d=\"M0 21.5A21.5 21.5 0 0 1 21.5 0H48V21.5Z\"",
        "d=\"M0 26.5H48A21.5 21.5 0 0 1 26.5 48H0Z\"", "href=\"https://api.fontshare.com/v2/css?f[]=switzer@400,600&amp;display=swap\"",
        "@media (prefers-reduced-motion: reduce)", "cubic-bezier(.22, 1, .36, 1)"}},
      {false,
       {"<title>Sign-in didn&#39;t finish · Lumarel by Ondrel</title>", "background: #141517;",
        "d=\"M12 7v6M12 16.5v.5\"", "<h1>Sign-in didn&#39;t finish</h1>", "<p>Go back to Lumarel and try again.</p>"}},
  };
  for (const auto& c : cases) {
    std::string page = CallbackPage(c.ok, o);
    for (const auto& want : c.has) EXPECT_NE(page.find(want), std::string::npos) << c.ok << ": " << want;
    // Neither page may carry the other's look: the dark background rule must be absent on success
    // and the tick's path on failure. The closing brace is part of the text searched for, so the
    // colour used in another place would not match.
    EXPECT_EQ(page.find(c.ok ? "#141517;" + std::string(" }") : "M7 12.5"), std::string::npos);
  }
}

}  // namespace
}  // namespace cloud
