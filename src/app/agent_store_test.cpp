#include "app/agent_store.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <map>

#include "agent/providers/claude.h"
#include "agent/providers/codex.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "lumarel/store.h"

namespace app {
namespace {

// The brief writers follow the folder they were handed, not its old path:
// a project renamed while its files are written gets them in its new place,
// and nothing is written at the old name.
TEST(StoreAgentOptions, BriefWritersWriteBeneathTheOpenedFolder) {
  base::TempDir tmp("agent-store");
  auto env = std::make_shared<agent::AgentEnv>(std::map<std::string, std::string>{});
  std::vector<std::shared_ptr<agent::Provider>> providers = {
      std::make_shared<agent::Claude>(agent::Claude::Options{.env = env}),
      std::make_shared<agent::Codex>(agent::Codex::Options{.env = env}),
  };
  auto store = lumarel::Store::New({.root = tmp.path() + "/projects", .agent = StoreAgentOptions(providers)});
  ASSERT_TRUE(store) << store.error().Text();
  auto p = (*store)->Create("Poster", "feed", 0, 0);
  ASSERT_TRUE(p) << p.error().Text();
  auto folder = lumarel::ProjectFolder::Open(p->path);
  ASSERT_TRUE(folder);

  const std::string moved = tmp.path() + "/projects/Renamed.lumarel";
  ASSERT_EQ(::rename(p->path.c_str(), moved.c_str()), 0);
  ASSERT_TRUE(base::RemoveAll(moved + "/CLAUDE.md"));
  ASSERT_TRUE(base::RemoveAll(moved + "/AGENTS.md"));
  auto r = (*store)->WriteAgentFiles(*folder);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(base::Exists(moved + "/CLAUDE.md"));
  EXPECT_TRUE(base::Exists(moved + "/.claude/settings.json"));
  EXPECT_TRUE(base::Exists(moved + "/AGENTS.md"));
  EXPECT_FALSE(base::Exists(p->path));
}

}  // namespace
}  // namespace app
