/*
 * Tells whether two addresses share scheme, host and port, judging the host as text without
 * looking names up. SameOrigin parses both, refuses user info in url and hosts PlainHost does not
 * accept, and then compares what OriginHost makes of each. The host check has to come first,
 * because OriginHost reads the first character of a host that must not be empty.
 */
#include "photos/address.h"

#include <algorithm>
#include <string>

#include "base/url.h"

namespace photos {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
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
  // A colon needs one to five digits after it, so "host:" is refused.
  if (port.empty() || port.size() > 5) return false;
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// host[:port] in lower case with the scheme's default port written out.
std::string OriginHost(const base::Address& a) {
  std::string h = LowerText(a.host);
  // A v6 host has colons of its own, so its port is looked for after the bracket: "[::1]" becomes
  // "[::1]:443" under https, and "[::1]:8080" stays.
  bool has_port = h.front() == '[' ? h.find("]:") != std::string::npos : h.find(':') != std::string::npos;
  if (!has_port) h += a.scheme == "https" ? ":443" : ":80";
  return h;
}

}  // namespace

bool SameOrigin(std::string_view url, std::string_view base) {
  auto u = base::ParseAddress(url);
  auto b = base::ParseAddress(base);
  if (!u || !b || u->user_info || !PlainHost(u->host) || !PlainHost(b->host)) return false;
  if (u->scheme != b->scheme || (u->scheme != "http" && u->scheme != "https")) return false;
  return OriginHost(*u) == OriginHost(*b);
}

}  // namespace photos
