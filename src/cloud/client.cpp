/*
 * Turns each endpoint method into an authorised HTTP request and its JSON reply into a typed
 * record. An endpoint method opens a Call, which ties the caller's context to the client's root
 * context and counts the work, so that Close can cancel it and wait for it. Do adds the stored
 * access token and unwraps the reply; on a 401 it has Refresh save new tokens and tries once more.
 * mu_ keeps refreshes apart, while calls_mu_ guards only the count. Failures come back as Results,
 * with ErrSignedOut where a new sign-in is needed.
 */
#include "cloud/client.h"

#include <cstdlib>

#include "base/decode.h"
#include "base/gofmt.h"
#include "base/time.h"
#include "base/url.h"
#include "cloud/oauth.h"
#include "cloud/oauth.h"
#include "cloud/records.h"
#include "cloud/wire.h"

namespace cloud {

namespace http = base::http;

const char* const kDefaultBase = LUMAREL_API_BASE;

// Trailing slashes go before the empty test, so a variable holding just "/" also selects the
// default.
std::string BaseFromEnv() {
  const char* v = std::getenv("LUMAREL_API");
  std::string base = v != nullptr ? v : "";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base.empty() ? std::string(kDefaultBase) : base;
}

// Options not set here keep their defaults, including the time limits.
std::unique_ptr<Client> New(const std::string& base, std::shared_ptr<TokenStore> store, BrowserOpener open) {
  Options o;
  o.base = base;
  o.store = std::move(store);
  o.open_browser = std::move(open);
  return std::make_unique<Client>(std::move(o));
}

// ---- calls and their contexts ----

Client::Client(Options opt) : opt_(std::move(opt)) {
  while (!opt_.base.empty() && opt_.base.back() == '/') opt_.base.pop_back();
  auto [root, cancel] = base::Context::WithCancel(base::Context());
  root_ = root;
  cancel_root_ = cancel;
}

Client::~Client() { Close(); }

// Cancels first, so the wait is for calls that are already winding down. It must not run on a
// thread that is itself inside a Call, since the count could then never reach zero.
void Client::Close() {
  cancel_root_();
  std::unique_lock lock(calls_mu_);
  calls_cv_.wait(lock, [this] { return calls_ == 0; });
}

// The call is counted before it is hooked to the root context, so a Close that cancels it also
// waits for it. A Call made after Close starts out cancelled.
Client::Call::Call(Client& c, const base::Context& parent) : c_(c) {
  auto [ctx, cancel] = base::Context::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
  {
    std::lock_guard lock(c_.calls_mu_);
    ++c_.calls_;
  }
  // Registered first, checked after: a Close in between is never missed.
  hook_ = c_.root_.OnCancel(cancel_);
  if (c_.root_.Done()) cancel_();
}

Client::Call::~Call() {
  // The hook goes while the call is still counted, so Close can't return with it still registered.
  c_.root_.RemoveOnCancel(hook_);
  cancel_();
  {
    std::lock_guard lock(c_.calls_mu_);
    --c_.calls_;
  }
  c_.calls_cv_.notify_all();
}

// ---- tokens ----

base::Result<Tokens> Client::tokens() {
  if (!opt_.store) return base::Fail(ErrSignedOut);
  auto t = opt_.store->LoadTokens();
  // A failed load and an empty access token both read as signed out. Expiry isn't looked at: a
  // stale token shows itself by the 401 it gets in Do.
  if (!t || t->access.empty()) return base::Fail(ErrSignedOut);
  return t;
}

base::Result<void> Client::save(const oauth::Grant& g) {
  // expiry stays empty when the grant has none. Otherwise it is stored as text in whole seconds,
  // so a fraction is lost.
  Tokens t{g.access, g.refresh, ""};
  if (g.expiry) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(g.expiry->time_since_epoch()).count();
    t.expiry = base::FormatRFC3339(ns);
  }
  if (!opt_.store) return base::Fail(std::string("no token store"));
  return opt_.store->SaveTokens(t);
}

// A clock given in the options replaces the system clock.
std::chrono::system_clock::time_point Client::now() const {
  return opt_.now ? opt_.now() : std::chrono::system_clock::now();
}

// ---- the authorised request ----

