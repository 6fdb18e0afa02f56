/*
 * Drives the account client over real loopback HTTP against a scripted fake service and checks
 * three things: what the call answers, what the fake recorded on the wire, and what is left in the
 * token store. Most tests build a Rig, sign it in by writing tokens straight into an in-memory
 * keychain, script the fake through Edit, then make a call. Scripting has to come before the call
 * it is meant to affect. Tests of refused or dead addresses build a Client directly, because no
 * service answers there. The successful browser sign-in is not exercised here.
 */
#include "cloud/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/http.h"
#include "cloud/fake_service_testing.h"
#include "secure/keychain.h"

namespace cloud {
namespace {

using testing::FakeService;

// 2026-01-31T08:30:00Z
std::chrono::system_clock::time_point FixedNow() {
  // A fixed clock makes stored expiries predictable: a token renewed at 08:30 with an hour to live
  // must be saved as 09:30.
  return std::chrono::system_clock::time_point(std::chrono::seconds(1769848200));
}

// One fake, one store and one client per scenario. Members are destroyed in reverse order, so the
// client goes first and its destructor waits for calls under way while the store and the fake
// still exist. Keep `client` last.
struct Rig {
  FakeService fake;
  std::shared_ptr<secure::Keychain> store = std::make_shared<secure::Keychain>(secure::MemoryBackend());
  std::unique_ptr<Client> client;

