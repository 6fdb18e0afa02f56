// The feed and the installer over real TLS (openssl s_server on loopback,
// with a certificate made here that only these clients trust), signatures
// made by openssl, archives by tar, and the relaunch run by the developer
// tool as the new program would run it.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <future>
#include <iostream>
#include <mutex>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "update/checker.h"
#include "update/folder.h"
#include "update/install.h"
#include "update/testing.h"
#include "update/updater.h"

namespace update {
namespace {

using testing::FakeLayout;
using testing::Names;
using testing::SigningKey;
using testing::TlsServer;
using testing::Write;

const std::string kFeedPath = "/lumarel/v1/app/version";

std::string Feed(const std::string& latest, const std::string& min, const std::string& installers) {
  return R"({"data": {"latest": ")" + latest + R"(", "min_version": ")" + min +
         R"(", "notes": "Faster exports.", "installers": )" + installers + "}}";
}

std::string InstallerJSON(const std::string& url, const std::string& sha, int64_t size, const std::string& sig) {
  return R"({"url": ")" + url + R"(", "sha256": ")" + sha + R"(", "size": )" + std::to_string(size) +
         R"(, "sig": ")" + sig + R"("})";
}

// The files a download left in the update folder, "update-*" ones
// included.
std::vector<std::string> Left(const base::Root& folder) { return Names(folder.Path()); }

TEST(Check, ReadsTheFeedOverTls) {
  TlsServer server;
  const std::string ours = R"({"linux_x86_64": )" + InstallerJSON("https://x/a.tar.gz", std::string(64, 'a'), 5, "") + "}";
  struct Case {
    const char* what;
    std::string feed;
    bool available, required;
  } cases[] = {
      {"the same version", Feed("0.1.0-beta.18", "", ours), false, false},
      {"the release after the betas", Feed("0.1.0", "", ours), true, false},
      {"an older beta", Feed("0.1.0-beta.9", "", ours), false, false},
      {"no installer for this platform", Feed("9.0.0", "", R"({"macos_intel": {"url": "https://x"}})"), false, false},
      {"below the minimum", Feed("0.1.0", "0.1.0-beta.19", ours), true, true},
      {"at the minimum", Feed("0.1.0", "0.1.0-beta.18", ours), true, false},
      {"an invalid latest", Feed("0.2", "", ours), false, false},
  };
  CheckerOptions o;
  o.base = server.Base() + "/";
  o.current = "0.1.0-beta.18";
  o.silent = true;
  o.http = server.Trusting();
  Checker checker(o);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(server.Root() + kFeedPath, c.feed);
    auto s = checker.Check(base::Context());
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->current, "0.1.0-beta.18");
    EXPECT_TRUE(s->silent);
    EXPECT_EQ(s->available, c.available);
    EXPECT_EQ(s->required, c.required);
    EXPECT_EQ(s->version, c.available ? "0.1.0" : "");
    EXPECT_EQ(s->notes, c.available ? "Faster exports." : "");
    EXPECT_EQ(s->size, c.available ? 5 : 0);
  }

  // Only a feed on https, from a server this client trusts, is read.
  o.base = "http://127.0.0.1:1";
  auto plain = Checker(o).Check(base::Context());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text(), "update check: the update service's address is not https");
  o.base = server.Base();
  o.http = {};
  EXPECT_FALSE(Checker(o).Check(base::Context()));
}