base::Result<base::Json> Client::Do(const base::Context& ctx, const std::string& method, const std::string& path,
                                    const Body& body) {
  // At most two passes: the second runs only after a 401 and a successful Refresh. Tokens are
  // loaded anew in each pass, which is how the second picks up the token just saved.
  for (int attempt = 0;; ++attempt) {
    auto t = tokens();
    if (!t) return base::Fail(t.error());
    http::Request req;
    req.method = method;
    req.url = opt_.base + path;
    req.headers.emplace("Authorization", "Bearer " + t->access);
    req.headers.emplace("Accept", "application/json");
    auto limit = opt_.request_limit;
    // A body of neither kind, such as the {} that Me passes, sends no content and no Content-Type.
    if (const auto* raw = std::get_if<RawBody>(&body)) {
      // Copied, not moved, because a second pass must be able to send the same bytes again.
      req.body = raw->data;
      req.headers.emplace("Content-Type", raw->content_type);
      // A limit of zero keeps request_limit; Cutout passes its own here.
      if (raw->timeout.count() > 0) limit = raw->timeout;
    } else if (const auto* json = std::get_if<base::OrderedJson>(&body)) {
      auto text = base::Compact(*json);
      if (!text) return base::Fail(text.error());
      req.body = *text;
      req.headers.emplace("Content-Type", "application/json");
    }
    auto resp = Send(ctx, req, limit, /*follow_redirects=*/true);
    if (!resp) return base::Fail(resp.error());

    if (resp->status == 401) {
      // A fresh token was refused as well, so another refresh wouldn't help.
      if (attempt > 0) return base::Fail(ErrSignedOut);
      if (auto r = Refresh(ctx); !r) return base::Fail(r.error());
      continue;
    }
    if (resp->status < 300) {
      auto doc = base::ParseJSON(resp->body);
      if (!doc) return base::Fail(doc.error());
      base::Decoder d;
      d.Root(*doc, "reply");
      if (auto e = d.Err(); !e) return base::Fail(e.error());
      // The key must be there but its value may be null: {"data": null} passes and {} fails.
      // SearchPhotos relies on this for an empty result.
      if (doc->is_null() || !doc->contains("data")) {
        return base::Fail(std::string("unexpected end of JSON input"));
      }
      return std::move((*doc)["data"]);
    }
    // Best effort: if the body isn't a JSON object, text stays empty and the error carries just
    // method, path and status, as in "GET /lumarel/v1/me: 502 ".
    std::string text;
    if (auto doc = base::ParseJSON(resp->body); doc && doc->is_object()) {
      base::Decoder d;
      base::Fields f = d.Root(*doc, "reply");
      text = f.Str("error");
      if (text.empty()) text = f.Str("message");
    }
    return base::Fail(base::Errorf("{} {}: {} {}", method, path, resp->status, text));
  }
}

// ---- refresh and sign-out ----

base::Result<void> Client::Refresh(const base::Context& parent) {
  Call call(*this, parent);
  // Held through the request and the save, so refreshes run one at a time. Tokens are loaded under
  // the lock: a caller that waited sends the refresh token the previous one saved, not the one it
  // replaced.
  std::lock_guard lock(mu_);
  auto t = tokens();
  if (!t || t->refresh.empty()) return base::Fail(ErrSignedOut);
  auto g = RequestToken(call.ctx(), {{"client_id", kClientID},
                                     {"grant_type", "refresh_token"},
                                     {"refresh_token", t->refresh}});
  if (!g) {
    // Only a refusal means signed out. Other errors, such as a lost connection, pass through and
    // leave the stored tokens for a later try.
    if (base::Is(g.error(), oauth::ErrRefused)) return base::Fail(ErrSignedOut);
    return base::Fail(g.error());
  }
  // The reply may leave out the refresh token. Without this the save would store an empty one, and
  // the next Refresh would report signed out.
  if (g->refresh.empty()) g->refresh = t->refresh;
  return save(*g);
}

// Goes straight to Send and not through Do: it needs no access token, and a 401 here must not
// start another refresh while Refresh holds mu_.
base::Result<oauth::Grant> Client::RequestToken(const base::Context& ctx, const std::map<std::string, std::string>& form) {
  http::Request req;
  req.method = "POST";
  req.url = opt_.base + "/lumarel/v1/auth/desktop/token";
  req.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  req.body = oauth::FormBody(form);
  // A redirect could carry the form (with its code or refresh token) to
  // another address; the token endpoint has no reason to send one.
  auto resp = Send(ctx, req, opt_.request_limit, /*follow_redirects=*/false);
  if (!resp) return base::Fail(resp.error());
  return oauth::ReadTokenReply(*resp, now());
}