  explicit Rig(std::function<void(Options&)> adjust = {}) {
    Options o;
    // The extra slash is deliberate: the client must drop it, or the exact paths and the error
    // texts naming the base would not match.
    o.base = fake.Base() + "/";
    o.store = store;
    o.now = FixedNow;
    // Runs after the defaults so a test can replace any of them, and before the client is built,
    // since the options are moved into it.
    if (adjust) adjust(o);
    client = std::make_unique<Client>(std::move(o));
  }
  // Signed in with tokens the fake accepts; returns them.
  Tokens SignedIn() {
    // Puts tokens in the store without a browser. The expiry, 08:00, already lies half an hour
    // before FixedNow, so tests using it also show that a past expiry alone does not start a
    // refresh.
    auto [a, r] = fake.IssueTokens();
    Tokens t{a, r, "2026-01-31T08:00:00Z"};
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns Tokens.
    EXPECT_TRUE(store->SaveTokens(t));
    return t;
  }
};

TEST(Client, SignedOutSendsNothing) {
  Rig rig;
  // Two ways of being signed out: an empty store, and a refresh token with no access token. The
  // second shows that a refresh token alone is not traded for an access token; the call ends
  // before any request.
  for (Tokens stored : {Tokens{}, Tokens{"", "rt-9", ""}}) {
    if (stored.refresh.empty()) {
      ASSERT_TRUE(rig.store->ClearTokens());
    } else {
      ASSERT_TRUE(rig.store->SaveTokens(stored));
    }
    auto me = rig.client->Me(base::Context());
    ASSERT_FALSE(me);
    EXPECT_TRUE(base::Is(me.error(), ErrSignedOut));
    EXPECT_EQ(me.error().Text(), "signed out");
    EXPECT_TRUE(base::Is(rig.client->Cutout(base::Context(), "a.png", "x").error(), ErrSignedOut));
    EXPECT_TRUE(base::Is(rig.client->SearchPhotos(base::Context(), "a", "", 3).error(), ErrSignedOut));
  }
  // The rig is shared by both rounds, so an empty log here covers all six calls.
  EXPECT_TRUE(rig.fake.Log().empty());
}

TEST(Client, MeAndTheEnvelope) {
  // The rows separate replies that look alike. A null "data" or null account gives an empty
  // Account, while a reply with no "data" member is an error. For a failure status the text is
  // method, path, status, then "error"; an empty or absent "error" gives way to "message". If
  // neither can be used, as with an HTML body, the text ends in the space after the status.
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success
    Account want;
  } cases[] = {
      {200, R"({"data":{"account":{"id":"u-1","name":"Ada","email":"a@x","extra":1}}})", "", {"u-1", "Ada", "a@x", ""}},
      {200, R"({"data":null})", "", {}},
      {200, R"({"data":{"account":null}})", "", {}},
      {200, R"({})", "unexpected end of JSON input", {}},
      {200, R"({"data":{"account":{"id":5}}})", "json: cannot unmarshal number into me.account.id of type string", {}},
      {200, R"([1])", "json: cannot unmarshal array into reply of type object", {}},
      {429, R"({"message":"quota"})", "GET /lumarel/v1/me: 429 quota", {}},
      {500, R"({"error":"busy","message":"try later"})", "GET /lumarel/v1/me: 500 busy", {}},
      {500, R"({"error":"","message":"later"})", "GET /lumarel/v1/me: 500 later", {}},
      {502, R"(<html>bad gateway</html>)", "GET /lumarel/v1/me: 502 ", {}},
      {404, R"({"error":{"code":1}})", "GET /lumarel/v1/me: 404 ", {}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.SignedIn();
    rig.fake.Edit([&](FakeService::Script& s) {
      // The handler stays in the fake after Edit returns and holds `c` by reference. That works
      // because the rig is created inside the loop body and is gone before `c` is.
      s.override_ = [&](const httplib::Request& q, httplib::Response& r) {
        // Returning false leaves the request to the fake's usual handling; true means the reply is
        // already filled in.
        if (q.path != "/lumarel/v1/me") return false;
        r.status = c.status;
        r.set_content(c.body, "application/json");
        return true;
      };
    });
    auto me = rig.client->Me(base::Context());
    if (c.error.empty()) {
      ASSERT_TRUE(me) << c.body << ": " << me.error().Text();
      EXPECT_EQ(*me, c.want) << c.body;
    } else {
      ASSERT_FALSE(me) << c.body;
      EXPECT_EQ(me.error().Text(), c.error) << c.body;
    }
  }
}

TEST(Client, AccountFromTheService) {
  Rig rig;
  Tokens t = rig.SignedIn();
  auto me = rig.client->Me(base::Context());
  ASSERT_TRUE(me) << me.error().Text();
  EXPECT_EQ(*me, (Account{"u-1", "Ada Lovelace", "ada@example.com", "https://example.com/a.png"}));
  auto log = rig.fake.Log();
  // A single request although the stored expiry has passed: the client tries the token it has and
  // lets a 401 decide.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Header("Authorization"), "Bearer " + t.access);
  EXPECT_EQ(log[0].Header("Accept"), "application/json");
  EXPECT_TRUE(rig.fake.Faults().empty());
}

TEST(Client, StaleAccessTokenIsRefreshedOnceAndTheCallRepeated) {
  Rig rig;
  Tokens old = rig.SignedIn();
  // From here the fake refuses the stored access token while the refresh token still works, which
  // sets off the sequence of refusal, refresh and repeat.
  rig.fake.ExpireAccess();
  // A binary body with CR LF runs and a boundary-like line must arrive the
  // same both times.
  const std::string image = std::string("\x89PNG\r\n\x1a\n\0\0", 10) + "\r\n--not-the-boundary\r\n" + std::string(70000, 'x');
  auto r = rig.client->Cutout(base::Context(), "photo 1.png", image);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(rig.fake.Refreshes(), 1);
  // Both tries are counted here, the refused one included, unlike the uploads below.
  EXPECT_EQ(rig.fake.Count("/lumarel/v1/cutout"), 2);
  auto uploads = rig.fake.Uploads();
  ASSERT_EQ(uploads.size(), 1u);  // the first try was refused before its body counted
  EXPECT_EQ(uploads[0].content, image);
  EXPECT_EQ(uploads[0].filename, "photo 1.png");
  EXPECT_EQ(uploads[0].content_type, "application/octet-stream");

  auto log = rig.fake.Log();
  // The expected order is the refused upload at 0, the refresh at 1 and the repeated upload at 2;
  // the indexes below rely on it.
  ASSERT_EQ(log.size(), 3u);
  // Comparing whole bodies covers the multipart boundary as well as the image, so the repeat must
  // send the same bytes and not merely an equivalent form.
  EXPECT_EQ(log[0].body, log[2].body);
  EXPECT_EQ(log[0].Header("Authorization"), "Bearer " + old.access);
  EXPECT_NE(log[2].Header("Authorization"), "Bearer " + old.access);
  // The refresh: a form with the client id, never HTTP Basic.
  EXPECT_EQ(log[1].path, "/lumarel/v1/auth/desktop/token");
  EXPECT_EQ(log[1].body, "client_id=lumarel-desktop&grant_type=refresh_token&refresh_token=" + old.refresh);
  EXPECT_EQ(log[1].Header("Authorization"), "");

  auto stored = rig.store->LoadTokens();
  ASSERT_TRUE(stored);
  // The token used for the repeat must be the one that was saved; otherwise the next call would
  // start with a stale token and refresh again.
  EXPECT_EQ("Bearer " + stored->access, log[2].Header("Authorization"));
  EXPECT_NE(stored->refresh, old.refresh);  // rotated
  // One hour after the fixed 08:30, counted from the client's clock and not from the old expiry of
  // 08:00.
  EXPECT_EQ(stored->expiry, "2026-01-31T09:30:00Z");
  EXPECT_TRUE(rig.fake.Faults().empty());

  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->warnings, std::vector<std::string>{"the hair is soft"});
  EXPECT_EQ(r->box, (Box{10, 20, 300, 400}));
  EXPECT_EQ(r->cutout, "iVBORw0KGgo=");
}

// The cut-out reply read tolerantly: missing and null members are zero
// values, a member of another type fails the reply.
TEST(Client, CutoutPayloads) {
  // Each failing row gives one member the wrong type, and the error must name that member. For
  // "touches":[1] it names the list and the element's type, string. A fraction such as 1.5 is
  // refused for the integer "parts" and not rounded.
  struct Case {
    std::string data;
    std::string error;  // empty: success
  } cases[] = {
      {R"({"ok":false,"reasons":["too small",null],"box":null})", ""},
      {R"({})", ""},
      {R"(null)", ""},
      {R"({"ok":"yes"})", "json: cannot unmarshal string into cutout.ok of type bool"},
      {R"({"coverage":"0.5"})", "json: cannot unmarshal string into cutout.coverage of type float64"},
      {R"({"warnings":"soft"})", "json: cannot unmarshal string into cutout.warnings of type list"},
      {R"({"touches":[1]})", "json: cannot unmarshal number into cutout.touches of type string"},
      {R"({"box":[1,2]})", "json: cannot unmarshal array into cutout.box of type object"},
      {R"({"parts":1.5})", "json: cannot unmarshal number into cutout.parts of type int"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.SignedIn();
    rig.fake.Edit([&](FakeService::Script& s) {
      s.override_ = [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(R"({"data":)" + c.data + "}", "application/json");
        return true;
      };
    });
    auto r = rig.client->Cutout(base::Context(), "a.png", "x");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.data << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r) << c.data;
      EXPECT_EQ(r.error().Text(), c.error) << c.data;
    }
  }
  // The table only checks whether a reply is accepted; this one looks at the values that come out
  // of it.
  Rig rig;
  rig.SignedIn();
  rig.fake.Edit([](FakeService::Script& s) {
    s.override_ = [](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"data":{"ok":false,"reasons":["too small",null],"coverage":1,"box":null}})", "application/json");
      return true;
    };
  });
  auto r = rig.client->Cutout(base::Context(), "a.png", "x");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  // A null inside a list keeps its place as an empty string, so two reasons stay two.
  EXPECT_EQ(r->reasons, (std::vector<std::string>{"too small", ""}));
  // The reply carries the integer 1, which must be accepted for a floating-point member.
  EXPECT_EQ(r->coverage, 1.0);
  EXPECT_FALSE(r->box.has_value());
}

