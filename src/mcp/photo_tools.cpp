// The photo tools: treatments tried on a project photo (photo_preview), and
// stock photos found, checked and saved into the project (find_photo,
// save_photo).
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>

#include "base/files.h"
#include "base/gofmt.h"
#include "base/root.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "lumarel/brand.h"
#include "lumarel/project_file.h"
#include "lumarel/project_folder.h"
#include "mcp/pictures.h"
#include "mcp/schema.h"
#include "mcp/server.h"
#include "mcp/tools.h"

namespace mcp {
namespace {

constexpr int kPreviewSide = 512;
// The recipe is rendered at twice the preview's side: enough for the
// preview to look as the full photo would, without a full-size render.
constexpr int kPreviewRender = 1024;
constexpr int64_t kDefaultPhotos = 4, kMaxPhotos = 6;
constexpr std::string_view kCredits = "assets/credits.md";

class FinderSource : public PhotoSource {
 public:
  FinderSource(photos::Keys keys, photos::Settings settings) : finder_(std::move(keys), std::move(settings)) {}
  base::Result<std::pair<std::string, photos::Photo>> Download(const base::Context& ctx,
                                                               const std::string& id) override {
    auto d = finder_.Download(ctx, id);
    if (!d) return base::Fail(d.error());
    return std::pair{std::move(d->bytes), std::move(d->photo)};
  }
  base::Result<std::vector<photos::Photo>> Search(const base::Context& ctx, const std::string& query,
                                                  const std::string& orientation, int count) override {
    return finder_.Search(ctx, query, orientation, count);
  }
  base::Result<std::string> Thumb(const base::Context& ctx, const std::string& url) override {
    return finder_.Thumb(ctx, url);
  }

 private:
  photos::Finder finder_;
};

}  // namespace

base::Json ResolveRoles(const base::Json& v, const std::map<std::string, std::string>& roles) {
  if (v.is_array()) {
    base::Json out = base::Json::array();
    for (const auto& e : v) out.push_back(ResolveRoles(e, roles));
    return out;
  }
  if (v.is_object()) {
    base::Json out = base::Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = ResolveRoles(it.value(), roles);
    return out;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.starts_with("brand.")) {
      if (auto it = roles.find(s.substr(6)); it != roles.end()) return it->second;
    }
  }
  return v;
}

namespace {

base::Json recipeAt(const base::Json& args, std::string_view key) {
  base::Json out = base::Json::array();
  for (auto& step : ListAt(args, key)) out.push_back(std::move(step));
  return out;
}

// Every run of characters outside a-z, 0-9 and "-" (and A-Z when
// keep_upper) becomes one "-"; "-" trimmed from both ends.
std::string slugOf(std::string_view s, bool keep_upper) {
  std::string out;
  bool run = false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    (keep_upper && c >= 'A' && c <= 'Z');
    if (ok) {
      out += c;
      run = false;
    } else if (!run) {
      out += '-';
      run = true;
    }
  }
  const size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "";
  return out.substr(b, out.find_last_not_of('-') - b + 1);
}

// The file name of a saved photo: the name given, else "photo-" and the
// first 8 bytes of the id's own part, filtered like a name (its letter
// case kept), so no id can put a "/", ".." or control byte in the name.
std::string photoSlug(std::string_view name, std::string_view id) {
  std::string slug = slugOf(base::ToLowerASCII(base::TrimSpace(name)), false);
  if (!slug.empty()) return slug;
  const size_t colon = id.find(':');
  const std::string_view own = colon == std::string_view::npos ? std::string_view() : id.substr(colon + 1, 8);
  const std::string rest = slugOf(own, true);
  return rest.empty() ? "photo" : "photo-" + rest;
}

std::string extensionOf(image::Format f) {
  switch (f) {
    case image::Format::kPNG: return ".png";
    case image::Format::kWebP: return ".webp";
    default: return ".jpg";
  }
}

// Appends one line to the project's credits file in a single write, never
// through a link.
base::Result<void> appendCredit(const base::Root& root, const std::string& line) {
  auto parent = root.OpenParent(kCredits);
  if (!parent) return base::Fail(parent.error());
  base::UniqueFd fd(::openat(parent->dir.Get(), parent->name.c_str(),
                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
  if (!fd) return base::Fail(base::SysError("open", std::string(kCredits), errno));
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return base::Fail(std::string(kCredits) + " is not a plain file");
  }
  if (::write(fd.Get(), line.data(), line.size()) != ssize_t(line.size())) {
    return base::Fail(base::SysError("write", std::string(kCredits), errno));
  }
  return {};
}

}  // namespace

std::shared_ptr<PhotoSource> FinderPhotos(photos::Keys keys, photos::Settings settings) {
  return std::make_shared<FinderSource>(std::move(keys), std::move(settings));
}

std::shared_ptr<PhotoSource> DefaultPhotos() { return FinderPhotos(photos::KeysFromEnv()); }

