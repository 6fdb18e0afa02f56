/*
 * Makes, derives and checks the path tokens of a server's addresses. A token is held as
 * hexadecimal text in hex_, which For uses as the key for scope tokens, Prefix writes into an
 * address and Strip compares with a request path.
 */
#include "base/path_token.h"

#include "base/crypto.h"

namespace base {

namespace {
constexpr size_t kTokenBytes = 24;
constexpr std::string_view kHead = "/t/";
}  // namespace

PathToken::PathToken() : hex_(base::Hex(RandomBytes(kTokenBytes))) {}

namespace {

Sha256Digest HmacSha256(std::string_view key, std::string_view message) {
  constexpr size_t kBlock = 64;
  std::string k(key);
  // HMAC works on 64-byte blocks: a longer key is hashed first, a shorter one filled up with
  // zeros. A 48-digit token takes the second way.
  if (k.size() > kBlock) {
    Sha256Digest d = Sha256(k);
    k.assign(reinterpret_cast<const char*>(d.data()), d.size());
  }
  k.resize(kBlock, '\0');
  std::string inner(kBlock, '\0'), outer(kBlock, '\0');
  for (size_t i = 0; i < kBlock; i++) {
    inner[i] = char(k[i] ^ 0x36);
    outer[i] = char(k[i] ^ 0x5c);
  }
  Sha256Stream in;
  in.Update(inner);
  in.Update(message);
  Sha256Digest mid = in.Final();
  Sha256Stream out;
  out.Update(outer);
  out.Update(std::string_view(reinterpret_cast<const char*>(mid.data()), mid.size()));
  return out.Final();
}

}  // namespace

PathToken PathToken::For(std::string_view scope) const {
  // The key is the hexadecimal text itself, not the bytes behind it. The digest's 64 digits are
  // cut to 48.
  return PathToken(base::Hex(HmacSha256(hex_, scope)).substr(0, 2 * kTokenBytes));
}

std::string PathToken::Prefix() const { return std::string(kHead) + hex_ + "/"; }

std::optional<std::string_view> PathToken::Strip(std::string_view path) const {
  // Without the empty check a token of no digits would match "/t//".
  if (hex_.empty() || !path.starts_with(kHead)) return std::nullopt;
  std::string_view rest = path.substr(kHead.size());
  // Compare exactly hex_.size() bytes (padding a short path), so the time
  // taken tells nothing about how much of the token matched.
  std::string given(rest.substr(0, hex_.size()));
  given.resize(hex_.size(), '\0');
  bool same = ConstantTimeEqual(given, hex_);
  // The byte after the token must be a slash, so a longer run of digits is refused. The returned
  // view points into path.
  if (!same || rest.size() <= hex_.size() || rest[hex_.size()] != '/') return std::nullopt;
  return rest.substr(hex_.size());
}

}  // namespace base
