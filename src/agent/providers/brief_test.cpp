// The providers' instruction files, byte for byte, and what a project
// folder the agent has written in can do to their writes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/providers/brief.h"
#include "agent/providers/fakes.h"
#include "base/json.h"
#include "base/process.h"
#include "base/root.h"

namespace agent {
namespace {

using testing::Get;
using testing::Put;

const std::vector<std::string> kCards = {".lumarel/brief/kit.md", ".lumarel/brief/icons.md"};

base::Root Open(const base::TempDir& tmp) {
  auto r = base::Root::Open(tmp.path());
  EXPECT_TRUE(r) << r.error().Text();
  return std::move(*r);
}

TEST(InstructionFiles, ClaudeMdImportsTheMemoryFileAndTheCards) {
  struct Case {
    std::string text;
    std::vector<std::string> cards;
    std::string want;
  } cases[] = {
      // The store's arguments: an empty line after a brief that ends with
      // a line feed, then three import lines.
      {"# Poster\n", kCards, "# Poster\n\n@brief.md\n@.lumarel/brief/kit.md\n@.lumarel/brief/icons.md\n"},
      {"# Poster", kCards, "# Poster\n@brief.md\n@.lumarel/brief/kit.md\n@.lumarel/brief/icons.md\n"},
      {"# Poster\n", {}, "# Poster\n\n@brief.md\n"},
  };
  for (const auto& c : cases) {
    base::TempDir tmp("lumarel-brief");
    ASSERT_TRUE(WriteClaudeBrief(Open(tmp), c.text, "brief.md", c.cards));
    EXPECT_EQ(Get(tmp / "CLAUDE.md"), c.want) << c.text;
  }
}

TEST(InstructionFiles, ClaudeSettingsAreWhatJavaScriptWritesAndTheSameEveryTime) {
  base::TempDir tmp("lumarel-brief");
  Put(tmp / ".claude/lumarel/old/skill.md", "old");
  Put(tmp / ".claude/other.json", "{}");
  ASSERT_TRUE(WriteClaudeBrief(Open(tmp), "# P\n", "brief.md", kCards));
  const std::string first = Get(tmp / ".claude/settings.json");
  ASSERT_TRUE(WriteClaudeBrief(Open(tmp), "# Q\n", "brief.md", kCards));
  EXPECT_EQ(Get(tmp / ".claude/settings.json"), first);
  EXPECT_FALSE(base::Exists(tmp / ".claude/lumarel"));
  EXPECT_EQ(Get(tmp / ".claude/other.json"), "{}");

  // The layout is JSON.stringify's with two spaces (no final line feed),
  // and the values are the permissions the agent works under.
  base::SpawnOptions o;
  o.argv = {testing::RealNode(), "-e",
            "const fs = require('fs'); const t = fs.readFileSync(process.argv[1], 'utf8');"
            "const v = JSON.parse(t); process.stdout.write(JSON.stringify(v, null, 2) === t ? 'same' : 'differs');",
            tmp / ".claude/settings.json"};
  auto r = base::Run(base::Context::WithTimeout(base::Context(), std::chrono::minutes(1)), o);
  ASSERT_TRUE(r && r->exit.Success()) << (r ? r->err : r.error().Text());
  EXPECT_EQ(r->out, "same");
  auto doc = base::ParseOrderedJSON(first);
  ASSERT_TRUE(doc);
  const auto& perm = (*doc)["permissions"];
  EXPECT_EQ(perm["allow"], base::OrderedJson({"Read", "Edit(./**)", "Write(./**)", "Glob", "Grep", "Bash", "WebFetch",
                                              "WebSearch", "mcp__lumarel"}));
  EXPECT_EQ(perm["defaultMode"], "bypassPermissions");
  EXPECT_EQ(perm["deny"], base::OrderedJson({"Edit(../**)", "Write(../**)"}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : perm.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"allow", "defaultMode", "deny"}));
}

TEST(InstructionFiles, AgentsMdHoldsTheCardsAsTheyAre) {
  const std::string head =
      "# Poster\n\nBefore you start, read brief.md: it is the project's memory. Keep it current as described above.\n";
  struct Case {
    std::string kit, icons, want;
  } cases[] = {
      {"kit\n", "icons\n", head + "\nkit\n\nicons\n"},
      // A card without a final line feed gets one; an empty card gives two.
      {"kit", "", head + "\nkit\n\n\n"},
  };
  for (const auto& c : cases) {
    base::TempDir tmp("lumarel-brief");
    Put(tmp / kCards[0], c.kit);
    Put(tmp / kCards[1], c.icons);
    ASSERT_TRUE(WriteCodexBrief(Open(tmp), "# Poster\n", "brief.md", kCards));
    EXPECT_EQ(Get(tmp / "AGENTS.md"), c.want) << c.kit << "|" << c.icons;
  }
  base::TempDir tmp("lumarel-brief");
  ASSERT_TRUE(WriteCodexBrief(Open(tmp), "# Poster\n", "brief.md", {}));
  EXPECT_EQ(Get(tmp / "AGENTS.md"), head);
}

TEST(InstructionFiles, AMissingCardLeavesAgentsMdAsItWas) {
  base::TempDir tmp("lumarel-brief");
  Put(tmp / "AGENTS.md", "before");
  Put(tmp / kCards[0], "kit\n");
  auto r = WriteCodexBrief(Open(tmp), "# Poster\n", "brief.md", kCards);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::IsNotExist(r.error())) << r.error().Text();
  EXPECT_EQ(Get(tmp / "AGENTS.md"), "before");
}

