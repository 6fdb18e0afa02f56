// Search: the pool is filled service after service, then ranked.
#include <algorithm>
#include <map>

#include "base/gofmt.h"
#include "base/strings.h"
#include "base/url.h"
#include "photos/internal.h"

namespace photos {
namespace {

// Photos whose shorter side reaches this carry a poster on their own.
constexpr int64_t kLargeSide = 1600;

using Query = std::map<std::string, std::string>;

// The query's words, split at runs of blanks.
std::vector<std::string> Words(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) i++;
    size_t start = i;
    while (i < s.size() && !blank(s[i])) i++;
    // The guard keeps an empty word out when blanks end the text: for "red " the last pass stops
    // with start and i both at 4.
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// The photos of a search reply's list member.
base::Result<std::vector<Photo>> Photos(const base::Json& reply, const char* list, Read read) {
  // Read errors gather in the decoder instead of stopping the loop, and the check after it drops
  // the whole list. One member of the wrong type thus fails the reply, not just its photo.
  base::Decoder d;
  std::vector<Photo> out;
  for (const base::Fields& f : d.Root(reply, "reply").List(list)) out.push_back(read(f).photo);
  if (auto err = d.Err(); !err) return base::Fail(err.error());
  return out;
}

base::Result<std::vector<Photo>> AskUnsplash(const base::Context& ctx, const Finder::Shared& s, const std::string& query,
                                             const std::string& orientation, int pool) {
  Query q{{"content_filter", "high"}, {"per_page", base::Itoa(pool)}, {"query", query}};
  // An orientation other than these three words, or in another letter case, adds no parameter.
  if (orientation == "tall") q["orientation"] = "portrait";
  if (orientation == "wide") q["orientation"] = "landscape";
  if (orientation == "square") q["orientation"] = "squarish";
  Headers h{{"Authorization", "Client-ID " + s.keys.unsplash}, {"Accept-Version", "v1"}};
  auto reply = GetJSON(ctx, s.settings, s.settings.unsplash_api + "/search/photos?" + base::FormEncode(q), h);
  if (!reply) return base::Fail(reply.error());
  return Photos(*reply, "results", FromUnsplash);
}

base::Result<std::vector<Photo>> AskPixabay(const base::Context& ctx, const Finder::Shared& s, const std::string& query,
                                            const std::string& orientation, int pool) {
  // Pixabay's API takes no per_page below 3, so the floor holds whatever pool is passed in.
  Query q{{"image_type", "photo"},
          {"key", s.keys.pixabay},
          {"per_page", base::Itoa(std::max(pool, 3))},
          {"q", query},
          {"safesearch", "true"}};
  // Pixabay has no value for square, so that orientation goes out as no parameter.
  if (orientation == "tall") q["orientation"] = "vertical";
  if (orientation == "wide") q["orientation"] = "horizontal";
  auto reply = GetJSON(ctx, s.settings, s.settings.pixabay_api + "/api/?" + base::FormEncode(q), {});
  if (!reply) return base::Fail(reply.error());
  auto got = Photos(*reply, "hits", FromPixabay);
  if (!got) return got;
  // FromPixabay has already scaled the sizes, so the limit is held against what a download gives.
  // Dropped photos are not asked for again; the shorter list leaves room in Search's pool for
  // Openverse.
  std::erase_if(*got, [&](const Photo& p) { return std::min(p.width, p.height) < s.settings.pixabay_min_side; });
  return got;
}

// A query that finds nothing is asked again with fewer words: "red vintage
// bicycle", then "red vintage", then "red". A failure ends the service.
base::Result<std::vector<Photo>> AskOpenverse(const base::Context& ctx, const Finder::Shared& s, const std::string& query,
                                              const std::string& orientation, int pool) {
  Query q{{"category", "photograph"},   {"excluded_source", "rawpixel"}, {"license_type", "commercial"},
          {"mature", "false"},          {"page_size", base::Itoa(pool)}, {"size", "large"}};
  if (orientation == "tall" || orientation == "wide" || orientation == "square") q["aspect_ratio"] = orientation;
  std::vector<std::string> words = Words(query);
  std::vector<Photo> out;
  for (size_t k = words.size(); k > 0 && out.empty(); --k) {
    // Joining the first k words with single blanks also evens out tabs and runs of blanks, which
    // the other two services receive as typed.
    q["q"] = base::Join(std::vector<std::string>(words.begin(), words.begin() + static_cast<long>(k)), " ");
    auto reply = GetJSON(ctx, s.settings, s.settings.openverse_api + "/v1/images/?" + base::FormEncode(q), {});
    if (!reply) return base::Fail(reply.error());
    auto got = Photos(*reply, "results", FromOpenverse);
    if (!got) return base::Fail(got.error());
    out = std::move(*got);
  }
  return out;
}

}  // namespace

base::Result<std::vector<Photo>> Finder::Search(const base::Context& ctx, const std::string& query,
                                                const std::string& orientation, int count) const {
  std::string q(base::TrimSpace(query));
  if (q.empty()) return base::Fail("say what the photo shows");
  // A count of zero or less becomes 1, and one above kMaxCount is cut to it. This also keeps the
  // cast to size_t below from wrapping.
  count = std::clamp(count, 1, kMaxCount);
  const size_t pool = static_cast<size_t>(count) * kPoolFactor;

  std::vector<Photo> kept;
  std::vector<std::string> notes;
  // A failed service leaves a note instead of ending the search, so the next ones can still fill
  // its share.
  auto take = [&](const char* source, base::Result<std::vector<Photo>> got) {
    if (!got) {
      notes.push_back(std::string(source) + ": " + got.error().Text());
      return;
    }
    for (Photo& p : *got) {
      // A service may send more than it was asked for. The surplus is dropped before ranking,
      // however good it is.
      if (kept.size() >= pool) break;
      kept.push_back(std::move(p));
    }
  };
  const int n = static_cast<int>(pool);
  // An empty key switches its service off. Openverse is asked without a key, so it can always
  // serve as the last resort.
  if (!s_->keys.unsplash.empty()) take("unsplash", AskUnsplash(ctx, *s_, q, orientation, n));
  if (!s_->keys.pixabay.empty() && kept.size() < pool) take("pixabay", AskPixabay(ctx, *s_, q, orientation, n));
  if (kept.size() < pool) take("openverse", AskOpenverse(ctx, *s_, q, orientation, n));

  // Notes matter only when nothing was kept: one photo from any service hides them, and an empty
  // pool without notes is a plain empty answer.
  if (kept.empty() && !notes.empty()) {
    base::Error err(base::Join(notes, "; "));
    // A search its caller stopped says so by identity too.
    if (auto ended = ctx.Err(); !ended) err.WithId(*ended.error().Id());
    return base::Fail(err);
  }
  auto large = [](const Photo& p) { return std::min(p.width, p.height) >= kLargeSide; };
  // The stable sort keeps photos that tie in service order. Size outranks likes: 2000x1600 with 3
  // likes comes before 1200x1800 with 900.
  std::stable_sort(kept.begin(), kept.end(), [&](const Photo& a, const Photo& b) {
    if (large(a) != large(b)) return large(a);
    return a.likes > b.likes;
  });
  // Cutting comes after ranking, so the best of the whole pool are returned rather than the first
  // to arrive.
  if (kept.size() > static_cast<size_t>(count)) kept.resize(static_cast<size_t>(count));
  return kept;
}

}  // namespace photos