ToolResult Tools::photoPreview(const base::Context&, const base::Json& args) const {
  if (!s->deps_.fx) return Failed("photo treatments are not available in this build");
  const std::string asset = TextAt(args, "asset");
  const std::string refused = asset + " is not a file inside this project";
  auto project = lumarel::ProjectFolder::Open(dir);
  if (!project) return Failed(refused);
  const std::string rel = normalisePath(asset);
  auto photo = lumarel::OpenProjectFile(*project, rel);
  if (!photo) return Failed(refused);

  // An unreadable brand leaves every role as written.
  std::map<std::string, std::string> roles;
  if (auto brand = lumarel::ReadBrand(*project)) {
    for (const auto& sw : brand->colors) roles[sw.role] = sw.hex;
  }
  std::vector<base::Json> recipes = {recipeAt(args, "steps")};
  if (base::Json compare = recipeAt(args, "compare"); !compare.empty()) recipes.push_back(std::move(compare));

  ToolResult out;
  for (size_t i = 0; i < recipes.size(); ++i) {
    auto json = base::Compact(ResolveRoles(recipes[i], roles));
    if (!json) return Failed(json.error().Text());
    auto entry = s->deps_.fx->RenderSized(fx::GatedPhoto{photo->fd.Get(), &project->Root(), rel}, *json, kPreviewRender);
    if (!entry) return Failed(entry.error().Text());
    auto rendered = base::ReadFile(*entry);
    if (!rendered) return Failed(rendered.error().Text());
    // An opaque render of a JPEG photo is kept as JPEG.
    auto preview = previewOnGrey(*rendered, kPreviewSide, true);
    if (!preview) return Failed(preview.error().Text());
    const char* label = recipes.size() == 1 ? "Recipe:" : i == 0 ? "First recipe:" : "Second recipe:";
    out.content.push_back(Content::Text(label));
    out.content.push_back(Content::Image(std::move(*preview), "image/png"));
  }
  return out;
}

ToolResult Tools::findPhoto(const base::Context& ctx, const base::Json& args) const {
  auto asked = WholeAt(args, "count");
  if (!asked) return Failed(asked.error().Text());
  const int count = int(*asked <= 0 ? kDefaultPhotos : std::min(*asked, kMaxPhotos));
  const std::string query = TextAt(args, "query");
  auto found = s->deps_.photos->Search(ctx, query, TextAt(args, "orientation"), count);
  if (!found) return Failed("the photo search did not work: " + found.error().Text());
  if (found->empty()) return Failed("no photos for " + base::Quote(query) + ": try simpler, more concrete words");

  // The thumbnails come in at once; their order stays the photos'.
  std::vector<std::future<std::optional<Content>>> thumbs;
  for (const auto& p : *found) {
    thumbs.push_back(std::async(std::launch::async, [&ctx, src = s->deps_.photos, url = p.thumb]()
                                                        -> std::optional<Content> {
      if (url.empty()) return std::nullopt;
      try {
        auto bytes = src->Thumb(ctx, url);
        if (!bytes) return std::nullopt;
        auto type = pictureType(*bytes);
        if (!type) return std::nullopt;
        return Content::Image(std::move(*bytes), *type);
      } catch (...) {
        return std::nullopt;
      }
    }));
  }
  ToolResult out;
  std::string lines;
  for (size_t i = 0; i < found->size(); ++i) {
    const photos::Photo& p = (*found)[i];
    auto thumb = thumbs[i].get();
    // A photo without a picture says so, so the agent never counts
    // pictures to find a photo's line.
    lines += fmt::format("{}. id {}: {}, {}x{}, by {}{}\n", i + 1, p.id, base::TrimSpace(p.title), p.width, p.height,
                         p.creator, thumb ? "" : " (no preview)");
    if (thumb) out.content.push_back(std::move(*thumb));
  }
  out.content.push_back(Content::Text("Previews in order:\n" + lines +
                                      "Pick the strongest for the brief (clear subject, light that fits, room for the "
                                      "type) and call save_photo with its id."));
  return out;
}

ToolResult Tools::savePhoto(const base::Context& ctx, const base::Json& args) const {
  const std::string id = TextAt(args, "id");
  auto got = s->deps_.photos->Download(ctx, std::string(base::TrimSpace(id)));
  if (!got) return Failed("could not get that photo (" + got.error().Text() + "); pick another");
  const auto& [bytes, photo] = *got;
  auto decoded = decodeOutside(bytes);
  if (!decoded) return Failed("the download is not a photo Lumarel can use; pick another");
  const Quality q = photoQuality(decoded->image);
  if (!q.refusal.empty()) {
    return Failed("refused: the photo is " + q.refusal + ". " + q.measured + " Pick another from find_photo");
  }

  const std::string rel = "assets/photos/" + photoSlug(TextAt(args, "name"), id) + extensionOf(decoded->format);
  auto project = lumarel::ProjectFolder::Open(dir);
  if (!project) return Failed(project.error().Text());
  const base::Root& root = project->Root();
  if (auto made = root.MkdirAll("assets/photos", 0755); !made) return Failed(made.error().Text());
  // A temporary file renamed into place: readers never see half a photo,
  // and a link at the name is replaced, not written through.
  if (auto w = root.WriteFileAtomic(rel, bytes, 0644); !w) return Failed(w.error().Text());

  const std::string credit = fmt::format("- {}: \"{}\" by {}, {}, {}\n", rel, base::TrimSpace(photo.title),
                                         photo.creator, photo.license, photo.page);
  std::string text = fmt::format(
      "{} Saved {} ({}x{}). Use it as an \"image\" layer: \"src\": \"{}\" (fit cover; clip it to a shape if the "
      "layout wants one), or cut the subject out with cutout.",
      q.measured, rel, decoded->image.Width(), decoded->image.Height(), rel);
  if (auto noted = appendCredit(root, credit)) {
    text += " Credit noted in assets/credits.md.";
  } else {
    // The licence asks for the credit: the agent adds it by hand.
    text += " The credit could not be written to assets/credits.md (" + noted.error().Text() +
            "); add this line to it:\n" + credit.substr(0, credit.size() - 1);
  }
  return ToolResult{{Content::Text(std::move(text))}};
}

}  // namespace mcp
