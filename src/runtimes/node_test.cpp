// Node.js from a loopback distribution in the real formats of index.json
// and SHASUMS256.txt, and the npm installer with a stand-in for npm.
#include <thread>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/strings.h"
#include "runtimes/internal.h"
#include "runtimes/testutil.h"

namespace runtimes {
namespace {

using testing::Collect;
using testing::Fresh;
using testing::Host;
using testing::NodeRelease;
using testing::Read;
using testing::TempDir;
using testing::Write;

// One release object as index.json lists it; lts is a JSON text.
std::string Release(const std::string& version, const std::string& lts,
                    const std::string& files = R"("linux-x64","osx-x64-tar","win-x64-zip")") {
  // lts goes in unquoted, so the caller decides its type: false, null, or a name that brings its
  // own quotes.
  return R"({"version":")" + version + R"(","date":"2025-01-01","files":[)" + files +
         R"(],"npm":"10.9.2","v8":"12.4.254.21","uv":"1.49.2","zlib":"1.3.0.1-motley","openssl":"3.0.15+quic","modules":"127","lts":)" +
         lts + R"(,"security":false})";
}

// Two spaces separate digest and name, as sha256sum prints them.
std::string Shasums(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string out;
  for (const auto& [sum, name] : lines) out += sum + "  " + name + "\n";
  return out;
}

// A distribution serving index.json and, for each release, its archive and
// a checksum list naming it next to the other published files.
struct Dist {
  // Held by reference, so the TempDir has to be declared before the Dist and outlive it.
  TempDir& tmp;
  Host host;
  std::vector<std::string> releases;
  // The real digest stands between two made-up ones for neighbouring files, so a lookup that
  // matched the wrong line would end in a checksum mismatch.
  void Publish(const std::string& version) {
    const std::string archive = NodeRelease(tmp, version);
    const std::string name = "node-" + version + "-linux-x64.tar.gz";
    host.Serve("/" + version + "/" + name, archive);
    host.Serve("/" + version + "/SHASUMS256.txt",
               Shasums({{std::string(64, 'a'), "node-" + version + "-darwin-x64.tar.gz"},
                        {base::Hex(base::Sha256(archive)), name},
                        {std::string(64, 'b'), "node-" + version + "-linux-x64.tar.xz"}}));
  }
  void Index(const std::vector<std::string>& objects) { host.Serve("/index.json", "[" + base::Join(objects, ",") + "]"); }
};

// Each case gives an index and the version that must win, or the error when nothing fits. The
// releases differ in LTS state, major, platform and name, which are the filters EnsureNode
// applies.
TEST(EnsureNode, ChoosesTheFirstReleaseOfTheHighestFittingLine) {
  struct Case {
    const char* what;
    std::vector<std::string> index;
    std::string want;  // version, or the error text
  };
  // The platform words are those of the distribution: x64, not amd64.
  const std::string none = "the Node.js distribution has no Node.js LTS for linux-x64";
  const std::vector<Case> cases = {
      {"non-LTS skipped, first of its line wins",
       {Release("v23.3.0", "false"), Release("v22.12.0", R"("Jod")"), Release("v22.11.0", R"("Jod")"),
        Release("v20.18.1", R"("Iron")")},
       "v22.12.0"},
      {"missing or null lts does not exclude",
       {Release("v22.11.0", R"("Jod")"), Release("v24.0.0", "null")},
       "v24.0.0"},
      {"lines below 22 are too old for the adapters", {Release("v20.18.1", R"("Iron")")}, none},
      {"not published for this platform", {Release("v22.11.0", R"("Jod")", R"("osx-x64-tar")")}, none},
      {"a version that is no file name is skipped",
       {Release("v22.1.0/../../x", R"("Jod")"), Release("v22.0.0", R"("Jod")")},
       "v22.0.0"},
  };
  for (const auto& c : cases) {
    // A new folder per case, since an installed Node.js would be returned before the index is even
    // read.
    TempDir tmp;
    Dist dist{tmp};
    dist.Index(c.index);
    // Only the expected winners have an archive. A wrong choice such as v23.3.0 or v22.11.0 would
    // fail on its missing checksum list.
    for (const char* v : {"v24.0.0", "v22.12.0", "v22.0.0"}) dist.Publish(v);
    Runtimes rt = Fresh(tmp / "rt");
    rt.NodeDist = dist.host.Url();
    auto got = rt.EnsureNode(Context(), [](const std::string&) {});
    // A version begins with "v" and the error text does not, so the first letter tells the two
    // kinds of expectation apart.
    if (c.want.starts_with("v")) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
      const std::string base = "node-" + c.want + "-linux-x64";
      // The release name appears twice: once as the install folder with ".d", once as the
      // archive's own top folder.
      EXPECT_EQ(*got, tmp / ("rt/node/" + base + ".d/" + base + "/bin/node")) << c.what;
      EXPECT_EQ(Read(tmp / "rt/node/current"), base + ".d/" + base) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().Text(), c.want) << c.what;
    }
  }
}

