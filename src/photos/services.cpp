// How each service's record becomes a Photo.
#include <cmath>
#include <cstdlib>

#include "base/gofmt.h"
#include "base/strings.h"
#include "photos/internal.h"

namespace photos {
namespace {

// Only the letters a to z change, whatever the locale: "by-sa" becomes "BY-SA", and digits and
// hyphens stay.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The size of Pixabay's large rendition: the original scaled to fit
// kPixabayLargeSide, never enlarged.
void PixabayLargeSize(int64_t& w, int64_t& h) {
  // The longer side decides, measured without its sign. Sizes within the limit, zero included, are
  // left as they are.
  int64_t side = std::max(std::llabs(w), std::llabs(h));
  if (side <= kPixabayLargeSide) return;
  // One scale for both sides keeps the shape: 4000x2250 gives 1280/4000 = 0.32 and so 1280x720.
  double scale = static_cast<double>(kPixabayLargeSide) / static_cast<double>(side);
  w = static_cast<int64_t>(std::llround(static_cast<double>(w) * scale));
  h = static_cast<int64_t>(std::llround(static_cast<double>(h) * scale));
}

}  // namespace

// Wrong types are not reported here. They gather in the decoder behind f, so the caller has to
// check its Err before using the result.
Found FromUnsplash(const base::Fields& f) {
  Found out;
  Photo& p = out.photo;
  p.id = "unsplash:" + f.Str("id");
  p.title = f.Str("alt_description");
  std::string description = f.Str("description");
  if (p.title.empty()) p.title = description;
  p.creator = f.Obj("user").Str("name") + " on Unsplash";
  p.license = "Unsplash License";
  base::Fields links = f.Obj("links");
  p.page = links.Str("html") + "?utm_source=lumarel_by_ondrel&utm_medium=referral";
  base::Fields urls = f.Obj("urls");
  p.thumb = urls.Str("small");
  p.width = f.Int("width");
  p.height = f.Int("height");
  p.likes = f.Int("likes");
  // The raw address already has a query (its ixid); join either way.
  std::string raw = urls.Str("raw");
  // Without a raw address the file stays empty rather than becoming a bare query. One that ends in
  // "?ixid=x" goes on with "&w=2400".
  if (!raw.empty()) out.file = raw + (raw.find('?') == std::string::npos ? "?" : "&") + "w=2400&q=85&fm=jpg";
  out.notice = links.Str("download_location");
  return out;
}

Found FromPixabay(const base::Fields& f) {
  Found out;
  Photo& p = out.photo;
  // Pixabay's id is a number, unlike the other services' text ids; one sent as text fails the
  // reply.
  p.id = "pixabay:" + base::Itoa(f.Int("id"));
  p.title = f.Str("tags");
  p.creator = f.Str("user") + " on Pixabay";
  p.license = "Pixabay Content License";
  p.page = f.Str("pageURL");
  p.thumb = f.Str("webformatURL");
  // imageWidth and imageHeight describe the original, which the API does
  // not hand out: list the size that a download really gives.
  p.width = f.Int("imageWidth");
  p.height = f.Int("imageHeight");
  // Scaling here means that Search filters and ranks by the download's size: 6000x4000 counts as
  // 1280x853 and so never as large.
  PixabayLargeSize(p.width, p.height);
  p.likes = f.Int("likes");
  out.file = f.Str("largeImageURL");
  return out;
}

Found FromOpenverse(const base::Fields& f) {
  Found out;
  Photo& p = out.photo;
  p.id = "openverse:" + f.Str("id");
  p.title = f.Str("title");
  p.creator = f.Str("creator");
  p.license = Upper(f.Str("license"));
  p.page = f.Str("foreign_landing_url");
  p.thumb = f.Str("thumbnail");
  p.width = f.Int("width");
  p.height = f.Int("height");
  out.file = f.Str("url");
  return out;
}

base::OrderedJson ToJSON(const Photo& p) {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = p.id;
  j["title"] = p.title;
  j["creator"] = p.creator;
  j["license"] = p.license;
  j["page"] = p.page;
  j["thumb"] = p.thumb;
  j["width"] = p.width;
  j["height"] = p.height;
  // Likes of zero are left out, and ReadPhoto reads the missing member back as zero, so nothing is
  // lost.
  if (p.likes != 0) j["likes"] = p.likes;
  return j;
}

base::Result<Photo> ReadPhoto(const base::Json& j) {
  base::Decoder d;
  base::Fields f = d.Root(j, "photo");
  Photo p;
  p.id = f.Str("id");
  p.title = f.Str("title");
  p.creator = f.Str("creator");
  p.license = f.Str("license");
  p.page = f.Str("page");
  p.thumb = f.Str("thumb");
  p.width = f.Int("width");
  p.height = f.Int("height");
  p.likes = f.Int("likes");
  // One check after all the reads is enough, because the decoder remembers a failure from any of
  // them.
  if (auto err = d.Err(); !err) return base::Fail(err.error());
  return p;
}

}  // namespace photos
