/*
 * Runs the application object as a whole over a temporary folder and a windowless shell, and
 * checks its life in order: what works once it is constructed, what startup adds, and what
 * shutdown seals, ends or refuses. Page calls go in through Dispatch, with a promise that catches
 * the reply; what goes out is read from the events, addresses, dialogs and quit request that
 * HeadlessShell recorded. Log lines are caught by pointing the process's standard error at a file
 * around the steps under test. Work on other threads is awaited with a generous limit instead of a
 * fixed sleep.
 */
#include "app/app.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge.h"
#include "app/headless_shell.h"
#include "app/preview.h"
#include "app/testing/test_ops.h"
#include "base/files.h"
#include "base/process.h"
#include "cloud/client.h"
#include "fx/cache.h"
#include "secure/keychain.h"
#include "base/testing/temp_dir.h"
#include "lumarel/library.h"
#include "lumarel/store.h"
#include "render/page.h"
#include "vault/vault.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An upper bound for waits on other threads, not a delay: a passing wait returns as soon as its
// result is there. It is also the self-test limit for probes that do answer.
constexpr auto kWait = std::chrono::milliseconds(30s);

// What the process writes to standard error while it lives.
class StderrCapture {
 public:
  // Redirects the descriptor itself, so output is caught however the code writes to it. mkstemp
  // fills in the X's in place, which is why the path is copied only afterwards, and the dup keeps
  // the real standard error for Restore.
  StderrCapture() {
    std::string tmpl = ::testing::TempDir() + "stderr-XXXXXX";
    fd_ = mkstemp(tmpl.data());
    path_ = tmpl;
    saved_ = dup(STDERR_FILENO);
    dup2(fd_, STDERR_FILENO);
  }
  // Restores first, so that descriptor 2 no longer points at the file when it is closed and
  // unlinked.
  ~StderrCapture() {
    Restore();
    close(fd_);
    unlink(path_.c_str());
  }
  // May be called more than once: saved_ is -1 after the first call, and later ones return at
  // once. Tests call it as soon as the step under test is over, and the destructor calls it again.
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  // Reads by path, so it works before and after Restore while the object lives. A file that cannot
  // be read gives empty text.
  std::string Text() const { return base::ReadFile(path_).value_or(""); }

 private:
  int fd_ = -1, saved_ = -1;
  std::string path_;
};

class AppTest : public ::testing::Test {
 protected:

  AppOptions Options() const { return testkit::OptionsUnder(dir_); }
  std::string Library() const { return dir_ + "/home/Lumarel"; }

  // A sealed project file as another machine wrote it, put into the
  // library folder by the person.
  void CopyInSealedProject(const std::string& name) {
    // A second store with its own root makes the project, so the store of the App under test has
    // no record of it and can learn of it only from the sealed file.
    lumarel::StoreOptions so;
    so.root = dir_ + "/other";
    auto other = lumarel::Store::New(std::move(so));
    ASSERT_TRUE(other);
    auto p = (*other)->Create(name, "feed", 0, 0);
    ASSERT_TRUE(p);
    ASSERT_TRUE(base::MkdirAll(Library()));
    ASSERT_TRUE(vault::Seal(p->path, Library() + "/" + name + ".lumarel", {".lumarel"}));
  }

  // Sends one call, with its arguments as the text of a JSON array, and blocks for the reply. The
  // callback holds a reference to the local promise, which get() keeps in scope until the reply is
  // set; a wait beyond kWait is recorded as a failure first.
  static std::string Reply(App& app, std::string op, std::string args) {
    std::promise<std::string> done;
    auto parsed = base::ParseJSON(args);
    EXPECT_TRUE(parsed) << args;
    app.Dispatch(std::move(op), *parsed, [&](std::string r) { done.set_value(std::move(r)); });
    auto f = done.get_future();
    EXPECT_EQ(f.wait_for(kWait), std::future_status::ready);
    return f.get();
  }

  base::TempDir tmp_{"app"};
  // Must stay below tmp_: members are initialised in the order they are declared, and this one
  // reads tmp_'s path.
  const std::string dir_ = tmp_.path();
};

