#pragma once
// Internals shared by the finder's files.
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/decode.h"
#include "photos/finder.h"

namespace photos {

// What the finder's requests and its background notices share; a notice
// thread holds it, so it outlives the Finder if it must.
struct Finder::Shared {
  Keys keys;
  Settings settings;

  // The notices' own context: not the caller's, ended with the Finder.
  base::Context notices_ctx;
  base::Context::CancelFunc stop_notices;
  std::mutex mu;
  std::condition_variable cv;
  int notices = 0;  // GUARDED_BY(mu)
};

using Headers = base::http::Headers;

// GET url with the product's User-Agent; any status but 200 fails with
// "<host> answered <status>", a body above limit with "the file is too
// large". Addresses other than http and https are refused before any
// request. The only place the HTTP client is called.
base::Result<std::string> Fetch(const base::Context& ctx, const Settings& s, const std::string& url,
                                const Headers& headers, size_t limit);
// Fetch with the reply cap, then JSON.
base::Result<base::Json> GetJSON(const base::Context& ctx, const Settings& s, const std::string& url,
                                 const Headers& headers);

// One photo as a service describes it: the record, the address of its
// full-size file and (Unsplash) where to announce a download.
struct Found {
  Photo photo;
  std::string file;
  std::string notice;
};

// The services' records (Unsplash photo, Pixabay hit, Openverse image).
using Read = Found (*)(const base::Fields&);
Found FromUnsplash(const base::Fields& f);
Found FromPixabay(const base::Fields& f);
Found FromOpenverse(const base::Fields& f);

// Pixabay's large rendition (the file a download gets) is the original
// scaled down to this longest side.
inline constexpr int64_t kPixabayLargeSide = 1280;

}  // namespace photos
