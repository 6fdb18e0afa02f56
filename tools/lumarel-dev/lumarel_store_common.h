#pragma once
// The "store" area's shared options: --root DIR and a fixed clock through
// --now RFC3339 or --now-ns N. Used by every file that adds "store" commands.
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "dev.h"
#include "lumarel/store.h"

namespace lumarel_dev {

// The clock the options ask for; an empty function means the system clock.
inline base::Result<lumarel::Store::Clock> clockFromOptions(const dev::Call& c) {
  if (c.Has("--now-ns")) {
    int64_t t = c.Int("--now-ns");
    return lumarel::Store::Clock([t] { return t; });
  }
  if (c.Has("--now")) {
    auto v = base::ParseRFC3339(c.Text("--now"));
    if (!v) return base::Fail("--now: not an RFC 3339 time: " + c.Text("--now"));
    int64_t t = *v;
    return lumarel::Store::Clock([t] { return t; });
  }
  return lumarel::Store::Clock();
}

inline base::Result<std::unique_ptr<lumarel::Store>> openStore(const dev::Call& c) {
  if (c.Text("--root").empty()) return base::Fail("store: --root DIR is required");
  auto clock = clockFromOptions(c);
  if (!clock) return base::Fail(clock.error());
  return lumarel::Store::New(c.Text("--root"), std::move(*clock));
}

}  // namespace lumarel_dev
