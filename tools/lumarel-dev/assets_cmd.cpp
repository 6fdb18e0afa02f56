// Area "assets": measuring pictures and files.
//   photo-check, subject-check: the photo-or-graphic check on a picture
//     (decoded with the pixel cap, upright).
//   preflight, preflight-read: a file's preflight record, measured and
//     stored beside it, or read back.
//   kind-of: the kind a file name suggests.
// The project commands of this area (gate, list, import, ...) are in
// lumarel_assets_cmd.cpp.
#include <string>

#include "assets/preflight.h"
#include "base/files.h"
#include "base/root.h"
#include "dev.h"
#include "image/image.h"
#include "imagecheck/imagecheck.h"

namespace {

// Shell access to the picture checks and to the preflight records of files. The two picture
// commands decode their input, hand the pixels to imagecheck and print the measures as JSON. The
// two preflight commands first split the path with locate into an opened folder and a name inside
// it, then pass both to the assets functions along with a report to print. A failing step ends the
// command through dev::Fail before anything is printed to standard output, while kind-of works on
// names alone.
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

// Decodes both pictures before measuring, the photo first, so when neither can be read the error
// is about FILE. The mask goes through the same decoder as the photo.
int SubjectCheck(const dev::Call& c) {
  auto d = image::DecodeFile(c.Text("FILE"));
  if (!d) return dev::Fail(d.error());
  // Kept apart from the photo's result, so that its own error is reported.
  auto mask = image::DecodeFile(c.Text("MASK"));
  if (!mask) return dev::Fail(mask.error());
  imagecheck::SubjectMeasures m = imagecheck::Subject(d->image, mask->image);
  base::OrderedJson out = base::OrderedJson::object();
  out["lines"] = m.lines;
  out["flat"] = m.flat;
  return dev::PrintJSON(out);
}

// The file's folder, opened, and its name in it.
struct Located {
  // The opened folder travels with the name because the assets calls take a name relative to this
  // root, not a full path.
  base::Root dir;
  std::string name;
};
// Splits a path into its folder and last part: logos/a.png gives the folder logos and the name
// a.png. Only the folder is opened here, so a missing file is not noticed until the assets call
// that follows.
base::Result<Located> locate(const std::string& file) {
  auto dir = base::Root::Open(base::Dir(file));
  if (!dir) return base::Fail(dir.error());
  // The root is moved out of the local result, which is not used again.
  return Located{std::move(*dir), base::BaseName(file)};
}

// Measures, stores and prints in one go. The printed report is the object handed to Write, so the
// record is not read back.
int Preflight(const dev::Call& c) {
  auto f = locate(c.Text("FILE"));
  if (!f) return dev::Fail(f.error());
  // --kind has no default in its declaration, so Has is true only when it was typed. Otherwise the
  // kind comes from the bare file name, without its folders.
  const std::string kind = c.Has("--kind") ? c.Text("--kind") : assets::KindOf(f->name);
  assets::Report r;
  if (auto w = assets::Write(f->dir, f->name, kind, r); !w) return dev::Fail(w.error());
  return dev::PrintJSON(assets::ToJson(r));
}

// Takes no kind, unlike preflight: only the folder and the name are passed to Read.
int PreflightRead(const dev::Call& c) {
  auto f = locate(c.Text("FILE"));
  if (!f) return dev::Fail(f.error());
  assets::Report r;
  if (auto rd = assets::Read(f->dir, f->name, r); !rd) return dev::Fail(rd.error());
  return dev::PrintJSON(assets::ToJson(r));
}

// Prints kind, tab, name, in the order given and with duplicates kept. The files need not exist,
// since only the text of each name is used.
int KindOfCmd(const dev::Call& c) {
  for (const std::string& name : c.Words("NAMES")) std::printf("%s\t%s\n", assets::KindOf(name).c_str(), name.c_str());
  return 0;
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
// The choices are checked by the parser, so a kind typed on the command line is one of these four
// by the time Preflight runs.
LUMAREL_DEV_COMMAND({.area = "assets",
                     .name = "preflight",
                     .args = {{.name = "FILE", .help = "a file"},
                              {.name = "--kind",
                               .choices = {"logo", "image", "font", "other"},
                               .help = "what the file is for (default: what its name suggests)"}},
                     .help = "Measures a file and stores its preflight record beside it.",
                     .run = Preflight});
LUMAREL_DEV_COMMAND({.area = "assets",
                     .name = "preflight-read",
                     .args = {{.name = "FILE", .help = "a file"}},
                     .help = "Prints a file's preflight record, measuring it when the record is missing or stale.",
                     .run = PreflightRead});
// kWords takes at least one name, so an empty call is a usage error and the loop has something to
// print.
LUMAREL_DEV_COMMAND({.area = "assets",
                     .name = "kind-of",
                     .args = {{.name = "NAMES", .kind = dev::Kind::kWords, .help = "file names"}},
                     .help = "Prints the kind each file name suggests, one line each.",
                     .run = KindOfCmd});

}  // namespace
