/*
 * Decides from plain values what the window may do: addresses are loaded, refused or opened
 * outside, pointer positions become resize borders, and filter and drop texts become patterns and
 * paths. The only state is the frame origin, held under a lock; JudgeNavigation does not read it
 * itself but takes it as an argument.
 */
#include "app/window_rules.h"

#include <cctype>
#include <mutex>

#include "app/pages.h"
#include "app/shell.h"
#include "base/http.h"
#include "base/strings.h"

namespace app {

namespace {

bool OwnPage(std::string_view uri) {
  return uri == kOrigin || base::HasPrefix(uri, std::string(kOrigin) + "/");
}

// "scheme://authority" of an http(s) address, lower case; "" for any other.
std::string Origin(std::string_view uri) {
  std::string lower = base::ToLowerASCII(uri);
  size_t scheme = base::HasPrefix(lower, "http://") ? 7 : base::HasPrefix(lower, "https://") ? 8 : 0;
  if (scheme == 0) return "";
  return lower.substr(0, lower.find_first_of("/?#", scheme));
}

// http(s)://127.0.0.1[:port]/..., localhost or [::1].
bool Loopback(std::string_view uri) {
  std::string origin = Origin(uri);
  if (origin.empty()) return false;
  std::string_view authority = std::string_view(origin).substr(origin.find("//") + 2);
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  // An IPv6 host has colons of its own, so it ends at its bracket and not at the first colon:
  // [::1]:9 gives [::1].
  if (base::HasPrefix(host, "[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after[0] != ':') return false;
    host = host.substr(0, close + 1);
  } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

Navigation JudgeNavigation(std::string_view uri, bool new_window, bool link_clicked, std::string_view frame_origin) {
  const bool web = CheckExternalURL(uri).has_value();
  // A service of this machine is never handed to the system browser.
  const bool loopback = web && Loopback(uri);
  // New windows are settled first, so even our own pages are refused as one.
  if (new_window) return web && !loopback ? Navigation::kOpenOutside : Navigation::kRefuse;
  if (OwnPage(uri) || uri == "about:blank" || uri == "about:srcdoc") return Navigation::kAllow;
  // Must come before the loopback refusal, because the frame origin is itself a loopback address.
  // The port is part of the comparison.
  if (web && !frame_origin.empty() && Origin(uri) == base::ToLowerASCII(frame_origin)) return Navigation::kAllow;
  if (loopback) return Navigation::kRefuse;
  if (web && link_clicked) return Navigation::kOpenOutside;
  return Navigation::kRefuse;
}

bool TopLevelAllowed(std::string_view uri) { return OwnPage(uri); }

namespace {
std::mutex frame_origin_mu;
std::string frame_origin;  // guarded by frame_origin_mu
}  // namespace

void SetFrameOrigin(std::string origin) {
  std::lock_guard lock(frame_origin_mu);
  frame_origin = std::move(origin);
}

std::string FrameOrigin() {
  std::lock_guard lock(frame_origin_mu);
  return frame_origin;
}

std::optional<Edge> HitEdge(double x, double y, int width, int height, int border) {
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  // With a width of 1440 and a border of 6, x = 1434 is east and 1433.9 is not. In a window
  // narrower than two borders both sides can hold; west then wins over east, and north over south.
  bool west = x < border, east = x >= width - border;
  bool north = y < border, south = y >= height - border;
  if (north && west) return Edge::kNorthWest;
  if (north && east) return Edge::kNorthEast;
  if (south && west) return Edge::kSouthWest;
  if (south && east) return Edge::kSouthEast;
  if (north) return Edge::kNorth;
  if (south) return Edge::kSouth;
  if (west) return Edge::kWest;
  if (east) return Edge::kEast;
  return std::nullopt;
}

std::vector<std::string> FilterPatterns(std::string_view patterns) {
  std::vector<std::string> out;
  for (const std::string& raw : base::Split(patterns, ";")) {
    std::string p(base::TrimSpace(raw));
    if (p.empty()) continue;
    if (p == "*.*" || p == "*") {
      out.push_back("*");
      continue;
    }
    std::string glob;
    for (char c : p) {
      // isalpha and its kin are undefined for a negative char, which a byte of a UTF-8 name can
      // be.
      unsigned char u = static_cast<unsigned char>(c);
      if (std::isalpha(u)) {
        glob += '[';
        glob += static_cast<char>(std::tolower(u));
        glob += static_cast<char>(std::toupper(u));
        glob += ']';
      } else {
        glob += c;
      }
    }
    out.push_back(std::move(glob));
  }
  return out;
}

std::vector<std::string> DroppedPaths(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  for (const std::string& uri : uris) {
    std::string_view u = uri;
    if (!base::HasPrefix(base::ToLowerASCII(u.substr(0, 7)), "file://")) continue;
    u.remove_prefix(7);
    // Only this machine's files: "file:///x" or "file://localhost/x".
    if (base::HasPrefix(u, "localhost/")) u.remove_prefix(9);
    // What is left must start at the root: localhost was removed without its slash, while
    // otherhost/x.png still begins with a host and is dropped.
    if (!base::HasPrefix(u, "/")) continue;
    // Cut before decoding, so an escaped %23 stays in the name as # while a bare # ends it.
    u = u.substr(0, u.find_first_of("?#"));
    base::http::Request r;
    // A decoded NUL would end the path early in a C call.
    if (!base::http::ParseTarget(u, r) || r.path.find('\0') != std::string::npos) continue;
    out.push_back(std::move(r.path));
  }
  return out;
}

}  // namespace app
