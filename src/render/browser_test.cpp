/*
 * Exercises the start flags, the executable lookup and the clean-up of browser.h with real files,
 * child processes and /proc. The flag and lookup tests stand alone, while the clean-up tests share
 * a fixture that owns a temporary folder and every process started in it. Those tests lay out
 * records, profile folders and processes, run one sweep, then check which files remain and which
 * processes were killed. The processes they start are children of the test, so their end can be
 * read from their exit state.
 */
#include "render/browser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"
#include "render/engine.h"

namespace render {
namespace {

using namespace std::chrono_literals;

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST(BrowserFlags, PipeNeverPort) {
  auto f = browserFlags(false, "/tmp/lumarel-preview-1-abc", true);
  EXPECT_TRUE(has(f, "--remote-debugging-pipe"));
  // The search is for a substring of each flag, so a port flag fails here whatever value follows
  // it.
  for (const auto& a : f) EXPECT_EQ(a.find("remote-debugging-port"), std::string::npos) << a;
  EXPECT_TRUE(has(f, "--headless"));
  EXPECT_TRUE(has(f, "--user-data-dir=/tmp/lumarel-preview-1-abc"));
  EXPECT_TRUE(has(f, "--no-sandbox"));
  EXPECT_TRUE(has(f, "--font-render-hinting=none"));
  EXPECT_FALSE(has(f, "--use-angle=swiftshader"));
  EXPECT_EQ(f.back(), "about:blank");
  auto g = browserFlags(true, "/p", false);
  EXPECT_FALSE(has(g, "--no-sandbox"));
  EXPECT_TRUE(has(g, "--use-angle=swiftshader"));
  EXPECT_TRUE(has(g, "--enable-unsafe-swiftshader"));
}

TEST(ResolveBrowser, LaunchersBecomeThePrograms) {
  EXPECT_EQ(resolveBrowser("no-such-browser-anywhere"), "no-such-browser-anywhere");
  // Neither input leads to a file, so both come back as given and the later start reports the
  // failure.
  EXPECT_EQ(resolveBrowser("/nowhere/chrome"), "/nowhere/chrome");
  if (!base::IsRegular("/usr/bin/chromium") || !base::IsRegular("/usr/lib/chromium/chromium")) {
    // CI installs it: a skip there would hide the check.
    const char* ci = std::getenv("CI");
    if (ci == nullptr || std::string_view(ci) != "true") GTEST_SKIP() << "Debian chromium is not installed";
    FAIL() << "Debian chromium is not installed";
  }
  // The launcher is a shell script, so the program is derived from its place: from
  // /usr/bin/chromium the prefix is /usr and the name chromium, which gives
  // /usr/lib/chromium/chromium. The last path below has no shebang and is returned as it is.
  EXPECT_EQ(resolveBrowser("/usr/bin/chromium"), "/usr/lib/chromium/chromium");
  EXPECT_EQ(resolveBrowser("chromium"), "/usr/lib/chromium/chromium");
  EXPECT_EQ(resolveBrowser("/usr/lib/chromium/chromium"), "/usr/lib/chromium/chromium");
}

TEST(FindBrowser, EnvironmentFirst) {
  base::TempDir tmp("render-find");
  std::string dir = tmp.path();
  std::string fake = base::JoinPath(dir, "my-chrome");
  // FindBrowser only asks whether the path is a regular file and runs nothing, so one byte of
  // content will do.
  ASSERT_TRUE(base::WriteFile(fake, "x", 0755));
  ::setenv("LUMAREL_BROWSER", fake.c_str(), 1);
  auto p = FindBrowser();
  ::unsetenv("LUMAREL_BROWSER");
  // The variable is already unset here, so a failing assertion cannot leave it behind for other
  // tests.
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, fake);
}

class CleanStaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    // A program whose command name is "chromium": a copy of the shell.
    fake_ = base::JoinPath(dir_, "chromium");
    // ourProfile checks /proc/<pid>/comm, which Linux fills from the program's file name, so the
    // copy has to carry a name with "chrom" in it.
    ASSERT_TRUE(base::CopyFile("/bin/sh", fake_, 0755));
  }
  void TearDown() override {
    for (auto& p : procs_) {
      p.Kill();
      p.Wait();
    }
  }
  base::TempDir tmp_{"render-stale"};

  // A live process with the given program and arguments.
  base::Process& start(std::vector<std::string> argv) {
    base::SpawnOptions opt;
    opt.argv = std::move(argv);
    auto p = base::Process::Spawn(opt);
    EXPECT_TRUE(p) << (p ? "" : p.error().Text());
    procs_.push_back(std::move(*p));
    return procs_.back();
  }
  base::Process& fakeBrowser(const std::string& profile) {
    // With -c the last two arguments become $0 and $1: the shell ignores the profile flag, yet it
    // shows in /proc/<pid>/cmdline. The loop keeps the shell itself running, since a shell may
    // replace itself with a lone command and so lose its command name.
    return start({fake_, "-c", "while :; do sleep 1; done", "chromium", "--user-data-dir=" + profile});
  }
  // The id of a process that has ended.
  pid_t deadPid() {
    base::SpawnOptions opt;
    opt.argv = {"/bin/true"};
    auto p = base::Process::Spawn(opt);
    pid_t pid = p->Pid();
    // Waiting reaps the child; as a zombie its id would still answer kill(pid, 0) and count as
    // alive.
    p->Wait();
    return pid;
  }
  std::string record(const std::string& name, const std::string& text) {
    std::string path = base::JoinPath(dir_, name);
    EXPECT_TRUE(base::WriteFile(path, text));
    return path;
  }
  // Whether our child p ends by SIGKILL, within a generous bound (a kill
  // is quick; the bound only keeps a broken clean-up from hanging).
  static bool killed(base::Process& p) {
    auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      // TryWait yields nothing while the child runs. An end by any other signal or by a normal
      // exit returns false at once.
      if (auto e = p.TryWait()) return e->signal == 9;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string dir_, fake_;
  // A deque, because start hands out references that must survive later push_backs.
  std::deque<base::Process> procs_;
};

