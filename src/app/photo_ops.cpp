#include "app/photo_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "app/answers.h"
#include "app/registry.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/fd_io.h"
#include "base/files.h"
#include "base/root.h"
#include "base/strings.h"
#include "cloud/client.h"
#include "cloud/cutout_files.h"
#include "image/image.h"
#include "imagecheck/imagecheck.h"
#include "lumarel/project_file.h"

namespace app {

namespace {

constexpr std::string_view kMaskNotImage = "the mask is not an image";
constexpr std::string_view kMaskUnreadable = "the mask is not an image Lumarel can read";
constexpr auto kCutoutLimit = std::chrono::seconds(180);

std::string NotAPhoto(const std::string& photo) { return photo + " is not a photo in this project"; }

// The photo's path without its extension.
std::string Stem(const std::string& rel) { return rel.substr(0, rel.size() - base::Ext(rel).size()); }

// A photo of the project, as the page names it: its clean relative path
// and its real path, or the refusal with the page's own text.
struct Photo {
  std::string rel;
  std::string real;
};
base::Result<Photo> FindPhoto(const lumarel::ProjectFolder& folder, const std::string& photo) {
  std::string rel = NormalPhotoPath(photo);
  auto real = lumarel::ProjectFile(folder, rel);
  if (!real) return base::Fail(NotAPhoto(photo));
  return Photo{rel, *real};
}

// Creates name in the folder dir, never through a link and never over
// anything that exists (EEXIST), and writes data into it with mode 0644.
// A failed write leaves no file behind.
base::Result<void> CreateNew(int dir, const std::string& name, const std::string& shown, std::string_view data) {
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(base::SysError("open", shown, errno));
  auto fail = [&](const char* op, int err) -> base::Result<void> {
    ::close(fd);
    ::unlinkat(dir, name.c_str(), 0);
    return base::Fail(base::SysError(op, shown, err));
  };
  // The mode the files are meant to have, whatever the umask.
  if (::fchmod(fd, 0644) != 0) return fail("chmod", errno);
  if (auto w = base::WriteAll(fd, data, shown); !w) return fail("write", w.error().Errno());
  if (::close(fd) != 0) {
    int err = errno;
    ::unlinkat(dir, name.c_str(), 0);
    return base::Fail(base::SysError("close", shown, err));
  }
  return {};
}

}  // namespace

base::OrderedJson ToJson(const CutoutOutcome& c) {
  base::OrderedJson j = {{"ok", c.ok}};
  if (!c.reasons.empty()) j["reasons"] = c.reasons;
  return j;
}

std::string NormalPhotoPath(std::string_view photo) {
  std::string p(photo);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  p = base::CleanPath(p);
  while (base::HasPrefix(p, "./")) p.erase(0, 2);
  return p;
}

base::Result<CutoutOutcome> PhotoOps::cutoutPhoto(const std::string& id, const std::string& photo, bool force) {
  auto folder = OpenFolder(store_, id);
  if (!folder) return base::Fail(folder.error());
  auto found = FindPhoto(*folder, photo);
  if (!found) return base::Fail(found.error());
  auto bytes = folder->Root().ReadFile(found->rel);
  if (!bytes) return base::Fail(bytes.error());

  if (!force) {
    // A file that does not decode goes to the service unjudged.
    if (auto img = image::Decode(std::string_view(*bytes))) {
      imagecheck::Verdict v = imagecheck::Photo(img->image);
      if (v.designed) {
        CutoutOutcome out;
        out.reasons.push_back(std::string(kDesignedPhoto));
        out.reasons.insert(out.reasons.end(), v.reasons.begin(), v.reasons.end());
        return out;
      }
    }
  }

  // Its own time limit, not the page call's: the person may leave the
  // page while the service works.
  auto ctx = base::Context::WithTimeout(base::Context(), kCutoutLimit);
  auto reply = account_()->Cutout(ctx, base::BaseName(found->real), *bytes);
  if (!reply) return base::Fail(base::Wrapf(reply.error(), "background removal failed"));
  if (!reply->ok) return CutoutOutcome{false, reply->reasons};

  // Both decoded as pictures before either is written.
  auto files = cloud::CheckedCutout(*reply, *bytes);
  if (!files) return base::Fail(files.error());
  // Written together, each through a temporary file and a rename: a link
  // planted at either name is replaced, never followed, and a failure never
  // leaves a new cut-out beside an old mask.
  const std::string stem = Stem(found->rel);
  const std::string cutout_rel = stem + ".cutout.png", mask_rel = stem + ".mask.png";
  if (auto w = folder->Root().WriteFilesAtomic({{cutout_rel, files->cutout}, {mask_rel, files->mask}}, 0644); !w) {
    return base::Fail(w.error());
  }
  return CutoutOutcome{true, {}};
}

base::Result<std::string> PhotoOps::saveMask(const std::string& id, const std::string& photo,
                                             const std::string& data_url) {
  auto folder = OpenFolder(store_, id);
  if (!folder) return base::Fail(folder.error());
  auto found = FindPhoto(*folder, photo);
  if (!found) return base::Fail(found.error());

  std::string_view text = data_url;
  if (size_t comma = text.find(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
  auto bytes = base::Unbase64(text);
  if (!bytes) return base::Fail(std::string(kMaskNotImage));
  // Only tested: the bytes are kept as the page sent them.
  if (!image::Decode(std::string_view(*bytes))) return base::Fail(std::string(kMaskUnreadable));

  const std::string stem = Stem(found->rel);
  auto parent = folder->Root().OpenParent(stem + ".m1.png");
  if (!parent) return base::Fail(parent.error());
  const std::string base = base::BaseName(stem);
  // The first free number, taken by creating the file: a name that holds
  // anything (a dangling link included) is skipped, and two saves at once
  // never take the same one.
  for (int n = 1;; n++) {
    const std::string name = base + ".m" + std::to_string(n) + ".png";
    const std::string rel = stem + ".m" + std::to_string(n) + ".png";
    auto made = CreateNew(parent->dir.Get(), name, base::JoinPath(folder->Path(), rel), *bytes);
    if (made) return rel;
    if (made.error().Errno() != EEXIST) return base::Fail(made.error());
  }
}

void PhotoOps::Register(Registry& reg) {
  using Str = const std::string&;
  reg.Add("CutoutPhoto", {{"projectId"}, {"photo"}, {"force"}}, "CutoutResult",
          [this](Str id, Str photo, bool force) { return detail::AsAnswer(cutoutPhoto(id, photo, force)); });
  reg.Add("SaveMask", {{"projectId"}, {"photo"}, {"dataURL"}}, "string",
          [this](Str id, Str photo, Str url) { return saveMask(id, photo, url); });
}

}  // namespace app
