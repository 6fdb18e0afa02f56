#pragma once
// The store's records: a project's manifest "lumarel.json", read into a
// fixed record and written back from it (keys in field order; unknown keys
// are dropped on the next write), and the summaries the page receives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/record.h"
#include "base/root.h"
#include "lumarel/scene.h"

namespace lumarel {

// One entry of the manifest's design list.
struct DesignRef {
  std::string id;
  std::string name;
  bool operator==(const DesignRef&) const = default;
};

// lumarel.json.
struct Manifest {
  int64_t v = 0;
  std::string id;
  std::string name;
  std::string format;
  int64_t width = 0;
  int64_t height = 0;
  std::string brand;
  std::vector<DesignRef> designs;
  std::string created;
  std::string edited;
  bool operator==(const Manifest&) const = default;
};
base::OrderedJson ToJson(const Manifest& m);
// Decodes a manifest document: missing keys stay empty, a key of the wrong
// type is an error, whole numbers must be whole and held exactly by a
// double ("v" takes any number).
base::Result<Manifest> DecodeManifest(const base::Json& doc);
// lumarel.json of the project folder open as `project` (or of the folder
// at `folder` below it); a link on the way is refused, never followed.
base::Result<Manifest> ReadManifest(const base::Root& project, std::string_view folder = "");
// Writes lumarel.json atomically and flushes it.
base::Result<void> WriteManifest(const base::Root& project, const Manifest& m);
// The manifest's name of the project in folder, or "" when it cannot be
// read.
std::string ProjectName(const std::string& folder);

// The page's summary of one project.
struct Project {
  std::string id;
  std::string name;
  std::string path;
  std::string thumbnail;  // omitted when empty; the shell fills it
  std::string format;
  int64_t width = 0;
  int64_t height = 0;
  int64_t designs = 0;
  std::string updated_at;
  std::string opened_at;  // set by List only
  // Why the project is not reaching the library; omitted when empty. The
  // shell fills it from the library.
  std::string library_problem;
};
constexpr auto RecordOf(const Project*) {
  return base::DeclareRecord<Project>(
      "Project", base::Key("id", &Project::id), base::Key("name", &Project::name), base::Key("path", &Project::path),
      base::Optional("thumbnail", &Project::thumbnail), base::Key("format", &Project::format),
      base::Key("width", &Project::width), base::Key("height", &Project::height),
      base::Key("designs", &Project::designs), base::Key("updatedAt", &Project::updated_at),
      base::Key("openedAt", &Project::opened_at), base::Optional("libraryProblem", &Project::library_problem));
}
// The summary of the manifest of the project in folder ("openedAt" empty).
Project ProjectOf(const Manifest& m, const std::string& folder);
base::OrderedJson ToJson(const Project& p);
base::OrderedJson ToJson(const std::vector<Project>& ps);

// One project in the work root's trash: its key, then the project's keys at
// the same level, then "deletedAt".
struct Trashed {
  std::string key;
  Project project;
  std::string deleted_at;
};
constexpr auto RecordOf(const Trashed*) {
  return base::DeclareRecord<Trashed>("Trashed", base::Key("key", &Trashed::key), base::Inline(&Trashed::project),
                                      base::Key("deletedAt", &Trashed::deleted_at));
}
base::OrderedJson ToJson(const Trashed& t);
base::OrderedJson ToJson(const std::vector<Trashed>& ts);

// An asset's preflight result as the page sees it.
struct Preflight {
  bool ok = false;
  std::vector<std::string> issues;  // written as a list, never null
};
constexpr auto RecordOf(const Preflight*) {
  return base::DeclareRecord<Preflight>("Preflight", base::Key("ok", &Preflight::ok),
                                        base::Key("issues", &Preflight::issues));
}

// One listed file of a project: under assets/ or brand/logo/.
struct Asset {
  std::string id;    // the path below the project, "/"-separated: assets/team.jpg
  std::string name;  // its last element
  std::string path;  // the absolute path
  std::string kind;  // "logo", "image", "font" or "other"
  Preflight preflight;
};
constexpr auto RecordOf(const Asset*) {
  return base::DeclareRecord<Asset>("Asset", base::Key("id", &Asset::id), base::Key("name", &Asset::name),
                                    base::Key("path", &Asset::path),
                                    base::Key("kind", &Asset::kind, R"("logo" | "image" | "font" | "other")"),
                                    base::Key("preflight", &Asset::preflight));
}
base::OrderedJson ToJson(const Asset& a);
base::OrderedJson ToJson(const std::vector<Asset>& as);

// What opening a project hands the page.
struct Opened {
  Project project;
  std::vector<Design> designs;
  std::vector<Asset> assets;
};
constexpr auto RecordOf(const Opened*) {
  return base::DeclareRecord<Opened>("Opened", base::Key("project", &Opened::project),
                                     base::Key("designs", &Opened::designs), base::Key("assets", &Opened::assets));
}
base::OrderedJson ToJson(const Opened& o);

// A result that comes back even when the operation failed half way (the
// trash path of a failed move, the ids removed before a failure).
template <typename T>
struct Partial {
  T value{};
  std::optional<base::Error> error;
  bool ok() const { return !error.has_value(); }
};

}  // namespace lumarel
