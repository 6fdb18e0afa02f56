#pragma once
// Web fonts for brand slots: a catalogue of the web-font service's families
// (compiled in, so a name can be checked and spelled right offline) and an
// installer that asks the service's CSS endpoint for a family's style sheet,
// keeps its Latin faces and downloads each font file once as WOFF2 into
// "brand/fonts/<Family>/" of a project.
//
// Everything the service answers is outside input: font addresses from the
// style sheet are fetched over https only (plain http only when the service
// itself is a loopback test server), redirects are followed a bounded number
// of times and checked the same way, and a reply longer than kMaxBody is an
// error, never a cut-off font. Files are written beneath the project's
// base::Root, never through a symbolic link.
//
// The catalogue is read once, on first use; afterwards everything here is
// read-only. An Installer is safe for concurrent use.
//
// The catalogue is made at build time from the npm package
// google-font-metadata (src/fonts/catalogue/make_catalogue.mjs) and
// compiled in, ranked: the most used families of catalogue/popular.txt
// first, the rest alphabetically, so pickers open on the common ones. Style sheets are read with RE2, in linear time, so a reply
// of megabytes costs no stack.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "base/record.h"
#include "base/root.h"

namespace fonts {

// The two misses that no later try can mend; recognised by identity.
inline const base::ErrorId ErrNotOnGoogleFonts{"not on Google Fonts"};
inline const base::ErrorId ErrNoFontFiles{"no font files in the Google Fonts reply"};
// A reply with a status other than 200: "GET <url>: HTTP <code>".
inline const base::ErrorId ErrStatus{"unexpected HTTP status"};
// An address the installer will not fetch (not https, or not a plain
// address); final like a status.
inline const base::ErrorId ErrRefusedAddress{"refused address"};
// A reply of 429 or 5xx: the service is busy or down for now, so not final.
inline const base::ErrorId ErrUnavailable{"the service is unavailable for now"};
// A download that is no WOFF2 file, or a style sheet asking for more files
// or bytes than the caps below; final like a status.
inline const base::ErrorId ErrNotAFont{"not a WOFF2 font"};
inline const base::ErrorId ErrTooManyFonts{"too many font files for one family"};

// The service's own address, a setting.
inline constexpr std::string_view kDefaultService = "https://fonts.googleapis.com";
// Replies (style sheets and fonts) are read up to this size; a longer one
// fails the install.
inline constexpr size_t kMaxBody = 20u << 20;
// What one family may download and write: far above the few Latin files of
// the weights asked for, far below what a hostile style sheet could name.
inline constexpr int kMaxFamilyFiles = 32;
inline constexpr size_t kMaxFamilyBytes = 16u << 20;
// Redirects followed for one address.
inline constexpr int kMaxRedirects = 10;
// The service answers WOFF2 only to a desktop browser.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

// One catalogue entry.
struct Family {
  std::string family;            // as the service writes it
  std::string category;          // "Sans Serif", "Display", "Handwriting", "Serif", "Monospace"
  std::vector<int64_t> weights;  // ascending
};
constexpr auto RecordOf(const Family*) {
  return base::DeclareRecord<Family>("Family", base::Key("family", &Family::family),
                                     base::Key("category", &Family::category), base::Key("weights", &Family::weights));
}
base::OrderedJson ToJson(const Family& f);

// Every family in catalogue (rank) order; empty when the catalogue does not parse.
const std::vector<Family>& List();
// The family whose name equals the trimmed name without regard to case.
std::optional<Family> Find(std::string_view name);

// One @font-face rule of a style sheet.
struct Face {
  std::string family;
  std::string style = "normal";
  int64_t weight = 400;
  std::string url;
  std::string subset;  // the comment before the rule ("latin"), "" when none
  std::string unicode_range;
};
// Every rule with an address, in style-sheet order.
std::vector<Face> ParseCSS(std::string_view css);

// One installed font file, as the brand document stores it.
struct File {
  std::string file;  // below the project: "brand/fonts/<Family>/<name>"
  int64_t weight = 0;
  std::string style;
  std::string unicode_range;  // left out of the JSON when empty
};
base::OrderedJson ToJson(const File& f);

// True when a failed install may succeed later (a network failure, a
// deadline, a 429 or 5xx reply, a file that could not be written), false for
// the misses above, a refused address, another status than 200, an
// over-long reply, a download that is no font and a family over the caps.
bool Offline(const base::Error& err);

// ref resolved against the absolute address base (RFC 3986); "" when
// either cannot be read as an address.
std::string ResolveURL(std::string_view base, std::string_view ref);

class Installer {
 public:
  // service: the service's base address; its CSS endpoint is that followed
  // by "/css2". The client's own time limit (none by default) comes on top
  // of the caller's context.
  explicit Installer(std::string service = std::string(kDefaultService), base::http::Client client = DefaultClient());

  const std::string& Endpoint() const { return endpoint_; }
  // The family's style sheet: the endpoint, "?family=" and the escaped
  // name, ":wght@" and its weights from 400 to 700 (all of them when none
  // is in that range; no weight part without weights), "&display=swap".
  std::string CSSURL(const Family& f) const;
  // Installs a catalogue family into "brand/fonts/<Family>/" below the
  // project; the files in style-sheet order, one per Latin or unsubsetted
  // normal or italic face of a weight that was asked for, each address
  // downloaded once and written only when it is a WOFF2 file within the
  // family's caps. Files written before a failure stay.
  base::Result<std::vector<File>> Install(const base::Context& ctx, const base::Root& project,
                                          std::string_view family) const;
  // One download: the body of a 200 reply, after checked redirects.
  base::Result<std::string> Get(const base::Context& ctx, const std::string& url) const;

  // A client without a time limit of its own, whose replies stop at kMaxBody.
  static base::http::Client DefaultClient();

 private:
  base::Result<void> allowed(const std::string& url) const;

  std::string endpoint_;
  bool loopback_service_ = false;
  base::http::Client client_;
};

// The installer EnsureFonts uses when it is given none: the service at
// kDefaultService.
const Installer& DefaultInstaller();

}  // namespace fonts
