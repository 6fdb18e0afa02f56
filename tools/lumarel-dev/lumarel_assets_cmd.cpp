// Area "assets", the project commands: the project-file gate, the asset
// list, imports, uses, deletion and asset requests of the project folder
// FOLDER. The file commands of the area are in assets_cmd.cpp.
#include <cstdio>
#include <string>

#include "base/time.h"
#include "dev.h"
#include "lumarel_store_common.h"
#include "lumarel/assets.h"
#include "lumarel/project_file.h"
#include "lumarel/project_folder.h"
#include "lumarel/requests.h"

namespace {

// The handlers look arguments up by these names, as in c.Text("FOLDER") and c.Text("REL").
// Renaming one here means changing the handlers that read it too.
const dev::Arg kFolder{.name = "FOLDER", .help = "a project folder"};
const dev::Arg kRel{.name = "REL", .help = "a path below the project folder"};

// The project folder, named by an absolute path as the store names it.
base::Result<lumarel::ProjectFolder> openFolder(const dev::Call& c) { return lumarel_dev::openFolderArg(c.Text("FOLDER")); }

// Declares two names in the calling function: project_r owns the opened folder and project refers
// into it, so both last until the handler ends. It returns from that function on failure, so it
// fits only handlers that return int. It expands to several statements, so it can't be the body of
// an if without braces, and a second use in one scope would redeclare both names.
#define FOLDER_OR_FAIL(c)                              \
  auto project_r = openFolder(c);                      \
  if (!project_r) return dev::Fail(project_r.error()); \
  const lumarel::ProjectFolder& project = *project_r

int printLine(const std::string& s) {
  std::printf("%s\n", s.c_str());
  return 0;
}

int Gate(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  // What is printed is the path ProjectFile gives back, not REL as typed. A refusal comes back as
  // an error and becomes the command's failure.
  auto path = lumarel::ProjectFile(project, c.Text("REL"));
  if (!path) return dev::Fail(path.error());
  return printLine(*path);
}

int List(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  return dev::PrintJSON(lumarel::ToJson(lumarel::Assets(project)));
}

int Import(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  // The result carries a value and an optional error side by side, so an import that stops can
  // still show what r.value holds. The JSON is printed first. With an error set, the code from
  // Fail then replaces the code from PrintJSON.
  auto r = lumarel::Import(project, c.Words("FILES"));
  int code = dev::PrintJSON(lumarel::ToJson(r.value));
  return r.error ? dev::Fail(*r.error) : code;
}

int Uses(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  auto names = lumarel::AssetUses(project, c.Text("REL"));
  if (!names) return dev::Fail(names.error());
  return dev::PrintJSON(base::OrderedJson(*names));
}

int Delete(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  // The time of deletion is handed in from here as Unix nanoseconds. On success the text
  // DeleteAsset returns is printed as a plain line, not as JSON.
  auto trashed = lumarel::DeleteAsset(project, c.Text("REL"), base::NowUnixNano());
  if (!trashed) return dev::Fail(trashed.error());
  return printLine(*trashed);
}

int Requests(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  auto list = lumarel::Requests(project);
  if (!list) return dev::Fail(list.error());
  // Starting from an explicit array makes a project without requests print an empty list. A plain
  // empty value would print as null, since the loop would never turn it into an array.
  base::OrderedJson out = base::OrderedJson::array();
  for (const auto& r : *list) out.push_back(lumarel::ToJson(r));
  return dev::PrintJSON(out);
}

// Three outcomes. An error with an empty request status prints the error alone. An error with a
// status prints the result as JSON and then fails. Without an error the JSON is printed and its
// own code returned. The status is thus what tells a request that was offered the file from one
// that was not.
int Fill(const dev::Call& c) {
  FOLDER_OR_FAIL(c);
  auto r = lumarel::FillRequest(project, c.Text("ID"), c.Text("FILE"));
  // Nothing to show when the request was not offered the file at all.
  if (r.error && r.value.request.status.empty()) return dev::Fail(*r.error);
  int code = dev::PrintJSON(lumarel::ToJson(r.value));
  return r.error ? dev::Fail(*r.error) : code;
}

LUMAREL_DEV_COMMAND({.area = "assets",
                     .name = "gate",
                     .args = {kFolder, kRel},
                     .help = "Prints the project file a path names, or why it is refused.",
                     .run = Gate});
LUMAREL_DEV_COMMAND({.area = "assets",
                     .name = "list",
                     .args = {kFolder},
                     .help = "Lists a project's assets with their preflight results.",
                     .run = List});
LUMAREL_DEV_COMMAND({.area = "assets",
                     .name = "import",
                     .args = {kFolder, {.name = "FILES", .kind = dev::Kind::kWords, .help = "files to copy in"}},
                     .help = "Copies files into assets/ under free names and measures them.",
                     .run = Import});
LUMAREL_DEV_COMMAND({.area = "assets",
                     .name = "uses",
                     .args = {kFolder, kRel},
                     .help = "Lists the designs whose files mention an asset's path.",
                     .run = Uses});
LUMAREL_DEV_COMMAND({.area = "assets",
                     .name = "delete",
                     .args = {kFolder, kRel},
                     .help = "Moves an asset into the project's trash.",
                     .run = Delete});
LUMAREL_DEV_COMMAND({.area = "assets",
                     .name = "requests",
                     .args = {kFolder},
                     .help = "Lists the agent's asset requests.",
                     .run = Requests});
LUMAREL_DEV_COMMAND({.area = "assets",
                     .name = "fill",
                     .args = {kFolder, {.name = "ID", .help = "a request's id"}, {.name = "FILE", .help = "the offered file"}},
                     .help = "Offers a file for an asset request.",
                     .run = Fill});

}  // namespace