TEST_F(AppTest, TheStoreExistsBeforeTheWindowStarts) {
  App app(Options());
  ASSERT_NE(app.store(), nullptr);
  auto p = app.store()->Create("Early", "feed", 0, 0);
  ASSERT_TRUE(p);
  // No start hook has run: a page calling this early still finds the project.
  auto folder = app.projectDir(p->id);
  ASSERT_TRUE(folder) << folder.error().Text();
  EXPECT_EQ(*folder, p->path);
  EXPECT_EQ(app.projectDir("nope").error().Text(), "project nope: not found");
  struct stat st {};
  // The outer folder is closed to other users, which also shuts them out of the projects folder
  // inside it, although that one is 0755. The mask drops the file type bits that st_mode carries
  // as well.
  ASSERT_EQ(stat((dir_ + "/config/LumarelByOndrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir_ + "/config/LumarelByOndrel/projects").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(AppTest, WithoutAWorkRootProjectCallsSaySoAndNothingGoesToTheTemporaryFolder) {
  ASSERT_TRUE(base::MkdirAll(dir_ + "/tmp"));
  ASSERT_TRUE(base::WriteFile(dir_ + "/file", "x"));
  struct Case {
    std::string config;
    std::string log;
  };
  // Two ways to have no work root: an unknown configuration folder, and a path that is a regular
  // file, so that mkdir under it fails. The log tells them apart, while the page gets the same
  // message for both.
  const Case cases[] = {
      {"", "ERR | lumarel folder: the Lumarel folder is not available\n"},
      {dir_ + "/file", "ERR | lumarel folder: mkdir " + dir_ + "/file: not a directory\n"},
  };
  // The value is copied because setenv may invalidate the pointer getenv returned. Afterwards
  // old_tmp only tells whether the variable was set, so that an unset one is unset again and not
  // left empty.
  const char* old_tmp = getenv("TMPDIR");
  std::string saved = old_tmp ? old_tmp : "";
  setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
  for (const Case& c : cases) {
    AppOptions o = Options();
    o.config_dir = c.config;
    // Starts before the constructor, where the store is made, and lasts through startup. The exact
    // comparison below therefore also proves that startup adds no second line about the missing
    // folder.
    StderrCapture err;
    App app(o);
    HeadlessShell shell;
    app.startup(shell);
    err.Restore();
    EXPECT_EQ(err.Text(), c.log);
    EXPECT_EQ(app.store(), nullptr);
    EXPECT_EQ(app.library(), nullptr);
    EXPECT_EQ(app.projectDir("any").error().Text(), "the Lumarel folder is not available");
    EXPECT_TRUE(app.shutdown());
  }
  if (old_tmp) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // The App and the capture of both passes are destroyed by now, so anything listed here would be
  // something the application had put there as a fallback.
  auto left = base::ListDir(dir_ + "/tmp");
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

TEST_F(AppTest, EventsWaitForTheStartHookThenArriveInOrder) {
  App app(Options());
  HeadlessShell shell;
  app.emit("projects:changed", nullptr);  // before the start hook: dropped
  app.startup(shell);
  app.emit("design:changed", {{"projectId", "p"}, {"designId", "d_01-a"}, {"own", true}});
  app.emit("export:progress", {{"pct", 50}});
  app.emit("projects:changed", nullptr);
  StderrCapture err;
  app.emit("runtime:filedrop", {{"x", 1}});
  err.Restore();
  EXPECT_EQ(err.Text(), "ERR | event runtime:filedrop: reserved for the window\n");
  std::vector<std::string> seen;
  for (const auto& e : shell.Events()) seen.push_back(e.name + " " + e.payload);
  // Three entries from five emits: the one before startup was dropped and the reserved name
  // refused. Payload keys keep the order they were given in, projectId before designId, where
  // sorting would swap them.
  EXPECT_THAT(seen, ElementsAre(R"(design:changed {"projectId":"p","designId":"d_01-a","own":true})",
                                R"(export:progress {"pct":50})", "projects:changed null"));
  EXPECT_TRUE(app.shutdown());
}

TEST_F(AppTest, TheBrowserAndTheOpenDialogWaitForTheWindow) {
  App app(Options());
  HeadlessShell shell;
  EXPECT_EQ(app.openBrowser("https://example.com/").error().Text(), "the window is not ready");
  EXPECT_EQ(app.pickFiles("Upload assets", {}).error().Text(), "the window is not ready");
  app.startup(shell);
  EXPECT_TRUE(app.openBrowser("https://example.com/sign-in?code_challenge=x"));
  EXPECT_EQ(app.openBrowser("file:///etc/passwd").error().Text(),
            "open \"file:///etc/passwd\": only http and https addresses can be opened");
  // The refused file address must not have reached the shell, so one opened address is expected
  // after two attempts.
  EXPECT_THAT(shell.OpenedURLs(), ElementsAre("https://example.com/sign-in?code_challenge=x"));
  shell.AnswerDialog({"/a/x.png", "/b/y.otf"});
  std::vector<FileFilter> filters = {{"Images", "*.png;*.jpg"}, {"All files", "*.*"}};
  auto picked = app.pickFiles("Upload assets", filters);
  ASSERT_TRUE(picked);
  EXPECT_THAT(*picked, ElementsAre("/a/x.png", "/b/y.otf"));
  // One answer was prepared and the first dialog used it up. A dialog that returns no files is a
  // success with an empty list, not an error, and it still counts among the shell's recorded
  // dialogs.
  auto none = app.pickFiles("Upload logo", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  ASSERT_EQ(shell.Dialogs().size(), 2u);
  EXPECT_EQ(shell.Dialogs()[0].title, "Upload assets");
  EXPECT_EQ(shell.Dialogs()[0].filters[1].patterns, "*.*");
  EXPECT_TRUE(app.shutdown());
}

TEST_F(AppTest, TheAccountSignInReachesTheBrowserOnlyThroughTheWindowAndEndsAtShutdown) {
  App app(Options());
  HeadlessShell shell;
  auto early = app.account().SignIn(base::Context());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Text(), "the window is not ready");
  app.startup(shell);
  // A sign-in waits for the browser's callback; shutdown must not wait for it.
  std::promise<base::Result<cloud::Account>> result;
  // SignIn blocks until the browser comes back, so it needs a thread of its own while this one
  // watches for the opened address and then shuts down.
  std::thread signin([&] { result.set_value(app.account().SignIn(base::Context())); });
  auto until = std::chrono::steady_clock::now() + kWait;
  while (shell.OpenedURLs().empty() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_EQ(shell.OpenedURLs().size(), 1u);
  EXPECT_THAT(shell.OpenedURLs()[0], ::testing::StartsWith(
                                         "https://accounts.example.test/lumarel/v1/auth/desktop/authorize?"));
  EXPECT_TRUE(app.shutdown());
  auto r = result.get_future().get();
  signin.join();
  ASSERT_FALSE(r);
  // The context passed to SignIn is a plain one that nobody cancels, so the cancellation can only
  // have come from shutdown.
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled)) << r.error().Text();
}

TEST_F(AppTest, TheEffectsCacheLivesInTheCacheFolderOrNotAtAll) {
  {
    App app(Options());
    EXPECT_NE(app.effects(), nullptr);
    EXPECT_TRUE(base::IsDir(dir_ + "/cache/LumarelByOndrel/fx"));
  }
  ASSERT_TRUE(base::WriteFile(dir_ + "/blocked", "a file where the cache folder should be"));
  // The cache folder's path is now a regular file, so nothing can be made below it. The App must
  // do without the effects cache, log nothing and still have its store.
  AppOptions o = Options();
  o.cache_dir = dir_ + "/blocked";
  StderrCapture err;
  App app(o);
  err.Restore();
  EXPECT_EQ(app.effects(), nullptr);
  EXPECT_EQ(err.Text(), "");  // nothing is reported
  EXPECT_NE(app.store(), nullptr);
}

TEST_F(AppTest, CallsAnswerAsTheBridgeDoesEachOnItsOwnThread) {
  App app(Options());
  testkit::TestOps ops;
  ops.Register(app);
  EXPECT_EQ(Reply(app, "Echo", R"([{"a":[1,"x"]}])"), R"({"ok":true,"result":{"a":[1,"x"]}})");
  EXPECT_EQ(Reply(app, "Fail", R"(["That name is taken."])"), R"({"ok":false,"error":"That name is taken."})");
  EXPECT_EQ(Reply(app, "Fail", "[]"), R"({"ok":false,"error":"Fail: expects 1 argument, got 0"})");
  EXPECT_EQ(Reply(app, "Nothing", "[]"), R"({"ok":false,"error":"unknown operation \"Nothing\""})");
  // Three calls that answer only once all three run at once.
  std::vector<std::future<std::string>> answers;
  std::vector<std::shared_ptr<std::promise<std::string>>> promises;
  for (int i = 0; i < 3; i++) {
    // The callback shares ownership of the promise, so a reply that arrives after a failed ASSERT
    // has left the test still has something to set.
    auto p = std::make_shared<std::promise<std::string>>();
    answers.push_back(p->get_future());
    app.Dispatch("Slow", base::Json::array({3}), [p](std::string r) { p->set_value(std::move(r)); });
    promises.push_back(p);
  }
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(a.get(), R"({"ok":true,"result":3})");
  }
  EXPECT_TRUE(app.shutdown());
  // A call after shutdown is answered with an error and not dropped; without a reply the page's
  // caller, like Reply here, would wait for good.
  EXPECT_EQ(Reply(app, "Echo", "[1]"), R"({"ok":false,"error":"Lumarel is shutting down"})");
}

TEST_F(AppTest, ShutdownSealsChangedProjectsAndWaitsABoundedTimeForCalls) {
  AppOptions o = Options();
  o.shutdown_grace = 100ms;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Held in an optional so that the destructor can be run at a chosen point, by reset(), after the
  // held call is released and before its reply is checked.
  std::optional<App> app;
  app.emplace(o);
  app->Operations().Add("Hold", {}, "void", [released]() -> base::Result<void> {
    released.wait();
    return {};
  });
  auto p = app->store()->Create("Poster", "feed", 0, 0);
  ASSERT_TRUE(p);
  HeadlessShell shell;
  app->startup(shell);
  ASSERT_NE(app->library(), nullptr);
  // The first sync seals the new project; then it changes.
  auto index = [&] { return app->library()->Index(); };
  auto until = std::chrono::steady_clock::now() + kWait;
  while (!index().count(p->id) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_TRUE(index().count(p->id));
  int64_t sealed_before = index().at(p->id).saved;
  ASSERT_TRUE(base::WriteFile(p->path + "/taste.md", "changed at the last minute"));
  // Moves the modification time an hour ahead and leaves the access time alone (UTIME_OMIT), so
  // the edit is later than the first seal however quickly the test got here.
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (p->path + "/taste.md").c_str(), later, 0), 0);

  std::promise<std::string> held;
  app->Dispatch("Hold", base::Json::array(), [&](std::string r) { held.set_value(std::move(r)); });
  EXPECT_FALSE(app->shutdown());  // the held call outlives the grace time
  // Sealing does not depend on page calls having ended: the project was sealed again although Hold
  // was still running when the 100ms grace ran out.
  EXPECT_GT(index().at(p->id).saved, sealed_before);
  auto member = vault::ReadFile(Library() + "/Poster.lumarel", "taste.md");
  ASSERT_TRUE(member) << member.error().Text();
  EXPECT_EQ(*member, "changed at the last minute");

  release.set_value();
  app.reset();  // waits for the held call before anything goes
  EXPECT_EQ(held.get_future().get(), R"({"ok":true,"result":null})");
}

