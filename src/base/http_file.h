#pragma once
// The static-file part of an answer, shared by the servers that answer with
// files whether they send them whole or stream them: Last-Modified,
// conditional requests (If-Modified-Since gives 304, If-Unmodified-Since
// 412), one byte range (206, or 416 when it cannot be met; If-Range by
// date). Several ranges in one request are answered with the whole file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/unique_fd.h"

namespace base::http {

// "Mon, 02 Jan 2006 15:04:05 GMT" for Unix seconds, and back (nullopt for
// anything else).
std::string HTTPDate(int64_t unix_seconds);
std::optional<int64_t> ParseHTTPDate(std::string_view text);

// The part of a file an answer carries.
struct FileSpan {
  uint64_t start = 0;
  uint64_t length = 0;
};

// Decides the answer to req for a file of `size` bytes last modified at
// `modified` (Unix seconds). Sets the status (200 or 206) and the headers
// Last-Modified, Accept-Ranges and Content-Range on resp, keeping those
// already set, and returns the span of the file the body must hold. Answers
// 304, 412 and 416 whole (without a body, or with a short text) and then
// returns nullopt.
std::optional<FileSpan> PrepareFileAnswer(const Request& req, Response& resp, uint64_t size, int64_t modified);

// The span of an open file as a streamed body, read with pread from the
// descriptor it holds (the file opened, however its name changes
// meanwhile); a file cut short ends the answer early.
BodyStream FileBody(std::shared_ptr<UniqueFd> fd, FileSpan span);

}  // namespace base::http