// A file name comes from a project folder: a line break in it must not end
// the part's header and add headers of its own.
TEST(Client, FileNamesCannotAddHeadersToTheUpload) {
  Rig rig;
  rig.SignedIn();
  auto r = rig.client->Cutout(base::Context(), "a.png\r\nContent-Type: text/html\r\n\r\nx", "PNGDATA");
  ASSERT_TRUE(r) << r.error().Text();
  auto uploads = rig.fake.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // Had the line breaks gone through, the name's own Content-Type line could have replaced this
  // one with text/html.
  EXPECT_EQ(uploads[0].content_type, "application/octet-stream");
  EXPECT_EQ(uploads[0].content, "PNGDATA");
  // CR becomes %0D and LF becomes %0A; the colon, slash and spaces stay as they are.
  EXPECT_EQ(uploads[0].filename, "a.png%0D%0AContent-Type: text/html%0D%0A%0D%0Ax");
  EXPECT_TRUE(rig.fake.Faults().empty());
}

TEST(Client, SecondRefusalIsSignedOutWithoutASecondRefresh) {
  Rig rig;
  rig.SignedIn();
  rig.fake.Edit([](FakeService::Script& s) {
    s.override_ = [](const httplib::Request& q, httplib::Response& r) {
      // Only the account path is refused. The refresh itself must succeed, so that the second 401
      // comes in answer to a fresh token.
      if (q.path != "/lumarel/v1/me") return false;
      r.status = 401;
      return true;
    };
  });
  auto me = rig.client->Me(base::Context());
  ASSERT_FALSE(me);
  EXPECT_TRUE(base::Is(me.error(), ErrSignedOut));
  EXPECT_EQ(rig.fake.Refreshes(), 1);
  // One try with the stored token and one after the refresh; a third would mean the client loops
  // on 401.
  EXPECT_EQ(rig.fake.Count("/lumarel/v1/me"), 2);
}

