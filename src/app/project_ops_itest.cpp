// The page's project, trash, design and scene operations through the
// lumarel-call harness, as the page calls them, on real project folders,
// with the agent's changes made as plain file writes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/testing/call_session.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/testing/temp_dir.h"
#include "base/url.h"
#include "lumarel/reveal.h"

namespace app::testkit {
namespace {

using base::Json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr auto kWait = std::chrono::seconds(30);

class ShellOps : public ::testing::Test {
 protected:
  std::unique_ptr<CallSession> Start(std::map<std::string, std::string> env = {}) {
    auto s = CallSession::Start({LUMAREL_CALL, tmp_.path(), false, std::move(env)});
    EXPECT_TRUE(s) << (s ? "" : s.error().Text());
    return s ? std::move(*s) : nullptr;
  }
  std::string Dir(std::string_view rel) const { return tmp_ / rel; }
  std::string Cache() const { return tmp_ / "cache/LumarelByOndrel"; }

  // A new project's id and folder.
  static std::pair<std::string, std::string> Create(CallSession& s, const std::string& name) {
    auto p = s.CreateProject(name);
    EXPECT_FALSE(p.id.empty()) << name;
    return {p.id, p.path};
  }
  static std::string FirstDesign(CallSession& s, const std::string& id) {
    Json r = s.Call("Designs", {id});
    EXPECT_TRUE(r["ok"]) << r;
    return r["result"][0]["id"];
  }
  // The agent's write: plain, in place.
  static void Write(const std::string& path, std::string_view data) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
    ASSERT_TRUE(base::WriteFile(path, data)) << path;
  }

