// lumarel-dev photos: search the stock photo services, resolve and download.
// Keys come from LUMAREL_UNSPLASH_KEY and LUMAREL_PIXABAY_KEY.
#include "base/context.h"
#include "base/files.h"
#include "dev.h"
#include "photos/finder.h"

namespace {

// Builds the finder that each photos command uses for its single request. Keys come from the
// environment, and an address is replaced only when its flag was given, so the defaults in
// Settings hold otherwise. The flag names have to match those WithBases adds.
photos::Finder Make(const dev::Call& c) {
  photos::Settings s;
  if (c.Has("--unsplash")) s.unsplash_api = c.Text("--unsplash");
  if (c.Has("--pixabay")) s.pixabay_api = c.Text("--pixabay");
  if (c.Has("--openverse")) s.openverse_api = c.Text("--openverse");
  return photos::Finder(photos::KeysFromEnv(), s);
}

int Search(const dev::Call& c) {
  // Clamped while still 64 bits wide, because the cast alone could wrap a huge number into a
  // plausible one: 4294967300 would turn into 4, but here becomes 1000. Values inside the bounds,
  // such as 0 or 50, reach the finder unchanged.
  int count = static_cast<int>(std::clamp<int64_t>(c.Int("--count"), -1000, 1000));
  auto found = Make(c).Search(base::Context(), c.Text("QUERY"), c.Text("--orientation"), count);
  if (!found) return dev::Fail(found.error());
  // Starts as an array so that a search with no hits prints an empty list, not null.
  base::OrderedJson out = base::OrderedJson::array();
  for (const auto& p : *found) out.push_back(photos::ToJSON(p));
  return dev::PrintJSON(out);
}

// Looks up the address and the photo's record and prints both; no file is written. The ID is
// passed whole, source prefix included, for the finder to take apart.
int Resolve(const dev::Call& c) {
  auto r = Make(c).Resolve(base::Context(), c.Text("ID"));
  if (!r) return dev::Fail(r.error());
  base::OrderedJson out = base::OrderedJson::object();
  out["url"] = r->url;
  out["photo"] = photos::ToJSON(r->photo);
  return dev::PrintJSON(out);
}

// Holds the whole file in memory before writing it. A failed download returns before OUT is
// touched, so a file already there stays as it was.
int Download(const dev::Call& c) {
  auto d = Make(c).Download(base::Context(), c.Text("ID"));
  if (!d) return dev::Fail(d.error());
  // Written before anything is printed, so JSON on standard output means the file is in place.
  if (auto w = base::WriteFileAtomic(c.Text("OUT"), d->bytes); !w) return dev::Fail(w.error());
  base::OrderedJson out = base::OrderedJson::object();
  out["file"] = c.Text("OUT");
  // The size of the file, not its content.
  out["bytes"] = d->bytes.size();
  out["photo"] = photos::ToJSON(d->photo);
  return dev::PrintJSON(out);
}

// The services' addresses, for a command's own flags.
std::vector<dev::Arg> WithBases(std::vector<dev::Arg> args) {
  // Added after the command's own arguments, on a copy taken by value, so each registration below
  // can pass a braced list and get it back extended.
  args.push_back({.name = "--unsplash", .meta = "URL", .help = "the Unsplash API's address"});
  args.push_back({.name = "--pixabay", .meta = "URL", .help = "the Pixabay API's address"});
  args.push_back({.name = "--openverse", .meta = "URL", .help = "the Openverse API's address"});
  return args;
}

// The count is 4 when the flag is missing, and the parser accepts only the three listed shapes, so
// Search passes the orientation on without checking it.
LUMAREL_DEV_COMMAND({.area = "photos",
                     .name = "search",
                     .args = WithBases({{.name = "QUERY", .help = "what the photo shows"},
                                        {.name = "--count",
                                         .kind = dev::Kind::kInt,
                                         .def = "4",
                                         .meta = "N",
                                         .help = "how many photos (1 to 8)"},
                                        {.name = "--orientation",
                                         .meta = "O",
                                         .choices = {"tall", "wide", "square"},
                                         .help = "the photo's shape"}}),
                     .help = "Searches the photo services and prints the best photos.",
                     .run = Search});
LUMAREL_DEV_COMMAND({.area = "photos",
                     .name = "resolve",
                     .args = WithBases({{.name = "ID", .help = "a photo id, \"<source>:<id>\""}}),
                     .help = "Prints the address of a photo's full-size file and its record.",
                     .run = Resolve});
// OUT is both the path written and the "file" value in the printed record, exactly as given on the
// command line.
LUMAREL_DEV_COMMAND({.area = "photos",
                     .name = "download",
                     .args = WithBases({{.name = "ID", .help = "a photo id, \"<source>:<id>\""},
                                        {.name = "OUT", .help = "the file to write"}}),
                     .help = "Downloads a photo's full-size file.",
                     .run = Download});

}  // namespace
