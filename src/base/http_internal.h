#pragma once
// Text helpers that the HTTP client and server share; not for use outside
// base.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace base::http::internal {

char LowerASCII(char c);
bool EqualFold(const std::string& a, const std::string& b);
// RFC 7230 token characters, for methods and header names.
bool IsToken(const std::string& s);
// No CR, LF or NUL.
bool ValidHeaderValue(const std::string& v);
// Percent-decoding as Go's url.PathUnescape (plus_is_space false) or
// url.QueryUnescape (true). nullopt on a malformed escape.
std::optional<std::string> Unescape(std::string_view s, bool plus_is_space);
// Go's url.ParseQuery keeping the first value of each key; malformed pairs
// (bad escapes, semicolons) are dropped as r.URL.Query() drops them.
std::map<std::string, std::string> ParseQuery(std::string_view raw);

}  // namespace base::http::internal
