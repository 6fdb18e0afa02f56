/*
 * Runs an HTTP server on its own thread and answers from state that one mutex guards. Serve logs
 * each request, wakes WaitFor, offers the request to the scripted override and then dispatches by
 * path; the handlers run with the lock held and use the script, the live tokens and the pending
 * codes. A test changes the script with Edit, may hold replies back until Release, and reads
 * copies of the log, uploads and faults afterwards.
 */
#pragma once
// Tests only: a loopback fake of the account service on cpp-httplib (an HTTP
// stack independent of the client's libcurl). It speaks the service's wire
// forms: the OAuth 2 authorize redirect and token endpoint (checking the
// client id, the redirect address and the PKCE verifier against the
// challenge, with single-use codes and rotating refresh tokens), revoke, the
// enveloped endpoints behind Bearer tokens, and the multipart upload, which
// it parses with its own parser. Every request is logged.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace cloud::testing {

// One request as it arrived. The query is the raw text after the '?', still percent-encoded.
struct Logged {
  std::string method, path, query, body;
  httplib::Headers headers;
  // An absent header and an empty one both give an empty string. Names compare without regard to
  // case, as httplib's Headers does.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Upload {
  std::string field, filename, content_type, content;
};

class FakeService {
 public:
  // Scripted behaviour; set before the requests that need it (under mu).
  struct Script {
    std::string deny;                 // authorize redirects with error=<deny>
    int refresh_status = 200;         // 400: invalid_grant, 5xx: a server failure
    bool rotate_refresh = true;       // false: refresh replies carry no refresh_token
    int expires_in = 3600;
    bool hold_token = false;          // token requests wait until Release()
    bool hold_me = false;             // /me waits until Release()
    std::string account = R"({"id":"u-1","name":"Ada Lovelace","email":"ada@example.com","avatar":"https://example.com/a.png"})";
    // Answers a request instead of the fake when it returns true.
    std::function<bool(const httplib::Request&, httplib::Response&)> override_;
    // Sees each request with its answer, outside the fake's lock.
    std::function<void(const httplib::Request&, const httplib::Response&)> observe;
  };

