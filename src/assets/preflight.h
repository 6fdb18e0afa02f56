#pragma once
// Preflight records: every file a person brings into a project (an import,
// a pasted picture, a file offered for a request, a brand logo) is measured
// once, and what was found is kept beside it as "<file>.preflight.json": its
// kind, type, size, transparency, what is wrong with it for its kind and,
// for photos, whether it looks like a finished design. Listings read these
// records instead of decoding pictures again.
//
// Files are reached through a base::Root (the project folder, whose
// contents are hostile): never through a symbolic link, regular files only.
// Every picture is probed for its size before it is decoded (the image
// component's pixel cap).
//
// A stored record is used only while it still describes its file: a file
// that vanished makes Read fail, and one whose size differs from the
// record's or that changed after the record was written is measured again.
//
// Stateless; safe for concurrent use. Records are replaced whole (a
// temporary file and a rename), so a reader never meets half a record.
// An SVG is never decoded. Measuring a 12-megapixel JPEG (decode and check)
// takes about 90 ms.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/root.h"

namespace assets {

// What a file is for: "logo", "image", "font" or "other".
inline constexpr std::string_view kLogo = "logo";
inline constexpr std::string_view kImage = "image";
inline constexpr std::string_view kFont = "font";
inline constexpr std::string_view kOther = "other";

// A raster logo's long edge must reach this many pixels.
inline constexpr int kMinLogoEdge = 1000;
// What "<file>.preflight.json" adds to a file's name.
inline constexpr std::string_view kRecordSuffix = ".preflight.json";
// Files larger than this are not decoded ("cannot read image: ...").
inline constexpr uint64_t kMaxImageBytes = 512ull << 20;

// The kind a file name suggests, by its lower-cased extension: pictures
// (.png .gif .jpg .jpeg .webp .svg) are "logo" when the name holds the
// letters logo, else "image"; .ttf .otf .woff .woff2 are "font"; anything
// else is "other". Only the last path element counts.
std::string KindOf(std::string_view name);

// One preflight record; written with its keys in this order.
struct Report {
  std::string file;  // the file's name
  std::string kind;  // the kind it was measured as
  // The decoded format ("png", "jpeg", "gif", "webp", "bmp", "tiff"), else
  // the lower-cased extension without its dot ("svg", "woff2", "").
  std::string type;
  bool vector = false;  // an SVG
  int64_t width = 0;    // upright pixel size of a decoded picture; 0: none
  int64_t height = 0;
  // An SVG, or a decoded picture that is not fully opaque.
  bool alpha = false;
  int64_t bytes = 0;
  bool ok = false;  // exactly when issues is empty
  std::vector<std::string> issues;
  // Kind "image" only: the picture looks like a designed graphic rather than
  // a photograph, and why.
  bool design = false;
  std::vector<std::string> design_reasons;
};

// The record's JSON form: width and height left out when 0, designReasons
// when empty, issues always a list.
base::OrderedJson ToJson(const Report& r);
// The bytes stored beside a file: two-space indent, no final line feed.
base::Result<std::string> RecordText(const Report& r);
// Reads a stored record; a member of the wrong type fails it, unknown
// members are ignored and missing ones are zero.
base::Result<Report> ParseReport(std::string_view text);

// Measures the regular file at rel below dir as kind. A file that cannot be
// opened fails (nothing is filled in); a picture that cannot be decoded is
// not a failure but the issue "cannot read image: <why>".
base::Result<void> Check(const base::Root& dir, std::string_view rel, std::string_view kind, Report& out);
// Check, then stores the record beside the file. A failed Check stores
// nothing; a failed store is returned with `out` filled in.
base::Result<void> Write(const base::Root& dir, std::string_view rel, std::string_view kind, Report& out);
// The stored record of the file at rel while it still describes the file;
// otherwise the file is measured and the record stored again (Write), as
// the kind of the stale record, or as `kind` (KindOf of rel when empty)
// when there was none. A missing or unreadable file fails.
base::Result<void> Read(const base::Root& dir, std::string_view rel, Report& out, std::string_view kind = {});

}  // namespace assets
