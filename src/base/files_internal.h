#pragma once
// Pieces of the file helpers that files.cpp and root.cpp share; not for use
// outside base.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::internal {

bool HasNul(std::string_view p);
// "<op> <path up to the NUL>: invalid argument", errno EINVAL.
Error NulError(std::string_view op, std::string_view path);
int Renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags);
// The atomic write: a unique "<temp_prefix><name>.<random>.tmp" beside name
// (relative to dirfd, or a whole path with AT_FDCWD), created
// O_EXCL|O_NOFOLLOW, written, fsynced unless !sync, renamed over name.
// `path` names name in errors.
Result<void> WriteAtomicAt(int dirfd, const std::string& name, const std::string& path, std::string_view data,
                           unsigned mode, bool sync, std::string_view temp_prefix = {});
// The first half of it: writes the temporary file and answers its name
// (relative to dirfd); nothing is left behind on failure.
Result<std::string> WriteTempAt(int dirfd, const std::string& name, const std::string& path, std::string_view data,
                                unsigned mode, bool sync, std::string_view temp_prefix = {});

// Removes everything in the folder open as dirfd, never following a link.
Result<void> RemoveContents(int dirfd, const std::string& path);

}  // namespace base::internal
