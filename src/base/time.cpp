/*
 * Turns durations and Unix nanoseconds into text, parses RFC 3339 times back into nanoseconds, and
 * reads the wall and steady clocks. Dates pass through a day count from 1970-01-01, with
 * DaysFromCivil and CivilFromDays as the two directions, so no time zone database or C library
 * calendar call is involved. Formatting is in UTC and whole seconds, while parsing keeps the
 * fraction and takes the zone offset off.
 */
#include "base/time.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

namespace base {
namespace {

// Days since 1970-01-01 for a proleptic Gregorian date (Howard Hinnant).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01, y is 1969, era 4,
  // yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives day 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down and keep yoe
  // within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days gathered so far, so that dividing by 365 gives the
  // right year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0; January and February are 10 and 11 and belong to the next
  // calendar year.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// On failure out may already be changed, so it counts only when the result is true.
bool Digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Go's fmtFrac: v's last prec digits as a fraction without trailing zeros;
// v keeps the digits above them.
std::string FracDigits(uint64_t& v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int d = static_cast<int>(v % 10);
    print = print || d != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + d));
    v /= 10;
  }
  return print ? "." + digits : "";
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Negating the smallest int64_t would overflow, so one is added before the sign changes and
  // again after it.
  uint64_t u = neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1'000'000'000ull) {
    if (u < 1'000ull) return (neg ? "-" : "") + std::to_string(u) + "ns";
    int prec = u < 1'000'000ull ? 3 : 6;
    std::string unit = u < 1'000'000ull ? "\xC2\xB5s" : "ms";
    // FracDigits must run before u is printed, as it strips the fraction from it: 1500 with prec 3
    // gives ".5" and leaves 1, hence 1.5 microseconds.
    std::string frac = FracDigits(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    std::string frac = FracDigits(u, 9);
    uint64_t secs = u % 60;
    u /= 60;
    // Seconds are written even when zero, and minutes whenever there are hours: 5400 seconds gives
    // "1h30m0s".
    out = std::to_string(secs) + frac + "s";
    if (u > 0) {
      uint64_t mins = u % 60;
      u /= 60;
      out = std::to_string(mins) + "m" + out;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return (neg ? "-" : "") + out;
}

int64_t NowUnixNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The starting point of this clock is unspecified, so only differences between two readings mean
// anything.
int64_t MonotonicNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string FormatRFC3339(int64_t unix_nano) {
  if (unix_nano == kZeroTime) return "0001-01-01T00:00:00Z";
  int64_t secs = unix_nano / 1000000000;
  if (unix_nano % 1000000000 < 0) secs--;  // floor for times before 1970
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  // The remainder is brought into 0 to 86399: one nanosecond before 1970 gives second -1, then day
  // -1 and 23:59:59.
  if (rem < 0) {
    rem += 86400;
    days--;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", y, m, d, rem / 3600, (rem / 60) % 60, rem % 60);
}

std::optional<int64_t> ParseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length test comes first, as the fixed positions below are read without further checks.
  if (s.size() < 20 || !Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) || s[13] != ':' ||
      !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  // A leap second written as 60 is refused.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return std::nullopt;
  size_t i = 19;
  int64_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    i++;
    int64_t scale = 100000000;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The tenth digit and later ones meet a scale of 0, so they are accepted but add nothing;
      // ".5" gives 500000000.
      frac += (s[i] - '0') * scale;
      scale /= 10;
      i++;
    }
    if (i == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!Digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !Digits(s, i + 4, 2, om)) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // Local time is ahead of UTC by the offset, so it is subtracted: 12:00:00+02:00 becomes 10:00:00
  // UTC.
  int64_t secs = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
                 se - offset;
  return secs * 1000000000 + frac;
}

}  // namespace base
