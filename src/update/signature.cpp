// Ed25519 signatures of whole files, on OpenSSL. Ed25519 signs the message
// itself (no streaming), so the file is mapped rather than read into
// memory.
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <memory>

#include "base/crypto.h"
#include "update/internal.h"

namespace update {

bool verifySignature(int fd, std::string_view signature, std::string_view public_key) {
  if (signature.size() != 64 || public_key.size() != 32) return false;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const size_t len = static_cast<size_t>(st.st_size);
  void* data = nullptr;
  if (len > 0) {
    data = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return false;
  }
  struct Unmap {
    void* p;
    size_t n;
    ~Unmap() {
      if (p != nullptr) ::munmap(p, n);
    }
  } unmap{data, len};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  static const unsigned char kEmpty = 0;
  const auto* msg = len > 0 ? static_cast<const unsigned char*>(data) : &kEmpty;
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(), msg,
                          len) == 1;
}

std::string randomSuffix(size_t n) { return base::Hex(base::RandomBytes((n + 1) / 2)).substr(0, n); }

}  // namespace update
