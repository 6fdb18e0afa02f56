#pragma once
// Reading what the agent sent: members that may be missing or of another
// type read as empty, never as an error.
#include <string>

#include "base/json.h"

namespace agent {

// The member, or null when j is no object or lacks it.
inline const base::Json& At(const base::Json& j, const char* key) {
  static const base::Json kNull;
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

// The member as text; empty when it is missing or no text.
inline std::string Str(const base::Json& j, const char* key) {
  const auto& v = At(j, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Whether an agent capability is offered: present and neither null nor false.
inline bool Offered(const base::Json& caps, const char* group, const char* name) {
  const auto& v = At(At(caps, group), name);
  return !v.is_null() && !(v.is_boolean() && !v.get<bool>());
}

}  // namespace agent