// The archive served is the same kind in all cases; only its line in the checksum list changes, by
// letter case, digest or file name.
TEST(EnsureNode, ChecksumListDecides) {
  struct Case {
    const char* what;
    bool upper = false;
    bool wrong = false;
    bool only_xz = false;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"upper-case digest", true, false, false, ""},
      {"only the .tar.xz listed", false, false, true,
       "the Node.js distribution lists no checksum for node-v22.12.0-linux-x64.tar.gz"},
      {"digest differs", false, true, false,
       "Node.js v22.12.0 did not match its published checksum, so it was not used"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    Dist dist{tmp};
    dist.Index({Release("v22.12.0", R"("Jod")")});
    const std::string archive = NodeRelease(tmp, "v22.12.0");
    const std::string name = "node-v22.12.0-linux-x64.tar.gz";
    dist.host.Serve("/v22.12.0/" + name, archive);
    // The wrong digest is well formed, 64 hexadecimal digits, so it is the comparison that fails
    // and not the reading of the line.
    std::string sum = c.wrong ? std::string(64, 'c') : base::Hex(base::Sha256(archive));
    if (c.upper) {
      for (char& ch : sum) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    dist.host.Serve("/v22.12.0/SHASUMS256.txt",
                    Shasums({{sum, c.only_xz ? "node-v22.12.0-linux-x64.tar.xz" : name}}));
    Runtimes rt = Fresh(tmp / "rt");
    rt.NodeDist = dist.host.Url();
    auto got = rt.EnsureNode(Context(), [](const std::string&) {});
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.what << ": " << got.error().Text();
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().Text(), c.error) << c.what;
      // The pointer is written after a successful install, so a refused archive must leave none,
      // and Node() then finds nothing.
      EXPECT_FALSE(base::Exists(tmp / "rt/node/current")) << c.what;
      EXPECT_TRUE(rt.Node().empty()) << c.what;
    }
  }
}

// Follows one release through first install, reuse without requests, and repair after its program
// was deleted.
TEST(EnsureNode, InstalledReleaseIsKeptUntilItsProgramGoes) {
  TempDir tmp;
  Dist dist{tmp};
  dist.Index({Release("v22.12.0", R"("Jod")")});
  dist.Publish("v22.12.0");
  Runtimes rt = Fresh(tmp / "rt");
  rt.NodeDist = dist.host.Url();
  std::vector<std::string> lines;
  auto first = rt.EnsureNode(Context(), Collect(lines));
  ASSERT_TRUE(first) << first.error().Text();
  // No download lines appear, because the test archive is smaller than the first MiB step.
  EXPECT_EQ(lines, (std::vector<std::string>{"Finding the right Node.js", "Unpacking Node.js v22.12.0"}));
  EXPECT_EQ(rt.Node(), *first);
  // Unpacked with its link to npm, so npm is found beside the program.
  EXPECT_EQ(npmCLI(*first),
            tmp / "rt/node/node-v22.12.0-linux-x64.d/node-v22.12.0-linux-x64/lib/node_modules/npm/bin/npm-cli.js");

  // The count is taken after the first install; an unchanged number proves that the second call
  // answered from disk.
  const int hits = dist.host.AllHits();
  EXPECT_EQ(rt.EnsureNode(Context(), Collect(lines)).value_or(""), *first);
  EXPECT_EQ(dist.host.AllHits(), hits);

  // Only the program is deleted, so its folder and the pointer remain. Node() must notice by
  // looking for the file itself.
  ASSERT_TRUE(base::RemoveAll(*first));
  EXPECT_EQ(rt.Node(), "");
  // The stale text makes sure that the repair writes the pointer anew and does not depend on what
  // it said.
  ASSERT_TRUE(base::WriteFile(tmp / "rt/node/current", "stale"));
  auto again = rt.EnsureNode(Context(), Collect(lines));
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(Read(tmp / "rt/node/current"), "node-v22.12.0-linux-x64.d/node-v22.12.0-linux-x64");
  EXPECT_GT(dist.host.AllHits(), hits);
}