// The state only moves on a good check; the page hears of it once per
// check that finds an update, with the version an earlier install left
// pending.
TEST(Updater, LoopChecksAfterFiveSecondsThenEverySixHours) {
  TlsServer server(TlsServer::Mode::kHTTP);
  base::TempDir dir("lumarel-update");
  auto reply = [&](const std::string& head, const std::string& body) {
    Write(server.Root() + kFeedPath, head + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  reply("HTTP/1.0 200 OK",
        Feed("0.2.0", "", R"({"linux_x86_64": )" + InstallerJSON("https://x/a", std::string(64, 'a'), 9, "") + "}"));

  // An install of 0.2.0 that never came to run.
  auto folder = OpenFolder(dir / "cache");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(MarkPending(*folder, "0.2.0"));

  base::FakeClock clock;
  auto [window, close_window] = base::Context::WithCancel(base::Context());
  std::promise<void> third_sleep;
  clock.OnSleep([&, close = close_window](int n) {
    if (n == 2) reply("HTTP/1.0 503 Service Unavailable", "busy");
    if (n == 3) {
      close();
      third_sleep.set_value();
    }
  });
  UpdaterOptions o;
  o.version = "0.1.0";
  o.base = server.Base();
  o.app_cache = dir / "cache";
  o.http = server.Trusting();
  o.clock = &clock;
  Updater u(o);
  std::mutex mu;
  std::vector<std::string> events;
  u.Start(window, {.emit = [&](const std::string& name, const base::OrderedJson& payload) {
                     std::lock_guard l(mu);
                     events.push_back(name + " " + base::Compact(payload).value_or("?"));
                   }});
  ASSERT_EQ(third_sleep.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
  u.Stop();

  using std::chrono::hours, std::chrono::seconds;
  EXPECT_EQ(clock.Sleeps(), (std::vector<std::chrono::nanoseconds>{seconds(5), hours(6), hours(6)}));
  EXPECT_EQ(events, std::vector<std::string>{R"(update:state {"current":"0.1.0","available":true,"required":false,)"
                                             R"("version":"0.2.0","notes":"Faster exports.","size":9,"silent":false,)"
                                             R"("installable":false,"failed":"0.2.0"})"});
  // The 503 left the stored state as the first check made it.
  EXPECT_TRUE(u.UpdateState().available);
  EXPECT_EQ(u.UpdateState().version, "0.2.0");
  EXPECT_EQ(u.Version().update, "0.2.0");
  // A check by hand against the failing feed answers the stored state.
  EXPECT_EQ(base::Compact(ToJSON(u.CheckForUpdate())).value_or("?"), base::Compact(ToJSON(u.UpdateState())).value_or(""));
}

TEST(Updater, DevelopmentBuildsCheckOnlyWhenAsked) {
  TlsServer server;
  Write(server.Root() + kFeedPath,
        Feed("0.1.0", "", R"({"linux_x86_64": )" + InstallerJSON("https://x/a", std::string(64, 'a'), 9, "") + "}"));
  struct Case {
    const char* test;  // LUMAREL_UPDATE_TEST
    const char* current;
    bool available;
  } cases[] = {
      {"", "0.2.0-dev", false},     // no checker at all
      {"1", "0.2.0-dev", false},    // checks with its own version
      {"0.0.1", "0.0.1", true},     // checks as that version
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test);
    base::TempDir dir("lumarel-update");
    // An install of 0.1.5 that never ran: the build's own version, not the
    // test value, decides whether it failed.
    auto folder = OpenFolder(dir / "cache");
    ASSERT_TRUE(folder);
    ASSERT_TRUE(MarkPending(*folder, "0.1.5"));
    base::FakeClock clock;
    UpdaterOptions o;
    o.version = "0.2.0-dev";
    o.test = c.test;
    o.base = server.Base();
    o.app_cache = dir / "cache";
    o.http = server.Trusting();
    o.clock = &clock;
    o.first_check = std::chrono::hours(1);
    Updater u(o);
    auto [window, close_window] = base::Context::WithCancel(base::Context());
    u.Start(window, {});
    auto s = u.CheckForUpdate();
    close_window();
    u.Stop();
    EXPECT_EQ(s.current, c.current);
    EXPECT_EQ(s.available, c.available);
    EXPECT_EQ(s.failed, "");
    EXPECT_EQ(base::Exists(dir / "cache/update/pending.json"), *c.test == 0);
    if (*c.test == 0) {
      EXPECT_TRUE(clock.Sleeps().empty());
      auto r = u.InstallUpdate();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), "there is no update to install");
    }
  }
}

