// The cutout tool (background removal by the account service, the cut-out
// and its mask written beside the photo) and the verdicts on the images a
// design shows, which the look tool adds to its notes.
#include <fmt/format.h>
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <unordered_map>

#include "base/crypto.h"
#include "base/files.h"
#include "base/strings.h"
#include "cloud/client.h"
#include "cloud/cutout_files.h"
#include "imagecheck/imagecheck.h"
#include "lumarel/project_file.h"
#include "lumarel/project_folder.h"
#include "mcp/pictures.h"
#include "mcp/schema.h"
#include "mcp/server.h"
#include "mcp/tools.h"

namespace mcp {
namespace {

// The largest project picture a tool reads (the image component's own cap
// on files).
constexpr uint64_t kMaxPictureFile = 512ull << 20;

// One judged image: what it looked like when judged and the verdict.
struct Checked {
  timespec mod{};
  int64_t size = 0;
  std::string msg;
};

// The verdicts of the whole process, by the image's resolved path.
class VerdictCache {
 public:
  std::optional<std::string> Find(const std::string& path, const struct stat& st) {
    std::lock_guard l(mu_);
    auto it = map_.find(path);
    if (it == map_.end() || it->second.size != int64_t(st.st_size) || it->second.mod.tv_sec != st.st_mtim.tv_sec ||
        it->second.mod.tv_nsec != st.st_mtim.tv_nsec) {
      return std::nullopt;
    }
    return it->second.msg;
  }
  void Store(const std::string& path, const struct stat& st, const std::string& msg) {
    std::lock_guard l(mu_);
    map_[path] = Checked{st.st_mtim, int64_t(st.st_size), msg};
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, Checked> map_;
};

VerdictCache& verdicts() {
  static VerdictCache* cache = new VerdictCache;  // lives as long as the process
  return *cache;
}

// What a picture in a design says about itself: a cut-out that kept text or
// graphics of a finished design, or a finished design placed as a photo.
std::string judge(const lumarel::ProjectFolder& project, const std::string& rel, const std::string& name) {
  auto bytes = project.Root().ReadFile(rel, kMaxPictureFile);
  if (!bytes) return "";
  // The checks measure at most kMeasureSide across: a large JPEG is
  // decoded no larger than they need.
  auto d = decodeOutside(*bytes, imagecheck::kMeasureSide);
  if (!d) return "";
  const AlphaMask m = alphaMask(*d);
  if (m.cutout) {
    const imagecheck::SubjectMeasures sub = imagecheck::Subject(d->image, m.mask);
    if (sub.lines >= 3 || sub.flat >= 0.04) {
      return name + " is a cut-out that kept text or graphics from a finished design; ask the user for the original "
                    "photo and cut that";
    }
    return "";
  }
  const imagecheck::Verdict v = imagecheck::Photo(d->image);
  if (!v.designed) return "";
  return name + " is a finished design, not a photo (" + base::Join(v.reasons, " ") +
         "); use it only as a reference and ask the user for the original photo";
}

// The verdict on one image path as a scene writes it; "" for nothing to
// report (also for every path that cannot be judged).
std::string verdict(const lumarel::ProjectFolder& project, const std::string& path) {
  const std::string base_lower = base::ToLowerASCII(base::BaseName(path));
  if (base_lower.find("logo") != std::string::npos || path.starts_with("brand/") || base_lower.ends_with(".svg")) {
    return "";
  }
  auto file = lumarel::OpenProjectFile(project, path);
  if (!file) return "";
  if (auto hit = verdicts().Find(file->path, file->st)) return *hit;
  std::string msg = judge(project, path, path);
  verdicts().Store(file->path, file->st, msg);
  return msg;
}

// Walks layers depth first, children before the layer itself, noting each
// image path the first time the walk meets it.
void walkLayers(const lumarel::ProjectFolder& project, const base::Json& layers, std::set<std::string>& seen,
                std::vector<render::Issue>& out) {
  for (const auto& item : layers) {
    // null reads as an empty layer; anything else that is not an object
    // is passed over.
    if (!item.is_object()) continue;
    auto id = item.find("id");
    auto children = item.find("children");
    auto props = item.find("props");
    // A layer whose members have the wrong types is passed over with its
    // children.
    if (id != item.end() && !id->is_string() && !id->is_null()) continue;
    if (children != item.end() && !children->is_array() && !children->is_null()) continue;
    if (props != item.end() && !props->is_object() && !props->is_null()) continue;
    if (children != item.end() && children->is_array()) walkLayers(project, *children, seen, out);
    if (props == item.end() || !props->is_object()) continue;
    const std::string layer = id != item.end() && id->is_string() ? id->get<std::string>() : "";
    for (const std::string& path : imagePaths(*props)) {
      if (!seen.insert(path).second) continue;
      std::string msg = verdict(project, path);
      if (!msg.empty()) out.push_back(render::Issue{layer, "image-design", std::move(msg)});
    }
  }
}

}  // namespace

std::vector<render::Issue> Tools::designImages(std::string_view scene) const {
  auto doc = base::ParseJSON(scene);
  if (!doc || !doc->is_object()) return {};
  auto layers = doc->find("layers");
  if (layers == doc->end() || !layers->is_array()) return {};
  auto project = lumarel::ProjectFolder::Open(dir);
  if (!project) return {};
  std::set<std::string> seen;
  std::vector<render::Issue> out;
  walkLayers(*project, *layers, seen, out);
  return out;
}

constexpr std::string_view kCutoutSignIn = "background removal is not available: sign in to Lumarel";

ToolResult Tools::cutout(const base::Context& ctx, const base::Json& args) const {
  if (!s->deps_.cutout) return Failed(std::string(kCutoutSignIn));
  const std::string asset = TextAt(args, "asset");
  const std::string rel = normalisePath(asset);
  auto project = lumarel::ProjectFolder::Open(dir);
  if (!project) return Failed(asset + " is not a file inside this project");
  auto file = lumarel::OpenProjectFile(*project, rel);
  if (!file) return Failed(asset + " is not a file inside this project");
  auto bytes = project->Root().ReadFile(rel, kMaxPictureFile);
  if (!bytes) return Failed("could not read " + asset);

  if (!FlagAt(args, "confirmed")) {
    // A file that does not decode goes to the service as it is.
    if (auto d = decodeOutside(*bytes, imagecheck::kMeasureSide)) {
      const imagecheck::Verdict v = imagecheck::Photo(d->image);
      if (v.designed) {
        return ToolResult{{Content::Text(
            "Not cut: " + asset + " looks like a finished design, not a photo of the subject alone.\n- " +
            base::Join(v.reasons, "\n- ") +
            "\nA cut-out of it would keep its text, cards and graphics. Tell the user and ask for the original photo "
            "(ask_user or an asset request). Call cutout with confirmed: true only if the user says this is a plain "
            "photo.")}};
      }
    }
  }

  const base::Context limited = base::Context::WithTimeout(ctx, s->opt_.cutout_timeout);
  auto reply = s->deps_.cutout(limited, base::BaseName(file->path), *bytes);
  // Signed out, the agent's next step is to ask the person to sign in.
  if (!reply && base::Is(reply.error(), cloud::ErrSignedOut)) return Failed(std::string(kCutoutSignIn));
  if (!reply) return Failed("background removal failed: " + reply.error().Text());
  if (!reply->ok) {
    return ToolResult{{Content::Text("The cut-out was refused, so nothing was saved:\n- " +
                                     base::Join(reply->reasons, "\n- ") +
                                     "\nTell the user and ask for a better photo; do not place this photo as a "
                                     "cut-out.")}};
  }
  // Both decoded as pictures before either is written.
  auto files = cloud::CheckedCutout(*reply, *bytes);
  if (!files) return Failed(files.error().Text());

  // The stem keeps the photo's folder: assets/founder.jpg gives
  // assets/founder.cutout.png and assets/founder.mask.png.
  const std::string stem = rel.substr(0, rel.size() - base::Ext(rel).size());
  const std::string cut_rel = stem + ".cutout.png", mask_rel = stem + ".mask.png";
  // Both files change together, each through a temporary file and a
  // rename, so nobody reads half a picture or a new cut-out beside an old
  // mask.
  size_t failed = 0;
  if (auto w = project->Root().WriteFilesAtomic({{cut_rel, files->cutout}, {mask_rel, files->mask}}, base::kFileMode, &failed);
      !w) {
    return Failed("could not save " + (failed == 0 ? cut_rel : mask_rel) + ": " + w.error().Text());
  }

  std::string summary = fmt::format(
      "Saved {0}.cutout.png and {0}.mask.png ({1}x{2}, same size as the photo). Quality: subject covers {3:.0f}%, "
      "soft edges {4:.0f}%.",
      stem, reply->width, reply->height, reply->coverage * 100, reply->uncertain * 100);
  if (reply->box) {
    summary += fmt::format(" Subject box: x {}, y {}, {}x{} px.", reply->box->X, reply->box->Y, reply->box->W,
                           reply->box->H);
  }
  summary += " The preview shows it on grey; check the edges before using it.";
  if (!reply->warnings.empty()) {
    summary +=
        "\nBefore placing it, show the user this cut-out and ask whether it is clean (ask_user); if not, ask for a "
        "better photo:\n- " +
        base::Join(reply->warnings, "\n- ");
  }
  ToolResult out;
  if (auto preview = previewOnGrey(files->cutout, 512)) out.content.push_back(Content::Image(std::move(*preview), "image/png"));
  out.content.push_back(Content::Text(std::move(summary)));
  return out;
}

}  // namespace mcp
