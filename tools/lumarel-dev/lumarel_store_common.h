#pragma once
// The "store" area's shared options: --root DIR and a fixed clock through
// --now RFC3339 or --now-ns N. Used by every file that adds "store" commands.
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "dev.h"
#include "lumarel/store.h"

namespace lumarel_dev {

// A whole decimal number, sign allowed; nothing else.
inline std::optional<int64_t> parseInt(std::string_view s) {
  int64_t v = 0;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The clock the options ask for; an empty function means the system clock.
inline base::Result<lumarel::Store::Clock> clockFromOptions(const dev::Args& a) {
  if (auto ns = a.Option("now-ns")) {
    auto v = parseInt(*ns);
    if (!v) return base::Fail("--now-ns: not a whole number: " + *ns);
    int64_t t = *v;
    return lumarel::Store::Clock([t] { return t; });
  }
  if (auto now = a.Option("now")) {
    auto v = base::ParseRFC3339(*now);
    if (!v) return base::Fail("--now: not an RFC 3339 time: " + *now);
    int64_t t = *v;
    return lumarel::Store::Clock([t] { return t; });
  }
  return lumarel::Store::Clock();
}

inline base::Result<std::unique_ptr<lumarel::Store>> openStore(const dev::Args& a) {
  auto root = a.Option("root");
  if (!root || root->empty()) return base::Fail("store: --root DIR is required");
  auto clock = clockFromOptions(a);
  if (!clock) return base::Fail(clock.error());
  return lumarel::Store::New(*root, std::move(*clock));
}

}  // namespace lumarel_dev