// The page offers the download page instead of "Update now" when this
// copy cannot install: outside the install layout, or built without the
// key that checks updates. A required update is still reported as such.
TEST(Updater, TheStateSaysWhenThisCopyCannotInstall) {
  TlsServer server;
  SigningKey key;
  Write(server.Root() + kFeedPath,
        Feed("0.2.0", "0.2.0",
             R"({"linux_x86_64": )" + InstallerJSON("https://x/a", std::string(64, 'a'), 9, "") + "}"));
  struct Case {
    const char* what;
    bool in_layout, with_key, installable;
  } cases[] = {
      {"in the layout, with the key", true, true, true},
      {"in the layout, a build without the key", true, false, false},
      {"a copy elsewhere (a package, a build folder)", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::TempDir dir("lumarel-update");
    FakeLayout layout(dir.path(), "0.1.0");
    Write(dir / "elsewhere/bin/lumarel", "#!/bin/sh\n", 0755);
    UpdaterOptions o;
    o.version = "0.1.0";
    o.base = server.Base();
    o.app_cache = dir / "cache";
    o.data_home = layout.data_home;
    o.program = c.in_layout ? layout.program : dir / "elsewhere/bin/lumarel";
    o.public_key = c.with_key ? key.PublicKey() : "";
    o.http = server.Trusting();
    o.first_check = std::chrono::hours(1);
    Updater u(o);
    auto [window, close_window] = base::Context::WithCancel(base::Context());
    u.Start(window, {});
    auto s = u.CheckForUpdate();
    EXPECT_TRUE(s.available);
    EXPECT_TRUE(s.required);
    EXPECT_EQ(s.installable, c.installable);
    EXPECT_EQ(u.UpdateState().installable, c.installable);
    EXPECT_EQ(ToJSON(s)["installable"], c.installable);
    if (!c.installable) {
      // Nothing is fetched for a copy that cannot install it.
      auto r = u.InstallUpdate();
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Text().ends_with("download the new version from the website")) << r.error().Text();
      EXPECT_FALSE(base::Exists(dir / "cache/update/lumarel-0.2.0.tar.gz"));
    }
    close_window();
    u.Stop();
  }
}

