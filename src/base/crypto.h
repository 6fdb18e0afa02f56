#pragma once
// Digests, random bytes, encodings and AES-256-GCM on OpenSSL.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

using Sha256Digest = std::array<uint8_t, 32>;
Sha256Digest Sha256(std::string_view data);
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Update(std::string_view data);
  Sha256Digest Final();
 private:
  void* ctx_;
};
std::string Hex(std::string_view bytes);  // lower case
std::string Hex(const Sha256Digest& d);
std::optional<std::string> Unhex(std::string_view hex);

std::string Base64(std::string_view bytes);      // standard, padded
std::string Base64URL(std::string_view bytes);   // URL alphabet, no padding
std::optional<std::string> Unbase64(std::string_view text);  // standard, padded

// Cryptographic random bytes; aborts the process if the system has none.
std::string RandomBytes(size_t n);
// Random version-4 UUID, lower case, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string NewUUID();
// Canonical lower- or upper-case 8-4-4-4-12 hexadecimal UUID text.
bool IsCanonicalUUID(std::string_view s);

bool ConstantTimeEqual(std::string_view a, std::string_view b);

// AES-256-GCM with a 12-byte nonce and 16-byte tag appended to the output.
Result<std::string> AesGcmSeal(std::string_view key32, std::string_view nonce12,
                               std::string_view plaintext, std::string_view aad);
Result<std::string> AesGcmOpen(std::string_view key32, std::string_view nonce12,
                               std::string_view ciphertext_and_tag, std::string_view aad);

}  // namespace base
