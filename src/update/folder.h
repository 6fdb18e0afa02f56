#pragma once
// The per-user update folder "<cache>/LumarelByOndrel/update": the
// downloads, the pending record and "update.log". Only this user may reach
// it: it is made 0700, opened without following a link, and refused when
// another user owns it, so nobody else can plant or swap a file between
// the checksum and the install.
#include <string>

#include "base/error.h"
#include "base/root.h"

namespace update {

// app_cache is "<cache>/LumarelByOndrel" (made when missing). A folder
// with wider permissions is narrowed to 0700.
base::Result<base::Root> OpenFolder(const std::string& app_cache);

// The pending record "pending.json", {"version": "<version>"}: written just
// before the program quits for an install.
base::Result<void> MarkPending(const base::Root& folder, const std::string& version);
// The recorded version when `current` is below it (the install did not
// take effect); otherwise the record is removed and "" answered. A missing
// or unreadable record answers "".
std::string Pending(const base::Root& folder, const std::string& current);

}  // namespace update
