#pragma once
// The effect pipeline: runs the steps of a parsed recipe one after another
// on a working copy of a photo. The working image is 8-bit NRGBA (straight
// alpha) at origin (0, 0); the cut-out mask is 8-bit grey (255 = subject)
// and counts only when it has the working image's size.
//
// ApplyFiles runs on the caller's thread and spreads its pixel passes over
// the worker pool; separate calls may run at the same time.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fx/recipe.h"
#include "image/image.h"

namespace fx {

// The largest photo side a recipe runs on.
inline constexpr int kMaxSide = 4096;

// Every picture the effects decode (photos, masks, textures) is probed and
// refused above this many pixels before any pixel memory is allocated.
inline constexpr int64_t kMaxInputPixels = 100'000'000;

// Reads a project file by its name relative to the project (as a step writes
// it) and answers its bytes; refuses names outside the project. An empty
// function means there is no project to read from.
using FileReader = std::function<base::Result<std::string>(std::string_view name)>;

struct ApplyOptions {
  // The render's size relative to the photo at full size (0 < scale <= 1).
  // Steps arrive already scaled (Step::scaled); defaults given in pixels and
  // fixed pixel constants are multiplied by it when a step runs, so a
  // reduced render looks like the full one.
  double scale = 1;
  // Checked before each step: a render nobody waits for any more stops at
  // the next step with the context's error.
  base::Context ctx;
};

// Runs the steps on a copy of img (any colour model) converted to NRGBA.
// mask may be null. Fails with "fx: the photo is larger than %dpx on a side"
// before any step, or "fx: %s: %v" with the kind of the first step that
// fails, or with the context's error once it has ended.
base::Result<image::Image> ApplyFiles(const image::Image& img, const image::Image* mask,
                                      const std::vector<Step>& steps, const FileReader& files,
                                      const ApplyOptions& opts = {});

}  // namespace fx
