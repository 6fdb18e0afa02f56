/*
 * Checks and repairs UTF-8, trims, splits, joins and compares text, parses numbers and escapes
 * HTML, byte by byte and with no shared state. ValidSeq is the one judge of UTF-8: ValidUTF8 stops
 * at the first 0 it gives, while ToValidUTF8 puts in a replacement character and goes on. ParseInt
 * and ParseDouble are one template over from_chars, so they refuse leftover text and out-of-range
 * values alike.
 */
#include "base/strings.h"

#include <charconv>

namespace base {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t ValidSeq(std::string_view s, size_t i) {
  // Plain char may be signed, and then bytes from 0x80 up would compare as negative.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = s.size() - i;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return (n >= 2 && (b(i + 1) & 0xC0) == 0x80) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3) return 0;
    unsigned char c1 = b(i + 1);
    // After E0 a second byte below A0 would be an overlong form of a two-byte character.
    if (c == 0xE0 && (c1 < 0xA0 || c1 > 0xBF)) return 0;
    if (c == 0xED && (c1 < 0x80 || c1 > 0x9F)) return 0;  // surrogates
    if ((c1 & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xF0 && (c1 < 0x90 || c1 > 0xBF)) return 0;
    // F4 90 and above would lie past U+10FFFF, the last code point.
    if (c == 0xF4 && (c1 < 0x80 || c1 > 0x8F)) return 0;
    if ((c1 & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Fast path over ASCII runs.
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) i++;
    if (i >= s.size()) break;
    size_t n = ValidSeq(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = ValidSeq(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so E2 82 at the end of the text becomes two replacement
      // characters.
      i++;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view TrimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator gives one string per byte, which cuts multibyte characters apart; empty
  // text then gives no parts.
  if (sep.empty()) {
    for (char c : s) out.emplace_back(1, c);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      // The rest is kept even when empty: "a," gives "a" and "", and empty text gives one empty
      // part.
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool HasSuffix(std::string_view s, std::string_view p) {
  // The size test comes first, since the subtraction would otherwise wrap and substr would throw.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

namespace {

// The whole text as one number: an optional "+" or "-", nothing around it.
template <typename T>
std::optional<T> ParseNumber(std::string_view s) {
  T v = 0;
  if (s.empty()) return std::nullopt;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // from_chars takes a leading "-" but no "+", so the plus is stepped over here.
  if (*b == '+') {
    b++;
    if (b == e || *b == '-') return std::nullopt;  // "+" alone or "+-5"
  }
  auto res = std::from_chars(b, e, v);
  if (res.ec != std::errc() || res.ptr != e) return std::nullopt;
  return v;
}

}  // namespace

std::optional<long long> ParseInt(std::string_view s) { return ParseNumber<long long>(s); }

// from_chars also reads "inf" and "nan", so the result need not be finite.
std::optional<double> ParseDouble(std::string_view s) { return ParseNumber<double>(s); }

// Text that is already escaped is escaped again: "&lt;" becomes "&amp;lt;".
std::string EscapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace base
