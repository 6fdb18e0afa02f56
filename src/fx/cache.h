#pragma once
// The effects cache: renders a (photo, recipe) pair into a file of its own
// folder named by a hash of everything that decides the result, and answers
// file requests that carry a recipe. A recipe never changes the photo.
//
// Entries are "<key>.png" (a rendered recipe), "<key>.jpg" (the same, kept
// as JPEG when the photo is a JPEG and the result opaque) or "<key>.svg" (a
// trace), where key is 64 lower-case hex digits of a SHA-256 over the photo's bytes,
// the recipe's canonical form, the cut-out mask's bytes, every project file
// the recipe reads (name and bytes) and the size asked for. A request whose
// entry exists answers without decoding anything. Entries appear only
// complete (written to "fx-*.tmp", flushed, renamed); an empty entry counts
// as missing. The folder is kept under a size cap by trimming the entries
// used least recently, never one younger than a few minutes, since callers
// read the path they were given after the call returns.
//
// Cache is safe for concurrent use: identical requests arriving together
// render once, and large renders at once are capped so memory stays
// bounded. A render stops (at its next step, or while it waits its turn)
// once every caller's context has ended; a file request that names its
// lane in "fxl" (a frame's layer) ends the one before it in that lane and
// size that asked for another recipe. No exception leaves RenderSized, TraceSVG or Serve.
//
// Full size is a longest side of at most kMaxSide (pipeline.h): larger
// photos are reduced first with their steps scaled, except for recipes that
// grow the photo. A hit costs a stat, since the photo's digest is kept by
// file identity. Trimming goes by last use: a hit refreshes the access
// time, never the modification time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "base/root.h"
#include "fx/project_files.h"

namespace fx {

struct CacheOptions {
  // Opens the reader of a photo's project files (default: projectFiles).
  ProjectFilesFn project_files;
  // The folder is trimmed back under this size.
  uint64_t max_bytes = 2ull << 30;
  // Entries used more recently than this are never trimmed.
  std::chrono::seconds min_age = std::chrono::minutes(5);
  // Renders larger than kSmallRender pixels on the longest side (full size
  // included) running at once; more wait their turn.
  int max_large_renders = 2;
  // Decoded photos (at the size a render needs) kept in memory, so a slider
  // session decodes its photo once.
  uint64_t memory_bytes = 512ull << 20;
};

// A photo as its project's gate let it through. Its bytes are read from the
// descriptor the gate opened, and its mask and the files a recipe names are
// opened beneath the project's root, so a name swapped for a link after the
// gate is never followed. Both are borrowed for the call.
struct GatedPhoto {
  int fd = -1;                       // the photo, open for reading
  const base::Root* root = nullptr;  // the project folder
  std::string rel;                   // the photo's clean path below root
};

// Renders up to this longest side count as small.
inline constexpr int kSmallRender = 1024;

// Counters since the cache was made.
struct CacheStats {
  uint64_t hits = 0;     // answered by an existing entry
  uint64_t renders = 0;  // entries written
  uint64_t decodes = 0;  // photos decoded (memory hits excluded)
};

class Cache {
 public:
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  const std::string& Dir() const { return dir_; }

  // The path of a PNG entry of the recipe applied to the photo, its longest
  // side at most `longest` pixels (0: full size, which is itself at most
  // 4096 pixels; a larger photo is reduced first, unless the recipe grows it
  // with "expand").
  base::Result<std::string> RenderSized(const std::string& photo, std::string_view recipe, int longest);
  base::Result<std::string> RenderSized(const GatedPhoto& photo, std::string_view recipe, int longest);
  base::Result<std::string> RenderSized(const base::Context& ctx, const std::string& photo, std::string_view recipe,
                                        int longest);
  base::Result<std::string> RenderSized(const base::Context& ctx, const GatedPhoto& photo, std::string_view recipe,
                                        int longest);
  base::Result<std::string> Render(const std::string& photo, std::string_view recipe) {
    return RenderSized(photo, recipe, 0);
  }
  // The path of an SVG entry: the recipe's last step, a "trace", drawn over
  // the result of the steps before it.
  base::Result<std::string> TraceSVG(const std::string& photo, std::string_view recipe);
  base::Result<std::string> TraceSVG(const GatedPhoto& photo, std::string_view recipe);

  // Answers a file request that carries a recipe in "fx" (with "fxw" for a
  // longest side, or "svg=1" for a trace): the entry as a static file, or
  // 422 with the error's text; 409 when a newer request in its "fxl" lane
  // took its place. False (nothing written) when the request
  // carries no recipe; the caller then serves the plain file. Error texts
  // name files relative to the project, never a folder of this machine.
  bool Serve(const base::http::Request& req, base::http::Response& resp, const GatedPhoto& photo);
  // The same for a photo reached by its path, which the caller trusts whole
  // (a file named on the command line): the name is opened as it is.
  bool Serve(const base::http::Request& req, base::http::Response& resp, const std::string& photo);

  CacheStats Stats() const;

  struct Impl;    // internal
  struct Source;  // internal: the photo of one call

 private:
  friend base::Result<std::shared_ptr<Cache>> NewCache(const std::string& dir, CacheOptions opts);
  friend base::Result<std::string> PlannedEntry(Cache&, const std::string&, std::string_view, int, bool);
  Cache(std::string dir, CacheOptions opts);
  template <typename Photo>
  bool serve(const base::http::Request& req, base::http::Response& resp, const Photo& photo);
  base::Result<std::string> Entry(const base::Context& ctx, const Source& photo, std::string_view recipe, int longest,
                                  bool svg);

  const std::string dir_;
  std::unique_ptr<Impl> impl_;
};

// "<user cache folder>/LumarelByOndrel/fx".
base::Result<std::string> DefaultDir();

// Creates the folder and its parents (0755), removes stale temporary files,
// trims the folder to its cap, and answers a cache on it; "fx cache: %w".
base::Result<std::shared_ptr<Cache>> NewCache(const std::string& dir, CacheOptions opts = {});

// Serve on a cache that may be absent: false without one.
bool Serve(Cache* cache, const base::http::Request& req, base::http::Response& resp, const GatedPhoto& photo);
bool Serve(Cache* cache, const base::http::Request& req, base::http::Response& resp, const std::string& photo);

// The photo path without its extension, plus ".mask.png" (the extension
// starts at the last "." of the final element).
std::string MaskPath(std::string_view photo);

}  // namespace fx
