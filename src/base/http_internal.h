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

}  // namespace base::http::internal
