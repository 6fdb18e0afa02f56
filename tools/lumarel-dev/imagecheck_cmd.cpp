// lumarel-dev assets photo-check / subject-check: the photo-or-graphic check
// on a picture file (decoded with the pixel cap, upright).
#include "dev.h"
#include "image/image.h"
#include "imagecheck/imagecheck.h"

namespace {

// A graphic is no failure here: both outcomes leave through PrintJSON, so a caller reads the
// answer from "designed" in the JSON and not from the exit code. The measures and reasons are
// printed beside it to show what the verdict rests on.
int PhotoCheck(const dev::Call& c) {
  auto d = image::DecodeFile(c.Text("FILE"));
  if (!d) return dev::Fail(d.error());
  imagecheck::Verdict v = imagecheck::Photo(d->image);
  base::OrderedJson out = base::OrderedJson::object();
  out["lines"] = v.lines;
  out["flat"] = v.flat;
  out["straight"] = v.straight;
  out["designed"] = v.designed;
  out["reasons"] = v.reasons;
  return dev::PrintJSON(out);
}

int SubjectCheck(const dev::Call& c) {
  auto d = image::DecodeFile(c.Text("FILE"));
  if (!d) return dev::Fail(d.error());
  // The mask takes the same decoder as the picture, so both come under the same pixel cap and are
  // turned upright in the same way before they are laid over each other. Either decode error ends
  // the command before anything is measured or printed.
  auto mask = image::DecodeFile(c.Text("MASK"));
  if (!mask) return dev::Fail(mask.error());
  imagecheck::SubjectMeasures m = imagecheck::Subject(d->image, mask->image);
  base::OrderedJson out = base::OrderedJson::object();
  out["lines"] = m.lines;
  out["flat"] = m.flat;
  return dev::PrintJSON(out);
}

LUMAREL_DEV_COMMAND({.area = "assets",
                     .name = "photo-check",
                     .args = {{.name = "FILE", .help = "a picture"}},
                     .help = "Tells whether a picture looks like a photo or a designed graphic, with its measures.",
                     .run = PhotoCheck});
LUMAREL_DEV_COMMAND({.area = "assets",
                     .name = "subject-check",
                     .args = {{.name = "FILE", .help = "a picture"}, {.name = "MASK", .help = "the subject's mask"}},
                     .help = "Measures text lines and flat colour inside a picture's subject mask.",
                     .run = SubjectCheck});

}  // namespace
