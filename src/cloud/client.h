#pragma once
// The client of the maker's account service: sign-in through the person's
// browser (OAuth 2 authorization code with a PKCE S256 challenge and a
// one-shot loopback callback page), the tokens kept in a TokenStore (the
// system keychain) and renewed once on a 401, and the service's endpoints:
// the account, background removal, photo search and resolve, design-card
// match. Successful replies are enveloped as {"data": ...}; failures as
// {"error": ..., "message": ...}.
//
// Bearer and refresh tokens travel only over https (plain http only to a
// service on this computer, for tests); no token, code or key is ever put
// into an error text, and transport errors name the host, never a path or
// query. A Client is safe for concurrent use; Close (or the destructor)
// cancels sign-ins and requests under way and waits for them, so no thread
// it started outlives it.
//
// The token and revoke endpoints' redirects are never followed: they would
// carry the code or a refresh token. The loopback fake of the service
// (fake_service_testing.h) is also the program lumarel-fake-account, which
// the journeys, or a person trying the program, reach through LUMAREL_API.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "base/clock.h"
#include "base/context.h"
#include "photos/finder.h"
#include "secure/keychain.h"

namespace cloud {

namespace oauth {
struct Grant;
}

using photos::Photo;
using secure::Tokens;
using secure::TokenStore;

// The one "signed out" outcome, compared by identity.
inline const base::ErrorId ErrSignedOut{"signed out"};

// The public identifier of this program at the service (not a secret).
inline constexpr const char* kClientID = "lumarel-desktop";
// The service's built-in address, the build setting LUMAREL_API_BASE;
// LUMAREL_API overrides it.
extern const char* const kDefaultBase;

inline constexpr std::chrono::seconds kRequestLimit{30};
inline constexpr std::chrono::seconds kCutoutLimit{180};
inline constexpr std::chrono::seconds kRevokeLimit{5};

struct Account {
  std::string id;
  std::string name;
  std::string email;
  std::string avatar;  // picture address; omitted from JSON when empty
  bool operator==(const Account&) const = default;
};
base::OrderedJson ToJSON(const Account& a);

// What a design is for.
struct Brief {
  std::string intent, format, channel, industry, mode, language;
  bool has_reference = false;
  bool has_assets = false;
};
base::OrderedJson ToJSON(const Brief& b);

struct Card {
  std::string id, kind, text;
  bool operator==(const Card&) const = default;
};
struct Match {
  std::vector<Card> foundation;
  std::vector<Card> cards;
};

struct Box {
  int64_t X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const Box&) const = default;
};

// The reply of background removal.
struct CutoutResult {
  bool ok = false;
  std::vector<std::string> reasons;   // why it is not usable
  std::vector<std::string> warnings;  // doubts about a usable cut-out
  double coverage = 0;                // share of the photo covered by the subject
  double uncertain = 0;               // share of soft, uncertain edge
  int64_t parts = 0;
  std::vector<std::string> touches;   // sides the subject touches
  int64_t width = 0, height = 0;
  std::optional<Box> box;
  std::string cutout;  // PNG with transparency, standard base64
  std::string mask;    // grey PNG, standard base64
};
base::OrderedJson ToJSON(const CutoutResult& r);

struct Resolved {
  std::string url;  // the full-size file
  Photo photo;
};

// Opens an address in the person's browser.
using BrowserOpener = std::function<base::Result<void>(const std::string& url)>;

// LUMAREL_API without its trailing slashes; the built-in address when that
// leaves nothing.
std::string BaseFromEnv();

struct Options {
  std::string base;  // trailing "/" dropped
  std::shared_ptr<TokenStore> store;
  BrowserOpener open_browser;
  std::chrono::milliseconds request_limit = kRequestLimit;
  std::chrono::milliseconds cutout_limit = kCutoutLimit;
  std::chrono::milliseconds revoke_limit = kRevokeLimit;
  // Wall clock for token expiries; the system's when empty.
  std::function<std::chrono::system_clock::time_point()> now;
  // Stylesheets of the callback page's two web fonts, and the font
  // service the page connects to early.
  std::string font_switzer = "https://api.fontshare.com/v2/css?f[]=switzer@400,600&display=swap";
  std::string font_switzer_origin = "https://api.fontshare.com";
  std::string font_headline = "https://fonts.googleapis.com/css2?family=Stack+Sans+Headline&display=swap";
};

