/*
 * Builds the texts of an OAuth 2 code flow with PKCE and reads the token endpoint's answer. The
 * caller keeps the verifier and puts only its hash into the authorize address, then posts the
 * verifier itself with the code. Nothing here sends a request or keeps state between calls.
 */
#include "cloud/oauth.h"

#include "base/crypto.h"
#include "base/decode.h"
#include "base/gofmt.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"

namespace cloud::oauth {

std::string NewVerifier() { return base::Base64URL(base::RandomBytes(32)); }

std::string Challenge(const std::string& verifier) {
  // The hash is taken over the verifier's text, not over the 32 bytes it encodes, as RFC 7636
  // asks.
  auto d = base::Sha256(verifier);
  return base::Base64URL(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string NewState() { return base::Base64URL(base::RandomBytes(24)); }

std::string AuthorizeURL(const std::string& endpoint, const std::string& client_id, const std::string& challenge,
                         const std::string& redirect_uri, const std::string& state) {
  std::string query = base::FormEncode({{"client_id", client_id},
                                        {"code_challenge", challenge},
                                        {"code_challenge_method", "S256"},
                                        {"redirect_uri", redirect_uri},
                                        {"response_type", "code"},
                                        {"state", state}});
  return endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") + query;
}

std::string FormBody(const std::map<std::string, std::string>& form) { return base::FormEncode(form); }

namespace {

// RFC 6749 section 5.2: the error code of an error reply.
base::Error Refusal(const base::Json& j, const base::http::Response& resp) {
  auto str = [&j](const char* key) {
    auto it = j.is_object() ? j.find(key) : j.end();
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string code = str("error");
  std::string text;
  if (!code.empty()) {
    // The code only: a description is the server's free text and could
    // repeat the grant it refuses.
    text = "oauth2: " + base::Quote(code);
  } else {
    text = "oauth2: cannot fetch token: " + resp.Status();
  }
  base::Error e(text);
  // Without the id a 5xx reads as a server failure, so a caller can tell it from a grant that is
  // no longer good.
  if (resp.status < 500) e.WithId(ErrRefused);
  return e;
}

}  // namespace

base::Result<Grant> ReadTokenReply(const base::http::Response& resp, std::chrono::system_clock::time_point now) {
  auto doc = base::ParseJSON(resp.body);
  // A body that does not parse becomes null here, so the status is judged first: a 502 with an
  // HTML page is reported by its status, not as a parse error.
  base::Json j = doc ? *doc : base::Json();
  if (resp.status < 200 || resp.status > 299) return base::Fail(Refusal(j, resp));
  if (!doc) return base::Fail(base::Wrapf(doc.error(), "oauth2: cannot parse the token reply"));
  // An error code under a 2xx status is a refusal too, and carries ErrRefused because the status
  // is below 500.
  if (j.is_object() && j.contains("error") && j["error"].is_string() && !j["error"].get<std::string>().empty()) {
    return base::Fail(Refusal(j, resp));
  }
  base::Decoder d;
  base::Fields f = d.Root(j, "token reply");
  Grant g;
  g.access = f.Str("access_token");
  g.refresh = f.Str("refresh_token");
  // expires_in: a number, or a number in a string as some servers send it.
  double secs = 0;
  if (auto it = j.is_object() ? j.find("expires_in") : j.end(); j.is_object() && it != j.end() && it->is_string()) {
    // Text that is not a number counts as 0, which leaves the expiry unset.
    secs = base::ParseDouble(it->get<std::string>()).value_or(0);
  } else {
    secs = f.Num("expires_in");
  }
  if (auto e = d.Err(); !e) return base::Fail(base::Wrapf(e.error(), "oauth2"));
  if (g.access.empty()) return base::Fail(std::string("oauth2: server response missing access_token"));
  if (secs > 0) {
    // The cap keeps the cast and the sum in range: 1e12 becomes 2147483647 seconds, about 68
    // years.
    secs = std::min(secs, 2147483647.0);
    g.expiry = now + std::chrono::seconds(static_cast<int64_t>(secs));
  }
  return g;
}

}  // namespace cloud::oauth
