// Finding the adapters' programs and reading versions.
#include <gtest/gtest.h>

#include "agent/providers/codex.h"
#include "agent/providers/fakes.h"
#include "agent/providers/programs.h"

namespace agent {
namespace {

// The second case lists another key first in the text, yet the program's own entry is taken. The
// case with the number 1 shows that a value of the wrong type gives "" and not a conversion error.
TEST(AdapterPrograms, BinEntryReadsATextOrAnObjectOfTexts) {
  struct Case {
    std::string bin, want;
  } cases[] = {
      {R"("cli.js")", "cli.js"},
      {R"({"other": "b.js", "claude-agent-acp": "a.js"})", "a.js"},
      {R"({"other": "b.js"})", "b.js"},
      {R"({})", ""},
      {R"({"claude-agent-acp": 1})", ""},
      {R"(["a.js"])", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    auto j = base::ParseJSON(c.bin);
    ASSERT_TRUE(j) << c.bin;
    EXPECT_EQ(BinEntry(*j, "claude-agent-acp"), c.want) << c.bin;
  }
}

TEST(AdapterPrograms, FindNpmBinTakesTheFirstRootThatHasTheProgram) {
  testing::Fakes f;
  const std::string pkg = "@agentclientprotocol/claude-agent-acp";
  // Each form of "bin" finds its file; no "bin" falls back.
  struct Case {
    std::string bin, entry;
  } forms[] = {
      {R"("bin/cli.js")", "bin/cli.js"},
      {R"({"claude-agent-acp": "dist/main.js"})", "dist/main.js"},
      {R"({"other": "dist/other.js"})", "dist/other.js"},
      {"", "dist/index.js"},
  };
  for (const auto& c : forms) {
    // The case's index in the array names its root, form0 to form3, so a package made for one form
    // cannot satisfy the lookup of another.
    const std::string root = f.tmp / ("form" + std::to_string(&c - forms));
    const std::string prog = f.Package(root, pkg, c.bin, c.entry);
    EXPECT_EQ(FindNpmBin({root}, pkg, "claude-agent-acp", "dist/index.js"), prog) << c.bin;
  }
  // Roots without it: no package.json, one that is not an object, a "bin"
  // naming a missing file.
  const std::string none = f.tmp / "none", broken = f.tmp / "broken", missing = f.tmp / "missing";
  testing::Put(broken + "/node_modules/" + pkg + "/package.json", "[1]");
  // dist/index.js is the fallback, but it does not rescue this root: the fallback replaces an
  // absent entry, not an entry whose file is missing.
  f.Package(missing, pkg, R"("gone.js")", "dist/index.js");
  const std::string good = f.tmp / "good";
  const std::string prog = f.ClaudeAdapter(good);
  // The three unusable roots come first, so this passes only if each of them is skipped without
  // ending the search.
  EXPECT_EQ(FindNpmBin({none, broken, missing, good}, pkg, "claude-agent-acp", "dist/index.js"), prog);
  EXPECT_EQ(FindNpmBin({none, broken, missing}, pkg, "claude-agent-acp", "dist/index.js"), "");
}

TEST(AdapterPrograms, TheVersionIsTheFirstThreeNumbers) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"2.1.42 (Claude Code)\n", "2.1.42"},
      {"codex-cli 0.160.0", "0.160.0"},
      {"v1.2 then 10.20.30.40", "10.20.30"},
      {"build 7.x.1, version 3.4.5", "3.4.5"},
      {"1.2.", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstVersion(c.text), c.want) << c.text;
}

// The boundary lies between 0.159.0 and 0.159.1. A missing or unreadable third part counts like 0,
// so "0.159" and "0.159.x" are older, while "0.200" is settled by its second part.
TEST(AdapterPrograms, CodexOlderThanTheMinimum) {
  struct Case {
    std::string version;
    bool older;
  } cases[] = {
      {"0.159.0", true},  {"0.158.9", true},  {"0.159.1", false}, {"0.160.0", false},
      {"1.0.0", false},   {"0.200", false},   {"0.159", true},    {"0.159.x", true},
      {"0.159.2.1", true},  // the third part keeps the dot, and so reads 0
  };
  for (const auto& c : cases) EXPECT_EQ(OlderCodex(c.version), c.older) << c.version;
}

}  // namespace
}  // namespace agent