TEST_F(CleanStaleTest, EndsOnlyOurOwnOrphans) {
  // Only the folder's base name is compared with the prefix, so the folder need not exist.
  base::Process& ours = fakeBrowser("/tmp/lumarel-preview-99-abcdef");
  base::Process& users = fakeBrowser("/home/someone/.config/chromium");
  base::Process& other = start({"/bin/sleep", "30"});
  base::Process& guarded = fakeBrowser("/tmp/lumarel-preview-98-xyz");
  pid_t dead = deadPid();
  std::string garbage = record("preview-browser-1.pid", "abc");
  std::string orphan = record("preview-browser-2.pid", std::to_string(dead) + " " + std::to_string(ours.Pid()) + "\n");
  std::string reused = record("preview-browser-3.pid", std::to_string(dead) + " " + std::to_string(users.Pid()));
  std::string plain = record("preview-browser-4.pid", std::to_string(dead) + " " + std::to_string(other.Pid()));
  // The owner is this very process, so the record stays and its browser is left running.
  std::string mine = record("preview-browser-5.pid", std::to_string(::getpid()) + " " + std::to_string(guarded.Pid()));
  // pid 1 is alive: its browser is not an orphan.
  std::string alive = record("preview-browser-6.pid", "1 " + std::to_string(guarded.Pid()));
  std::string unrelated = record("other.pid", std::to_string(dead) + " " + std::to_string(guarded.Pid()));

  CleanStale(dir_);

  EXPECT_FALSE(base::Exists(garbage));
  EXPECT_FALSE(base::Exists(orphan));
  EXPECT_FALSE(base::Exists(reused));
  EXPECT_FALSE(base::Exists(plain));
  EXPECT_TRUE(base::Exists(mine));
  EXPECT_TRUE(base::Exists(alive));
  EXPECT_TRUE(base::Exists(unrelated));
  EXPECT_TRUE(killed(ours));
  EXPECT_FALSE(users.TryWait()) << "a browser that is not ours was killed";
  EXPECT_FALSE(other.TryWait());
  EXPECT_FALSE(guarded.TryWait());
}