TEST(Client, RefreshOutcomes) {
  // A refused refresh (400) means signed out, while a server failure (503) is reported as an
  // ordinary error, so a passing outage does not look like a lost session. Neither touches the
  // stored tokens. When the reply brings no refresh token, the new access token is saved beside
  // the old refresh token. The last row never reaches the token endpoint, so its status has no
  // effect.
  struct Case {
    std::string name;
    int status;
    bool rotate;
    bool no_refresh_stored;
    bool signed_out;     // the call ends in ErrSignedOut
    std::string error;   // else this text ("" = success)
    bool tokens_kept;    // the stored tokens are unchanged
  } cases[] = {
      {"refused", 400, true, false, true, "", true},
      {"server failure", 503, true, false, false, "oauth2: \"temporarily_unavailable\"", true},
      {"no refresh token in the reply", 200, false, false, false, "", false},
      {"nothing to refresh with", 200, true, true, true, "", true},
  };
  for (const auto& c : cases) {
    Rig rig;
    Tokens old = rig.SignedIn();
    if (c.no_refresh_stored) {
      // `old` is changed too, because it is compared later with what the store holds.
      old.refresh.clear();
      ASSERT_TRUE(rig.store->SaveTokens(old));
    }
    rig.fake.ExpireAccess();
    rig.fake.Edit([&](FakeService::Script& s) {
      s.refresh_status = c.status;
      s.rotate_refresh = c.rotate;
    });
    auto me = rig.client->Me(base::Context());
    if (c.signed_out) {
      ASSERT_FALSE(me) << c.name;
      EXPECT_TRUE(base::Is(me.error(), ErrSignedOut)) << c.name << ": " << me.error().Text();
    } else if (!c.error.empty()) {
      ASSERT_FALSE(me) << c.name;
      EXPECT_FALSE(base::Is(me.error(), ErrSignedOut)) << c.name;
      EXPECT_EQ(me.error().Text(), c.error) << c.name;
      // The reply echoed the refresh token; the error text must not.
      EXPECT_EQ(me.error().Text().find(old.refresh), std::string::npos) << me.error().Text();
    } else {
      EXPECT_TRUE(me) << c.name << ": " << me.error().Text();
    }
    auto now = rig.store->LoadTokens();
    ASSERT_TRUE(now) << c.name;
    if (c.tokens_kept) {
      EXPECT_EQ(*now, old) << c.name;
    } else {
      EXPECT_NE(now->access, old.access) << c.name;
      // Saving the reply's missing refresh token as empty would sign the person out at the next
      // expiry.
      EXPECT_EQ(now->refresh, old.refresh) << c.name;
    }
    EXPECT_EQ(rig.fake.Refreshes(), c.no_refresh_stored ? 0 : 1) << c.name;
  }
}