// "echo 22.1.0" gives 0 because the "v" is required, and "echo vx" because no number follows it.
TEST(NodeMajor, ReadsTheVersionTheProgramPrints) {
  TempDir tmp;
  struct Case {
    const char* script;
    int want;
  } cases[] = {
      {"echo v22.12.0", 22}, {"echo v20.18.1", 20}, {"echo 22.1.0", 0}, {"echo vx", 0}, {"exit 1", 0},
  };
  for (const auto& c : cases) {
    // The file needs mode 0755, since NodeMajor runs it as a program.
    Write(tmp / "node", std::string("#!/bin/sh\n") + c.script + "\n", 0755);
    EXPECT_EQ(NodeMajor(Context(), tmp / "node"), c.want) << c.script;
  }
  // A program that cannot be started counts as 0, the same as one that fails.
  EXPECT_EQ(NodeMajor(Context(), tmp / "missing"), 0);
}

// The version must be found by parsing, not by searching the text. Spacing and line breaks may
// vary, while the description that quotes "2.1.1" inside a package of version 2.1.0 must not
// count. A version that is a number and a document without its closing brace both mean not
// installed.
TEST(NpmInstalled, ReadsTheVersionAsJson) {
  TempDir tmp;
  Runtimes rt = Fresh(tmp / "rt");
  const NpmPackage pkg = kCodexAdapter;
  const std::string file = tmp / "rt/codex-acp/node_modules/@agentclientprotocol/codex-acp/package.json";
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {R"({"name": "@agentclientprotocol/codex-acp", "version": "2.1.1"})", true},
      {R"({"name":"@agentclientprotocol/codex-acp","version":"2.1.1"})", true},
      {"{\n\t\"version\"\n:\n\"2.1.1\"\n}", true},
      {R"({"version": "2.1.0", "description": "\"version\": \"2.1.1\""})", false},
      {R"({"version": 2.1})", false},
      {R"({"version": "2.1.1")", false},
  };
  // Asked before package.json exists, so a missing file is covered as well.
  EXPECT_FALSE(rt.NpmInstalled(pkg));
  for (const auto& c : cases) {
    Write(file, c.text);
    EXPECT_EQ(rt.NpmInstalled(pkg), c.want) << c.text;
  }
}

// A Node.js program in its own folder: a script printing `version`, with
// npm's script beside it when asked.
std::string FakeNode(const TempDir& tmp, const std::string& name, const std::string& version, bool with_npm) {
  // The program lies in "bin" and npm under "lib" next to it, the second layout that npmCLI looks
  // for.
  const std::string node = tmp / (name + "/bin/node");
  Write(node, "#!/bin/sh\necho " + version + "\n", 0755);
  if (with_npm) Write(tmp / (name + "/lib/node_modules/npm/bin/npm-cli.js"), "// npm\n");
  return node;
}

