#pragma once
// WOFF2 to sfnt (TrueType/OpenType): the whole file in memory, Brotli
// decompression, the transformed glyf/loca and hmtx tables rebuilt.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace woff2 {

// The one error of every refusal; callers never see a narrower reason.
inline const base::ErrorId ErrNotFont{"woff2: not a font Lumarel can read"};

// Largest total of the decompressed tables, and of the rebuilt font: a small
// hostile file cannot make us allocate more than this.
inline constexpr uint64_t kMaxSize = 64ull << 20;

// Unpacks one WOFF2 file into an equivalent sfnt file.
base::Result<std::string> ToTTF(std::string_view data);

}  // namespace woff2
