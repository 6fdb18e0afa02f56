// Area "store": the project store's operations on a work root.
//   lumarel-dev store --root DIR [--now RFC3339 | --now-ns N] <command> ...
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "dev.h"
#include "lumarel/agent_files.h"
#include "lumarel/project_folder.h"
#include "lumarel/scene.h"
#include "lumarel/store.h"
#include "lumarel/watcher.h"
#include "lumarel_store_common.h"

namespace {

using dev::Kind;
using lumarel_dev::kDesign;
using lumarel_dev::kId;
using lumarel_dev::openProject;
using lumarel_dev::openStore;

// The list is taken whole or not at all: ["a", 1] fails because of the number, and "a" is not
// returned. An empty list is valid and gives an empty vector, so callers must be ready for one.
base::Result<std::vector<std::string>> stringList(const std::string& text) {
  auto doc = base::ParseJSON(text);
  if (!doc) return base::Fail(doc.error());
  if (!doc->is_array()) return base::Fail("expected a JSON list of texts");
  std::vector<std::string> out;
  for (const auto& v : *doc) {
    if (!v.is_string()) return base::Fail("expected a JSON list of texts");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Serves every operation whose value has a lumarel::ToJson, single objects and lists alike.
// Operations that return a bare text or list go through printText or PrintJSON instead.
template <typename T>
int print(const base::Result<T>& r) {
  if (!r) return dev::Fail(r.error());
  return dev::PrintJSON(lumarel::ToJson(*r));
}

// The text is printed as a JSON string, with quotes and escapes, so a path with a quote or line
// break in it still parses.
int printText(const std::string& s) { return dev::PrintJSON(base::OrderedJson(s)); }

// Two stars are needed: one opens the result, the other follows the pointer it holds. store is a
// reference into what store_r owns and is valid until the handler ends.
#define STORE_OR_FAIL(c)                           \
  auto store_r = openStore(c);                     \
  if (!store_r) return dev::Fail(store_r.error()); \
  lumarel::Store& store = **store_r

// The store and the project named by "ID".
#define PROJECT_OR_FAIL(c)                             \
  auto opened_r = openProject(c);                      \
  if (!opened_r) return dev::Fail(opened_r.error());   \
  lumarel::Store& store = *opened_r->store;            \
  const lumarel::ProjectFolder& project = opened_r->project

int Create(const dev::Call& c) {
  STORE_OR_FAIL(c);
  return print(store.Create(c.Text("NAME"), c.Text("FORMAT"), c.Int("W"), c.Int("H")));
}

int List(const dev::Call& c) {
  STORE_OR_FAIL(c);
  return print(store.List());
}

int Path(const dev::Call& c) {
  STORE_OR_FAIL(c);
  auto r = store.Path(c.Text("ID"));
  if (!r) return dev::Fail(r.error());
  return printText(*r);
}

int Get(const dev::Call& c) {
  STORE_OR_FAIL(c);
  return print(store.Get(c.Text("ID")));
}

int Rename(const dev::Call& c) {
  STORE_OR_FAIL(c);
  return print(store.Rename(c.Text("ID"), c.Text("NAME")));
}

int Duplicate(const dev::Call& c) {
  STORE_OR_FAIL(c);
  return print(store.Duplicate(c.Text("ID")));
}

int Delete(const dev::Call& c) {
  STORE_OR_FAIL(c);
  auto r = store.Delete(c.Text("ID"));
  // This result has its own ok() and error members beside the value, so it can't go through print.
  // On failure only the error is reported and r.value is left out.
  if (!r.ok()) return dev::Fail(*r.error);
  return printText(r.value);
}

int Restore(const dev::Call& c) {
  STORE_OR_FAIL(c);
  // Takes a folder's path, where RestoreTrashed takes the key of a trash entry. The two are not
  // interchangeable.
  return print(store.Restore(c.Text("PATH")));
}

int TrashedCmd(const dev::Call& c) {
  STORE_OR_FAIL(c);
  return print(store.Trashed());
}

int RestoreTrashed(const dev::Call& c) {
  STORE_OR_FAIL(c);
  return print(store.RestoreTrashed(c.Text("KEY")));
}

int Purge(const dev::Call& c) {
  STORE_OR_FAIL(c);
  auto r = store.Purge(c.Text("KEY"));
  if (!r.ok()) return dev::Fail(*r.error);
  return printText(r.value);
}

int EmptyTrash(const dev::Call& c) {
  STORE_OR_FAIL(c);
  auto r = store.EmptyTrash();
  if (!r.ok()) return dev::Fail(*r.error);
  // The value is turned into JSON directly, without lumarel::ToJson, as it is in SyncDesigns.
  return dev::PrintJSON(base::OrderedJson(r.value));
}

int Open(const dev::Call& c) {
  STORE_OR_FAIL(c);
  return print(store.Open(c.Text("ID")));
}

// PROJECT_OR_FAIL always declares store as well. The cast to void marks it as used on purpose and
// keeps the compiler from warning; HandEdits does the same.
int DesignsCmd(const dev::Call& c) {
  PROJECT_OR_FAIL(c);
  (void)store;
  return print(project.Designs());
}

int CreateDesign(const dev::Call& c) {
  STORE_OR_FAIL(c);
  return print(store.CreateDesign(c.Text("ID"), c.Text("NAME"), c.Text("FORMAT"), c.Int("W"), c.Int("H"),
                                  c.Int("FRAMES")));
}

int DuplicateDesign(const dev::Call& c) {
  STORE_OR_FAIL(c);
  return print(store.DuplicateDesign(c.Text("ID"), c.Text("DESIGN")));
}

int RenameDesign(const dev::Call& c) {
  STORE_OR_FAIL(c);
  return print(store.RenameDesign(c.Text("ID"), c.Text("DESIGN"), c.Text("NAME")));
}

int DeleteDesign(const dev::Call& c) {
  STORE_OR_FAIL(c);
  auto r = store.DeleteDesign(c.Text("ID"), c.Text("DESIGN"));
  if (!r.ok()) return dev::Fail(*r.error);
  return printText(r.value);
}

int ReorderDesigns(const dev::Call& c) {
  // Parsed before the store is opened, so a malformed list is reported without touching the work
  // root.
  auto order = stringList(c.Text("JSON-LIST"));
  if (!order) return dev::Fail(order.error());
  STORE_OR_FAIL(c);
  return print(store.ReorderDesigns(c.Text("ID"), *order));
}

int SyncDesigns(const dev::Call& c) {
  PROJECT_OR_FAIL(c);
  // The store does the work but is given the opened project, not an id, so this handler needs both
  // names that PROJECT_OR_FAIL declares.
  auto r = store.SyncDesigns(project);
  if (!r.ok()) return dev::Fail(*r.error);
  return dev::PrintJSON(base::OrderedJson(r.value));
}

int Starter(const dev::Call& c) {
  // Works from its arguments alone and opens no store, so it can be run without a work root. The
  // same holds for SizeCmd.
  return dev::PrintJSON(lumarel::StarterScene(c.Text("FORMAT"), c.Int("W"), c.Int("H"), c.Int("FRAMES")));
}

int SizeCmd(const dev::Call& c) {
  auto s = lumarel::Size(c.Text("FORMAT"), c.Int("W"), c.Int("H"));
  // Format, width and height are printed as Size returned them, which may differ from what was
  // typed. There is no error path: Size returns a plain value.
  base::OrderedJson o = base::OrderedJson::object();
  o["format"] = s.format;
  o["width"] = s.width;
  o["height"] = s.height;
  return dev::PrintJSON(o);
}

int BriefCmd(const dev::Call& c) {
  PROJECT_OR_FAIL(c);
  // The manifest is read first because ProjectBrief needs it next to the project. If it can't be
  // read, the command fails before a brief is built.
  auto m = lumarel::ReadManifest(project.Root());
  if (!m) return dev::Fail(m.error());
  auto b = store.Agent().ProjectBrief(project, *m);
  base::OrderedJson o = base::OrderedJson::object();
  o["text"] = b.text;
  o["memory"] = b.memory;
  o["cards"] = b.cards;
  return dev::PrintJSON(o);
}

int WriteAgentFiles(const dev::Call& c) {
  PROJECT_OR_FAIL(c);
  // WriteAgentFiles has no value to show, so a success prints true.
  if (auto r = store.WriteAgentFiles(project); !r) return dev::Fail(r.error());
  return dev::PrintJSON(base::OrderedJson(true));
}

int HandEdits(const dev::Call& c) {
  auto ids = stringList(c.Text("JSON-LIST"));
  if (!ids) return dev::Fail(ids.error());
  PROJECT_OR_FAIL(c);
  (void)store;
  return printText(project.HandEdits(*ids));
}

// The arguments the commands share.
const dev::Arg kName{.name = "NAME"};
// The arguments are shared so that create, create-design, starter and size take the same names. W,
// H and FRAMES have the kind kInt, which goes with the c.Int calls of the handlers.
const dev::Arg kFormat{.name = "FORMAT", .help = "a format name (feed, story, ...)"};
const dev::Arg kW{.name = "W", .kind = Kind::kInt, .help = "width in CSS pixels"};
const dev::Arg kH{.name = "H", .kind = Kind::kInt, .help = "height in CSS pixels"};
// Prints one line per callback, "<UTC time to the millisecond> <kind>
// [<design id>]", until interrupted.
int Watch(const dev::Call& c) {
  // Opens the folder directly by its path and not through the store, so --root plays no part in
  // this command.
  auto project = lumarel::ProjectFolder::Open(c.Text("FOLDER"));
  if (!project) return dev::Fail(project.error());
  // Blocked before the watcher's threads start, so that they inherit the
  // mask and only sigwait below receives the signals.
  sigset_t stop;
  // A sigset_t holds no defined content until it is initialised, so it is emptied before the two
  // signals are added.
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // sigwait needs its signals blocked beforehand. Left unblocked, SIGINT or SIGTERM would take its
  // default action and end the process at once, and the watcher would never be stopped in order.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // Callbacks may come from the watcher's threads, and the lock keeps two lines from mixing. The
  // mutex is declared before the watcher and so is destroyed after it, which keeps it valid for as
  // long as a callback can run.
  std::mutex out_mu;
  auto line = [&out_mu](const std::string& what) {
    // The clock is read once and used for both the seconds and the milliseconds; two readings
    // could fall on either side of a full second and give a time that never was. It is read before
    // the lock, so waiting for another line does not shift the stamp.
    const int64_t now = base::NowUnixNano();
    std::string stamp = base::FormatRFC3339(now);
    stamp.pop_back();  // the "Z", after the milliseconds
    std::lock_guard<std::mutex> g(out_mu);
    // The milliseconds are cut out of the nanosecond count: 1,700,000,000,123,456,789 divided by
    // 1,000,000 is 1,700,000,000,123, and the remainder by 1000 is 123. A stamp ending in ":20Z"
    // has lost its Z above and now ends in ":20.123Z". The padding to three digits matters, as 7
    // ms has to read ".007".
    std::printf("%s.%03dZ %s\n", stamp.c_str(), static_cast<int>((now / 1'000'000) % 1000), what.c_str());
    // Output to a pipe or a file is buffered in blocks. Without the flush a reading program would
    // see the changes late, perhaps only when the command ends.
    std::fflush(stdout);
  };
  // The callbacks hold line by reference, and line holds out_mu by reference. Both must therefore
  // outlive every callback, which is why the watcher is stopped before this function returns.
  lumarel::Watchers w{
      .design = [&](const std::string& id) { line("design " + id); },
      .designs = [&] { line("designs"); },
      .board = [&] { line("board"); },
      .assets = [&] { line("assets"); },
      .brand = [&] { line("brand"); },
  };
  auto watcher = lumarel::WatchProject(base::Context(), *project, std::move(w));
  if (!watcher) return dev::Fail(watcher.error());
  // Goes to stderr so that stdout carries nothing but change lines. It appears only after the
  // watcher was set up, so a script can wait for it before it starts changing files.
  std::fprintf(stderr, "watching %s\n", project->Path().c_str());
  int sig = 0;
  // The main thread sleeps here while the watcher's threads report. Either signal wakes it, and
  // sig is not looked at, so both lead to the same orderly end with exit code 0. Stop comes next,
  // while the objects the callbacks refer to still exist.
  sigwait(&stop, &sig);
  (*watcher)->Stop();
  return 0;
}

const dev::Arg kFrames{.name = "FRAMES", .kind = Kind::kInt, .help = "number of frames"};
// Used by reorder-designs and hand-edits, whose handlers both pass it to stringList. On the
// command line the whole list is one argument, so it usually needs shell quotes, as in
// '["a","b"]'.
const dev::Arg kJsonList{.name = "JSON-LIST", .help = "a JSON list of texts"};

}  // namespace

// --root is not marked as required because starter, size and watch do without a store.
LUMAREL_DEV_AREA({.name = "store",
                  .options = {{.name = "--root", .meta = "DIR", .help = "the work root"},
                              {.name = "--now", .meta = "RFC3339", .help = "a fixed clock"},
                              {.name = "--now-ns", .kind = Kind::kInt, .meta = "N", .help = "a fixed clock, Unix nanoseconds"}}});
LUMAREL_DEV_COMMAND({.area = "store", .name = "create", .args = {kName, kFormat, kW, kH}, .help = "Creates a project.", .run = Create});
LUMAREL_DEV_COMMAND({.area = "store", .name = "list", .help = "Lists the projects.", .run = List});
LUMAREL_DEV_COMMAND({.area = "store", .name = "path", .args = {kId}, .help = "Prints a project's folder.", .run = Path});
LUMAREL_DEV_COMMAND({.area = "store", .name = "get", .args = {kId}, .help = "Prints a project.", .run = Get});
LUMAREL_DEV_COMMAND({.area = "store", .name = "rename", .args = {kId, kName}, .help = "Renames a project.", .run = Rename});
LUMAREL_DEV_COMMAND({.area = "store", .name = "duplicate", .args = {kId}, .help = "Copies a project.", .run = Duplicate});
LUMAREL_DEV_COMMAND({.area = "store", .name = "delete", .args = {kId}, .help = "Moves a project to the trash.", .run = Delete});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "restore",
                     .args = {{.name = "PATH", .help = "a project folder to take back"}},
                     .help = "Takes a project folder into the store.",
                     .run = Restore});