// Each case offers a Node.js and expects either that one or the downloaded release to run npm. The
// arguments, working folder and environment handed to the runner are then compared in full.
TEST(EnsureNpm, ChoosesANodeAndRunsNpmWithTheRightArguments) {
  TempDir tmp;
  Dist dist{tmp};
  dist.Index({Release("v22.12.0", R"("Jod")")});
  dist.Publish("v22.12.0");
  const std::string downloaded =
      tmp / "rt/node/node-v22.12.0-linux-x64.d/node-v22.12.0-linux-x64/bin/node";
  // The three programs report 22 with npm, 20 with npm, and 24 without npm. The last is new enough
  // and is passed over for its missing npm alone.
  const std::string n22 = FakeNode(tmp, "n22", "v22.3.0", true);
  const std::string n20 = FakeNode(tmp, "n20", "v20.18.1", true);
  const std::string bare = FakeNode(tmp, "bare", "v24.0.0", false);
  struct Case {
    const char* what;
    std::string given;
    NpmPackage pkg;
    std::string want_node;
  };
  const std::vector<Case> cases = {
      {"a fitting Node.js with npm is kept", n22, kClaudeAdapter, n22},
      {"an older Node.js counts as missing", n20, kClaudeAdapter, downloaded},
      {"a Node.js without npm is replaced", bare, kCodexAdapter, downloaded},
      {"none given", "", kCodexAdapter, downloaded},
  };
  for (const auto& c : cases) {
    Runtimes rt = Fresh(tmp / "rt");
    rt.NodeDist = dist.host.Url();
    rt.NpmRegistry = "http://127.0.0.1:9/registry/";
    std::vector<NpmCommand> runs;
    // Stands in for npm: it records the command and writes the package.json a real install would
    // leave, with the wanted version, so that the package counts as installed afterwards.
    rt.RunNpm = [&](const Context&, const NpmCommand& cmd) -> base::Result<void> {
      runs.push_back(cmd);
      Write(rt.NpmDir(c.pkg) + "/node_modules/" + c.pkg.Name + "/package.json",
            R"({"version": ")" + c.pkg.Version + R"("})");
      return {};
    };
    std::vector<std::string> lines;
    auto got = rt.EnsureNpm(Context(), c.given, c.pkg, Collect(lines));
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want_node) << c.what;
    ASSERT_EQ(runs.size(), 1u) << c.what;
    const std::string prefix = tmp / ("rt/" + c.pkg.Dir);
    std::vector<std::string> want = {npmCLI(c.want_node), "install", "--prefix", prefix, "--no-audit", "--no-fund",
                                     "--omit=dev", "--loglevel=error"};
    // The order matters to the comparison: the extra option of a lean package comes before the
    // package itself.
    if (c.pkg.Lean) want.push_back("--omit=optional");
    // The exact version is asked for, as "name@version", so npm does not pick a newer one.
    want.push_back(c.pkg.Name + "@" + c.pkg.Version);
    EXPECT_EQ(runs[0].node, c.want_node) << c.what;
    EXPECT_EQ(runs[0].args, want) << c.what;
    EXPECT_EQ(runs[0].dir, prefix) << c.what;
    // npm reads settings from variables that begin with "npm_config_", so the registry needs no
    // argument.
    EXPECT_EQ(runs[0].env, (std::map<std::string, std::string>{{"npm_config_registry", rt.NpmRegistry}}));
    // Only the last line is fixed, because lines about fetching Node.js may or may not come before
    // it.
    EXPECT_EQ(lines.back(), "Installing " + c.pkg.Label) << c.what;

    // Installed now: nothing runs again.
    EXPECT_TRUE(rt.EnsureNpm(Context(), c.given, c.pkg, Collect(lines)));
    // Still one run: the second call found the package in place and did not start npm.
    EXPECT_EQ(runs.size(), 1u) << c.what;
    // Neighbouring cases use the same package, so it is removed here; otherwise the next case
    // would find it installed and run nothing.
    ASSERT_TRUE(base::RemoveAll(rt.NpmDir(c.pkg)));
  }
}

