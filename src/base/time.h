#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Nanoseconds since the Unix epoch (wall clock).
int64_t NowUnixNano();
// RFC 3339 in UTC at whole seconds: "2026-01-02T03:04:05Z". The zero time
// (Go's time.Time{}) prints "0001-01-01T00:00:00Z"; pass kZeroTime for it.
inline constexpr int64_t kZeroTime = INT64_MIN;
std::string FormatRFC3339(int64_t unix_nano);
// Accepts "YYYY-MM-DDTHH:MM:SS[.frac](Z|±hh:mm)"; returns Unix nanoseconds.
std::optional<int64_t> ParseRFC3339(std::string_view s);

// Monotonic clock in nanoseconds, for deadlines and durations.
int64_t MonotonicNano();

// Go's time.Duration.String: "0s", "999ns", "2µs", "1.25ms", "1.5s",
// "1m30s", "1h0m1s", "-2s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace base
