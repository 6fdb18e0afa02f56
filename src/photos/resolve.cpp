// Resolve: a photo id back to its full-size file.
#include <optional>
#include <thread>

#include "base/gofmt.h"
#include "base/url.h"
#include "photos/address.h"
#include "photos/internal.h"

namespace photos {
namespace {

constexpr const char* kNotAnId = "not a photo id from find_photo";

// The decoder gathers errors while `read` runs, so Err() is asked afterwards and a partly filled
// record is dropped. `record` names the root in error texts, as in "image.url".
base::Result<Found> One(const base::Result<base::Json>& reply, const char* record, Read read) {
  if (!reply) return base::Fail(reply.error());
  base::Decoder d;
  Found f = read(d.Root(*reply, record));
  if (auto err = d.Err(); !err) return base::Fail(err.error());
  return f;
}

base::Result<Found> FirstHit(const base::Result<base::Json>& reply) {
  if (!reply) return base::Fail(reply.error());
  base::Decoder d;
  std::vector<base::Fields> hits = d.Root(*reply, "reply").List("hits");
  std::optional<Found> first;
  // An empty, missing or null "hits" leaves `first` unset and gives the "gone" error. A decoding
  // error is checked first and wins over it.
  if (!hits.empty()) first = FromPixabay(hits.front());
  if (auto err = d.Err(); !err) return base::Fail(err.error());
  if (!first) return base::Fail("that photo is gone; pick another");
  return *first;
}

// Unsplash counts a download when its download_location is fetched with
// the key. The key goes to the API's own host only, however the address in
// the reply reads; nobody waits for the outcome.
void NoticeDownload(const std::shared_ptr<Finder::Shared>& s, const std::string& location) {
  if (!SameOrigin(location, s->settings.unsplash_api)) return;
  {
    std::lock_guard<std::mutex> g(s->mu);
    // Counted before the thread exists, so the destructor cannot see zero while a notice is about
    // to start.
    s->notices++;
  }
  auto done = [](Finder::Shared& sh) {
    std::lock_guard<std::mutex> g(sh.mu);
    sh.notices--;
    sh.cv.notify_all();
  };
  try {
    // The thread is detached, so it takes copies of the pointer and the address; its share keeps
    // the mutex and condition variable alive through done().
    std::thread([s, location, done] {
      try {
        Headers h{{"Authorization", "Client-ID " + s->keys.unsplash}, {"Accept-Version", "v1"}};
        (void)Fetch(s->notices_ctx, s->settings, location, h, kMaxReply);
      } catch (...) {
        // The outcome is ignored, a failure included.
      }
      done(*s);
    }).detach();
  } catch (...) {
    // Starting a thread can throw. Without this the count would stay up and the destructor would
    // wait forever.
    done(*s);  // no thread: no notice
  }
}

}  // namespace

base::Result<Resolved> Finder::Resolve(const base::Context& ctx, const std::string& id) const {
  // The first colon splits, so "openverse:a:b" has the rest "a:b". The rest is checked before the
  // source, hence "flickr:" is no id while "flickr:1" is an unknown source.
  size_t colon = id.find(':');
  if (colon == std::string::npos) return base::Fail(kNotAnId);
  std::string source = id.substr(0, colon);
  std::string rest = id.substr(colon + 1);
  if (rest.empty() || rest.find_first_of("/?#") != std::string::npos) return base::Fail(kNotAnId);

  const Settings& st = s_->settings;
  // A placeholder: each branch below either assigns it or returns.
  base::Result<Found> found = base::Fail(base::Error());
  if (source == "unsplash") {
    Headers h{{"Authorization", "Client-ID " + s_->keys.unsplash}, {"Accept-Version", "v1"}};
    found = One(GetJSON(ctx, st, st.unsplash_api + "/photos/" + base::PathEscape(rest), h), "photo", FromUnsplash);
    // Announced only once the record has been decoded without error and names a notice address.
    if (found && !found->notice.empty()) NoticeDownload(s_, found->notice);
  } else if (source == "openverse") {
    found = One(GetJSON(ctx, st, st.openverse_api + "/v1/images/" + base::PathEscape(rest) + "/", {}), "image",
                FromOpenverse);
  } else if (source == "pixabay") {
    found = FirstHit(GetJSON(
        ctx, st, st.pixabay_api + "/api/?key=" + base::QueryEscape(s_->keys.pixabay) + "&id=" + base::QueryEscape(rest),
        {}));
  } else {
    return base::Fail("unknown photo source " + base::Quote(source));
  }
  if (!found) return base::Fail(found.error());
  return Resolved{std::move(found->file), std::move(found->photo)};
}

base::Result<Downloaded> Finder::Download(const base::Context& ctx, const std::string& id) const {
  auto r = Resolve(ctx, id);
  if (!r) return base::Fail(r.error());
  // The service's headers, and with them the Unsplash key, are not passed along to the file's
  // host.
  auto bytes = File(ctx, r->url);
  if (!bytes) return base::Fail(bytes.error());
  return Downloaded{std::move(*bytes), std::move(r->photo)};
}

}  // namespace photos
