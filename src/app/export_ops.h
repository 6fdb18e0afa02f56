#pragma once
// The page's export of one design to a PNG, JPEG or PDF file at one to four
// times its size, through the preview's render road, and the mapping
// of every export failure to a sentence a person can act on.
//
// A name is reserved before rendering: the file (or, for a carousel in PNG
// or JPEG, every slide's file) is created exclusively, so two exports never
// share a name and an older set is never overwritten, even in part.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/log.h"
#include "app/services.h"
#include "base/error.h"
#include "render/engine.h"

namespace app {

class Registry;

inline constexpr std::string_view kNoSpace =
    "There isn't enough free space on this computer. Free up some space, then try again.";
inline constexpr std::string_view kTooLong =
    "This poster took too long to prepare. Try again; if it keeps happening, ask Tamsel to simplify it.";
inline constexpr std::string_view kPosterProblem =
    "This poster has a problem Tamsel needs to fix. Ask Tamsel to fix it, then export again.";
inline constexpr std::string_view kNotReadyToExport =
    "Lumarel couldn't get ready to export. Close Lumarel, open it again and retry.";
inline constexpr std::string_view kNoChromium =
    "Lumarel couldn't get ready to export. Install Chromium (the chromium package), then retry.";
inline constexpr std::string_view kDidNotFinish = "The export didn't finish. Try again in a moment.";

// Less than 500 MiB available to the user on the volume of home; false
// when home is empty or cannot be examined.
bool LowDisk(const std::string& home);
// The format the page asked for: "png", "jpg" or "pdf" exactly; anything
// else fails with "export: unknown format %q".
base::Result<render::Format> ExportFormat(std::string_view text);
// The sentence for an export failure (low_disk: LowDisk's answer), chosen
// by the identities the failure carries, never by its words.
std::string ExportSentence(const base::Error& err, bool low_disk);

// The first free export name in folder for stem and format, reserved: the
// path of the first file and the files created for it (empty, until the
// renderer replaces them). frames of 2 or more in PNG or JPEG reserve each
// slide's name "<stem>-<i>.<format>".
struct Reserved {
  std::string path;
  std::vector<std::string> files;
};
base::Result<Reserved> ReserveName(const std::string& folder, const std::string& stem, render::Format format,
                                   int frames);

// What export reaches.
struct ExportServices {
  ProjectDirs project_dir;
  PreviewSource preview;
  Emitter emit;
  const Logger* log = nullptr;
  // Where exports go: LUMAREL_EXPORTS, else the Downloads folder.
  std::string exports_base;
  // The home folder, whose volume a failed export checks for space.
  std::string home_dir;
};

class ExportOps {
 public:
  explicit ExportOps(ExportServices s) : s_(std::move(s)) {}
  void Register(Registry& reg);

  // The export itself; progress gets 8, 25 and 100 on success.
  base::Result<std::string> run(const std::string& folder, const std::string& design_id, int64_t scale,
                                render::Format format, const std::function<void(int)>& progress);

 private:
  const ExportServices s_;
};

}  // namespace app
