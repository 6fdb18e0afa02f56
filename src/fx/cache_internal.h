#pragma once
// Internal: the entry a request maps to, without rendering (reads the files
// the key covers, decodes nothing).
#include "fx/cache.h"

namespace fx {

base::Result<std::string> PlannedEntry(Cache& cache, const std::string& photo, std::string_view recipe, int longest,
                                       bool svg = false);

}  // namespace fx