LUMAREL_DEV_COMMAND({.area = "store", .name = "trashed", .help = "Lists the trashed projects.", .run = TrashedCmd});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "restore-trashed",
                     .args = {{.name = "KEY", .help = "a trash entry's key"}},
                     .help = "Brings a project back from the trash.",
                     .run = RestoreTrashed});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "purge",
                     .args = {{.name = "KEY", .help = "a trash entry's key"}},
                     .help = "Deletes a trashed project for good.",
                     .run = Purge});
LUMAREL_DEV_COMMAND({.area = "store", .name = "empty-trash", .help = "Empties the trash.", .run = EmptyTrash});
LUMAREL_DEV_COMMAND({.area = "store", .name = "open", .args = {kId}, .help = "Opens a project.", .run = Open});
LUMAREL_DEV_COMMAND({.area = "store", .name = "designs", .args = {kId}, .help = "Lists a project's designs.", .run = DesignsCmd});
// The order of .args is the order on the command line. The handler reads each one by name, so its
// own order of reading does not matter.
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "create-design",
                     .args = {kId, kName, kFormat, kW, kH, kFrames},
                     .help = "Adds a design to a project.",
                     .run = CreateDesign});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "duplicate-design",
                     .args = {kId, kDesign},
                     .help = "Copies a design.",
                     .run = DuplicateDesign});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "rename-design",
                     .args = {kId, kDesign, kName},
                     .help = "Renames a design.",
                     .run = RenameDesign});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "delete-design",
                     .args = {kId, kDesign},
                     .help = "Moves a design to the project's trash.",
                     .run = DeleteDesign});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "reorder-designs",
                     .args = {kId, kJsonList},
                     .help = "Sets the order of a project's designs.",
                     .run = ReorderDesigns});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "sync-designs",
                     .args = {kId},
                     .help = "Reconciles the design list with the folders.",
                     .run = SyncDesigns});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "starter",
                     .args = {kFormat, kW, kH, kFrames},
                     .help = "Prints the starter scene of a new design.",
                     .run = Starter});
// Takes the same format and size arguments as create, which makes it a way to see what size they
// give without creating a project.
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "size",
                     .args = {kFormat, kW, kH},
                     .help = "Prints the size a format and a requested size give.",
                     .run = SizeCmd});
LUMAREL_DEV_COMMAND({.area = "store", .name = "brief", .args = {kId}, .help = "Prints a project's brief.", .run = BriefCmd});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "write-agent-files",
                     .args = {kId},
                     .help = "Writes the agent's files of a project.",
                     .run = WriteAgentFiles});
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "hand-edits",
                     .args = {kId, kJsonList},
                     .help = "Prints the sentence naming the hand edits of the given designs.",
                     .run = HandEdits});
// Declares its own FOLDER argument, since this command names a folder where most of the area's
// commands take a project's id.
LUMAREL_DEV_COMMAND({.area = "store",
                     .name = "watch",
                     .args = {{.name = "FOLDER", .help = "a project folder"}},
                     .help = "Watches a project folder and prints one line per reported change until interrupted.",
                     .run = Watch});