// Three ways to fail: npm reports an error, npm succeeds without installing anything, and the
// Node.js at hand has no npm.
TEST(EnsureNpm, Failures) {
  TempDir tmp;
  const std::string n22 = FakeNode(tmp, "n22", "v22.3.0", true);
  Runtimes rt = Fresh(tmp / "rt");
  rt.RunNpm = [](const Context&, const NpmCommand&) -> base::Result<void> {
    return base::Fail(base::Error("exit status 1: npm error 404"));
  };
  auto failed = rt.EnsureNpm(Context(), n22, kClaudeAdapter, [](const std::string&) {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "installing the Claude adapter failed: exit status 1: npm error 404");

  // This runner reports success but writes no package, so the error has to come from the check
  // made after npm has ended.
  rt.RunNpm = [](const Context&, const NpmCommand&) -> base::Result<void> { return {}; };
  auto absent = rt.EnsureNpm(Context(), n22, kClaudeAdapter, [](const std::string&) {});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().Text(),
            "the Claude adapter did not install; check the internet connection and try again");

  // The downloaded Node.js has lost its npm.
  Write(tmp / "rt/node/current", "r.d/r");
  // Enough for Node() to accept the folder as installed, while no npm script exists in either
  // place npmCLI looks.
  Write(tmp / "rt/node/r.d/r/bin/node", "#!/bin/sh\n", 0755);
  auto no_npm = rt.EnsureNpm(Context(), "", kClaudeAdapter, [](const std::string&) {});
  ASSERT_FALSE(no_npm);
  EXPECT_EQ(no_npm.error().Text(),
            "the Node.js on this computer has no npm; remove it from PATH or reinstall it, then try again");
}

// Uses /bin/sh in place of Node.js, with "-c" and a script as its arguments, to control the exit
// status, error output and running time.
TEST(RunNpm, ErrorOutputWorkingFolderAndCancellation) {
  TempDir tmp;
  std::string lines;
  for (int i = 0; i < 200; i++) lines += fmt::format("{:09d}\n", i);  // 2,000 bytes
  // The error text keeps the last 400 bytes of the trimmed output. Trimming leaves 1,999 bytes, so
  // the tail starts at offset 1,599, the line break after number 159, and goes on with 160 to 199:
  // one break plus 399 bytes.
  const std::string tail = std::string(base::TrimSpace(lines)).substr(1999 - 400);
  struct Case {
    const char* script;
    std::string want;
  };
  // Without error output the message is the exit status alone, with no colon. The third case
  // prints the variable and the folder it was given, which shows that both reach the program.
  // Output on stderr with status 0 is no failure.
  const std::vector<Case> cases = {
      {R"sh(i=0; while [ $i -lt 200 ]; do printf '%09d\n' $i >&2; i=$((i+1)); done; exit 3)sh",
       "exit status 3: " + tail},
      {"exit 3", "exit status 3"},
      {R"sh(printf '%s in %s' "$npm_config_registry" "$(pwd)" >&2; exit 1)sh",
       "exit status 1: http://127.0.0.1:9/ in " + tmp.path()},
      {"echo fine >&2; exit 0", ""},
  };
  for (const auto& c : cases) {
    NpmCommand cmd{"/bin/sh", {"-c", c.script}, tmp.path(), {{"npm_config_registry", "http://127.0.0.1:9/"}}};
    auto r = runNpm(Context(), cmd);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.script;
    } else {
      ASSERT_FALSE(r) << c.script;
      EXPECT_EQ(r.error().Text(), c.want) << c.script;
    }
  }

  // Cancelling kills npm and everything it started.
  auto [ctx, cancel] = Context::WithCancel(Context());
  // Waits for the "started" file so that the cancel hits a running script. It gives up after 3,000
  // rounds of 10 ms, about 30 seconds, and cancels anyway, so the thread always ends.
  std::thread canceller([&, cancel = cancel] {
    for (int i = 0; i < 3000 && !base::Exists(tmp / "started"); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cancel();
  });
  // The sleep is a child of the shell, so ending the shell alone would leave it running. "started"
  // is a relative name and appears in the working folder, tmp.
  NpmCommand slow{"/bin/sh", {"-c", "touch started; sleep 120 & wait"}, tmp.path(), {}};
  auto r = runNpm(ctx, slow);
  // Joined before the first assertion, because a failed ASSERT returns from the test and
  // destroying a thread that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled)) << r.error().Text();

  // So does the context's deadline.
  base::RemoveAll(tmp / "started");
  // The script would run for 120 seconds, so the 200 ms limit is what ends it. The error must
  // differ from that of a cancel, so that callers can tell the two apart.
  auto late = runNpm(base::Context::WithTimeout(Context(), std::chrono::milliseconds(200)), slow);
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), base::ErrDeadlineExceeded)) << late.error().Text();
}

}  // namespace
}  // namespace runtimes