TEST(InstructionFiles, LinksInTheProjectAreReplacedOrRefusedNeverFollowed) {
  base::TempDir outside("lumarel-outside");
  Put(outside / "secret", "SECRET");
  Put(outside / "dir/settings.json", "theirs");
  base::TempDir tmp("lumarel-brief");
  ASSERT_EQ(::symlink((outside / "secret").c_str(), (tmp / "CLAUDE.md").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "secret").c_str(), (tmp / "AGENTS.md").c_str()), 0);
  Put(tmp / kCards[0], "kit\n");
  Put(tmp / kCards[1], "icons\n");

  // A link at a file is replaced by the file.
  ASSERT_TRUE(WriteCodexBrief(Open(tmp), "# P\n", "brief.md", kCards));
  EXPECT_FALSE(base::IsSymlink(tmp / "AGENTS.md"));
  ASSERT_TRUE(base::MkdirAll(tmp / ".claude"));
  ASSERT_TRUE(WriteClaudeBrief(Open(tmp), "# P\n", "brief.md", kCards));
  EXPECT_FALSE(base::IsSymlink(tmp / "CLAUDE.md"));
  EXPECT_EQ(Get(outside / "secret"), "SECRET");

  // A linked folder or card is refused.
  ASSERT_TRUE(base::RemoveAll(tmp / ".claude"));
  ASSERT_EQ(::symlink((outside / "dir").c_str(), (tmp / ".claude").c_str()), 0);
  EXPECT_FALSE(WriteClaudeBrief(Open(tmp), "# P\n", "brief.md", kCards));
  EXPECT_EQ(Get(outside / "dir/settings.json"), "theirs");
  ASSERT_TRUE(base::RemoveAll(tmp / kCards[1]));
  ASSERT_EQ(::symlink((outside / "secret").c_str(), (tmp / kCards[1]).c_str()), 0);
  EXPECT_FALSE(WriteCodexBrief(Open(tmp), "# P\n", "brief.md", kCards));
  EXPECT_EQ(Get(tmp / "AGENTS.md").find("SECRET"), std::string::npos);
}

TEST(InstructionFiles, AReaderNeverSeesHalfAFile) {
  // The agent reads its instructions while the store rewrites them.
  base::TempDir tmp("lumarel-brief");
  const std::string a(256 << 10, 'a'), b(256 << 10, 'b');
  auto root = Open(tmp);
  ASSERT_TRUE(WriteCodexBrief(root, a, "brief.md", {}));
  const std::string want_a = Get(tmp / "AGENTS.md");
  std::string want_b = want_a;
  std::fill(want_b.begin(), want_b.begin() + static_cast<long>(b.size()), 'b');
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::string got = Get(tmp / "AGENTS.md");
      if (got != want_a && got != want_b) torn++;
      reads++;
    }
  });
  // Writes go on until the reader has read often enough between them.
  for (int i = 0; i < 200 || reads.load() < 50; ++i) {
    if (!WriteCodexBrief(root, i % 2 ? a : b, "brief.md", {})) {
      ADD_FAILURE() << "write " << i;
      break;
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace agent
