#pragma once
// Internal: answers a request with a file on disk as a static file does:
// Last-Modified, conditional requests (If-Modified-Since gives 304,
// If-Unmodified-Since 412), one byte range (206, or 416 when it cannot be
// met; If-Range by date), and HEAD without a body. Headers already set on
// resp are kept.
#include <string>

#include "base/http.h"
#include "base/http_file.h"

namespace fx {

void ServeFile(const base::http::Request& req, base::http::Response& resp, const std::string& path);

using base::http::HTTPDate;
using base::http::ParseHTTPDate;

}  // namespace fx
