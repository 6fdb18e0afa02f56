// Measuring a file, and keeping and reading its record.
#include "assets/preflight.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/files.h"
#include "base/strings.h"
#include "image/image.h"
#include "imagecheck/imagecheck.h"

namespace assets {
namespace {

// Records are small; anything much larger is not one of ours.
constexpr uint64_t kMaxRecordBytes = 1 << 20;

std::string recordRel(std::string_view rel) { return std::string(rel) + std::string(kRecordSuffix); }

bool knownKind(std::string_view k) { return k == kLogo || k == kImage || k == kFont || k == kOther; }

// Decodes the picture (its size probed against the pixel cap first) and
// fills the raster fields.
base::Result<void> inspectRaster(const base::Root& dir, std::string_view rel, std::string_view kind, Report& r) {
  auto data = dir.ReadFile(rel, kMaxImageBytes);
  if (!data) return base::Fail(data.error());
  auto d = image::Decode(*data);
  if (!d) return base::Fail(d.error());
  r.type = std::string(image::FormatName(d->format));
  if (kind == kImage) {
    imagecheck::Verdict v = imagecheck::Photo(d->image);
    r.design = v.designed;
    r.design_reasons = std::move(v.reasons);
  }
  r.width = d->image.Width();
  r.height = d->image.Height();
  r.alpha = !d->opaque;
  return {};
}

bool notOlder(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

}  // namespace

base::Result<void> Check(const base::Root& dir, std::string_view rel, std::string_view kind, Report& out) {
  struct stat st{};
  // Opened, not only looked at: a link, a folder or a pipe is refused here
  // (without blocking on the pipe).
  if (auto fd = dir.OpenRead(rel, &st); !fd) return base::Fail(fd.error());
  Report r;
  r.file = base::BaseName(rel);
  r.kind = std::string(kind);
  r.bytes = static_cast<int64_t>(st.st_size);
  std::string ext = base::ToLowerASCII(base::Ext(r.file));
  r.type = ext.empty() ? "" : ext.substr(1);
  if (r.type == "svg") {
    r.vector = true;
    r.alpha = true;
  } else if (kind != kFont && kind != kOther) {
    if (auto i = inspectRaster(dir, rel, kind, r); !i) r.issues.push_back("cannot read image: " + i.error().Text());
  }
  if (kind == kLogo && !r.vector && r.width > 0) {
    int64_t edge = std::max(r.width, r.height);
    if (edge < kMinLogoEdge) {
      r.issues.push_back(fmt::format("logo is {}px on its long edge; use an SVG or a PNG of at least {}px", edge,
                                     kMinLogoEdge));
    }
  }
  r.ok = r.issues.empty();
  out = std::move(r);
  return {};
}

base::Result<void> Write(const base::Root& dir, std::string_view rel, std::string_view kind, Report& out) {
  if (auto c = Check(dir, rel, kind, out); !c) return c;
  auto text = RecordText(out);
  if (!text) return base::Fail(text.error());
  // Not flushed: a record lost to a power failure is measured again.
  return dir.WriteFileAtomic(recordRel(rel), *text, base::kFileMode, false);
}

base::Result<void> Read(const base::Root& dir, std::string_view rel, Report& out, std::string_view kind) {
  struct stat st{};
  if (auto fd = dir.OpenRead(rel, &st); !fd) return base::Fail(fd.error());
  const std::string record = recordRel(rel);
  std::string measure_as = kind.empty() ? KindOf(rel) : std::string(kind);
  if (auto rst = dir.Stat(record); rst && S_ISREG(rst->st_mode)) {
    if (auto text = dir.ReadFile(record, kMaxRecordBytes)) {
      if (auto r = ParseReport(*text)) {
        // Written after its file was measured: a file that changed since, or
        // that now has another size, is measured again. Both of the file's
        // times count: the status change time moves with every write and
        // rename, so a file put back with an old modification time counts
        // too.
        if (r->bytes == static_cast<int64_t>(st.st_size) && notOlder(rst->st_mtim, st.st_mtim) &&
            notOlder(rst->st_mtim, st.st_ctim)) {
          out = std::move(*r);
          return {};
        }
        if (knownKind(r->kind)) measure_as = r->kind;
      }
    }
  }
  return Write(dir, rel, measure_as, out);
}

}  // namespace assets
