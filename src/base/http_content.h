#pragma once
// Answers a request with an open regular file as a static file server
// does, streaming it from its descriptor and never holding it in memory:
// Last-Modified (whole seconds), conditional requests (If-Modified-Since
// gives 304, If-Unmodified-Since 412), one byte range (206, or 416 when it
// cannot be met; If-Range by date; several ranges or a malformed header
// get the whole file), and HEAD without a body. The decisions take the
// file's status alone; the file is read only while the body is sent.
// Headers already set on resp (the content type) are kept.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/http_file.h"
#include "base/unique_fd.h"

namespace base::http {

// st is the descriptor's own status (fstat), so what is answered is what
// was opened. The descriptor is kept by the body until it is sent.
void ServeContent(const Request& req, Response& resp, std::shared_ptr<UniqueFd> fd, const struct stat& st);

// The whole of a streamed body, read into memory (for bodies known to be
// small); nullopt when the stream ends early.
std::optional<std::string> ReadAll(const BodyStream& stream);

// A plain-text answer: the status, "text/plain; charset=utf-8", nosniff,
// and text with a final line feed.
void PlainText(Response& resp, int status, std::string text);

}  // namespace base::http
