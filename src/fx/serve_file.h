#pragma once
// Internal: answers a request with a file on disk as a static file does:
// Last-Modified, conditional requests (If-Modified-Since gives 304,
// If-Unmodified-Since 412), one byte range (206, or 416 when it cannot be
// met; If-Range by date), and HEAD without a body. Headers already set on
// resp are kept.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"

namespace fx {

void ServeFile(const base::http::Request& req, base::http::Response& resp, const std::string& path);

// "Mon, 02 Jan 2006 15:04:05 GMT" for Unix seconds, and back (nullopt for
// anything else).
std::string HTTPDate(int64_t unix_seconds);
std::optional<int64_t> ParseHTTPDate(std::string_view text);

}  // namespace fx
