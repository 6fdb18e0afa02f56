#pragma once
// Web addresses: Go-compatible escaping and form encoding for what we send,
// percent-decoding and query reading for what we receive, and a strict
// reading of the scheme and host of an address taken from a reply.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Go's url.QueryEscape: A-Z a-z 0-9 "-" "_" "." "~" kept, space as "+",
// every other byte as %XX.
std::string QueryEscape(std::string_view s);
// Go's url.PathEscape: one path segment; "/" ";" "," "?" and every byte
// outside the unreserved set and "$&+:=@" become %XX.
std::string PathEscape(std::string_view s);
// Go's url.Values.Encode: "k=v" pairs in key order, joined by "&".
std::string FormEncode(const std::map<std::string, std::string>& values);
// "file://" and an absolute path with every byte but the unreserved set and
// "/" as %XX. Stricter than a path needs, so that the address holds no
// quote, bracket or comma when it travels inside other text (GVariant).
std::string FileURI(std::string_view path);

// Percent-decoding as Go's url.PathUnescape ("+" stays) and
// url.QueryUnescape ("+" is a space); nullopt on a malformed escape.
std::optional<std::string> PathUnescape(std::string_view s);
std::optional<std::string> QueryUnescape(std::string_view s);
// Go's url.ParseQuery keeping the first value of each key; malformed pairs
// (bad escapes, semicolons) are dropped as r.URL.Query() drops them.
std::map<std::string, std::string> ParseQuery(std::string_view raw);

struct Address {
  std::string scheme;  // lower case
  std::string host;    // as written, with its port, without user info
  bool user_info = false;
};
// scheme "://" authority, with no blank or control byte anywhere; nullopt
// otherwise. The host may be empty ("file:///x").
std::optional<Address> ParseAddress(std::string_view url);

// Every "scheme://..." inside a text cut down to "scheme://host", so that an
// error text never repeats a query (where keys travel) or a path.
std::string HostsOnly(std::string_view text);

}  // namespace base
