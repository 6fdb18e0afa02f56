// The installer: one style sheet per family from the service's CSS endpoint,
// then its Latin font files, each address downloaded once.
#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <memory>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/strings.h"
#include "base/url.h"
#include "fonts/fonts.h"

namespace fonts {
namespace {

// Owns one curl URL handle and frees it at the end of the scope. Keep it a local and don't copy
// it: both copies would free the same handle. curl_url gives null when it runs out of memory, so
// users check u first.
struct URLHandle {
  CURLU* u = curl_url();
  ~URLHandle() {
    if (u != nullptr) curl_url_cleanup(u);
  }
  // Returns an empty string both when the address lacks the part and when reading it fails. The
  // text is allocated by curl, so it is copied and then released with curl_free.
  std::string part(CURLUPart which) const {
    char* v = nullptr;
    if (u == nullptr || curl_url_get(u, which, &v, 0) != CURLUE_OK || v == nullptr) return {};
    std::string out(v);
    curl_free(v);
    return out;
  }
};

// The weights a style sheet is asked for: those from 400 to 700, or all
// when the family has none of them.
std::vector<int64_t> wanted(const Family& f) {
  // CSSURL asks for this list and Install filters the reply by it, so both must go on using this
  // one function. A family with 200, 300, 400 and 500 gives 400 and 500; one with only 300 gives
  // 300.
  std::vector<int64_t> out;
  for (int64_t w : f.weights) {
    if (w >= 400 && w <= 700) out.push_back(w);
  }
  return out.empty() ? f.weights : out;
}

// Other 3xx codes are not followed, so Get reports them as a plain status error.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

base::OrderedJson ToJson(const File& f) {
  base::OrderedJson o = base::OrderedJson::object();
  o["file"] = f.file;
  o["weight"] = f.weight;
  o["style"] = f.style;
  if (!f.unicode_range.empty()) o["unicodeRange"] = f.unicode_range;
  return o;
}

// Lists the failures that trying again won't cure and treats everything else as passing, including
// errors without an id. A new kind of permanent failure has to be added to this list, or it will
// be reported as temporary.
bool Offline(const base::Error& err) {
  for (const base::ErrorId* final : {&ErrNotOnGoogleFonts, &ErrNoFontFiles, &ErrStatus, &ErrRefusedAddress,
                                      &base::http::ErrBodyTooLarge, &ErrNotAFont, &ErrTooManyFonts}) {
    if (base::Is(err, *final)) return false;
  }
  return true;
}

std::string ResolveURL(std::string_view base, std::string_view ref) {
  URLHandle h;
  if (h.u == nullptr) return {};
  // curl needs strings that end in a null byte, which a string_view does not promise.
  const std::string b(base), r(ref);
  // The flag lets curl parse schemes it can't fetch. Such an address then comes back whole and is
  // refused by name in allowed(), rather than being lost here as an empty string.
  if (curl_url_set(h.u, CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  // Set on a handle that holds an absolute address, a relative one is
  // resolved against it.
  if (curl_url_set(h.u, CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  return h.part(CURLUPART_URL);
}

base::http::Client Installer::DefaultClient() {
  base::http::ClientOptions opt;
  opt.timeout = std::chrono::milliseconds(0);
  opt.max_body = kMaxBody;
  opt.follow_redirects = false;
  return base::http::Client(opt);
}

// client_ starts as the default client and is replaced at the end, because the final options
// depend on whether the service is on this computer. That has to be settled before https_only is
// set.
Installer::Installer(std::string service, base::http::Client client) : client_(DefaultClient()) {
  while (service.ends_with('/')) service.pop_back();
  endpoint_ = service + "/css2";
  URLHandle h;
  if (h.u != nullptr && curl_url_set(h.u, CURLUPART_URL, service.c_str(), 0) == CURLUE_OK) {
    loopback_service_ = base::http::IsLoopback(h.part(CURLUPART_HOST));
  }
  // Redirects are followed here, each checked, and no reply may pass the cap.
  base::http::ClientOptions opt = client.Options();
  opt.follow_redirects = false;
  // The caller's options can only be tightened: https_only stays on if it was asked for, and
  // max_body can be lowered but not raised above kMaxBody.
  opt.https_only = opt.https_only || !loopback_service_;
  opt.max_body = std::min(opt.max_body, kMaxBody);
  client_ = base::http::Client(opt);
}

std::string Installer::CSSURL(const Family& f) const {
  std::vector<std::string> weights;
  for (int64_t w : wanted(f)) weights.push_back(base::Itoa(w));
  std::string url = endpoint_ + "?family=" + base::QueryEscape(f.family);
  if (!weights.empty()) url += ":wght@" + base::Join(weights, ";");
  return url + "&display=swap";
}

// https anywhere; plain http only to this computer, and only when the
// service itself is on this computer (a test server). No user part, so the
// host read here is the host curl connects to.
base::Result<void> Installer::allowed(const std::string& url) const {
  URLHandle h;
  bool ok = h.u != nullptr && curl_url_set(h.u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  if (ok) {
    const std::string scheme = base::ToLowerASCII(h.part(CURLUPART_SCHEME));
    const std::string host = h.part(CURLUPART_HOST);
    ok = !host.empty() && h.part(CURLUPART_USER).empty() &&
         (scheme == "https" || (scheme == "http" && loopback_service_ && base::http::IsLoopback(host)));
  }
  if (ok) return {};
  return base::Fail(base::Error(fmt::format("{} is not an https address", base::Quote(url)), ErrRefusedAddress));
}

// Follows redirects by hand so that each address passes allowed() before a request goes to it. hop
// counts the redirects already followed, so at most kMaxRedirects + 1 requests are sent. Only a
// 200 returns a body.
base::Result<std::string> Installer::Get(const base::Context& ctx, const std::string& url) const {
  std::string at = url;
  for (int hop = 0;; ++hop) {
    if (auto ok = allowed(at); !ok) return base::Fail(ok.error());
    base::http::Request req;
    req.url = at;
    req.headers.emplace("User-Agent", std::string(kUserAgent));
    auto resp = client_.Do(ctx, req);
    if (!resp) return base::Fail(resp.error());
    // A redirect without a Location has nowhere to go and falls through to the status error below.
    if (isRedirect(resp->status) && !resp->Header("Location").empty()) {
      if (hop == kMaxRedirects) {
        return base::Fail(base::Errorf("Get {}: stopped after {} redirects", base::Quote(url), kMaxRedirects));
      }
      // Resolved against the current address, not the first one, since a relative Location belongs
      // to the reply that sent it. If it can't be resolved, the empty result is refused at the top
      // of the next round.
      at = ResolveURL(at, resp->Header("Location"));
      continue;
    }
    if (resp->status != 200) {
      // Too many requests and server errors get ErrUnavailable, which Offline does not count as
      // final. Other statuses, such as 404, get ErrStatus, which it does.
      const bool busy = resp->status == 429 || (resp->status >= 500 && resp->status <= 599);
      return base::Fail(base::Error(fmt::format("GET {}: HTTP {}", url, resp->status), busy ? ErrUnavailable : ErrStatus));
    }
    return std::move(resp->body);
  }
}

base::Result<std::vector<File>> Installer::Install(const base::Context& ctx, const base::Root& project,
                                                   std::string_view family) const {
  auto entry = Find(family);
  if (!entry) return base::Fail(base::Error(fmt::format("{}: {}", family, ErrNotOnGoogleFonts.text), ErrNotOnGoogleFonts));
  const std::string css_url = CSSURL(*entry);
  auto css = Get(ctx, css_url);
  if (!css) return base::Fail(css.error());
  const std::vector<Face> faces = ParseCSS(*css);

  // The name becomes a folder, so it is checked before any path is built from it.
  if (!base::ValidPathElement(entry->family)) {
    return base::Fail(base::Errorf("{}: not a folder name", base::Quote(entry->family)));
  }
  const std::string dir = "brand/fonts/" + entry->family;
  if (auto r = project.MkdirAll(dir); !r) return base::Fail(r.error());
  // "Open Sans" gives the stem "open-sans", while the folder keeps the catalogue's spelling.
  std::string stem = base::ToLowerASCII(entry->family);
  for (char& c : stem) {
    if (c == ' ') c = '-';
  }

  // Only the weights asked for: a style sheet naming thousands of faces
  // would otherwise fill the disk.
  const std::vector<int64_t> weights = wanted(*entry);
  std::vector<File> files;
  // Keyed by the resolved address, so faces that share a file cost one download and get the same
  // name. Each face still gets its own record.
  std::map<std::string, std::string> fetched;  // address -> file name
  size_t bytes = 0;
  for (const Face& face : faces) {
    // A face without a subset is kept, because a style sheet may not divide its fonts at all.
    if (!face.subset.empty() && face.subset != "latin" && face.subset != "latin-ext") continue;
    if (face.style != "normal" && face.style != "italic") continue;
    if (!weights.empty() && std::find(weights.begin(), weights.end(), face.weight) == weights.end()) continue;
    // A relative address belongs to the style sheet's folder.
    std::string url = ResolveURL(css_url, face.url);
    // If the address can't be resolved it is tried as written, and Get decides whether it is
    // allowed.
    if (url.empty()) url = face.url;
    std::string name;
    if (auto it = fetched.find(url); it != fetched.end()) {
      name = it->second;
    } else {
      // Weight 700, latin, italic gives "inter-700-latin-italic.woff2" for Inter.
      name = fmt::format("{}-{}-{}.woff2", stem, face.weight, face.subset.empty() ? "all" : face.subset);
      if (face.style == "italic") name.replace(name.find(".woff2"), 6, "-italic.woff2");
      // Checked before the download, so the limit also bounds the requests. Faces that reuse an
      // address never reach this point.
      if (fetched.size() == kMaxFamilyFiles) {
        return base::Fail(base::Error(fmt::format("{}: {}", family, ErrTooManyFonts.text), ErrTooManyFonts));
      }
      auto data = Get(ctx, url);
      if (!data) return base::Fail(data.error());
      // Counted before the file is written, so the one that passes the cap never reaches the disk.
      // Files written earlier stay there.
      bytes += data->size();
      if (bytes > kMaxFamilyBytes) {
        return base::Fail(base::Error(fmt::format("{}: {}", family, ErrTooManyFonts.text), ErrTooManyFonts));
      }
      // A reply with status 200 may still be a web page, so the WOFF2 signature is checked before
      // anything is written.
      if (!data->starts_with("wOF2")) {
        return base::Fail(base::Error(fmt::format("{}: {}", base::Quote(url), ErrNotAFont.text), ErrNotAFont));
      }
      if (auto w = project.WriteFileAtomic(dir + "/" + name, *data); !w) return base::Fail(w.error());
      fetched.emplace(url, name);
    }
    files.push_back({dir + "/" + name, face.weight, face.style, face.unicode_range});
  }
  // Reached when the style sheet had no faces or the filters above dropped all of them.
  if (files.empty()) {
    return base::Fail(base::Error(fmt::format("{}: {}", family, ErrNoFontFiles.text), ErrNoFontFiles));
  }
  return files;
}

const Installer& DefaultInstaller() {
  // Built on the first call and shared afterwards. The language makes sure that this happens once
  // even when several threads call at the same time.
  static const Installer installer;
  return installer;
}

}  // namespace fonts
