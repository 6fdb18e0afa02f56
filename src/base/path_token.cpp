#include "base/path_token.h"

#include "base/crypto.h"

namespace base {

namespace {
constexpr size_t kTokenBytes = 24;
constexpr std::string_view kHead = "/t/";
}  // namespace

PathToken::PathToken() : hex_(base::Hex(RandomBytes(kTokenBytes))) {}

std::string PathToken::Prefix() const { return std::string(kHead) + hex_ + "/"; }

std::optional<std::string_view> PathToken::Strip(std::string_view path) const {
  if (hex_.empty() || !path.starts_with(kHead)) return std::nullopt;
  std::string_view rest = path.substr(kHead.size());
  // Compare exactly hex_.size() bytes (padding a short path), so the time
  // taken tells nothing about how much of the token matched.
  std::string given(rest.substr(0, hex_.size()));
  given.resize(hex_.size(), '\0');
  bool same = ConstantTimeEqual(given, hex_);
  if (!same || rest.size() <= hex_.size() || rest[hex_.size()] != '/') return std::nullopt;
  return rest.substr(hex_.size());
}

}  // namespace base
