#pragma once
// The OAuth 2 pieces the account client needs (RFC 6749 with RFC 7636
// PKCE): the authorisation address, token requests at the token endpoint
// and their replies. Internal to cloud.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/http.h"

namespace cloud::oauth {

// The token endpoint answered with an error reply and a status below 500:
// it refuses this grant (an expired or revoked refresh token, a used code).
inline const base::ErrorId ErrRefused{"oauth2: the token endpoint refused the grant"};

struct Grant {
  std::string access;
  std::string refresh;
  std::optional<std::chrono::system_clock::time_point> expiry;
};

// 32 random bytes in unpadded base64url (43 characters).
std::string NewVerifier();
// base64url(SHA-256(verifier)), unpadded (43 characters).
std::string Challenge(const std::string& verifier);
// 24 random bytes in unpadded base64url (32 characters).
std::string NewState();

// endpoint + "?" (or "&") + the sorted form of client_id, code_challenge,
// code_challenge_method "S256", redirect_uri, response_type "code", state.
std::string AuthorizeURL(const std::string& endpoint, const std::string& client_id, const std::string& challenge,
                         const std::string& redirect_uri, const std::string& state);

// The form to post for a grant; the caller sends it (never with HTTP Basic
// authentication: the client id travels in the form).
std::string FormBody(const std::map<std::string, std::string>& form);

// Reads the token endpoint's answer. A refusal (an error reply below 500)
// carries ErrRefused; its text names the error code, never the reply body.
base::Result<Grant> ReadTokenReply(const base::http::Response& resp, std::chrono::system_clock::time_point now);

}  // namespace cloud::oauth
