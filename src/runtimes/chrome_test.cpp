// The headless Chrome build from a loopback version list in the
// Chrome-for-Testing format, with archives made by zip.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "runtimes/internal.h"
#include "runtimes/testutil.h"

namespace runtimes {
namespace {

using testing::Collect;
using testing::Fresh;
using testing::Host;
using testing::Read;
using testing::TempDir;
using testing::Tool;
using testing::Write;

constexpr char kVersion[] = "131.0.6778.85";

// A zip holding <top>/chrome-headless-shell, stored without its run bit.
std::string ShellZip(const TempDir& tmp, const std::string& top) {
  // The stage carries the top folder's name, so two archives made in one test do not mix.
  const std::string stage = tmp / ("zip-" + top);
  // Stored as 0644, so a 0755 program after installing shows that EnsureChrome set the mode
  // itself.
  Write(stage + "/" + top + "/chrome-headless-shell", "#!/bin/sh\necho headless\n", 0644);
  Write(stage + "/" + top + "/libEGL.so", "lib");
  Tool(stage, {"zip", "-q", "-r", "a.zip", top});
  return Read(stage + "/a.zip");
}

// The list as the service publishes it: every channel, every product,
// each with its platforms. `shell` lists the chrome-headless-shell entries.
std::string List(const std::string& channel, const std::vector<std::pair<std::string, std::string>>& shell) {
  // Platforms and addresses are pasted in unescaped, so they must hold no quotes or backslashes.
  std::string entries;
  for (const auto& [platform, url] : shell) {
    if (!entries.empty()) entries += ",";
    entries += R"({"platform":")" + platform + R"(","url":")" + url + R"("})";
  }
  const std::string v = kVersion;
  // The other products and the Beta channel also offer linux64, so a lookup that ignored the
  // channel or the product would pick a wrong address instead of finding nothing.
  return R"({"timestamp":"2024-11-20T08:09:25.853Z","channels":{")" + channel + R"(":{"channel":")" + channel +
         R"(","version":")" + v + R"(","revision":"1368529","downloads":{"chrome":[{"platform":"linux64","url":"https://storage.example/)" +
         v + R"(/linux64/chrome-linux64.zip"}],"chromedriver":[{"platform":"linux64","url":"https://storage.example/)" +
         v + R"(/linux64/chromedriver-linux64.zip"}],"chrome-headless-shell":[)" + entries +
         R"(]}},"Beta":{"channel":"Beta","version":"132.0.6834.32","revision":"1381561","downloads":{"chrome-headless-shell":[{"platform":"linux64","url":"https://storage.example/beta.zip"}]}}}})";
}

// Members are initialised in the order they are declared: zip needs tmp, and the constructor body
// serves the archive once both strings exist. tmp is a reference, so the TempDir must outlive the
// Service.
struct Service {
  TempDir& tmp;
  Host host;
  std::string zip = ShellZip(tmp, "chrome-headless-shell-linux64");
  std::string archive = "/" + std::string(kVersion) + "/linux64/chrome-headless-shell-linux64.zip";
  Service(TempDir& t) : tmp(t) { host.Serve(archive, zip); }
  Runtimes Make() {
    Runtimes rt = Fresh(tmp / "rt");
    rt.ChromeAPI = host.Url("/chrome-for-testing/last-known-good-versions-with-downloads.json");
    return rt;
  }
  // Refusals calls this once per case, each list taking the place of the one before at the same
  // address.
  void Publish(const std::string& list) {
    host.Serve("/chrome-for-testing/last-known-good-versions-with-downloads.json", list);
  }
};

TEST(EnsureChrome, InstallsTheLastStableEntryForThisPlatform) {
  TempDir tmp;
  Service svc(tmp);
  // Two entries fit linux64 and only the last one's archive is served; choosing the first would
  // fail the install and show up in its hit count.
  svc.Publish(List("Stable", {{"linux64", svc.host.Url("/first.zip")},
                              {"mac-x64", svc.host.Url("/mac.zip")},
                              {"linux64", svc.host.Url(svc.archive)}}));
  Runtimes rt = svc.Make();
  std::vector<std::string> lines;
  auto got = rt.EnsureChrome(Context(), Collect(lines));
  ASSERT_TRUE(got) << got.error().Text();
  const std::string rel = std::string(kVersion) + "/chrome-headless-shell-linux64/chrome-headless-shell";
  EXPECT_EQ(*got, tmp / ("rt/chrome/" + rel));
  EXPECT_EQ(lines, (std::vector<std::string>{"Finding the renderer", "Unpacking the renderer"}));
  EXPECT_EQ(svc.host.Hits("/first.zip"), 0);
  struct stat st{};
  ASSERT_EQ(::stat(got->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(Read(tmp / "rt/chrome/current"), rel);
  // The digest is that of the zip as served, not of the unpacked program, and ends in a newline,
  // while current has none.
  EXPECT_EQ(Read(tmp / "rt/chrome/current.sha256"), base::Hex(base::Sha256(svc.zip)) + "\n");

  // Installed: no request at all.
  const int hits = svc.host.AllHits();
  // value_or turns a failure into a plain mismatch with the expected path.
  EXPECT_EQ(rt.EnsureChrome(Context(), Collect(lines)).value_or(""), *got);
  EXPECT_EQ(svc.host.AllHits(), hits);

  // Its program gone: downloaded again.
  ASSERT_TRUE(base::RemoveAll(*got));
  EXPECT_EQ(rt.Chrome(), "");
  EXPECT_EQ(rt.EnsureChrome(Context(), Collect(lines)).value_or(""), *got);
  // Two downloads: the first install and this repair. The call in between added none.
  EXPECT_EQ(svc.host.Hits(svc.archive), 2);
}

TEST(EnsureChrome, Refusals) {
  TempDir tmp;
  Service svc(tmp);
  svc.host.Serve("/wrong-top.zip", ShellZip(tmp, "chrome-headless-shell-mac-x64"));
  const std::string port = svc.host.Url().substr(svc.host.Url().rfind(':') + 1);
  // Reaches the same server under another name, so only the comparison of host names can tell the
  // two apart.
  const std::string localhost = "http://localhost:" + port;
  struct Case {
    const char* what;
    std::string list;  // "" = the list address itself is refused
    // Left empty when the wording is not checked; the case then asserts that the archive was never
    // requested.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no stable channel", List("Dev", {{"linux64", svc.host.Url(svc.archive)}}),
       "no headless renderer is published for linux64"},
      {"not for this platform", List("Stable", {{"mac-x64", svc.host.Url(svc.archive)}}),
       "no headless renderer is published for linux64"},
      {"wrong top folder", List("Stable", {{"linux64", svc.host.Url("/wrong-top.zip")}}),
       "the renderer unpacked but its program is missing"},
      {"archive on another host", List("Stable", {{"linux64", localhost + svc.archive}}),
       "the renderer is not downloaded from localhost:" + port + ": only 127.0.0.1:" + port + " or storage.example may serve it"},
      {"archive over plain http", List("Stable", {{"linux64", "http://storage.example/x.zip"}}),
       "\"http://storage.example/x.zip\" is not a plain https address"},
      {"archive behind a redirect", List("Stable", {{"linux64", svc.host.Url("/moved.zip")}}), ""},
  };
  // The redirect leads to a good archive on an allowed host, so following it would let the install
  // succeed.
  svc.host.Redirect("/moved.zip", svc.host.Url(svc.archive));
  for (const auto& c : cases) {
    svc.Publish(c.list);
    Runtimes rt = svc.Make();
    // With storage.example allowed, the plain http case passes the host check and is refused for
    // its scheme.
    rt.ChromeHosts = {"storage.example"};
    auto got = rt.EnsureChrome(Context(), [](const std::string&) {});
    ASSERT_FALSE(got) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().Text(), c.error) << c.what;
    } else {
      EXPECT_EQ(svc.host.Hits(svc.archive), 0) << c.what;
    }
    // Holds for the wrong top folder too: that archive does unpack, but the missing program stops
    // the call before current is written.
    EXPECT_FALSE(base::Exists(tmp / "rt/chrome/current")) << c.what;
    EXPECT_EQ(rt.Chrome(), "") << c.what;
  }

  // The list itself must come over https (loopback aside).
  Runtimes rt = svc.Make();
  rt.ChromeAPI = "http://storage.example/list.json";
  auto plain = rt.EnsureChrome(Context(), [](const std::string&) {});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text(), "\"http://storage.example/list.json\" is not a plain https address");

  // A host named in the settings may serve the archive.
  svc.Publish(List("Stable", {{"linux64", localhost + svc.archive}}));
  // The same address was refused above as another host; naming it with its port in ChromeHosts is
  // what changes the outcome.
  rt = svc.Make();
  rt.ChromeHosts = {"localhost:" + port};
  auto allowed = rt.EnsureChrome(Context(), [](const std::string&) {});
  EXPECT_TRUE(allowed) << allowed.error().Text();
}

}  // namespace
}  // namespace runtimes
