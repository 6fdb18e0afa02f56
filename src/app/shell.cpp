#include "app/shell.h"

#include "base/gofmt.h"
#include "base/strings.h"

namespace app {

base::Result<void> CheckExternalURL(std::string_view url) {
  auto refuse = [&] {
    return base::Fail(base::Errorf("open {}: only http and https addresses can be opened", base::Quote(url)));
  };
  std::string lower = base::ToLowerASCII(url.substr(0, 8));
  size_t rest;
  if (base::HasPrefix(lower, "https://")) {
    rest = 8;
  } else if (base::HasPrefix(lower, "http://")) {
    rest = 7;
  } else {
    return refuse();
  }
  // A host must follow: "http:///x" and "http://" name nothing.
  if (rest >= url.size() || url[rest] == '/' || url[rest] == '?' || url[rest] == '#') return refuse();
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return refuse();
  }
  return {};
}

}  // namespace app
