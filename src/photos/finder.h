#pragma once
// Stock photos from three public services: Unsplash and Pixabay (each only
// with a key of its own) and Openverse (no key). A search fills a pool of
// three photos per wanted one, service after service, ranks the pool (large
// photos first, then the popular ones) and answers the best. A photo's id
// "<source>:<id>" resolves back to the address of its full-size file, which
// is fetched with a size cap like every other body.
//
// Everything a service answers is hostile: bodies are capped before they
// are read, replies are decoded tolerantly (a missing or null member is its
// zero value, a member of the wrong type fails that reply), and addresses
// taken from replies are fetched over http and https only, redirects
// included. No error text carries a key or an address's query: a failing
// host is named by its host alone.
//
// A Finder holds no mutable state and is safe for concurrent use.
// A failing service costs only its share of the pool and becomes a note,
// reported only when nothing was found. Pixabay records carry the size of
// the rendition a download gives, not the original's, so ranking and
// listing match what arrives.
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"

namespace photos {

// Caps of a fetched body.
inline constexpr size_t kMaxReply = size_t{4} << 20;   // a service's JSON reply
inline constexpr size_t kMaxThumb = size_t{3} << 20;   // a thumbnail
inline constexpr size_t kMaxPhoto = size_t{30} << 20;  // a full photo

// A search answers 1 to 8 photos and asks for three times as many.
inline constexpr int kMaxCount = 8;
inline constexpr int kPoolFactor = 3;

// The shorter side a poster photo needs (the photo tools refuse less).
inline constexpr int64_t kMinPosterSide = 1200;

// The environment variables that hold the user's own service keys.
inline constexpr const char* kUnsplashKeyVar = "LUMAREL_UNSPLASH_KEY";
inline constexpr const char* kPixabayKeyVar = "LUMAREL_PIXABAY_KEY";

// A found stock photo. The JSON form has the keys in this order; `likes` is
// left out when zero.
struct Photo {
  std::string id;       // "<source>:<id at the source>"
  std::string title;
  std::string creator;  // the credit line
  std::string license;
  std::string page;     // the photo's page at the source, for credits
  std::string thumb;    // a small preview's address
  int64_t width = 0;    // the size of the file a download gives
  int64_t height = 0;
  int64_t likes = 0;

  bool operator==(const Photo&) const = default;
};

base::OrderedJson ToJSON(const Photo& p);
// Reads a photo record as another service (the account service's photo
// search) sends it: missing and null members are zero values.
base::Result<Photo> ReadPhoto(const base::Json& j);

// The services' addresses and the product page named in the User-Agent.
// Paths are appended to the bases; a trailing "/" is dropped.
struct Settings {
  std::string unsplash_api = "https://api.unsplash.com";
  std::string pixabay_api = "https://pixabay.com";
  std::string openverse_api = "https://api.openverse.org";
  std::string product_page = "https://lumarel.app";
  // Pixabay hands out at most 1280 px: its photos shorter than this on the
  // shorter side are not offered, since no poster could take them.
  int64_t pixabay_min_side = kMinPosterSide;
  // Every request's whole deadline; the body cap is set per request.
  base::http::ClientOptions http = {.timeout = std::chrono::seconds(30)};
};

struct Keys {
  std::string unsplash;
  std::string pixabay;
};
// The keys from LUMAREL_UNSPLASH_KEY and LUMAREL_PIXABAY_KEY ("" when unset).
Keys KeysFromEnv();

struct Resolved {
  std::string url;  // the full-size file
  Photo photo;
};

struct Downloaded {
  std::string bytes;
  Photo photo;
};

class Finder {
 public:
  // Blanks around the keys are trimmed; an empty key leaves its service out.
  explicit Finder(Keys keys = {}, Settings settings = {});
  // Stops the Unsplash download notices still under way and waits for them.
  ~Finder();
  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;

  // Every operation ends early when ctx does, with its identity
  // (base::ErrCanceled, base::ErrDeadlineExceeded) on the error.
  //
  // orientation: "tall", "wide" or "square"; anything else is no preference.
  // count is clamped to 1..8. Fails with "say what the photo shows" on a
  // blank query, and with the services' notes ("<source>: <error>" joined
  // by "; ") only when no service gave a photo.
  base::Result<std::vector<Photo>> Search(const base::Context& ctx, const std::string& query,
                                          const std::string& orientation, int count) const;
  // id is "<source>:<id>" as Search gave it. An Unsplash lookup also tells
  // Unsplash about the download, in the background.
  base::Result<Resolved> Resolve(const base::Context& ctx, const std::string& id) const;
  // Resolve, then the file (at most kMaxPhoto bytes).
  base::Result<Downloaded> Download(const base::Context& ctx, const std::string& id) const;
  // A thumbnail (at most kMaxThumb bytes) or a full-size file (kMaxPhoto).
  base::Result<std::string> Thumb(const base::Context& ctx, const std::string& url) const;
  base::Result<std::string> File(const base::Context& ctx, const std::string& url) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace photos