// A request body sent as it is.
struct RawBody {
  std::string data;
  std::string content_type;
  std::chrono::milliseconds timeout{0};  // above zero: replaces the request limit
};

class Client {
 public:
  explicit Client(Options opt);
  ~Client();  // Close
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& Base() const { return opt_.base; }

  // Runs the browser sign-in (waits for the callback until ctx ends), keeps
  // the tokens, and answers the signed-in account.
  base::Result<Account> SignIn(const base::Context& ctx);
  // Tells the service the refresh token is dead (at most revoke_limit, any
  // failure ignored), then forgets the tokens; only the latter can fail.
  base::Result<void> SignOut();
  // Renews the access token with the refresh token. One at a time: a
  // refresh that waited starts from the tokens the previous one stored.
  base::Result<void> Refresh(const base::Context& ctx);

  base::Result<Account> Me(const base::Context& ctx);
  base::Result<cloud::Match> Match(const base::Context& ctx, const Brief& brief);
  base::Result<CutoutResult> Cutout(const base::Context& ctx, const std::string& file_name, std::string_view image);
  base::Result<std::vector<Photo>> SearchPhotos(const base::Context& ctx, const std::string& query,
                                                const std::string& orientation, int count);
  base::Result<Resolved> ResolvePhoto(const base::Context& ctx, const std::string& id);

  // Cancels every call under way and waits until they have returned; later
  // calls answer "context canceled". Idempotent. Never from inside a call
  // of this client (its browser opener, say): it would wait for itself.
  void Close();

 private:
  using Body = std::variant<std::monostate, RawBody, base::OrderedJson>;

  // A call's context: the caller's, also ended by Close; counted so that
  // Close can wait for it.
  class Call {
   public:
    Call(Client& c, const base::Context& parent);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    const base::Context& ctx() const { return ctx_; }

   private:
    Client& c_;
    base::Context ctx_;
    std::function<void()> cancel_;
    uint64_t hook_ = 0;
  };

  // The authorised request: the payload under "data" (null when the reply
  // carries null).
  base::Result<base::Json> Do(const base::Context& ctx, const std::string& method, const std::string& path,
                              const Body& body);
  // The one way out to the network: refuses a base that is not https (or
  // plain http to this computer), and turns transport failures into texts
  // that name the host only.
  base::Result<base::http::Response> Send(const base::Context& ctx, base::http::Request req,
                                          std::chrono::milliseconds limit, bool follow_redirects);
  base::Result<void> CheckBase() const;
  // A grant at the token endpoint.
  base::Result<oauth::Grant> RequestToken(const base::Context& ctx, const std::map<std::string, std::string>& form);
  base::Result<Tokens> tokens();
  base::Result<void> save(const oauth::Grant& g);
  std::chrono::system_clock::time_point now() const;

  Options opt_;
  std::mutex mu_;  // serialises refreshes

  std::mutex calls_mu_;
  std::condition_variable calls_cv_;
  int calls_ = 0;  // guarded by calls_mu_
  base::Context root_;   // ended by Close; every call's context follows it
  std::function<void()> cancel_root_;
};

// The client of the program: base, store and browser opener.
std::unique_ptr<Client> New(const std::string& base, std::shared_ptr<TokenStore> store, BrowserOpener open);

// The callback page: a complete HTML document saying whether the sign-in
// worked, with the client's font stylesheets.
std::string CallbackPage(bool ok, const Options& opt);

// Opens http and https addresses with xdg-open; anything else is refused
// before a process starts. `program` replaces xdg-open, and `clock` times
// the wait for the opener's verdict (tests); the clock must outlive the
// opener.
BrowserOpener SystemBrowser(std::string program = "xdg-open", base::Clock& clock = base::RealClock());

}  // namespace cloud
