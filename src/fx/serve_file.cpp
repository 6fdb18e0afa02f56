/*
 * Answers a request for one file on disk. Anything but a regular file gets a plain-text 404;
 * otherwise the size and modification time go to PrepareFileAnswer, which returns the span to send
 * or nothing when the answer needs no file content. The bytes are read only after that, so HEAD
 * requests never load the file.
 */
#include "fx/serve_file.h"

#include <sys/stat.h>

#include "base/gofmt.h"
#include "fx/project_files.h"

namespace fx {
namespace {

void Plain(base::http::Response& resp, int status, std::string text) {
  resp.status = status;
  resp.SetHeader("Content-Type", "text/plain; charset=utf-8");
  resp.SetHeader("X-Content-Type-Options", "nosniff");
  resp.body = std::move(text) + "\n";
}

}  // namespace

void ServeFile(const base::http::Request& req, base::http::Response& resp, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Plain(resp, 404, "404 page not found");
  auto span = base::http::PrepareFileAnswer(req, resp, uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec));
  if (!span) return;
  if (req.method == "HEAD") {
    resp.SetHeader("Content-Length", base::Itoa(int64_t(span->length)));
    resp.body.clear();
    return;
  }
  auto bytes = ReadRegularFile(path);
  if (!bytes) return Plain(resp, 500, "500 Internal Server Error");
  if (resp.status != 206) {
    resp.body = std::move(*bytes);
    return;
  }
  // The file may have changed size since the stat.
  uint64_t start = span->start, length = span->length;
  // If the file shrank to 40 bytes, a span of 20 from 30 is cut to 10, and a start past the end
  // gives an empty body.
  if (start + length > bytes->size()) length = bytes->size() > start ? bytes->size() - start : 0;
  resp.body = bytes->substr(size_t(start), size_t(length));
}

}  // namespace fx