// Each way a download can go wrong leaves no file in the update folder.
TEST(Download, KeepsOnlyWhatMatchesItsChecksumAndSignature) {
  TlsServer server;
  SigningKey key;
  base::TempDir dir("lumarel-update");
  std::string body;
  for (int i = 0; body.size() < (5u << 19); ++i) body += "line " + std::to_string(i) + "\n";  // 2.5 MiB
  Write(server.Root() + "/release.tar.gz", body);
  Write(server.Root() + "/other", "other");
  const std::string sha = base::Hex(base::Sha256(body));
  const int64_t size = static_cast<int64_t>(body.size());
  const std::string sig = key.Sign("0.2.0", "linux_x86_64", size, sha);
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };

  CheckerOptions o;
  o.base = server.Base();
  o.current = "0.1.0";
  o.public_key = key.PublicKey();
  o.http = server.Trusting();
  auto folder = OpenFolder(dir / "cache");
  ASSERT_TRUE(folder);

  struct Case {
    const char* what;
    Installer in;
    const char* error;  // nullptr: kept
    bool without_key = false;
    std::string version = "0.2.0";
  } cases[] = {
      {"a good download", {server.Url("/release.tar.gz"), sha, size, sig}, nullptr},
      {"upper-case checksum", {server.Url("/release.tar.gz"), upper(sha), size, sig}, nullptr},
      {"another checksum", {server.Url("/release.tar.gz"), base::Hex(base::Sha256("x")), size, sig},
       "the download did not match its checksum, so it was not used"},
      {"one byte longer than announced", {server.Url("/release.tar.gz"), sha, size - 1, sig},
       "the download did not match its checksum, so it was not used"},
      {"one byte shorter than announced", {server.Url("/release.tar.gz"), sha, size + 1, sig},
       "the download did not match its checksum, so it was not used"},
      {"signed for other bytes",
       {server.Url("/release.tar.gz"), sha, size, key.Sign("0.2.0", "linux_x86_64", 5, base::Hex(base::Sha256("other")))},
       "the download's signature did not match, so it was not used"},
      // An old signed installer relabelled by the feed as this version.
      {"signed for an older version", {server.Url("/release.tar.gz"), sha, size, key.Sign("0.1.5", "linux_x86_64", size, sha)},
       "the download's signature did not match, so it was not used"},
      {"signed for another platform", {server.Url("/release.tar.gz"), sha, size, key.Sign("0.2.0", "darwin_arm64", size, sha)},
       "the download's signature did not match, so it was not used"},
      {"not signed", {server.Url("/release.tar.gz"), sha, size, ""},
       "the download's signature did not match, so it was not used"},
      {"plain http", {"http" + server.Url("/release.tar.gz").substr(5), sha, size, sig},
       "there is no update to download"},
      {"a checksum of 63 characters", {server.Url("/release.tar.gz"), sha.substr(1), size, sig},
       "there is no update to download"},
      {"a build without a key", {server.Url("/release.tar.gz"), sha, size, sig},
       "this build of Lumarel cannot check the signature of updates; download the new version from the website",
       true},
      {"the running version itself", {server.Url("/release.tar.gz"), sha, size, key.Sign("0.1.0", "linux_x86_64", size, sha)},
       "the update is not newer than this version, so it was not used", false, "0.1.0"},
      {"an older version", {server.Url("/release.tar.gz"), sha, size, key.Sign("0.0.9", "linux_x86_64", size, sha)},
       "the update is not newer than this version, so it was not used", false, "0.0.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    State s;
    s.available = true;
    s.version = c.version;
    s.installer = c.in;
    CheckerOptions co = o;
    if (c.without_key) co.public_key.clear();
    std::vector<std::pair<int64_t, int64_t>> reports;
    auto got = Checker(co).Download(base::Context(), s, *folder,
                                    [&](int64_t done, int64_t total) { reports.emplace_back(done, total); });
    if (c.error != nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
      EXPECT_EQ(Left(*folder), std::vector<std::string>{});
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    // A fixed name, whatever the address ends in; the descriptor reads the
    // checked bytes.
    EXPECT_EQ(got->path, folder->Path() + "/lumarel-0.2.0.tar.gz");
    EXPECT_EQ(Left(*folder), std::vector<std::string>{"lumarel-0.2.0.tar.gz"});
    std::string read(body.size(), '\0');
    EXPECT_EQ(::pread(got->fd.Get(), read.data(), read.size(), 0), size);
    EXPECT_EQ(read, body);
    // Progress at least 1 MiB apart, and once at the end.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(size, size));
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
      EXPECT_GE(reports[i].first - (i == 0 ? 0 : reports[i - 1].first), kProgressStep);
    }
    ASSERT_TRUE(folder->Remove("lumarel-0.2.0.tar.gz"));
  }
}