// Concurrent 401s refresh one after another, each from the tokens the
// previous one stored: the fake's refresh tokens are single-use, so a
// refresh that raced with another would be refused.
TEST(Client, ConcurrentRefreshesTakeTurns) {
  Rig rig;
  rig.SignedIn();
  rig.fake.ExpireAccess();
  // Holding the token reply keeps the old tokens in the store until all four calls have been sent
  // with them.
  rig.fake.Edit([](FakeService::Script& s) { s.hold_token = true; });
  constexpr int kCalls = 4;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes only its own element and no lock is needed; the
  // joins come before the texts are read.
  std::vector<std::string> errors(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      auto me = rig.client->Me(base::Context());
      if (!me) errors[i] = me.error().Text();
    });
  }
  // All four requests must have arrived before the release; a later one could find the renewed
  // token and never meet a 401.
  ASSERT_TRUE(rig.fake.WaitFor("/lumarel/v1/me", kCalls));
  ASSERT_TRUE(rig.fake.WaitFor("/lumarel/v1/auth/desktop/token", 1));
  rig.fake.Release();
  for (auto& t : threads) t.join();
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(errors[i], "") << i;
  EXPECT_EQ(rig.fake.MaxConcurrentRefreshes(), 1);
  // The number of refreshes is bounded and not fixed; what must hold is that no two overlap.
  EXPECT_GE(rig.fake.Refreshes(), 1);
  EXPECT_LE(rig.fake.Refreshes(), kCalls);
}

TEST(Client, PhotoSearchAndResolve) {
  Rig rig;
  rig.SignedIn();
  auto found = rig.client->SearchPhotos(base::Context(), "red bicycle", "", 3);
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0], (Photo{"unsplash:abc", "A red bicycle", "Jo on Unsplash", "Unsplash License",
                                "https://unsplash.com/photos/abc", "https://images.example/abc-small.jpg", 4000, 6000, 12}));
  EXPECT_EQ((*found)[1].likes, 0);

  auto res = rig.client->ResolvePhoto(base::Context(), "unsplash:a b/c?d&e");
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->url, "https://images.example/abc.jpg?w=2400");
  EXPECT_EQ(res->photo.id, "unsplash:a b/c?d&e");
  EXPECT_EQ(res->photo.width, 4000);

  auto log = rig.fake.Log();
  ASSERT_EQ(log.size(), 2u);
  // Parameters go out sorted by name, a space becomes "+", and an empty orientation is still sent.
  EXPECT_EQ(log[0].path + "?" + log[0].query, "/lumarel/v1/photos/search?n=3&orientation=&q=red+bicycle");
  // The id contains a space, "/", "?" and "&"; unescaped, the "&" would cut it short and start
  // another parameter.
  EXPECT_EQ(log[1].query, "id=unsplash%3Aa+b%2Fc%3Fd%26e");

  // Search failures name the path with its query, as the caller passed it.
  rig.fake.Edit([](FakeService::Script& s) {
    s.override_ = [](const httplib::Request&, httplib::Response& r) {
      r.status = 503;
      r.set_content(R"({"error":"photo search is down"})", "application/json");
      return true;
    };
  });
  // A reply with a failure status names path and query, unlike a transport failure, which names
  // only the host.
  EXPECT_EQ(rig.client->SearchPhotos(base::Context(), "cat", "tall", 2).error().Text(),
            "GET /lumarel/v1/photos/search?n=2&orientation=tall&q=cat: 503 photo search is down");
}

TEST(Client, MatchSendsTheBriefAsJSON) {
  Rig rig;
  rig.SignedIn();
  Brief b{"launch a cafe", "square", "instagram", "food", "creative", "en", true, false};
  auto m = rig.client->Match(base::Context(), b);
  ASSERT_TRUE(m) << m.error().Text();
  auto log = rig.fake.Log();
  ASSERT_EQ(log.size(), 1u);
  const std::string want = R"({"intent":"launch a cafe","format":"square","channel":"instagram","industry":"food",)"
                           R"("mode":"creative","language":"en","has_reference":true,"has_assets":false})";
  // An exact text comparison, so the order of the members counts and false values must be written
  // out too.
  EXPECT_EQ(log[0].body, want);
  EXPECT_EQ(log[0].Header("Content-Type"), "application/json");
  ASSERT_EQ(m->foundation.size(), 1u);
  // The card's text is the byte length of the brief in decimal, which ties this reply to the body
  // that was sent.
  EXPECT_EQ(m->foundation[0], (Card{"f1", "type", std::to_string(want.size())}));
  EXPECT_TRUE(m->cards.empty());
}

