#pragma once
// The project files the page shows (photos, logos, cut-outs, brand fonts,
// effect previews), at "/files/<projectId>/<path>" behind the page scheme:
// every request the page bundle cannot answer comes here.
//
// A file is opened beneath its project folder without passing a link at
// any element (hidden elements, "..", absolute and unclean paths refused),
// checked on its descriptor and streamed from it, never read whole; every
// refusal is the same 404. A request that carries a photo recipe goes to
// the effects cache first. "?ttf=1" on a WOFF2 font answers it unpacked to
// TrueType; conversions are kept in a small cache keyed by the file's
// identity (device, inode, modification time, size), so a font the page
// asks for again is not converted again. Plain files carry a type from a
// fixed table and are never sniffed; SVG files carry a policy that runs no
// script and loads nothing.
//
// Safe for concurrent use.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"
#include "lumarel/project_folder.h"

namespace fx {
class Cache;
}  // namespace fx

namespace app {

inline constexpr std::string_view kSvgPolicy = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

// The content type of a project file by the extension of its last element
// (any case); "application/octet-stream" for anything else.
std::string_view FileType(std::string_view path);

// WOFF2 conversions by file identity, the ones used least recently dropped
// first. Safe for concurrent use.
class FontCache {
 public:
  explicit FontCache(size_t entries = 32, uint64_t max_bytes = 64ull << 20) : entries_(entries), max_bytes_(max_bytes) {}
  std::shared_ptr<const std::string> Find(const struct stat& st);
  void Put(const struct stat& st, std::shared_ptr<const std::string> ttf);
  size_t Size() const;

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const std::string> ttf;
  };
  const size_t entries_;
  const uint64_t max_bytes_;
  mutable std::mutex mu_;
  std::list<Entry> lru_;  // guarded by mu_: most recently used first
  uint64_t bytes_ = 0;    // guarded by mu_
};

class FilesHandler {
 public:
  // The project folder of an id, opened; any error answers 404.
  using Lookup = std::function<base::Result<lumarel::ProjectFolder>(const std::string& project_id)>;

  // fx may be null: then every file is served plain.
  FilesHandler(Lookup dir, fx::Cache* fx) : dir_(std::move(dir)), fx_(fx) {}

  void Serve(const base::http::Request& req, base::http::Response& resp);

  // Conversions done so far (for tests).
  uint64_t Conversions() const;

 private:
  void serveFont(const base::http::Request& req, base::http::Response& resp, int fd, const struct stat& st);

  Lookup dir_;
  fx::Cache* fx_;
  FontCache fonts_;
  mutable std::mutex mu_;
  uint64_t conversions_ = 0;  // guarded by mu_
};

}  // namespace app
