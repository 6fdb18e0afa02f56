/*
 * Opens a project file once and answers from that descriptor, so that size, identity and content
 * belong to the same file even if its name is given to another meanwhile. Serve tries three
 * answers in order: a treated picture from the effects cache, a WOFF2 font unpacked to TrueType,
 * and the plain file as a stream. Unpacked fonts go through FontCache, which has a lock of its
 * own; the handler's lock guards just the count of conversions.
 */
#include "app/files_handler.h"

#include <errno.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "app/pages.h"
#include "base/fd_io.h"
#include "base/gofmt.h"
#include "base/http_file.h"
#include "base/strings.h"
#include "fx/cache.h"
#include "lumarel/project_file.h"
#include "woff2/woff2.h"

namespace app {

namespace {

// Keys are in lower case with their dot, because FileType lowers the extension before comparing.
// The count in the type has to follow the rows: too small does not compile, too large leaves pairs
// with an empty extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".json", "application/json"},
    {".pdf", "application/pdf"},
    {".txt", "text/plain; charset=utf-8"},
    {".md", "text/plain; charset=utf-8"},
}};

// A font larger than this is not unpacked: no real one comes near it.
constexpr uint64_t kMaxFontFile = 64ull << 20;

// Device 8, inode 42, changed at 100 s and 5 ns, 9 bytes long gives "8:42:100.5:9". The separators
// keep neighbouring numbers from running together into the key of another file.
std::string Identity(const struct stat& st) {
  return base::Itoa(int64_t(st.st_dev)) + ":" + base::Itoa(int64_t(st.st_ino)) + ":" +
         base::Itoa(int64_t(st.st_mtim.tv_sec)) + "." + base::Itoa(int64_t(st.st_mtim.tv_nsec)) + ":" +
         base::Itoa(int64_t(st.st_size));
}

// The whole file from its descriptor; nullopt past kMaxFontFile or on a
// read error.
std::optional<std::string> ReadWhole(int fd, const struct stat& st) {
  if (uint64_t(st.st_size) > kMaxFontFile) return std::nullopt;
  std::string out(size_t(st.st_size), '\0');
  auto got = base::PreadFull(fd, out.data(), out.size(), 0, "");
  // A file that shrank after its status was taken gives fewer bytes; it is refused here rather
  // than converted with zeros at its end.
  if (!got || *got != out.size()) return std::nullopt;
  return out;
}

void SetPlainHeaders(base::http::Response& resp, std::string_view type) {
  resp.SetHeader("Content-Type", std::string(type));
  resp.SetHeader("X-Content-Type-Options", "nosniff");
  // A copy may be kept but has to be checked with the handler before each use, so a file that
  // changed on disk shows up.
  resp.SetHeader("Cache-Control", "no-cache");
}

}  // namespace

std::string_view FileType(std::string_view path) {
  std::string ext = base::ToLowerASCII(base::Ext(path));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::shared_ptr<const std::string> FontCache::Find(const struct stat& st) {
  const std::string key = Identity(st);
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = lru_.begin(); it != lru_.end(); ++it) {
    if (it->key != key) continue;
    // Relinks the entry at the front without copying it. The caller shares ownership of the font,
    // so a later eviction cannot free it while it is being sent.
    lru_.splice(lru_.begin(), lru_, it);
    return lru_.front().ttf;
  }
  return nullptr;
}

void FontCache::Put(const struct stat& st, std::shared_ptr<const std::string> ttf) {
  // A font over the whole limit would push out all the others and then itself.
  if (!ttf || ttf->size() > max_bytes_) return;
  const std::string key = Identity(st);
  std::lock_guard<std::mutex> lock(mu_);
  // Two requests can convert the same file at once and both arrive here; the earlier entry goes
  // first, so its bytes are not counted twice.
  for (auto it = lru_.begin(); it != lru_.end(); ++it) {
    if (it->key != key) continue;
    bytes_ -= it->ttf->size();
    lru_.erase(it);
    break;
  }
  // The size is added before the move on the next line empties ttf.
  bytes_ += ttf->size();
  lru_.push_front(Entry{key, std::move(ttf)});
  while (lru_.size() > entries_ || bytes_ > max_bytes_) {
    bytes_ -= lru_.back().ttf->size();
    lru_.pop_back();
  }
}

size_t FontCache::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lru_.size();
}

uint64_t FilesHandler::Conversions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return conversions_;
}

void FilesHandler::serveFont(const base::http::Request&, base::http::Response& resp, int fd, const struct stat& st) {
  std::shared_ptr<const std::string> ttf = fonts_.Find(st);
  // No lock is held while converting, so a slow font does not hold up others. A failure is not
  // cached: a broken font is tried again at each request.
  if (!ttf) {
    auto data = ReadWhole(fd, st);
    auto converted = data ? woff2::ToTTF(*data) : base::Result<std::string>(base::Fail(woff2::ErrNotFont));
    if (!converted) return PlainText(resp, 422, "this font could not be unpacked");
    ttf = std::make_shared<const std::string>(std::move(*converted));
    fonts_.Put(st, ttf);
    std::lock_guard<std::mutex> lock(mu_);
    conversions_++;
  }
  resp.status = 200;
  SetPlainHeaders(resp, "font/ttf");
  resp.body = *ttf;
}

void FilesHandler::Serve(const base::http::Request& req, base::http::Response& resp) {
  // Every refusal alike: nothing tells what exists.
  if (req.method != "GET" && req.method != "HEAD") return NotFound(req, resp);
  auto where = SplitFilesPath(req.path);
  if (!where) return NotFound(req, resp);
  auto project = dir_(where->project_id);
  if (!project) return NotFound(req, resp);
  auto file = lumarel::OpenProjectFile(*project, where->rel);
  if (!file) return NotFound(req, resp);

  // The descriptor and the root are lent for the call and stay owned by file and project. True
  // means that the answer is complete.
  if (fx::Serve(fx_, req, resp, fx::GatedPhoto{file->fd.Get(), &project->Root(), where->rel})) return;

  auto ttf = req.query.find("ttf");
  if (ttf != req.query.end() && ttf->second == "1" && base::HasSuffix(base::ToLowerASCII(file->path), ".woff2")) {
    return serveFont(req, resp, file->fd.Get(), file->st);
  }

  std::string_view type = FileType(where->rel);
  SetPlainHeaders(resp, type);
  if (type == "image/svg+xml") resp.SetHeader("Content-Security-Policy", std::string(kSvgPolicy));
  // Decided from the descriptor's status alone; the file is read only as
  // the body is sent, never whole.
  auto span = base::http::PrepareFileAnswer(req, resp, uint64_t(file->st.st_size), int64_t(file->st.st_mtim.tv_sec));
  // Without a span there is no file content to send, as with a 304 or a 416.
  if (!span) return;
  // The stream is read after Serve has returned, so it takes the descriptor over; left in file, it
  // would be closed by then.
  resp.stream = base::http::FileBody(std::make_shared<base::UniqueFd>(std::move(file->fd)), *span);
}

}  // namespace app