TEST(Client, SignOut) {
  struct Case {
    std::string name;
    bool with_refresh;
    bool revoke_fails;
  } cases[] = {{"revokes the refresh token", true, false},
               {"only an access token: nothing to revoke", false, false},
               {"a failing revoke does not matter", true, true}};
  for (const auto& c : cases) {
    Rig rig;
    Tokens t = rig.SignedIn();
    if (!c.with_refresh) {
      // With no refresh token there is nothing to revoke, so the log must stay empty while the
      // access token is still forgotten.
      ASSERT_TRUE(rig.store->SaveTokens({t.access, "", ""}));
    }
    if (c.revoke_fails) {
      rig.fake.Edit([](FakeService::Script& s) {
        s.override_ = [](const httplib::Request&, httplib::Response& r) {
          r.status = 500;
          return true;
        };
      });
    }
    ASSERT_TRUE(rig.client->SignOut()) << c.name;
    // Checked in all three cases: the tokens are gone even when the service answers the revoke
    // with 500.
    EXPECT_TRUE(base::Is(rig.store->LoadTokens().error(), secure::ErrNotFound)) << c.name;
    auto log = rig.fake.Log();
    if (!c.with_refresh) {
      EXPECT_TRUE(log.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0].path, "/lumarel/v1/auth/desktop/revoke");
    EXPECT_EQ(log[0].body, "client_id=lumarel-desktop&token=" + t.refresh);
    EXPECT_EQ(log[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    // The refresh token travels in the form body only; the access token is not sent along.
    EXPECT_EQ(log[0].Header("Authorization"), "");
  }

  // Only forgetting the tokens can fail.
  struct Stuck : TokenStore {
    base::Result<void> ClearTokens() override { return base::Fail(std::string("keychain: locked")); }
    // Only an access token, so SignOut skips the revoke and goes straight to ClearTokens; the
    // address given to the client is not contacted.
    base::Result<Tokens> LoadTokens() override { return Tokens{"a", "", ""}; }
    base::Result<void> SaveTokens(const Tokens&) override { return {}; }
  };
  Client c(Options{"http://127.0.0.1:9", std::make_shared<Stuck>(), {}});
  EXPECT_EQ(c.SignOut().error().Text(), "keychain: locked");
}

TEST(Client, TokensTravelOnlyOverHttpsOrToThisComputer) {
  struct Case {
    std::string base;
    bool allowed;
  } cases[] = {
      {"http://example.com", false},
      {"http://10.0.0.1:8080", false},
      {"http://127.0.0.1.example.com", false},
      {"HTTP://EXAMPLE.COM", false},
      {"ftp://example.com", false},
      {"example.com", false},
      {"http://127.0.0.1:1", true},
      {"http://localhost:1", true},
      {"http://[::1]:1", true},
      {"https://127.0.0.1:1", true},
  };
  for (const auto& c : cases) {
    auto store = std::make_shared<secure::Keychain>(secure::MemoryBackend());
    ASSERT_TRUE(store->SaveTokens({"at-secret", "rt-secret", ""}));
    bool opened = false;
    Client client(Options{c.base, store, [&](const std::string&) {
                            opened = true;
                            return base::Result<void>();
                          }});
    auto me = client.Me(base::Context());
    ASSERT_FALSE(me) << c.base;  // nothing listens on these
    // Allowed addresses fail as well, at connecting, so only the start of the text tells a refusal
    // from a failed connection.
    bool refused = me.error().Text().starts_with("the account service address");
    EXPECT_EQ(refused, !c.allowed) << c.base << ": " << me.error().Text();
    // Both stored tokens contain "secret", so one search covers them both.
    EXPECT_EQ(me.error().Text().find("secret"), std::string::npos) << me.error().Text();
    if (!c.allowed) {
      EXPECT_FALSE(client.SignIn(base::Context()));
      EXPECT_FALSE(opened) << c.base;  // the browser never sees the address
    }
  }
}

TEST(Client, TransportFailuresNameTheHostNeverTheQuery) {
  // A port that was just closed: connection refused.
  int port = 0;
  {
    FakeService gone;
    port = gone.Port();
  }
  auto store = std::make_shared<secure::Keychain>(secure::MemoryBackend());
  ASSERT_TRUE(store->SaveTokens({"at-secret", "rt-secret", ""}));
  Client client(Options{"http://127.0.0.1:" + std::to_string(port), store, {}});
  auto r = client.SearchPhotos(base::Context(), "private words", "", 3);
  ASSERT_FALSE(r);
  // Only scheme, host and port may stand between the quotes, with no path after them.
  const std::string want_prefix = "Get \"http://127.0.0.1:" + std::to_string(port) + "\": ";
  EXPECT_TRUE(r.error().Text().starts_with(want_prefix)) << r.error().Text();
  // Each piece is looked for separately, so a partly trimmed address would be caught too.
  for (const char* secret : {"private", "words", "n=3", "at-secret", "/lumarel"}) {
    EXPECT_EQ(r.error().Text().find(secret), std::string::npos) << r.error().Text();
  }

  // A time limit keeps its identity through the rewrite.
  Rig rig([](Options& o) { o.request_limit = std::chrono::milliseconds(300); });
  rig.SignedIn();
  // The reply is held back so that the 300 ms limit is what ends the call.
  rig.fake.Edit([](FakeService::Script& s) { s.hold_me = true; });
  auto me = rig.client->Me(base::Context());
  ASSERT_FALSE(me);
  // Callers recognise a timeout by identity; rewriting the text to hide the path must not lose it.
  EXPECT_TRUE(base::Is(me.error(), base::http::ErrTimeout)) << me.error().Text();
  EXPECT_EQ(me.error().Text(), "Get \"" + rig.fake.Base() + "\": timed out after 300ms");
}

TEST(Client, CancellingStopsARequestUnderWay) {
  // The caller's own context and Close must end a call in the same way, down to the error text.
  for (bool by_close : {false, true}) {
    Rig rig;
    rig.SignedIn();
    rig.fake.Edit([](FakeService::Script& s) { s.hold_me = true; });
    auto [ctx, cancel] = base::Context::WithCancel(base::Context());
    std::string error;
    // The thread takes its own copy of the context; `error` is shared by reference and read only
    // after the join.
    std::thread caller([&, ctx = ctx] {
      auto me = rig.client->Me(ctx);
      if (!me) error = me.error().Text();
    });
    // Without this wait the cancel could come before the request is sent, and the test would no
    // longer show that a running one is stopped.
    ASSERT_TRUE(rig.fake.WaitFor("/lumarel/v1/me", 1));
    if (by_close) {
      // Close returns only once the call has ended, so the join below has little left to wait for.
      rig.client->Close();
    } else {
      cancel();
    }
    caller.join();
    EXPECT_EQ(error, "context canceled") << by_close;
  }
}

TEST(Client, BaseFromEnv) {
  struct Case {
    const char* env;  // nullptr: unset
    std::string want;
  } cases[] = {
      {nullptr, kDefaultBase},
      {"", kDefaultBase},
      {"///", kDefaultBase},
      {"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
      {"https://staging.example.com/api/", "https://staging.example.com/api"},
  };
  for (const auto& c : cases) {
    // Unset and empty are separate cases with the same result. The environment belongs to the
    // whole process, so the variable is changed only while no other thread of this test runs, and
    // it is removed at the end.
    if (c.env == nullptr) {
      ::unsetenv("LUMAREL_API");
    } else {
      ::setenv("LUMAREL_API", c.env, 1);
    }
    EXPECT_EQ(BaseFromEnv(), c.want) << (c.env ? c.env : "unset");
  }
  ::unsetenv("LUMAREL_API");
  EXPECT_TRUE(std::string(kDefaultBase).starts_with("https://"));
  // New drops trailing slashes as well. A null store and an empty opener will do here because only
  // the address is read.
  EXPECT_EQ(New("https://x.example///", nullptr, {})->Base(), "https://x.example");
}

}  // namespace
}  // namespace cloud
