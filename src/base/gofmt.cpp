#include "base/gofmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace base {
namespace {

// Decodes one UTF-8 rune at s[i]; returns its length, or 0 when invalid.
size_t DecodeRune(std::string_view s, size_t i, char32_t& r) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) { r = c; return 1; }
  size_t n;
  char32_t min;
  if ((c & 0xE0) == 0xC0) { n = 2; r = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; r = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; r = c & 0x07; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    r = (r << 6) | (d & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return n;
}

// Close to Go's unicode.IsPrint for the ranges that matter in file names
// and user text: controls, the C1 block, surrogates, noncharacters and the
// usual invisible format characters are not printable.
bool IsPrintRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0x9F) return false;
  if (r == 0xAD) return false;  // soft hyphen
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202E) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  if (r >= 0xF0000) return false;
  if (r == 0x3000 || (r >= 0x2000 && r <= 0x200A) || r == 0xA0 || r == 0x1680 || r == 0x202F ||
      r == 0x205F) {
    return false;  // spaces other than U+0020 are quoted
  }
  return true;
}

void AppendHex(std::string& out, unsigned v, int digits) {
  static const char* kHex = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; i--) out += kHex[(v >> (i * 4)) & 0xF];
}

// Shortest round-trip digits of |v| in scientific form: digits and exponent
// such that v = 0.d1d2d3... * 10^exp10 style is avoided; we use to_chars'
// scientific shortest output and reformat it.
struct Shortest {
  std::string digits;  // no dot, no leading zeros (except "0")
  int exp = 0;         // value = digits[0].digits[1..] * 10^exp
};

Shortest ShortestOf(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string s(buf, res.ptr);
  Shortest out;
  size_t e = s.find('e');
  std::string mant = s.substr(0, e);
  for (char c : mant) {
    if (c != '.') out.digits += c;
  }
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), out.exp);
  return out;
}

std::string FormatFixedDigits(const Shortest& sh) {
  // value = d.ddd * 10^exp
  std::string out;
  int point = sh.exp + 1;  // digits before the decimal point
  const std::string& d = sh.digits;
  if (point <= 0) {
    out = "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += d;
  } else if (static_cast<size_t>(point) >= d.size()) {
    out = d;
    out.append(static_cast<size_t>(point) - d.size(), '0');
  } else {
    out = d.substr(0, static_cast<size_t>(point)) + "." + d.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string FormatExpDigits(const Shortest& sh, int min_exp_digits) {
  std::string out = sh.digits.substr(0, 1);
  if (sh.digits.size() > 1) out += "." + sh.digits.substr(1);
  out += 'e';
  out += sh.exp < 0 ? '-' : '+';
  int a = sh.exp < 0 ? -sh.exp : sh.exp;
  std::string ed = std::to_string(a);
  while (static_cast<int>(ed.size()) < min_exp_digits) ed = "0" + ed;
  out += ed;
  return out;
}

std::string SpecialFloat(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = DecodeRune(s, i, r);
    if (n == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      i++;
      continue;
    }
    i += n;
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintRune(r)) {
      out.append(s.substr(i - n, n));
    } else if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      AppendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHex(out, r, 4);
    } else {
      out += "\\U";
      AppendHex(out, r, 8);
    }
  }
  out += '"';
  return out;
}

std::string FormatG(double v) {
  if (!std::isfinite(v)) return SpecialFloat(v);
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  Shortest sh = ShortestOf(v);
  std::string body;
  // Go's shortest %g switches to exponent form when exp < -4 || exp >= 6.
  const int eprec = 6;
  if (sh.exp < -4 || sh.exp >= eprec) body = FormatExpDigits(sh, 2);
  else body = FormatFixedDigits(sh);
  return v < 0 ? "-" + body : body;
}

std::string FormatJSONNumber(double v) {
  if (!std::isfinite(v)) return SpecialFloat(v);
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  double a = std::fabs(v);
  if (a < 1e-6 || a >= 1e21) {
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string out(buf, res.ptr);
    // Go writes "1e-7", not "1e-07".
    size_t e = out.find("e-0");
    if (e != std::string::npos && out.size() == e + 4) out.erase(e + 2, 1);
    return out;
  }
  // Shortest round-trip digits in plain decimal notation; past 2^53 the
  // fixed form would print the exact binary value instead of the shortest
  // digits padded with zeros, as Go does.
  if (a >= 9007199254740992.0) return (v < 0 ? "-" : "") + FormatFixedDigits(ShortestOf(v));
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string Itoa(int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string FormatFixed(double v, int decimals) {
  if (!std::isfinite(v)) return SpecialFloat(v);
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return SpecialFloat(v);
  return std::string(buf, res.ptr);
}

}  // namespace base