// The whole road: the feed says there is an update, the installer comes
// over TLS, the install switches the layout and starts the new program,
// which waits for the old process before it runs.
TEST(Updater, InstallsAndRelaunchesAgainstTheTlsFeed) {
  TlsServer server;
  SigningKey key;
  base::TempDir dir("lumarel-update");
  FakeLayout layout(dir.path(), "0.1.0-beta.18");
  const std::string cache = dir / "cache/LumarelByOndrel";
  const std::string marker = dir / "marker";
  // The new program: the developer tool waits for the old process as the
  // program does, then it leaves its marker with its arguments and the old
  // process's state ("Z" once it has ended, "gone" once reaped).
  const std::string program = "#!/bin/sh\n\"" + std::string(LUMAREL_DEV_TOOL) + "\" update --cache \"" + cache +
                              "\" relaunch-after \"$2\" || exit 1\n"
                              "old=$(cut -d' ' -f3 /proc/$2/stat 2>/dev/null)\n"
                              "echo \"$@ ${old:-gone}\" > \"" + marker + ".tmp\"\n"
                              "mv \"" + marker + ".tmp\" \"" + marker + "\"\n";
  base::TempDir stage("lumarel-update");
  const std::string tarball = testing::ReleaseTarball(stage.path(), program);
  const std::string bytes = base::ReadFile(tarball).value_or("");
  Write(server.Root() + "/download/latest", bytes);
  Write(server.Root() + kFeedPath,
        Feed("0.1.0", "", R"({"linux_x86_64": )" +
                              InstallerJSON(server.Url("/download/latest"), base::Hex(base::Sha256(bytes)),
                                        static_cast<int64_t>(bytes.size()),
                                        key.Sign("0.1.0", "linux_x86_64", static_cast<int64_t>(bytes.size()),
                                                 base::Hex(base::Sha256(bytes)))) +
                              "}"));

  // The old process: it ends by itself a little later.
  base::SpawnOptions sleep;
  sleep.argv = {"sleep", "2"};
  auto old = base::Process::Spawn(sleep);
  ASSERT_TRUE(old);

  UpdaterOptions o;
  o.version = "0.1.0-beta.18";
  o.base = server.Base();
  o.app_cache = cache;
  o.data_home = layout.data_home;
  o.program = layout.program;
  o.pid = old->Pid();
  o.public_key = key.PublicKey();
  o.http = server.Trusting();
  o.first_check = std::chrono::hours(1);
  Updater u(o);
  std::mutex mu;
  std::vector<std::string> steps;
  auto note = [&](std::string s) {
    std::lock_guard l(mu);
    steps.push_back(std::move(s));
  };
  auto [window, close_window] = base::Context::WithCancel(base::Context());
  std::string second;  // a second install asked for while the first downloads
  u.Start(window, {.emit =
                       [&](const std::string& name, const base::OrderedJson&) {
                         note(name);
                         if (second.empty()) {
                           auto r = u.InstallUpdate();
                           second = r ? "installed twice" : r.error().Text();
                         }
                       },
                   .save_changes = [&] { note("save"); },
                   .quit = [&] { note("quit"); }});
  auto state = u.CheckForUpdate();
  ASSERT_TRUE(state.available);
  EXPECT_TRUE(state.silent);
  EXPECT_TRUE(state.installable);

  auto installed = u.InstallUpdate();
  ASSERT_TRUE(installed) << installed.error().Text();
  EXPECT_EQ(layout.Current(), "versions/0.1.0");
  EXPECT_EQ(layout.Versions(), (std::vector<std::string>{"0.1.0", "0.1.0-beta.18"}));
  EXPECT_EQ(steps.back(), "quit");
  EXPECT_EQ(steps[steps.size() - 2], "save");
  EXPECT_EQ(steps.front(), "update:progress");
  EXPECT_EQ(second, "the update is already downloading");
  EXPECT_EQ(base::ReadFile(cache + "/update/pending.json").value_or(""), "{\n  \"version\": \"0.1.0\"\n}\n");
  EXPECT_EQ(Names(cache + "/update"), std::vector<std::string>{"pending.json"});

  // The new program waits for the old process, then starts.
  EXPECT_FALSE(base::Exists(marker));
  old->Wait();
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::WaitForFile(marker, std::chrono::seconds(30)));
  std::cout << "the new program started " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - ended)
                                                  .count()
            << " ms after the old process ended\n";
  const std::string started = base::ReadFile(marker).value_or("");
  const std::string args = "--relaunch-after " + std::to_string(old->Pid());
  EXPECT_TRUE(started == args + " Z\n" || started == args + " gone\n") << started;
  auto log = base::ReadFile(cache + "/update/update.log").value_or("");
  auto lines = base::Split(base::TrimSpace(log), "\n");
  ASSERT_EQ(lines.size(), 1u) << log;
  EXPECT_TRUE(lines[0].ends_with(" started after process " + std::to_string(old->Pid()) + " ended")) << log;

  close_window();
  u.Stop();
}

}  // namespace
}  // namespace update
