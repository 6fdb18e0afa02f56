#pragma once
// A per-run secret in the path of a loopback server's addresses,
// "/t/<token>/...", so that only a client this run gave an address to (the
// render browser, the agent) reaches it: a web page of some other site that
// rebinds a name to 127.0.0.1 cannot guess it. The token is 24 random bytes
// as 48 lower-case hexadecimal digits, compared in constant time.
#include <optional>
#include <string>
#include <string_view>

namespace base {

class PathToken {
 public:
  // A fresh random token.
  PathToken();
  // A given token (for tests and for addresses handed on).
  explicit PathToken(std::string hex) : hex_(std::move(hex)) {}

  const std::string& Hex() const { return hex_; }
  // The token of one scope (a project key): HMAC-SHA256 of the scope under
  // this token, cut to the same length. A page given one scope's token
  // cannot compute another's.
  PathToken For(std::string_view scope) const;
  // "/t/<token>/".
  std::string Prefix() const;
  // The rest of a request path after "/t/<token>", starting with "/";
  // nullopt when the path does not start with this token's prefix. Only the
  // token's digits are compared, in time independent of where they differ.
  std::optional<std::string_view> Strip(std::string_view path) const;

 private:
  std::string hex_;
};

}  // namespace base
