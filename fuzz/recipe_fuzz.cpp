// Photo recipes the agent writes: read and checked; a recipe that reads
// must keep its canonical form (the cache key) when that form is read again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fx/recipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto steps = fx::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!steps) return 0;
  (void)fx::WantsMask(*steps);
  (void)fx::FilesRead(*steps);
  for (const fx::Step& s : *steps) (void)s.scaled(0.25);
  const std::string canonical = fx::Canonical(*steps);
  auto again = fx::Parse(canonical);
  if (!again || fx::Canonical(*again) != canonical) std::abort();
  return 0;
}