TEST_F(AppTest, TheLibraryLoopAnnouncesAdoptedProjectsWithANullPayload) {
  // Copied in before the App exists, so the file is already in the library folder when the loop
  // first looks there.
  CopyInSealedProject("Copied In");
  App app(Options());
  HeadlessShell shell;
  app.startup(shell);
  ASSERT_TRUE(shell.WaitForEvents(1, kWait));
  EXPECT_EQ(shell.Events()[0].name, "projects:changed");
  EXPECT_EQ(shell.Events()[0].payload, "null");
  auto list = app.store()->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "Copied In");
  EXPECT_TRUE(app.shutdown());
}

TEST_F(AppTest, WithoutALibraryProjectsStillListAndNoNullChangeIsSent) {
  ASSERT_TRUE(base::MkdirAll(dir_ + "/home"));
  ASSERT_TRUE(base::WriteFile(Library(), "a file where the folder should be"));
  App app(Options());
  ASSERT_TRUE(app.store()->Create("Local", "feed", 0, 0));
  HeadlessShell shell;
  StderrCapture err;
  app.startup(shell);
  err.Restore();
  EXPECT_THAT(err.Text(), HasSubstr("ERR | project library: "));
  EXPECT_EQ(app.library(), nullptr);
  auto list = app.store()->List();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
  EXPECT_TRUE(app.shutdown());
  // No loop ever ran, so no project change was announced (the agent and
  // the updater report their own states).
  for (const auto& e : shell.Events()) EXPECT_NE(e.name, "projects:changed") << e.payload;
}