TEST_F(CleanStaleTest, MissingFolderIsQuiet) {
  CleanStale(base::JoinPath(dir_, "absent"));
  CleanStaleProfiles(base::JoinPath(dir_, "absent"));
}

TEST_F(CleanStaleTest, ProfilesWhoseOwnerIsGone) {
  std::string me = std::to_string(::getpid());
  std::string born = std::to_string(*ProcessStartTime(::getpid()));
  std::string dead = std::to_string(deadPid());
  struct Case {
    std::string name;
    // Whether the entry is made as a folder or as a plain file; plain files are never profiles.
    bool dir;
    bool stays;
  };
  // A start time of 5000 becomes 15000 in the "-1" case, so the live pid no longer matches its
  // owner. The name with pid 1 holds no start time, and there a live pid alone keeps the folder.
  const Case cases[] = {
      {"lumarel-preview-" + dead + "-123-aaaaaa", true, false},
      {"lumarel-preview-" + dead + "-bbbbbb", true, false},              // named by an older run
      {"lumarel-preview-" + me + "-" + born + "-cccccc", true, true},    // ours
      {"lumarel-preview-" + me + "-1" + born + "-dddddd", true, false},  // our pid, someone else's start
      {"lumarel-preview-1-eeeeee", true, true},
      {"lumarel-preview-x-ffffff", true, true},
      {"lumarel-preview-" + dead + "-123-file", false, true},
      {"other-" + dead + "-123-gggggg", true, true},
  };
  for (const auto& c : cases) {
    std::string p = base::JoinPath(dir_, c.name);
    ASSERT_TRUE(c.dir ? base::MkdirAll(base::JoinPath(p, "Default")) : base::WriteFile(p, "x"));
  }
  // The folder of a dead browser's singleton socket goes with its profile;
  // a link that points anywhere else leads nowhere.
  std::string singleton = base::JoinPath(dir_, "org.chromium.Chromium.Ab12Cd");
  std::string elsewhere = base::JoinPath(dir_, "keep-me");
  ASSERT_TRUE(base::MkdirAll(singleton));
  ASSERT_TRUE(base::MkdirAll(elsewhere));
  // Both links dangle, which is enough because removeProfile only reads their targets.
  ASSERT_EQ(::symlink((singleton + "/SingletonSocket").c_str(), base::JoinPath(dir_, cases[0].name + "/SingletonSocket").c_str()), 0);
  ASSERT_EQ(::symlink((elsewhere + "/SingletonSocket").c_str(), base::JoinPath(dir_, cases[1].name + "/SingletonSocket").c_str()), 0);
  // A browser of a dead run still running on its profile is ended first.
  base::Process& orphan = fakeBrowser(base::JoinPath(dir_, cases[0].name));
  base::Process& mine = fakeBrowser(base::JoinPath(dir_, cases[2].name));

  // The killed orphan stays a zombie until this test reaps it; the sweep counts a zombie as gone,
  // so it does not wait out its time limit.
  CleanStaleProfiles(dir_);

  for (const auto& c : cases) EXPECT_EQ(base::Exists(base::JoinPath(dir_, c.name)), c.stays) << c.name;
  EXPECT_FALSE(base::Exists(singleton));
  EXPECT_TRUE(base::Exists(elsewhere));
  EXPECT_TRUE(killed(orphan));
  EXPECT_FALSE(mine.TryWait());
}

}  // namespace
}  // namespace render
