/*
 * Escapes bytes for queries, path segments and file addresses, and takes escaped text and whole
 * addresses apart again. The escapers share one unreserved set but differ in what else they keep
 * and how they write a blank, so text must be read back with the matching unescaper. Both
 * unescapers and ParseQuery go through Unescape, which gives up at the first bad escape.
 * ParseAddress refuses what it can't read, while HostsOnly accepts arbitrary text and shortens
 * only the addresses in it. No state is kept between calls.
 */
#include "base/url.h"

namespace base {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// c must be unsigned: byte 0xC3 gives the indexes 12 and 3 and so %C3, where a negative char would
// index before the table.
void PutEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// ASCII only, so the result doesn't depend on the locale and the bytes of UTF-8 text pass
// unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool SchemeChar(char c, bool first) {
  bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two digits must follow: in "%4" i + 2 equals the size, so this fails before s[i + 2] is
      // read past the end.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexVal(s[i + 1]);
      int lo = HexVal(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Moves to the second digit, and the loop's ++i steps past it. Decoded output is not decoded
      // again: "%2541" becomes "%41".
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      PutEscaped(out, c);
    }
  }
  return out;
}

std::string PathEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (unsigned char c : s) {
    bool keep = Unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      PutEscaped(out, c);
    }
  }
  return out;
}

std::string FormEncode(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    // Each pair adds at least "=", so an empty out means the first pair even when key and value
    // are both empty.
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(k);
    out.push_back('=');
    out += QueryEscape(v);
  }
  return out;
}

std::string FileURI(std::string_view path) {
  std::string out = "file://";
  out.reserve(out.size() + path.size());
  for (unsigned char c : path) {
    if (Unreserved(c) || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      PutEscaped(out, c);
    }
  }
  return out;
}

std::optional<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }

std::optional<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }

std::map<std::string, std::string> ParseQuery(std::string_view raw) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  // The last pair sets pos to size + 1, which ends the loop. After a trailing "&" pos equals the
  // size, still a valid start for substr, and yields an empty pair.
  while (pos <= raw.size()) {
    size_t amp = raw.find('&', pos);
    if (amp == std::string_view::npos) amp = raw.size();
    std::string_view pair = raw.substr(pos, amp - pos);
    pos = amp + 1;
    // Tested before decoding, so an escaped %3B in a value is accepted.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto dk = Unescape(k, true);
    auto dv = Unescape(v, true);
    // A dropped pair doesn't claim its key: "a=%zz&a=2" gives a = 2.
    if (!dk || !dv) continue;
    out.emplace(std::move(*dk), std::move(*dv));  // keeps the first value
  }
  return out;
}

std::optional<Address> ParseAddress(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    if (!SchemeChar(url[i], i == 0)) return std::nullopt;
  }
  Address a;
  a.scheme = LowerText(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  // The authority is cut off first, so an "@" in the path or query isn't taken for user info.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    a.user_info = true;
    authority.remove_prefix(at + 1);
  }
  a.host = std::string(authority);
  return a;
}

std::string HostsOnly(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t mark = text.find("://", pos);
    if (mark == std::string_view::npos) break;
    // Walks back over the scheme but not before pos, so text already copied isn't taken twice.
    size_t start = mark;
    while (start > pos && SchemeChar(text[start - 1], false)) start--;
    // The token ends at a blank, a quote or a control byte.
    size_t end = mark + 3;
    while (end < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[end]);
      if (c <= 0x20 || c == 0x7f || c == '"' || c == '\'') break;
      end++;
    }
    out.append(text.substr(pos, start - pos));
    std::string_view token = text.substr(start, end - start);
    if (start < mark) {
      std::string_view after = token.substr(mark - start + 3);
      std::string_view authority = after.substr(0, after.find_first_of("/?#"));
      size_t at = authority.rfind('@');
      if (at != std::string_view::npos) authority.remove_prefix(at + 1);
      out.append(text.substr(start, mark + 3 - start));
      out.append(authority);
    } else {
      // "://" without a scheme before it: drop what follows all the same.
      out.append("://");
    }
    // end is at least mark + 3, so each pass advances. An address nested in this token's query is
    // dropped with it.
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace base