base::Result<void> Client::SignOut() {
  // No caller context is taken, so only Close or the time limit can cut the request short.
  Call call(*this, base::Context());
  if (!opt_.store) return base::Fail(std::string("no token store"));
  auto t = opt_.store->LoadTokens();
  // Revoking comes before clearing because it needs the stored refresh token. Its outcome is
  // ignored, so signing out on this machine also works offline.
  if (t && !t->refresh.empty()) {
    http::Request req;
    req.method = "POST";
    req.url = opt_.base + "/lumarel/v1/auth/desktop/revoke";
    req.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
    req.body = oauth::FormBody({{"client_id", kClientID}, {"token", t->refresh}});
    (void)Send(call.ctx(), req, opt_.revoke_limit, /*follow_redirects=*/false);
  }
  return opt_.store->ClearTokens();
}

// ---- endpoints ----

namespace {

// A payload read into a record; the decoder's first type error fails it.
template <typename T, typename ReadFn>
base::Result<T> Decode(const base::Json& data, const char* name, ReadFn read) {
  base::Decoder d;
  // The error is asked for after the read, as read returns a plain record and type errors collect
  // in d.
  T out = read(d.Root(data, name));
  if (auto e = d.Err(); !e) return base::Fail(e.error());
  return out;
}

}  // namespace

base::Result<Account> Client::Me(const base::Context& parent) {
  Call call(*this, parent);
  auto data = Do(call.ctx(), "GET", "/lumarel/v1/me", {});
  if (!data) return base::Fail(data.error());
  // The record sits one level down, under "account" inside the payload.
  return Decode<Account>(*data, "me", [](const base::Fields& f) { return ReadAccount(f.Obj("account")); });
}

base::Result<cloud::Match> Client::Match(const base::Context& parent, const Brief& brief) {
  Call call(*this, parent);
  auto data = Do(call.ctx(), "POST", "/lumarel/v1/brain/match", ToJSON(brief));
  if (!data) return base::Fail(data.error());
  // The cloud:: is needed here: inside a member function, plain Match names the method and not the
  // type.
  return Decode<cloud::Match>(*data, "match", ReadMatch);
}

base::Result<CutoutResult> Client::Cutout(const base::Context& parent, const std::string& file_name,
                                          std::string_view image) {
  Call call(*this, parent);
  auto form = wire::FilePart("image", file_name, image);
  // The content type comes from the same FilePart result as the body, and the two must stay
  // together.
  RawBody body{std::move(form.body), std::move(form.content_type), opt_.cutout_limit};
  auto data = Do(call.ctx(), "POST", "/lumarel/v1/cutout", std::move(body));
  if (!data) return base::Fail(data.error());
  return Decode<CutoutResult>(*data, "cutout", ReadCutout);
}

base::Result<std::vector<Photo>> Client::SearchPhotos(const base::Context& parent, const std::string& query,
                                                      const std::string& orientation, int count) {
  Call call(*this, parent);
  // FormEncode escapes the values and puts them in key order. An empty orientation is still sent,
  // as "orientation=".
  std::string path = "/lumarel/v1/photos/search?" +
                     base::FormEncode({{"n", base::Itoa(count)}, {"orientation", orientation}, {"q", query}});
  auto data = Do(call.ctx(), "GET", path, {});
  if (!data) return base::Fail(data.error());
  std::vector<Photo> out;
  // A null payload means no photos and isn't an error.
  if (data->is_null()) return out;
  if (!data->is_array()) {
    return base::Fail(base::Errorf("json: cannot unmarshal {} into photos of type list", data->type_name()));
  }
  for (const auto& p : *data) {
    auto photo = photos::ReadPhoto(p);
    // One unreadable photo fails the whole search; no partial list is returned.
    if (!photo) return base::Fail(photo.error());
    out.push_back(std::move(*photo));
  }
  return out;
}

base::Result<Resolved> Client::ResolvePhoto(const base::Context& parent, const std::string& id) {
  Call call(*this, parent);
  // Escaped so that an "&" or "#" in the id can't end the parameter early.
  auto data = Do(call.ctx(), "GET", "/lumarel/v1/photos/resolve?id=" + base::QueryEscape(id), {});
  if (!data) return base::Fail(data.error());
  auto url = Decode<std::string>(*data, "resolved", [](const base::Fields& f) { return f.Str("url"); });
  if (!url) return base::Fail(url.error());
  Resolved out{*url, {}};
  // The photo is optional: without the key, out.photo keeps its default value. The object test
  // comes before find, and is repeated so that the iterator is used only for an object.
  if (auto it = data->is_object() ? data->find("photo") : data->end(); data->is_object() && it != data->end()) {
    auto photo = photos::ReadPhoto(*it);
    if (!photo) return base::Fail(photo.error());
    out.photo = std::move(*photo);
  }
  return out;
}

}  // namespace cloud