TEST_F(AppTest, TheOldReferencesCacheGoesAtStart) {
  ASSERT_TRUE(base::MkdirAll(dir_ + "/cache/LumarelByOndrel/references/a"));
  ASSERT_TRUE(base::WriteFile(dir_ + "/cache/LumarelByOndrel/references/a/x.png", "x"));
  App app(Options());
  HeadlessShell shell;
  app.startup(shell);
  // Checked right after startup returns, with no wait, so the removal has to be finished within
  // the hook and cannot move to a background thread without changing this test.
  EXPECT_FALSE(base::Exists(dir_ + "/cache/LumarelByOndrel/references"));
  EXPECT_TRUE(app.shutdown());
}

TEST_F(AppTest, TheSelfTestWritesOneLineAndQuitsWithinItsLimit) {
  struct Case {
    std::string name;
    std::function<std::string()> probe;  // empty: the real one
    std::string want;
    // A probe that answers gets a limit a loaded machine cannot reach
    // (its thread may wait long for a core); only the one that never
    // answers meets its limit.
    std::chrono::milliseconds limit = kWait;
  };
  // Keeps the third probe blocked until the test releases it. It lives outside the loop because
  // the probe's thread is still waiting on it after the self-test has given up.
  auto never = std::make_shared<std::promise<void>>();
  std::shared_future<void> never_f = never->get_future().share();
  const Case cases[] = {
      {"no preview side", {}, "previews are off\n"},
      {"a render", [] { return std::string("render ok: 1 frame(s), 1234 bytes"); },
       "render ok: 1 frame(s), 1234 bytes\n"},
      {"a render that never ends",
       [never_f] {
         never_f.wait();
         return std::string("too late");
       },
       "render failed: the self-test did not finish within 150ms\n", 150ms},
  };
  for (const Case& c : cases) {
    std::string out = dir_ + "/selftest.txt";
    // Two older lines are there first, so the exact comparison below fails if the self-test
    // appends to the file or leaves part of it.
    ASSERT_TRUE(base::WriteFile(out, "an older line\nand another\n"));
    AppOptions o = Options();
    o.selftest_path = out;
    o.selftest_probe = c.probe;
    o.selftest_limit = c.limit;
    o.shutdown_grace = 100ms;
    o.render_page = [] { return std::unique_ptr<render::Page>(); };
    App app(o);
    HeadlessShell shell;
    app.startup(shell);
    // The file is read as soon as the quit request is seen, so the self-test has to write its line
    // before it asks to quit.
    ASSERT_TRUE(shell.WaitForQuit(kWait)) << c.name;
    EXPECT_EQ(base::ReadFile(out).value_or(""), c.want) << c.name;
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    if (c.name == "a render that never ends") {
      // The blocked probe is counted with the page calls, so shutdown gives up after 100ms and
      // returns false. The release must come before the end of this pass, because the App's
      // destructor waits for that probe without a limit.
      EXPECT_FALSE(app.shutdown());
      never->set_value();
    }
  }
}