  base::TempDir tmp_{"shellops"};
};

auto Event(std::string name, std::string project) {
  return [name, project](const Json& e) { return e["event"] == name && e["payload"]["projectId"] == project; };
}

TEST_F(ShellOps, EveryProjectAndDesignOperationNeedsTheWorkRoot) {
  // A configuration "folder" that is a file: the work root cannot be made.
  ASSERT_TRUE(base::WriteFile(Dir("config"), "not a folder"));
  auto s = Start();
  ASSERT_TRUE(s);
  const Json patch = Json::object();
  const std::vector<std::pair<std::string, Json>> calls = {
      {"Projects", Json::array()},
      {"CreateProject", {"x", "feed", 0, 0}},
      {"RenameProject", {"p", "x"}},
      {"DuplicateProject", {"p"}},
      {"RevealExport", {"p", "/x"}},
      {"OpenProject", {"p"}},
      {"DeleteProject", {"p"}},
      {"TrashedProjects", Json::array()},
      {"RestoreProject", {"k"}},
      {"DeleteForever", {"k"}},
      {"EmptyTrash", Json::array()},
      {"Designs", {"p"}},
      {"CreateDesign", {"p", "x", "feed", 0, 0, 1}},
      {"DuplicateDesign", {"p", "d"}},
      {"RenameDesign", {"p", "d", "x"}},
      {"DeleteDesign", {"p", "d"}},
      {"ReorderDesigns", {"p", Json::array({"d"})}},
      {"LiveURL", {"p", "d"}},
      {"SetLayer", {"p", "d", "l", patch}},
      {"Scene", {"p", "d"}},
      {"RestoreScene", {"p", "d", "{}"}},
      {"EditScene", {"p", "d", Json::array()}},
      {"PasteImage", {"p", "iVBORw0KGgo="}},
      {"SaveComponent", {"p", patch}},
      {"Components", {"p"}},
      {"SyncComponent", {"p", "c"}},
      {"SetBoardAt", {"p", "d", 1.5, 2}},
  };
  for (const auto& [op, args] : calls) {
    EXPECT_EQ(s->Error(op, args), "the Lumarel folder is not available") << op;
  }
}

// The input ends at once after the call: the harness shuts down while
// CreateProject may still run, and the project is in the library all the
// same.
TEST_F(ShellOps, AProjectMadeJustBeforeQuittingIsSealed) {
  auto env = base::Environ();
  env["HOME"] = Dir("home");
  env["XDG_CONFIG_HOME"] = Dir("config");
  env["XDG_CACHE_HOME"] = Dir("cache");
  ASSERT_TRUE(base::MkdirAll(Dir("home")));
  base::SpawnOptions o;
  o.argv = {"sh", "-c", "printf '%s\\n' '[\"CreateProject\",\"Summer\",\"feed\",0,0]' | \"$0\"", LUMAREL_CALL};
  o.env = env;
  o.pipe_stdout = true;
  auto r = base::Run(base::Context::WithTimeout({}, std::chrono::seconds(120)), o);
  ASSERT_TRUE(r && r->exit.Success()) << (r ? r->out : r.error().Text());
  EXPECT_THAT(r->out, HasSubstr("\"ok\":true"));
  EXPECT_TRUE(base::Exists(Dir("home/Lumarel/Summer.lumarel")));
}

TEST_F(ShellOps, ProjectsAndTheTrash) {
  auto s = Start();
  ASSERT_TRUE(s);
  auto [id, folder] = Create(*s, "Poster");
  EXPECT_EQ(folder, Dir("config/LumarelByOndrel/projects/Poster.lumarel"));

  // The list shows the cached thumbnail as a data address, and none before
  // one was drawn.
  Json list = s->Call("Projects");
  ASSERT_EQ(list["result"].size(), 1u) << list;
  EXPECT_FALSE(list["result"][0].contains("thumbnail")) << list;
  ASSERT_TRUE(base::MkdirAll(Cache() + "/thumbs"));
  ASSERT_TRUE(base::WriteFile(Cache() + "/thumbs/" + id + ".jpg", "jpeg bytes"));
  list = s->Call("Projects");
  EXPECT_EQ(list["result"][0]["thumbnail"], "data:image/jpeg;base64," + base::Base64("jpeg bytes"));

  Json renamed = s->Call("RenameProject", {id, "Launch"});
  EXPECT_EQ(renamed["result"]["name"], "Launch") << renamed;
  EXPECT_EQ(renamed["result"]["path"], Dir("config/LumarelByOndrel/projects/Launch.lumarel"));
  Json copy = s->Call("DuplicateProject", {id});
  EXPECT_EQ(copy["result"]["name"], "Launch copy") << copy;
  const std::string copy_id = copy["result"]["id"];

  // Deleting answers the trash key; restoring brings the project back.
  Json key = s->Call("DeleteProject", {id});
  ASSERT_TRUE(key["ok"]) << key;
  EXPECT_THAT(key["result"].get<std::string>(), StartsWith("Launch-"));
  EXPECT_TRUE(base::IsDir(Dir("config/LumarelByOndrel/projects/.trash/") + key["result"].get<std::string>()));
  Json trashed = s->Call("TrashedProjects");
  ASSERT_EQ(trashed["result"].size(), 1u) << trashed;
  EXPECT_EQ(trashed["result"][0]["key"], key["result"]);
  EXPECT_EQ(trashed["result"][0]["id"], id);
  EXPECT_EQ(trashed["result"][0]["thumbnail"], "data:image/jpeg;base64," + base::Base64("jpeg bytes"));
  Json restored = s->Call("RestoreProject", {key["result"]});
  EXPECT_EQ(restored["result"]["id"], id) << restored;
  EXPECT_EQ(restored["result"]["thumbnail"], "data:image/jpeg;base64," + base::Base64("jpeg bytes"));

  // Deleted for good: its thumbnail goes with it.
  key = s->Call("DeleteProject", {id});
  EXPECT_EQ(s->Error("DeleteForever", {key["result"]}), "");
  EXPECT_FALSE(base::Exists(Cache() + "/thumbs/" + id + ".jpg"));
  EXPECT_EQ(s->Error("DeleteProject", {copy_id}), "");
  EXPECT_EQ(s->Error("EmptyTrash"), "");
  EXPECT_EQ(s->Call("TrashedProjects")["result"], Json::array());
  EXPECT_EQ(s->Call("Projects")["result"], Json::array());

  // Unknown ids and keys answer the store's own texts.
  EXPECT_EQ(s->Error("RenameProject", {id, "x"}), "project " + id + ": not found");
  EXPECT_EQ(s->Error("OpenProject", {"nope"}), "project nope: not found");
  EXPECT_EQ(s->Error("RevealExport", {"nope", "/x"}), "project nope: not found");
  EXPECT_NE(s->Error("RestoreProject", {"nope"}), "");
}

TEST_F(ShellOps, AProjectIdIsNeverAPathOutOfTheThumbnails) {
  auto s = Start();
  ASSERT_TRUE(s);
  auto [id, folder] = Create(*s, "Adopted");
  // A manifest from someone else's sealed file, with an id that climbs.
  const std::string evil = "../../escape";
  auto manifest = base::ReadFile(folder + "/lumarel.json");
  ASSERT_TRUE(manifest);
  std::string text = *manifest;
  text.replace(text.find(id), id.size(), evil);
  ASSERT_TRUE(base::WriteFile(folder + "/lumarel.json", text));
  ASSERT_TRUE(base::MkdirAll(Cache() + "/thumbs"));
  ASSERT_TRUE(base::WriteFile(Dir("cache/escape.jpg"), "outside"));

  Json list = s->Call("Projects");
  ASSERT_EQ(list["result"].size(), 1u) << list;
  EXPECT_EQ(list["result"][0]["id"], evil);
  EXPECT_FALSE(list["result"][0].contains("thumbnail")) << list;
  Json key = s->Call("DeleteProject", {evil});
  ASSERT_TRUE(key["ok"]) << key;
  EXPECT_FALSE(s->Call("TrashedProjects")["result"][0].contains("thumbnail"));
  EXPECT_EQ(s->Error("DeleteForever", {key["result"]}), "");
  EXPECT_EQ(base::ReadFile(Dir("cache/escape.jpg")).value_or(""), "outside");
}

TEST_F(ShellOps, TheOpenProjectsChangesBecomeEventsAndOurOwnEditsSaySo) {
  auto s = Start();
  ASSERT_TRUE(s);
  auto [a, a_dir] = Create(*s, "A");
  auto [b, b_dir] = Create(*s, "B");
  const std::string design = FirstDesign(*s, a);
  ASSERT_EQ(design, FirstDesign(*s, b));  // both start with the same design id
  const std::string scene = a_dir + "/designs/" + design + "/scene.json";
  ASSERT_TRUE(s->Call("OpenProject", {a})["ok"]);

  auto designChanged = [&](size_t from) {
    auto e = s->WaitEvent(Event("design:changed", a), from, kWait);
    EXPECT_TRUE(e) << "no design:changed";
    if (e) {
      EXPECT_EQ((*e)["payload"]["designId"], design);
    }
    return e ? (*e)["payload"]["own"] : Json();
  };
  const Json hide = Json::array({{{"op", "patch"}, {"id", "h1"}, {"patch", {{"hidden", true}}}}});
  const Json show = Json::array({{{"op", "patch"}, {"id", "h1"}, {"patch", {{"hidden", false}}}}});

  // The page's own edit.
  size_t mark = s->Events().size();
  Json edited = s->Call("EditScene", {a, design, hide});
  ASSERT_TRUE(edited["ok"]) << edited;
  EXPECT_EQ(designChanged(mark), true);

  // The agent's edit.
  mark = s->Events().size();
  Write(scene, *base::ReadFile(scene) + " ");
  EXPECT_EQ(designChanged(mark), false);

  // The agent writes right after the page's edit, within the same second:
  // the scene is no longer what the page wrote.
  mark = s->Events().size();
  ASSERT_TRUE(s->Call("EditScene", {a, design, show})["ok"]);
  Write(scene, *base::ReadFile(scene) + "\n");
  EXPECT_TRUE(s->WaitEvent(
      [&](const Json& e) { return Event("design:changed", a)(e) && e["payload"]["own"] == false; }, mark, kWait))
      << "the agent's change was reported as the page's own";

  // An edit of the same design id in another project marks nothing here.
  mark = s->Events().size();
  ASSERT_TRUE(s->Call("EditScene", {b, design, hide})["ok"]);
  Write(scene, *base::ReadFile(scene) + " ");
  EXPECT_EQ(designChanged(mark), false);

  // The other kinds of change.
  struct Case {
    std::string file, event;
  } cases[] = {
      {"board.json", "board:changed"},
      {"assets/photo.png", "assets:changed"},
      {"brand/brand.json", "brand:changed"},
      {"designs/d_09-new/scene.json", "designs:changed"},
  };
  for (const Case& c : cases) {
    mark = s->Events().size();
    Write(a_dir + "/" + c.file, "{}");
    EXPECT_TRUE(s->WaitEvent(Event(c.event, a), mark, kWait)) << c.file;
  }
  // The design the agent added is in the list now.
  EXPECT_EQ(s->Call("Designs", {a})["result"].size(), 2u);

  // Opening B ends A's watch: A's changes go unreported, B's arrive.
  ASSERT_TRUE(s->Call("OpenProject", {b})["ok"]);
  mark = s->Events().size();
  Write(a_dir + "/board.json", "{\"at\":{}}");
  Write(b_dir + "/board.json", "{\"at\":{}}");
  ASSERT_TRUE(s->WaitEvent(Event("board:changed", b), mark, kWait));
  auto events = s->Events();
  for (size_t i = mark; i < events.size(); i++) EXPECT_NE(events[i]["payload"]["projectId"], a) << events[i];
}

// The projects page's "Edited" time follows the designs: the agent's plain
// write and the page's own edit both move it.
TEST_F(ShellOps, AnEditOfADesignMovesTheProjectsEditedTime) {
  auto s = Start();
  ASSERT_TRUE(s);
  auto [id, dir] = Create(*s, "Poster");
  const std::string design = FirstDesign(*s, id);
  const std::string scene = dir + "/designs/" + design + "/scene.json";
  const std::string old = "2020-01-02T03:04:05Z";
  auto backdate = [&] {
    Json m = base::ParseJSON(*base::ReadFile(dir + "/lumarel.json")).value();
    m["edited"] = old;
    Write(dir + "/lumarel.json", m.dump());
  };
  auto edited = [&] {
    Json list = s->Call("Projects");
    return list["result"].size() == 1 ? list["result"][0]["updatedAt"].get<std::string>() : "?";
  };
  backdate();
  ASSERT_EQ(edited(), old);
  ASSERT_TRUE(s->Call("OpenProject", {id})["ok"]);
  const Json hide = Json::array({{{"op", "patch"}, {"id", "h1"}, {"patch", {{"hidden", true}}}}});
  struct Case {
    const char* what;
    std::function<void()> edit;
  } cases[] = {
      {"the agent's write", [&] { Write(scene, *base::ReadFile(scene) + " "); }},
      {"the page's edit", [&] { ASSERT_TRUE(s->Call("EditScene", {id, design, hide})["ok"]); }},
      {"a code poster", [&] { Write(dir + "/designs/" + design + "/poster.tsx", "export default () => null;\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    backdate();
    const size_t mark = s->Events().size();
    c.edit();
    ASSERT_TRUE(s->WaitEvent(Event("design:changed", id), mark, kWait));
    const std::string now = edited();
    auto at = base::ParseRFC3339(now);
    ASSERT_TRUE(at) << now;
    EXPECT_LT(std::abs(*at - base::NowUnixNano()), int64_t{600} * 1'000'000'000) << now;
  }
}

TEST_F(ShellOps, ARenameEndsTheWatchAndAFailedMoveKeepsIt) {
  auto s = Start();
  ASSERT_TRUE(s);
  auto [a, a_dir] = Create(*s, "A");
  auto [b, b_dir] = Create(*s, "B");
  ASSERT_TRUE(s->Call("OpenProject", {a})["ok"]);
  Json renamed = s->Call("RenameProject", {a, "Moved"});
  ASSERT_TRUE(renamed["ok"]) << renamed;
  const std::string moved = renamed["result"]["path"];
  size_t mark = s->Events().size();
  Write(moved + "/board.json", "{}");
  // B's watch starts after A's change: had A still been watched, its event
  // would have come first.
  ASSERT_TRUE(s->Call("OpenProject", {b})["ok"]);
  Write(b_dir + "/board.json", "{}");
  ASSERT_TRUE(s->WaitEvent(Event("board:changed", b), mark, kWait));
  auto events = s->Events();
  for (size_t i = mark; i < events.size(); i++) EXPECT_NE(events[i]["payload"]["projectId"], a) << events[i];

  // The system refuses to move the folder (as root only the immutable flag
  // does): the in-use sentence, and the project is still watched.
  ASSERT_TRUE(s->Call("OpenProject", {a})["ok"]);
  auto chattr = [&](const char* flag) {
    base::SpawnOptions o;
    o.argv = {"chattr", flag, moved};
    auto r = base::Run(base::Context::WithTimeout(base::Context(), kWait), o);
    return r && r->exit.Success();
  };
  ASSERT_TRUE(chattr("+i")) << "chattr +i is needed to refuse the move";
  std::string refused = s->Error("DeleteProject", {a});
  ASSERT_TRUE(chattr("-i"));
  EXPECT_EQ(refused,
            "Lumarel couldn't move \"Moved\" because another program is using its files. Close any file or folder of it "
            "you have open, then try again.");
  EXPECT_EQ(s->Call("Projects")["result"].size(), 2u);
  mark = s->Events().size();
  Write(moved + "/board.json", "{\"at\":{}}");
  EXPECT_TRUE(s->WaitEvent(Event("board:changed", a), mark, kWait)) << "the watch ended with the failed move";
}

TEST_F(ShellOps, RevealExportShowsOnlyTheProjectsExports) {
  // A file manager on the session bus, as gdbus sees it: this one writes
  // down what it was asked to show.
  const std::string bin = Dir("bin"), calls = Dir("shown");
  ASSERT_TRUE(base::MkdirAll(bin));
  ASSERT_TRUE(base::WriteFile(bin + "/gdbus", "#!/bin/sh\necho \"$@\" >> '" + calls + "'\n", 0755));
  const std::string base = Dir("exports");
  auto s = Start({{"PATH", bin + ":" + base::Environ()["PATH"]}, {"LUMAREL_EXPORTS", base}});
  ASSERT_TRUE(s);
  auto [id, folder] = Create(*s, "Poster");
  const std::string out = base + "/Lumarel by Ondrel/Poster";
  for (const std::string& f : {out + "/Poster@2x.png", out + "/..foo.png", folder + "/exports/old.png",
                              base + "/Lumarel by Ondrel/Other/x.png"}) {
    Write(f, "png");
  }
  struct Case {
    std::string path, error;
  } cases[] = {
      {out + "/Poster@2x.png", ""},
      {out + "/..foo.png", ""},
      {folder + "/exports/old.png", ""},
      {out, "not an export of this project"},
      {out + "/", "not an export of this project"},
      {base + "/Lumarel by Ondrel/Other/x.png", "not an export of this project"},
      {out + "/../Other/x.png", "not an export of this project"},
      {"Poster@2x.png", "not an export of this project"},
      {folder + "/lumarel.json", "not an export of this project"},
      {out + "/gone.png", "stat " + out + "/gone.png: no such file or directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(s->Error("RevealExport", {id, c.path}), c.error) << c.path;
  // The three shown, each as one file address; gdbus runs on threads of its
  // own, so wait for all three lines.
  std::string shown;
  for (int i = 0; i < 3000 && base::Split(shown, "\n").size() < 4; i++) {
    shown = base::ReadFile(calls).value_or("");
    if (base::Split(shown, "\n").size() < 4) ::usleep(10000);
  }
  for (const std::string& f : {out + "/Poster@2x.png", out + "/..foo.png", folder + "/exports/old.png"}) {
    EXPECT_THAT(shown, HasSubstr("ShowItems ['" + base::FileURI(f) + "']")) << shown;
  }
}

}  // namespace
}  // namespace app::testkit
