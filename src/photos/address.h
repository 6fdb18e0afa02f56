#pragma once
// Web addresses as the photo services need them: Go-compatible escaping and
// form encoding for what we send, and a strict reading of the parts of an
// address taken from a reply.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace photos {

// Go's url.QueryEscape: A-Z a-z 0-9 "-" "_" "." "~" kept, space as "+",
// every other byte as %XX.
std::string QueryEscape(std::string_view s);
// Go's url.PathEscape: one path segment; "/" ";" "," "?" and every byte
// outside the unreserved set and "$&+:=@" become %XX.
std::string PathEscape(std::string_view s);
// Go's url.Values.Encode: "k=v" pairs in key order, joined by "&".
std::string FormEncode(const std::map<std::string, std::string>& values);

struct Address {
  std::string scheme;  // lower case
  std::string host;    // as written, with its port, without user info
  bool user_info = false;
};
// scheme "://" authority, with no blank or control byte anywhere; nullopt
// otherwise. The host may be empty ("file:///x").
std::optional<Address> ParseAddress(std::string_view url);

// True when url names exactly the scheme, host and port of base, with no
// user info and a host made only of name characters. The download notice
// carries the Unsplash key, so anything less certain is not that host.
bool SameOrigin(std::string_view url, std::string_view base);

// Every "scheme://..." inside a text cut down to "scheme://host", so that an
// error text never repeats a query (where keys travel) or a path.
std::string HostsOnly(std::string_view text);

}  // namespace photos
