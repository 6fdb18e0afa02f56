// Asset requests: reading the agent's list and filling one entry.
#include "lumarel/requests.h"

#include <algorithm>

#include "base/decode.h"
#include "base/files.h"
#include "lumarel/assets.h"
#include "lumarel/scene.h"
#include "lumarel/store_internal.h"

namespace lumarel {
namespace {

// Far beyond any list an agent writes.
constexpr uint64_t kMaxRequestsBytes = 16 << 20;

// Unmet returns these sentences as reasons, and FillRequest stores them in the request's issues,
// so they end up in the requests file.
const char* const kWantFont = "Tamsel asked for a font file (.woff2, .woff, .ttf or .otf).";
const char* const kWantImage = "Tamsel asked for an image (PNG, JPG, WebP or SVG).";
const char* const kNoTransparency = "No transparency: Tamsel needs a transparent background (PNG or SVG).";

base::Error requestsError(const base::Error& e) { return base::Wrapf(e, std::string(kRequestsFile)); }

base::Result<std::vector<AssetRequest>> parseRequests(std::string_view text) {
  auto doc = base::ParseJSON(text);
  if (!doc) return base::Fail(requestsError(doc.error()));
  // The decoder reads objects; the list is held as a member of one.
  base::Json holder = base::Json::object();
  // For example [{"id":"a"}] becomes {"list":[{"id":"a"}]}.
  holder["list"] = std::move(*doc);
  base::Decoder d;
  std::vector<AssetRequest> out;
  for (const base::Fields& f : d.Root(holder, "requests").List("list")) {
    AssetRequest r;
    r.id = f.Str("id");
    r.title = f.Str("title");
    r.detail = f.Str("detail");
    r.kind = f.Str("kind");
    base::Fields req = f.Obj("requirements");
    r.requirements.min_px = req.Int("minPx");
    r.requirements.transparent = req.Bool("transparent");
    r.status = f.Str("status");
    // A missing or empty status counts as open, and the next write of the list spells it out.
    if (r.status.empty()) r.status = "open";
    r.file = f.Str("file");
    r.issues = f.Strs("issues");
    out.push_back(std::move(r));
  }
  // The field reads above return plain values and leave mistakes with the decoder, so the list
  // must not be used before this check. One bad entry fails the whole list.
  if (auto e = d.Err(); !e) return base::Fail(requestsError(e.error()));
  return out;
}

// The last entry with that id, or -1.
int lastWithId(const std::vector<AssetRequest>& list, std::string_view id) {
  // i stays one above the index because an unsigned counter cannot go below zero. For ids a, b, a,
  // a search for a starts at i = 3 and returns 2; an empty list skips the loop.
  for (size_t i = list.size(); i > 0; --i) {
    if (list[i - 1].id == id) return static_cast<int>(i - 1);
  }
  return -1;
}

// Puts the filled request into the list as it is now on disk: only its own
// entry changes, whatever the agent added or changed meanwhile. A request
// the agent removed meanwhile comes back, so the fill is not lost.
base::Result<void> writeBack(const ProjectFolder& project, const AssetRequest& filled) {
  // Taken before the list is read again, so two fills cannot both start from the same old list and
  // lose one entry. FillRequest's first read holds no lock, which is why its list is not reused
  // here.
  auto lock = lockRequests(project);
  if (!lock) return base::Fail(lock.error());
  auto list = Requests(project);
  if (!list) return base::Fail(list.error());
  if (int i = lastWithId(*list, filled.id); i >= 0) {
    (*list)[static_cast<size_t>(i)] = filled;
  } else {
    list->push_back(filled);
  }
  base::OrderedJson doc = base::OrderedJson::array();
  for (const auto& r : *list) doc.push_back(ToJson(r));
  auto text = base::Pretty(doc);
  if (!text) return base::Fail(text.error());
  return project.Root().WriteFileAtomic(kRequestsFile, *text);
}

}  // namespace

base::OrderedJson ToJson(const AssetRequest& r) {
  base::OrderedJson o = base::OrderedJson::object();
  o["id"] = r.id;
  o["title"] = r.title;
  if (!r.detail.empty()) o["detail"] = r.detail;
  o["kind"] = r.kind;
  base::OrderedJson req = base::OrderedJson::object();
  // A minimum of zero means none and is left out, as are an empty detail, false transparency and
  // an empty issue list.
  if (r.requirements.min_px != 0) req["minPx"] = r.requirements.min_px;
  if (r.requirements.transparent) req["transparent"] = true;
  o["requirements"] = std::move(req);
  o["status"] = r.status;
  // The key stays even without a file, as null.
  o["file"] = r.file.empty() ? base::OrderedJson(nullptr) : base::OrderedJson(r.file);
  if (!r.issues.empty()) o["issues"] = r.issues;
  return o;
}

base::OrderedJson ToJson(const FillResult& r) {
  base::OrderedJson o = base::OrderedJson::object();
  o["ok"] = r.ok;
  o["request"] = ToJson(r.request);
  if (r.asset) o["asset"] = ToJson(*r.asset);
  // Created up front so that a successful fill still carries an empty list.
  o["issues"] = base::OrderedJson::array();
  for (const auto& i : r.issues) o["issues"].push_back(i);
  return o;
}

base::Result<std::vector<AssetRequest>> Requests(const ProjectFolder& project) {
  auto text = project.Root().ReadFile(kRequestsFile, kMaxRequestsBytes);
  if (!text) {
    // A project without the file simply has no requests; other read errors are passed on.
    if (base::IsNotExist(text.error())) return std::vector<AssetRequest>();
    return base::Fail(text.error());
  }
  return parseRequests(*text);
}

// An empty result means the file is accepted. A wrong kind is answered alone, before size and
// transparency are looked at, since those say nothing useful about a font.
std::vector<std::string> Unmet(const AssetRequest& request, const assets::Report& offered) {
  if (request.kind == assets::kFont) {
    if (offered.kind == assets::kFont) return {};
    return {kWantFont};
  }
  if (offered.kind == assets::kFont || offered.kind == assets::kOther) return {kWantImage};
  // A raster picture of width 0 has no size to compare, so the report's own issues are the answer.
  if (!offered.vector && offered.width == 0) return offered.issues;
  std::vector<std::string> out;
  const int64_t edge = std::max(offered.width, offered.height);
  // Only the longer edge counts: with a minimum of 1000, a picture of 600 by 1200 passes and one
  // of 600 by 900 is told 900px. Vector files have no pixel limit.
  if (request.requirements.min_px > 0 && !offered.vector && edge < request.requirements.min_px) {
    out.push_back(fmt::format("Too small: {}px on the long edge, Tamsel needs at least {}px.", edge,
                              request.requirements.min_px));
  }
  if (request.requirements.transparent && !offered.alpha) out.push_back(kNoTransparency);
  // Issues from the report count against a logo only; for another picture they do not block the
  // fill.
  if (request.kind == assets::kLogo && !offered.ok) out.insert(out.end(), offered.issues.begin(), offered.issues.end());
  return out;
}

// The file is copied into the project first and measured there, so each refusal has to remove it
// again. A file that misses the requirements is not an error: ok stays false, the reasons are
// returned and also saved with the request.
Partial<FillResult> FillRequest(const ProjectFolder& project, std::string_view id, const std::string& source) {
  Partial<FillResult> out;
  auto fail = [&](base::Error e) {
    out.error = std::move(e);
    return out;
  };
  auto list = Requests(project);
  if (!list) return fail(list.error());
  int at = lastWithId(*list, id);
  // Checked before the copy, so an unknown id leaves no file behind.
  if (at < 0) return fail(base::Wrapf(base::Error(ErrNotFound), "request " + std::string(id)));
  AssetRequest req = (*list)[static_cast<size_t>(at)];

  auto rel = CopyIn(project, kAssetsDir, source);
  if (!rel) return fail(rel.error());
  const std::string record = *rel + std::string(assets::kRecordSuffix);
  std::string kind = assets::KindOf(*rel);
  // A picture offered for a logo is measured as a logo. Fonts and other files keep their own kind,
  // which lets Unmet turn them down.
  if (req.kind == assets::kLogo && kind == assets::kImage) kind = assets::kLogo;
  assets::Report rec;
  if (auto w = assets::Write(project.Root(), *rel, kind, rec); !w) {
    project.Root().Remove(*rel);
    project.Root().Remove(record);
    return fail(w.error());
  }
  std::vector<std::string> reasons = Unmet(req, rec);
  FillResult& r = out.value;
  if (!reasons.empty()) {
    project.Root().Remove(*rel);
    project.Root().Remove(record);
    // The copy must come before the move on the next line, or the saved request would get an empty
    // list. Its status and file stay as they were.
    req.issues = reasons;
    r.issues = std::move(reasons);
  } else {
    req.status = "filled";
    req.file = *rel;
    // Drops the reasons left by an earlier refused attempt.
    req.issues.clear();
    r.ok = true;
    r.asset = AssetOf(project, *rel);
  }
  r.request = req;
  // If this write fails after a good fill, the result still holds ok and the asset beside the
  // error, and the copied file stays, so callers must look at both.
  if (auto w = writeBack(project, req); !w) out.error = w.error();
  return out;
}

}  // namespace lumarel
