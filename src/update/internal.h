#pragma once
// Helpers shared by the update component's files.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace update {

// Verifies an Ed25519 signature (64 raw bytes) of a message with a raw
// 32-byte public key.
bool verifySignature(std::string_view message, std::string_view signature, std::string_view public_key);

// n random lower-case hexadecimal digits, for temporary names.
std::string randomSuffix(size_t n = 12);

}  // namespace update
