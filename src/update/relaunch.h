#pragma once
// The new program's side of an install: started with
// "--relaunch-after <pid>", it waits for the old program to end before it
// starts normally, so the two never run at once.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace update {

inline constexpr std::chrono::seconds kRelaunchWait{60};

// The pid given as "--relaunch-after <pid>" among a program's arguments
// (argv[0] is skipped), when one is there and reads as a positive number.
std::optional<pid_t> RelaunchPid(int argc, const char* const* argv);

// Waits until the process pid has ended, at most `limit`, then appends one
// line to "update.log" in the update folder under app_cache (when it can
// be opened). Answers whether the process ended in time.
bool RelaunchAfter(pid_t pid, const std::string& app_cache,
                   std::chrono::milliseconds limit = kRelaunchWait);

}  // namespace update
