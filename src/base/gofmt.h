#pragma once
// Go-compatible text forms: %q quoting, %g and JSON-style numbers.
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Go's strconv.Quote / fmt "%q" for a string: double quotes, \" \\ \n \t
// \r \a \b \f \v, other non-printable bytes as \x.., non-printable runes as
// \u.... / \U........, invalid UTF-8 bytes as \x...
std::string Quote(std::string_view s);

// Go's fmt "%g" / strconv.FormatFloat(f, 'g', -1, 64): shortest round trip,
// exponent form when exp < -4 || exp >= 6 ("1e+06", "1e-05", "123456").
std::string FormatG(double v);

// Go's encoding/json float64 form: shortest round trip, no exponent for
// 1e-6 <= |v| < 1e21, otherwise "1e+21" / "1e-07"; "-0" kept.
// Callers must pass a finite number.
std::string FormatJSONNumber(double v);

// Decimal text of an integer (std::to_chars, locale-free).
std::string Itoa(int64_t v);

// "%.1f" with round-half-even on the binary value, locale-free.
std::string FormatFixed(double v, int decimals);

}  // namespace base
