// The web-font service's style sheets.
#include <cstdint>
#include <string_view>

#include "fonts/fonts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fonts::ParseCSS(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
