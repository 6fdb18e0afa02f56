// lumarel-dev assets photo-check / subject-check: the photo-or-graphic check
// on a picture file (decoded with the pixel cap, upright).
#include "dev.h"
#include "image/image.h"
#include "imagecheck/imagecheck.h"

namespace {

int PhotoCheck(const dev::Args& a) {
  if (a.rest.size() != 1) return dev::Usage(a);
  auto d = image::DecodeFile(a.rest[0]);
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

int SubjectCheck(const dev::Args& a) {
  if (a.rest.size() != 2) return dev::Usage(a);
  auto d = image::DecodeFile(a.rest[0]);
  if (!d) return dev::Fail(d.error());
  auto mask = image::DecodeFile(a.rest[1]);
  if (!mask) return dev::Fail(mask.error());
  imagecheck::SubjectMeasures m = imagecheck::Subject(d->image, mask->image);
  base::OrderedJson out = base::OrderedJson::object();
  out["lines"] = m.lines;
  out["flat"] = m.flat;
  return dev::PrintJSON(out);
}

LUMAREL_DEV_COMMAND("assets", "photo-check", "FILE", PhotoCheck);
LUMAREL_DEV_COMMAND("assets", "subject-check", "FILE MASK", SubjectCheck);

}  // namespace