  FakeService() {
    auto handle = [this](const httplib::Request& q, httplib::Response& r) {
      Serve(q, r);
      std::function<void(const httplib::Request&, const httplib::Response&)> observe;
      {
        // Serve has let go of the mutex by now. The observer is copied under the lock and called
        // after it, so it may use Count, Edit and the other locking methods without a deadlock.
        std::lock_guard lock(mu_);
        observe = script_.observe;
      }
      if (observe) observe(q, r);
    };
    // One handler takes every GET and POST path; the routing is done in Serve.
    svr_.Get(".*", handle);
    svr_.Post(".*", handle);
    // Binding before the thread starts fixes the port, so Base() is right as soon as the
    // constructor returns.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    // listen_after_bind has begun accepting once is_running is set; the
    // port is bound already, so a connection made earlier waits in the queue.
    for (int i = 0; i < 60000 && !svr_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeService() {
    // Handlers waiting on a held reply must be woken first, or stopping the server and joining its
    // thread would wait on them.
    Release();
    svr_.stop();
    thread_.join();
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

  // Gives the store a signed-in state the fake accepts.
  std::pair<std::string, std::string> IssueTokens() {
    std::lock_guard lock(mu_);
    // A braced list is evaluated left to right, so a new fake gives "at-1" and then "rt-2".
    return {NewAccessLocked(), NewRefreshLocked()};
  }
  // Makes every access token issued so far stale (the next call gets 401).
  void ExpireAccess() {
    std::lock_guard lock(mu_);
    // Refresh tokens stay valid, so a client that gets the 401 can still recover with a refresh.
    access_.clear();
  }
  void Release() {
    {
      // The flag changes under the mutex so that a handler between testing it and going to sleep
      // cannot miss the wake-up. It is not reset: after the first Release later holds pass
      // straight through.
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

  template <typename F>
  void Edit(F f) {
    // f runs with the lock held and the mutex is not recursive, so f must not call this object's
    // locking methods.
    std::lock_guard lock(mu_);
    f(script_);
  }

  std::vector<Logged> Log() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  int Count(const std::string& path) const {
    std::lock_guard lock(mu_);
    int n = 0;
    // Paths are compared without the query, so the same path with different parameters adds up.
    for (const auto& l : log_) n += l.path == path;
    return n;
  }
  std::vector<Upload> Uploads() const {
    std::lock_guard lock(mu_);
    return uploads_;
  }
  // Faults the fake saw in what the client sent (empty when none).
  std::vector<std::string> Faults() const {
    std::lock_guard lock(mu_);
    return faults_;
  }
  int Exchanges() const {
    std::lock_guard lock(mu_);
    return exchanges_;
  }
  int Refreshes() const {
    std::lock_guard lock(mu_);
    return refreshes_;
  }
  int MaxConcurrentRefreshes() const {
    std::lock_guard lock(mu_);
    return max_refreshing_;
  }
  // Waits until n requests to path have arrived (true) or 60 s passed.
  bool WaitFor(const std::string& path, int n) {
    std::unique_lock lock(mu_);
    // The whole log is counted at each wake-up, so requests that came before this call count too,
    // as do requests whose replies are still held.
    return seen_cv_.wait_for(lock, std::chrono::seconds(60), [&] {
      int c = 0;
      for (const auto& l : log_) c += l.path == path;
      return c >= n;
    });
  }

  // base64url(SHA-256(verifier)) without padding, as RFC 7636 defines S256.
  static std::string S256(const std::string& verifier) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
    // A 32-byte digest encodes to 44 characters plus a closing NUL, which fits in 64. The last of
    // the 44 is one '=', so 43 remain after trimming, the length Authorize asks for.
    unsigned char b64[64] = {0};
    int n = EVP_EncodeBlock(b64, d, sizeof d);
    std::string out(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
  }

 private:
  // What the authorize request fixed for one code. Token compares the exchange with it and keeps
  // the entry afterwards, marked used, so a second exchange is refused.
  struct Pending {
    std::string challenge, redirect_uri;
    bool used = false;
  };

  void Fault(std::string f) { faults_.push_back(std::move(f)); }

  // Call with mu_ held. The serial is shared with refresh tokens and codes, so no number is given
  // out twice.
  std::string NewAccessLocked() {
    std::string t = "at-" + std::to_string(++serial_);
    access_.insert(t);
    return t;
  }
  std::string NewRefreshLocked() {
    std::string t = "rt-" + std::to_string(++serial_);
    refresh_.insert(t);
    return t;
  }

  static void Json(httplib::Response& r, int status, const std::string& body) {
    r.status = status;
    r.set_content(body, "application/json");
  }

  void Serve(const httplib::Request& q, httplib::Response& r) {
    // A unique_lock, not a lock_guard, because a held reply waits on cv_ and must give up the
    // mutex meanwhile.
    std::unique_lock lock(mu_);
    Logged l{q.method, q.path, "", q.body, q.headers};
    if (auto at = q.target.find('?'); at != std::string::npos) l.query = q.target.substr(at + 1);
    // Logged before anything can answer or wait, so WaitFor and Count also see held, overridden
    // and refused requests.
    log_.push_back(l);
    seen_cv_.notify_all();
    // The override runs with the lock held and must not call the locking methods. It comes before
    // the token check, so it can answer for any path, with or without a Bearer token.
    if (script_.override_ && script_.override_(q, r)) return;
    const std::string& p = q.path;
    if (p == "/lumarel/v1/auth/desktop/authorize") return Authorize(q, r);
    if (p == "/lumarel/v1/auth/desktop/token") return Token(q, r, lock);
    if (p == "/lumarel/v1/auth/desktop/revoke") {
      if (q.has_header("Authorization")) Fault("revoke carried an Authorization header");
      r.status = 200;
      return;
    }
    // Everything else is behind a Bearer token.
    std::string auth = q.get_header_value("Authorization");
    // Seven is the length of "Bearer ", so the rest is the bare token. It must still be in
    // access_, which ExpireAccess empties.
    if (!auth.starts_with("Bearer ") || !access_.count(auth.substr(7))) {
      return Json(r, 401, R"({"error":"unauthorized"})");
    }
    if (q.get_header_value("Accept") != "application/json") Fault("no Accept: application/json");
    if (p == "/lumarel/v1/me") {
      // The wait gives up mu_, so other requests are served and Release can get in. The account is
      // read after waking, so an Edit made during the hold shows in the reply.
      if (script_.hold_me) cv_.wait(lock, [this] { return released_; });
      return Json(r, 200, R"({"data":{"account":)" + script_.account + "}}");
    }
    if (p == "/lumarel/v1/cutout" && q.method == "POST") return Cutout(q, r);
    if (p == "/lumarel/v1/photos/search") {
      return Json(r, 200,
                  R"({"data":[{"id":"unsplash:abc","title":"A red bicycle","creator":"Jo on Unsplash","license":"Unsplash License","page":"https://unsplash.com/photos/abc","thumb":"https://images.example/abc-small.jpg","width":4000,"height":6000,"likes":12},)"
                  R"({"id":"openverse:x1","title":"Bike","creator":"K","license":"CC0","page":"https://wordpress.org/openverse/x1","thumb":"https://t.example/x1","width":2000,"height":1500}]})");
    }
    if (p == "/lumarel/v1/photos/resolve") {
      // The asked id comes back in the photo, which shows a test what the client sent.
      return Json(r, 200,
                  R"({"data":{"url":"https://images.example/abc.jpg?w=2400","photo":{"id":")" + q.get_param_value("id") +
                      R"(","title":"A red bicycle","width":4000,"height":6000}}})");
    }
    // The card's text is the byte length of the request body: a body of 20 bytes gives "20".
    if (p == "/lumarel/v1/brain/match") return Json(r, 200, R"({"data":{"foundation":[{"id":"f1","kind":"type","text":")" +
                                                                 std::to_string(q.body.size()) +
                                                                 R"("}],"cards":[]}})");
    Json(r, 404, R"({"error":"not found"})");
  }

  void Authorize(const httplib::Request& q, httplib::Response& r) {
    std::string redirect = q.get_param_value("redirect_uri");
    std::string challenge = q.get_param_value("code_challenge");
    // The challenge must have 43 characters, an unpadded base64url SHA-256. The redirect must be a
    // loopback address ending in "/callback", and a scope parameter must be absent.
    bool ok = q.get_param_value("client_id") == "lumarel-desktop" && q.get_param_value("response_type") == "code" &&
              q.get_param_value("code_challenge_method") == "S256" && challenge.size() == 43 &&
              redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/callback") &&
              !q.get_param_value("state").empty() && !q.has_param("scope");
    if (!ok) {
      // A bad request gets a plain 400 and no redirect, so the client's callback is not called.
      Fault("authorize request: " + q.target);
      r.status = 400;
      r.set_content("bad authorization request", "text/plain");
      return;
    }
    // get_param_value has already decoded the state, so it is encoded again before it goes into
    // the redirect's query.
    std::string state = httplib::detail::encode_query_param(q.get_param_value("state"));
    // A denial still returns the state, so the client can match it to its sign-in, but no code is
    // made.
    if (!script_.deny.empty()) {
      r.set_redirect(redirect + "?error=" + script_.deny + "&state=" + state, 302);
      return;
    }
    std::string code = "code-" + std::to_string(++serial_);
    codes_[code] = Pending{challenge, redirect};
    r.set_redirect(redirect + "?code=" + code + "&state=" + state, 302);
  }

  // Takes the caller's lock because a held token request has to release it while waiting.
  void Token(const httplib::Request& q, httplib::Response& r, std::unique_lock<std::mutex>& lock) {
    if (q.has_header("Authorization")) Fault("token request carried an Authorization header");
    if (!q.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
      Fault("token request is not a form");
    }
    httplib::Params form;
    httplib::detail::parse_query_text(q.body, form);
    auto get = [&form](const char* k) {
      auto it = form.find(k);
      return it == form.end() ? std::string() : it->second;
    };
    if (get("client_id") != "lumarel-desktop") return Json(r, 401, R"({"error":"invalid_client"})");
    const std::string grant = get("grant_type");
    if (grant == "refresh_token") {
      ++refreshes_;
      ++refreshing_;
      // The peak is taken before the hold. Two refreshes held together raise it to 2, while two in
      // a row leave it at 1. Only the hold gives up the mutex here, so an overlap can show only
      // with hold_token set.
      max_refreshing_ = std::max(max_refreshing_, refreshing_);
      if (script_.hold_token) cv_.wait(lock, [this] { return released_; });
      --refreshing_;
      std::string rt = get("refresh_token");
      // A server failure leaves the refresh token in place, so a later retry with it can succeed.
      // The description repeats the token, which lets a test notice a client that copies server
      // text into its errors.
      if (script_.refresh_status >= 500) {
        return Json(r, script_.refresh_status, R"({"error":"temporarily_unavailable","error_description":")" + rt + "\"}");
      }
      // Any scripted status below 500 other than 200 is answered as 400 invalid_grant, and so is a
      // token that is not in refresh_.
      if (script_.refresh_status != 200 || !refresh_.count(rt)) {
        return Json(r, 400, R"({"error":"invalid_grant","error_description":"refresh token )" + rt + " is not valid\"}");
      }
      std::string reply = R"({"access_token":")" + NewAccessLocked() + R"(","token_type":"Bearer","expires_in":)" +
                          std::to_string(script_.expires_in);
      if (script_.rotate_refresh) {
        // The old token dies with the rotation: a client that sends it again gets invalid_grant
        // and has to use the new one.
        refresh_.erase(rt);
        reply += R"(,"refresh_token":")" + NewRefreshLocked() + "\"";
      }
      return Json(r, 200, reply + "}");
    }
    if (grant == "authorization_code") {
      ++exchanges_;
      if (script_.hold_token) cv_.wait(lock, [this] { return released_; });
      auto it = codes_.find(get("code"));
      if (it == codes_.end() || it->second.used) return Json(r, 400, R"({"error":"invalid_grant"})");
      // Marked before the remaining checks, so an exchange that fails on the redirect address or
      // the verifier spends its code too.
      it->second.used = true;
      if (get("redirect_uri") != it->second.redirect_uri) {
        Fault("redirect_uri differs from the authorization request");
        return Json(r, 400, R"({"error":"invalid_grant"})");
      }
      std::string verifier = get("code_verifier");
      // RFC 7636 allows verifiers of 43 to 128 characters. The posted verifier is hashed here and
      // must give the challenge stored at the authorize step.
      if (verifier.size() < 43 || verifier.size() > 128 || S256(verifier) != it->second.challenge) {
        Fault("PKCE verifier does not match the challenge");
        return Json(r, 400, R"({"error":"invalid_grant","error_description":"PKCE verification failed"})");
      }
      return Json(r, 200,
                  R"({"access_token":")" + NewAccessLocked() + R"(","token_type":"Bearer","refresh_token":")" +
                      NewRefreshLocked() + R"(","expires_in":)" + std::to_string(script_.expires_in) + "}");
    }
    Json(r, 400, R"({"error":"unsupported_grant_type"})");
  }

  void Cutout(const httplib::Request& q, httplib::Response& r) {
    // Exactly one file part is accepted; an extra part beside the image is also a fault.
    if (!q.is_multipart_form_data() || !q.has_file("image") || q.files.size() != 1) {
      Fault("cutout upload is not one multipart file part named image");
      return Json(r, 400, R"({"error":"bad upload"})");
    }
    auto f = q.get_file_value("image");
    // Kept as httplib parsed it, so a test can compare the name, type and bytes with what it sent.
    // The reply below is the same for each upload.
    uploads_.push_back(Upload{f.name, f.filename, f.content_type, f.content});
    Json(r, 200,
         R"({"data":{"ok":true,"reasons":[],"warnings":["the hair is soft"],"coverage":0.42,"uncertain":0.03,"parts":1,)"
         R"("touches":["bottom"],"width":640,"height":480,"box":{"X":10,"Y":20,"W":300,"H":400},"cutout":"iVBORw0KGgo=","mask":"bWFzaw=="}})");
  }

  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  // cv_ wakes replies held for Release and seen_cv_ wakes WaitFor; both are used with mu_.
  std::condition_variable cv_, seen_cv_;
  bool released_ = false;
  Script script_;
  int serial_ = 0;
  std::set<std::string> access_, refresh_;
  std::map<std::string, Pending> codes_;
  std::vector<Logged> log_;
  std::vector<Upload> uploads_;
  std::vector<std::string> faults_;
  // exchanges_ and refreshes_ go up before the grant is checked, so refused ones count too.
  // refreshing_ is the number of refreshes in progress, and max_refreshing_ keeps its peak.
  int exchanges_ = 0, refreshes_ = 0, refreshing_ = 0, max_refreshing_ = 0;
};

}  // namespace cloud::testing
