#include "photos/address.h"

#include <algorithm>

namespace photos {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void PutEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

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

// "host" or "host:port" of letters, digits, "." and "-", or "[v6]:port".
bool PlainHost(std::string_view h) {
  if (h.empty()) return false;
  size_t port_at = std::string_view::npos;
  if (h.front() == '[') {
    size_t close = h.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : h.substr(1, close - 1)) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':')) return false;
    }
    if (close + 1 == h.size()) return true;
    if (h[close + 1] != ':') return false;
    port_at = close + 1;
  } else {
    port_at = h.find(':');
    std::string_view name = h.substr(0, port_at);
    if (name.empty()) return false;
    for (char c : name) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) {
        return false;
      }
    }
    if (port_at == std::string_view::npos) return true;
  }
  std::string_view port = h.substr(port_at + 1);
  if (port.empty() || port.size() > 5) return false;
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// host[:port] in lower case with the scheme's default port written out.
std::string OriginHost(const Address& a) {
  std::string h = LowerText(a.host);
  bool has_port = h.front() == '[' ? h.find("]:") != std::string::npos : h.find(':') != std::string::npos;
  if (!has_port) h += a.scheme == "https" ? ":443" : ":80";
  return h;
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
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(k);
    out.push_back('=');
    out += QueryEscape(v);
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
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    a.user_info = true;
    authority.remove_prefix(at + 1);
  }
  a.host = std::string(authority);
  return a;
}

bool SameOrigin(std::string_view url, std::string_view base) {
  auto u = ParseAddress(url);
  auto b = ParseAddress(base);
  if (!u || !b || u->user_info || !PlainHost(u->host) || !PlainHost(b->host)) return false;
  if (u->scheme != b->scheme || (u->scheme != "http" && u->scheme != "https")) return false;
  return OriginHost(*u) == OriginHost(*b);
}

std::string HostsOnly(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t mark = text.find("://", pos);
    if (mark == std::string_view::npos) break;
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
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace photos
