/*
 * Exports one design to disk and returns the path of the first file. Register resolves the project
 * and parses the format; run gets a job from the preview, claims output names with ReserveName,
 * renders into them and removes claims left empty. Failures after the project lookup are logged in
 * full, while the caller gets one fixed sentence chosen by ExportSentence; a failed lookup goes
 * back as it is.
 */
#include "app/export_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "app/export_dir.h"
#include "app/preview.h"
#include "app/registry.h"
#include "base/context.h"
#include "base/files.h"
#include "base/gofmt.h"
#include "base/http.h"
#include "base/strings.h"
#include "lumarel/project_folder.h"
#include "render/bundle.h"
#include "render/engine.h"
#include "render/page.h"

namespace app {

namespace {

constexpr uint64_t kLowDisk = 524288000;  // 500 MiB
constexpr auto kRenderLimit = std::chrono::seconds(180);

// The name of slide i of a multi-frame output path.
std::string Slide(const std::string& path, std::string_view ext, int i) {
  return path.substr(0, path.size() - ext.size() - 1) + "-" + std::to_string(i) + "." + std::string(ext);
}

}  // namespace

bool LowDisk(const std::string& home) {
  if (home.empty()) return false;
  struct statvfs st {};
  // If the space can't be measured the answer is false, so the export's own error picks the
  // sentence.
  if (::statvfs(home.c_str(), &st) != 0) return false;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize < kLowDisk;
}

base::Result<render::Format> ExportFormat(std::string_view text) {
  // The renderer reads "" as PNG; the page always names its format.
  if (!text.empty()) {
    if (auto format = render::ParseFormat(text)) return format;
  }
  return base::Fail("export: unknown format " + base::Quote(text));
}

std::string ExportSentence(const base::Error& err, bool low_disk) {
  // Low space decides the sentence whatever else err says.
  if (low_disk || base::IsNoSpace(err)) return std::string(kNoSpace);
  // A browser that never answered carries its start time-out inside.
  if (base::Is(err, render::ErrBrowserStart)) return std::string(kNotReadyToExport);
  if (base::Is(err, base::ErrDeadlineExceeded) || base::Is(err, base::http::ErrTimeout) ||
      base::Is(err, render::ErrPageNotReady)) {
    return std::string(kTooLong);
  }
  if (base::Is(err, render::ErrBundle) || base::Is(err, render::ErrNoScene) || base::Is(err, render::ErrReadBack)) {
    return std::string(kPosterProblem);
  }
  // No browser at all: starting again would not help.
  if (base::Is(err, render::ErrNoBrowser)) return std::string(kNoChromium);
  // A scale out of range, an unknown format and a missing preview end here too.
  return std::string(kDidNotFinish);
}

// Claims names by creating empty files, so the folder must exist already, and the caller has to
// fill or remove what it gets in files.
base::Result<Reserved> ReserveName(const std::string& folder, const std::string& stem, render::Format format,
                                   int frames) {
  const std::string ext(render::FormatName(format));
  for (int n = 1;; ++n) {
    Reserved r;
    r.path = n == 1 ? base::JoinPath(folder, stem + "." + ext)
                    : base::JoinPath(folder, stem + " (" + std::to_string(n) + ")." + ext);
    std::vector<std::string> names;
    if (frames >= 2 && format != render::Format::kPDF) {
      for (int i = 1; i <= frames; ++i) names.push_back(Slide(r.path, ext, i));
    } else {
      names.push_back(r.path);
    }
    bool taken = false;
    for (const std::string& name : names) {
      // O_EXCL checks and creates in one step, so two exports at once can't claim the same name; a
      // link under that name counts as taken too.
      int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) {
        // Saved first, because the unlink calls may overwrite errno.
        int e = errno;
        // All slides share one number: if slide 3 is taken, slides 1 and 2 are removed and the
        // whole set moves on to " (2)".
        for (const std::string& made : r.files) ::unlink(made.c_str());
        // Only a taken name is worth another round; any other error, such as a read-only folder,
        // would repeat for every number.
        if (e != EEXIST) return base::Fail(base::SysError("open", name, e));
        taken = true;
        break;
      }
      ::close(fd);
      r.files.push_back(name);
    }
    if (!taken) return r;
  }
}

base::Result<std::string> ExportOps::run(const std::string& folder, const std::string& design_id, int64_t scale,
                                         render::Format format, const std::function<void(int)>& progress) {
  Preview* preview = s_.preview();
  if (!preview) return base::Fail("export is not available in this build (no render page); reinstall Lumarel");
  if (scale < 1 || scale > 4) return base::Fail("export: scale " + std::to_string(scale) + "x is outside 1x to 4x");
  progress(8);
  // The job comes before the reservation, so a design that can't be prepared leaves no empty files
  // behind.
  auto job = preview->Job(folder, design_id, static_cast<double>(scale));
  if (!job) return base::Fail(job.error());
  progress(25);

  std::string name;
  // A project or design list that can't be read is no error here: the name stays empty and the
  // design's id is used.
  if (auto project = lumarel::ProjectFolder::Open(folder)) {
    if (auto designs = project->Designs()) {
      for (const auto& d : *designs) {
        if (d.id == design_id && !base::TrimSpace(d.name).empty()) name = d.name;
      }
    }
  }
  if (name.empty()) name = design_id;
  name = CleanName(name);
  // Cleaning can empty a name, for example one written wholly in Japanese, so the id steps in
  // again.
  if (name.empty()) name = design_id;

  std::string dir = ExportDir(s_.exports_base, folder);
  if (auto made = base::MkdirAll(dir, 0755); !made) return base::Fail(made.error());
  auto reserved = ReserveName(dir, name + "@" + std::to_string(scale) + "x", format, job->frames);
  if (!reserved) return base::Fail(reserved.error());

  job->format = format;
  job->out = reserved->path;
  if (format == render::Format::kPDF) job->frames = 1;
  auto result = preview->Render(base::Context::WithTimeout(base::Context(), kRenderLimit), *job);
  // Reservations the renderer did not fill go; anything it wrote stays.
  for (const std::string& f : reserved->files) {
    struct stat st {};
    if (::lstat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(f.c_str());
  }
  if (!result || result->files.empty()) {
    if (!result) return base::Fail(result.error());
    return base::Fail("export: nothing was written");
  }
  progress(100);
  return result->files.front();
}

void ExportOps::Register(Registry& reg) {
  reg.Add("Export", {{"projectId"}, {"designId"}, {"scale"}, {"format"}}, "string",
          [this](const std::string& id, const std::string& design, int64_t scale,
                 const std::string& format) -> base::Result<std::string> {
            auto dir = s_.project_dir(id);
            if (!dir) return base::Fail(dir.error());
            // The inner function joins parse and run failures into one result, so both are logged
            // and turned into a sentence in one place.
            auto path = [&]() -> base::Result<std::string> {
              auto parsed = ExportFormat(format);
              if (!parsed) return base::Fail(parsed.error());
              return run(*dir, design, scale, *parsed,
                         [this](int pct) { s_.emit("export:progress", base::OrderedJson{{"pct", pct}}); });
            }();
            if (path) return path;
            s_.log->Error("export: " + path.error().Text());
            return base::Fail(ExportSentence(path.error(), LowDisk(s_.home_dir)));
          });
}

}  // namespace app
