#pragma once
// Unpacking a TAR over GZIP archive that came from the network, for other
// components (the runtimes' own downloads use internal.h). Entry names are
// checked as text first, then every entry is written beneath the
// destination through descriptors that never follow a link; a link member
// must point inside the destination.
#include <string>

#include "base/error.h"

namespace runtimes {

struct UnpackRules {
  // Refuse what the lenient reading passes over: a member name that starts
  // with "/" (else read as relative), and a member that is not a folder, a
  // regular file or a link (else skipped: devices, pipes, hard links).
  bool strict = false;
};

// Reads the archive from the start of fd, an open file the caller keeps,
// into dest (made when missing). Refusals read "unsafe path in archive:
// <name>" or "archive member <name> is not a file, a folder or a link".
base::Result<void> UntarGz(int fd, const std::string& dest, UnpackRules rules = {});

}  // namespace runtimes
