// Ed25519 signatures on OpenSSL. The release signs a short statement that
// names the version, platform, size and SHA-256 of the installer, so a feed
// cannot pass an old signed installer off as another version.
#include <openssl/evp.h>

#include <memory>

#include "base/crypto.h"
#include "update/internal.h"

namespace update {

std::string SignedStatement(std::string_view version, std::string_view platform, int64_t size,
                            std::string_view sha256) {
  std::string s = "lumarel-update\n";
  s.append(version).append("\n").append(platform).append("\n").append(std::to_string(size)).append("\n");
  for (char c : sha256) s.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  s.append("\n");
  return s;
}

bool verifySignature(std::string_view message, std::string_view signature, std::string_view public_key) {
  if (signature.size() != 64 || public_key.size() != 32) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string randomSuffix(size_t n) { return base::Hex(base::RandomBytes((n + 1) / 2)).substr(0, n); }

}  // namespace update
