#pragma once
// The one address check the photo services add to base/url.h: whether an
// address from a reply is exactly the service's own host.
#include <string_view>

namespace photos {

// True when url names exactly the scheme, host and port of base, with no
// user info and a host made only of name characters. The download notice
// carries the Unsplash key, so anything less certain is not that host.
bool SameOrigin(std::string_view url, std::string_view base);

}  // namespace photos
