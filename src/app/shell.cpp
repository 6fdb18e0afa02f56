#include "app/shell.h"

#include <algorithm>

#include "base/gofmt.h"
#include "base/strings.h"

namespace app {

base::Result<std::string> CheckExternalURL(std::string_view url) {
  auto refuse = [&](std::string_view why) { return base::Fail(base::Errorf("open {}: {}", base::Quote(url), why)); };
  // Spaces around an address are no part of it, as a browser reads it.
  std::string_view u = url;
  while (u.starts_with(' ')) u.remove_prefix(1);
  while (u.ends_with(' ')) u.remove_suffix(1);
  std::string lower = base::ToLowerASCII(u.substr(0, 8));
  size_t rest;
  if (base::HasPrefix(lower, "https://")) {
    rest = 8;
  } else if (base::HasPrefix(lower, "http://")) {
    rest = 7;
  } else {
    return refuse("only http and https addresses can be opened");
  }
  for (unsigned char c : u) {
    if (c < 0x20 || c == 0x7f) return refuse("the address holds a control character");
  }
  const size_t host_end = std::min(u.find_first_of("/?#", rest), u.size());
  // "http:///x" and "http://" name nothing.
  if (host_end == rest) return refuse("the address names no host");
  if (u.substr(rest, host_end - rest).find(' ') != std::string_view::npos) {
    return refuse("a host name cannot hold a space");
  }
  // A space in the path, query or fragment is escaped as a browser does;
  // what is escaped already stays as it is.
  std::string out;
  out.reserve(u.size());
  for (char c : u) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace app
