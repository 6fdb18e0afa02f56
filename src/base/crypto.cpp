/*
 * Wraps OpenSSL's digest, random and AES-GCM calls, and converts between bytes and hexadecimal or
 * base64 text. Malformed text decodes to nullopt and a cipher failure comes back as an error,
 * while missing randomness ends the process. The one-shot digest runs through the streaming one,
 * and UUIDs are random bytes put through the hex encoder.
 */
#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstdio>
#include <memory>

namespace base {
namespace {

const char* kHexDigits = "0123456789abcdef";

// Frees the cipher context on every return path, including the early failures in seal and open.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  Sha256Stream s;
  s.Update(data);
  return s.Final();
}

// The digest is initialised only here, so one object serves one message: any number of Update
// calls, then a single Final.
Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}
Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256Stream::Update(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}
Sha256Digest Sha256Stream::Final() {
  Sha256Digest d{};
  unsigned len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len);
  return d;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a negative char would shift to a negative index. 0xAF gives 10 and
  // 15, so "af".
  for (unsigned char c : bytes) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
  }
  return out;
}

std::string Hex(const Sha256Digest& d) {
  return Hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// Accepts both letter cases. Odd length or one bad digit rejects the whole text, while empty text
// gives an empty string, not nullopt.
std::optional<std::string> Unhex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int a = val(hex[i]), b = val(hex[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out += static_cast<char>(a * 16 + b);
  }
  return out;
}

// Packs three bytes into 24 bits and emits them as four 6-bit alphabet indexes. The reserve rounds
// up to whole groups, which is exact when padded and slightly large otherwise.
static std::string Base64With(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest) {
    // One leftover byte makes two characters and two leftover bytes make three, with the missing
    // low bits zero. "M" (0x4D) gives indexes 19 and 16, so "TQ==" padded or "TQ" unpadded.
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out += rest == 2 ? "=" : "==";
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  return Base64With(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}
std::string Base64URL(std::string_view bytes) {
  return Base64With(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

// Decodes four characters at a time into 24 bits. Whitespace, the URL alphabet and unpadded text
// of uneven length are all refused.
std::optional<std::string> Unbase64(std::string_view text) {
  if (text.size() % 4) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pads = 0;
    // Padding counts only at the end of the last group. An "=" anywhere else, as in "TQ=A",
    // reaches val and fails.
    if (last) pads = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
    uint32_t v = 0;
    for (int k = 0; k < 4; k++) {
      // Padding still shifts v, so the real bits end up in the same place as in a full group.
      // "TQ==" gives 0x4D0000, and only the top byte is written.
      if (k >= 4 - pads) {
        v <<= 6;
        continue;
      }
      int d = val(text[i + static_cast<size_t>(k)]);
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    out += static_cast<char>(v >> 16);
    if (pads < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pads < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    std::fprintf(stderr, "ERR | no system randomness\n");
    std::abort();
  }
  return out;
}

std::string NewUUID() {
  std::string b = RandomBytes(16);
  // The high half of byte 6 becomes the version digit 4: 0xAB turns into 0x4B.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become binary 10, so its first digit is 8, 9, a or b: 0xFF turns
  // into 0xBF.
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  std::string h = Hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

bool IsCanonicalUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// The time taken does not depend on where the contents differ. Lengths are compared first, as
// CRYPTO_memcmp reads the same count from both sides.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The caller must never use a nonce twice with the same key, since GCM loses its protection then.
// The same aad has to be given again to open the result.
Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                               std::string_view aad) {
  if (key.size() != 32 || nonce.size() != 12) return Fail(std::string("aes-gcm: bad key or nonce size"));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // GCM output is as long as its input, so the 16 extra bytes are exactly the room for the tag.
  std::string out(plaintext.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The order is fixed: cipher, nonce length, key and nonce, aad, then data. The tag exists only
  // after the final step. A null output pointer marks the input as aad.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, U(key), U(nonce)) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, U(aad), static_cast<int>(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), o, &len, U(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + plaintext.size()) != 1) {
    return Fail(std::string("aes-gcm: encryption failed"));
  }
  return out;
}

Result<std::string> AesGcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed,
                               std::string_view aad) {
  if (key.size() != 32 || nonce.size() != 12) return Fail(std::string("aes-gcm: bad key or nonce size"));
  // Input too short to hold a tag gets the same error as a failed check, so callers see one kind
  // of failure.
  if (sealed.size() < 16) return Fail(std::string("cipher: message authentication failed"));
  size_t n = sealed.size() - 16;
  std::string out(n, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // A copy, because the control call takes a non-const pointer.
  std::string tag(sealed.substr(n));
  // The tag must be set before the final step, which compares it. Until that succeeds the bytes in
  // out are unverified, so any failure drops them.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, U(key), U(nonce)) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, U(aad), static_cast<int>(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), o, &len, U(sealed), static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + len, &len) != 1) {
    return Fail(std::string("cipher: message authentication failed"));
  }
  return out;
}

}  // namespace base