// The preview starts the agent's tool server: one entry per project
// folder, each folder its own key and its own bearer header, which that
// folder's endpoint takes and no other does; it stops with the program. A
// build without a render page has no preview at all.
TEST_F(AppTest, ThePreviewSideStartsTheToolServerWithOneAgentEntryPerFolder) {
  // Posts an MCP initialize request with curl and returns just the HTTP status as text, the body
  // being thrown away; if curl could not be run, the error's text comes back and matches no
  // expected status.
  auto status = [](const std::vector<std::string>& headers, const std::string& url) {
    base::SpawnOptions o;
    o.argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST",
              "-H", "Content-Type: application/json", "-H", "Accept: application/json, text/event-stream"};
    for (const auto& h : headers) o.argv.insert(o.argv.end(), {"-H", h});
    o.argv.insert(o.argv.end(), {"--data", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
                                           R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})", url});
    auto r = base::Run(base::Context::WithTimeout(base::Context(), 60s), o);
    return r ? r->out : r.error().Text();
  };
  // Outlives the App below, so that the same address can be tried again once the server should be
  // gone.
  std::string url;
  {
    App app(Options());
    HeadlessShell shell;
    app.startup(shell);
    Preview* preview = app.preview();
    ASSERT_NE(preview, nullptr);
    auto a = app.store()->Create("One", "feed", 0, 0), b = app.store()->Create("Two", "feed", 0, 0);
    ASSERT_TRUE(a && b);
    base::Json one = preview->MCPServers(a->path), two = preview->MCPServers(b->path);
    ASSERT_EQ(one.size(), 1u) << one;
    ASSERT_EQ(two.size(), 1u) << two;
    // Asking again for the same folder gives the same address and header, so an entry already
    // handed out stays valid.
    EXPECT_EQ(preview->MCPServers(a->path), one);
    EXPECT_EQ(one[0]["name"], "lumarel");
    EXPECT_EQ(one[0]["type"], "http");
    url = one[0]["url"];
    EXPECT_THAT(url, ::testing::MatchesRegex("^http://127\\.0\\.0\\.1:[0-9]+/mcp/[0-9a-f]{16}$"));
    const std::string url_two = two[0]["url"];
    EXPECT_NE(url_two, url);
    ASSERT_EQ(one[0]["headers"].size(), 1u);
    ASSERT_EQ(two[0]["headers"].size(), 1u);
    EXPECT_EQ(one[0]["headers"][0]["name"], "Authorization");
    const std::string bearer = one[0]["headers"][0]["value"], bearer_two = two[0]["headers"][0]["value"];
    EXPECT_THAT(bearer, ::testing::MatchesRegex("^Bearer [0-9a-f]{48}$"));
    EXPECT_NE(bearer, bearer_two);
    EXPECT_EQ(status({"Authorization: " + bearer}, url), "200");
    EXPECT_EQ(status({"Authorization: " + bearer_two}, url_two), "200");
    EXPECT_EQ(status({"Authorization: " + bearer_two}, url), "401");
    EXPECT_EQ(status({"Authorization: " + bearer}, url_two), "401");
    EXPECT_EQ(status({}, url), "401");
    EXPECT_TRUE(app.shutdown());
  }
  // curl reports 000 when it got no HTTP response at all, which sets a stopped server apart from
  // one that still answers 401 to a request without a header.
  EXPECT_EQ(status({}, url).substr(0, 3), "000");

  AppOptions o = Options();
  o.render_page = [] { return std::unique_ptr<render::Page>(); };
  App off(o);
  HeadlessShell shell;
  off.startup(shell);
  EXPECT_EQ(off.preview(), nullptr);
  auto p = off.store()->Create("Poster", "feed", 0, 0);
  ASSERT_TRUE(p);
  // The operation stays registered without a preview and explains itself, so the page does not get
  // the unknown operation error.
  EXPECT_EQ(Reply(off, "LiveURL", "[\"" + p->id + "\", \"d_01\"]"),
            R"({"ok":false,"error":"the poster preview is not available in this build"})");
  EXPECT_TRUE(off.shutdown());
}

TEST_F(AppTest, ASelfTestThatCannotWriteStillQuits) {
  AppOptions o = Options();
  // The parent folders do not exist and the self-test must not create them. The quit request has
  // to come even though the line cannot be written, or an automated run would hang.
  o.selftest_path = dir_ + "/missing/folder/line.txt";
  App app(o);
  HeadlessShell shell;
  app.startup(shell);
  EXPECT_TRUE(shell.WaitForQuit(kWait));
  EXPECT_FALSE(base::Exists(o.selftest_path));
  EXPECT_TRUE(app.shutdown());
}

TEST_F(AppTest, BindingsOfThisBuildAreTheCheckedInOnes) {
  // Compared byte for byte, so a change to the operations or events that alters the bindings fails
  // here until the checked-in file is generated again.
  auto file = base::ReadFile(std::string(LUMAREL_SOURCE_DIR) + "/frontend/src/bridge/ops.gen.ts");
  ASSERT_TRUE(file) << file.error().Text();
  EXPECT_EQ(*file, App::TypeScript());
}

}  // namespace
}  // namespace app
