#pragma once
// The effects run on base's worker pool (base/pool.h); rows is their
// parallel row loop.
#include <functional>

#include "base/pool.h"

namespace fx {

using base::CurrentPool;
using base::Pool;
using base::UsableProcessors;
using base::UsePool;

// f(y) for every y in [0, n) on the current pool.
inline void rows(int n, const std::function<void(int)>& f) { CurrentPool().For(n, f); }

}  // namespace fx
