/*
 * Build settings read from macros; a key not decoding to 32 bytes counts as none.
 */
#include "update/build.h"

#include "base/crypto.h"

namespace update {

std::string_view BuildVersion() { return LUMAREL_VERSION; }

std::string BuiltInKey() {
  auto key = base::Unbase64(LUMAREL_UPDATE_KEY);
  return key && key->size() == 32 ? *key : std::string();
}

}  // namespace update
