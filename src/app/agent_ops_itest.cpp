// Prompts and the undo of a turn through the lumarel-call harness, with the
// fake agent on the official protocol SDK as the only provider.
#include <gtest/gtest.h>

#include <thread>

#include "app/testing/call_session.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"

namespace app::testkit {
namespace {

using base::Json;

constexpr auto kTurn = std::chrono::seconds(60);

std::vector<Json> ReadLog(const std::string& path) {
  std::vector<Json> out;
  auto text = base::ReadFile(path);
  if (!text) return out;
  for (const auto& line : base::Split(*text, "\n")) {
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

// "diff -r" of two folders: its output, "" when they are the same.
std::string Diff(const std::string& a, const std::string& b) {
  base::SpawnOptions so;
  so.argv = {"diff", "-r", a, b};
  so.pipe_stdout = true;
  so.pipe_stderr = true;
  auto r = base::Run(base::Context(), std::move(so));
  return r ? r->out + r->err : r.error().Text();
}

class AgentOpsFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> agent = {"node", std::string(LUMAREL_SOURCE_DIR) + "/testdata/js/fake-agent/agent.js",
                                      "prompt=script", "log=" + Log()};
    auto s = CallSession::Start({LUMAREL_CALL, tmp_.path(), false, {}, {"--agent", Json(agent).dump()}});
    ASSERT_TRUE(s) << s.error().Text();
    s_ = std::move(*s);
    auto p = s_->CreateProject("Spring sale");
    ASSERT_FALSE(p.id.empty());
    id_ = p.id;
    dir_ = p.path;
    Json designs = s_->Call("Designs", {id_});
    ASSERT_TRUE(designs["ok"]) << designs;
    design_ = designs["result"][0]["id"];
  }
  std::string Log() const { return tmp_ / "agent-requests.jsonl"; }

  // Sends the prompt and waits for the turn's end; the user message the
  // agent received.
  std::string Send(const std::string& design, Json prompt) {
    size_t from = s_->Events().size();
    Json r = s_->Call("Send", {id_, design, prompt});
    EXPECT_TRUE(r["ok"]) << r;
    auto done = s_->WaitEvent(
        [](const Json& e) {
          return e["event"] == "agent:event" && (e["payload"]["kind"] == "done" || e["payload"]["kind"] == "error");
        },
        from, kTurn);
    EXPECT_TRUE(done) << "the turn did not end";
    if (done) EXPECT_EQ((*done)["payload"]["kind"], "done") << *done;
    std::string last;
    for (const Json& l : ReadLog(Log())) {
      if (l["method"] == "session/prompt") last = l["params"]["prompt"].back()["text"];
    }
    return last;
  }

  base::TempDir tmp_{"agent-ops"};
  std::unique_ptr<CallSession> s_;
  std::string id_, dir_, design_;
};

TEST_F(AgentOpsFlow, TheUserMessageCarriesTheContext) {
  const std::string steps = "[]";
  // A hand edit of the design on screen.
  std::string scene = dir_ + "/designs/" + design_ + "/scene.json";
  auto text = base::ReadFile(scene);
  ASSERT_TRUE(text);
  Json doc = Json::parse(*text);
  struct Case {
    std::string name;
    Json prompt;
    std::string want;
  };
  const std::string line = "[Lumarel] The user is on design designs/" + design_ + "/.";
  const Case cases[] = {
      {"one design", {{"text", steps}, {"mode", "creative"}}, line},
      {"several designs",
       {{"text", steps}, {"mode", "strict"}, {"designIds", {"d_09", design_}}},
       "[Lumarel] Designs (the user picked these together; apply the request to each): designs/d_09/, designs/" +
           design_ + "/."},
      {"selected parts",
       {{"text", steps}, {"mode", "creative"}, {"layerIds", {"h1", "sub"}}},
       line + " The user selected these parts of the poster (data-layer ids in its code): h1, sub. Apply the request "
              "to them and keep the rest as it is."},
  };
  for (const Case& c : cases) EXPECT_EQ(Send(design_, c.prompt), c.want + "\n\n" + steps) << c.name;

  doc["parts"] = {{"h1", {{"color", "#ffffff"}}}};
  ASSERT_TRUE(base::WriteFile(scene, doc.dump()));
  EXPECT_EQ(Send(design_, {{"text", steps}, {"mode", "creative"}}),
            line + " Edited by hand (scene.json parts and pins; keep them unless the request is about them): designs/" +
                design_ + "/: part h1 (color).\n\n" + steps);

  // A brand no saved kit has: refused before anything is sent.
  EXPECT_EQ(s_->Error("Send", {id_, design_, {{"text", steps}, {"mode", "creative"}, {"brand", "no-such-kit"}}}).empty(),
            false);
}

TEST_F(AgentOpsFlow, ATurnIsUndoneByteForByte) {
  ASSERT_TRUE(base::CopyDir(dir_ + "/designs", tmp_ / "before"));
  const std::string d = dir_ + "/designs/" + design_;
  Json steps = Json::array({
      {{"op", "write"}, {"path", d + "/layers/badge.tsx"}, {"content", "export default () => <b>new</b>;\n"}},
      {{"op", "write"}, {"path", d + "/scene.json"}, {"content", R"({"layers":[{"id":"badge"}]})"}},
  });
  Send(design_, {{"text", steps.dump()}, {"mode", "creative"}});
  ASSERT_TRUE(base::Exists(d + "/layers/badge.tsx"));
  ASSERT_NE(Diff(tmp_ / "before", dir_ + "/designs"), "");
  for (int round = 0; round < 2; ++round) {
    Json r = s_->Call("RestoreDesign", {id_, design_});
    ASSERT_TRUE(r["ok"]) << r;
    EXPECT_EQ(Diff(tmp_ / "before", dir_ + "/designs"), "") << round;
  }
  EXPECT_EQ(s_->Error("RestoreDesign", {id_, "d_99"}), "there is no earlier version of this design to go back to");
}

TEST_F(AgentOpsFlow, ARefusedPromptKeepsTheUndoPointOfTheRunningTurn) {
  ASSERT_TRUE(base::CopyDir(dir_ + "/designs", tmp_ / "before"));
  const std::string mid = dir_ + "/designs/" + design_ + "/layers/mid.tsx";
  // A turn that writes, then waits on a long command until it is stopped.
  Json steps = Json::array({
      {{"op", "write"}, {"path", mid}, {"content", "half done"}},
      {{"op", "create"}, {"name", "t"}, {"command", "sleep"}, {"args", {"60"}}},
      {{"op", "wait"}, {"name", "t"}},
  });
  Json sent = s_->Call("Send", {id_, design_, {{"text", steps.dump()}, {"mode", "creative"}}});
  ASSERT_TRUE(sent["ok"]) << sent;
  // The agent's write is a file to look for; no event announces it.
  auto until = std::chrono::steady_clock::now() + kTurn;
  while (!base::Exists(mid) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(base::Exists(mid));
  EXPECT_EQ(s_->Error("Send", {id_, design_, {{"text", "[]"}, {"mode", "creative"}}}),
            "the agent is still working; stop it first");
  ASSERT_TRUE(s_->Call("Stop")["ok"]);
  ASSERT_TRUE(s_->Call("RestoreDesign", {id_, design_})["ok"]);
  EXPECT_EQ(Diff(tmp_ / "before", dir_ + "/designs"), "");
}

// An agent that writes after its turn ended: undoing that write puts the
// design back as it was just before it, the person's edits since the turn
// and the turn's own work kept; the prompt's undo point stays as it was.
TEST_F(AgentOpsFlow, UndoingAWriteAfterTheTurnKeepsWhatCameBeforeIt) {
  ASSERT_TRUE(s_->Call("OpenProject", {id_})["ok"]);
  const std::string d = dir_ + "/designs/" + design_;
  auto changed = [&](size_t from, bool own) {
    return s_->WaitEvent(
        [&](const Json& e) {
          return e["event"] == "design:changed" && e["payload"]["designId"] == design_ && e["payload"]["own"] == own;
        },
        from, kTurn);
  };
  struct Case {
    std::string name;
    Json edit;  // the person's edit after the turn, through the page's operation
  };
  const Case cases[] = {
      {"a hand edit after the turn", Json::array({{{"op", "remove"}, {"id", "h1"}}})},
      {"no edit after the turn", Json()},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string turn_file = "layers/turn" + std::to_string(++n) + ".tsx";
    ASSERT_TRUE(base::CopyDir(dir_ + "/designs", tmp_ / ("prompted" + std::to_string(n))));
    Json steps = Json::array({{{"op", "write"}, {"path", d + "/" + turn_file}, {"content", "export default 1;\n"}}});
    Send(design_, {{"text", steps.dump()}, {"mode", "creative"}});
    if (!c.edit.is_null()) {
      size_t from = s_->Events().size();
      Json edited = s_->Call("EditScene", {id_, design_, c.edit});
      ASSERT_TRUE(edited["ok"]) << edited;
      ASSERT_TRUE(changed(from, true)) << "the watch did not see the hand edit";
    }
    const std::string kept = tmp_ / ("kept" + std::to_string(n));
    ASSERT_TRUE(base::CopyDir(dir_ + "/designs", kept));

    // Written into the folder as the agent would, with no turn running.
    size_t from = s_->Events().size();
    ASSERT_TRUE(base::WriteFile(d + "/scene.json", R"({"layers":[{"id":"late"}]})"));
    ASSERT_TRUE(base::WriteFile(d + "/layers/late.tsx", "export default 2;\n"));
    ASSERT_TRUE(changed(from, false)) << "the watch did not see the late write";
    ASSERT_NE(Diff(kept, dir_ + "/designs"), "");

    Json r = s_->Call("UndoLateWrite", {id_, design_});
    ASSERT_TRUE(r["ok"]) << r;
    EXPECT_EQ(Diff(kept, dir_ + "/designs"), "");
    // The undo of the turn itself still goes back to its prompt.
    ASSERT_TRUE(s_->Call("RestoreDesign", {id_, design_})["ok"]);
    EXPECT_EQ(Diff(tmp_ / ("prompted" + std::to_string(n)), dir_ + "/designs"), "");
  }
}

}  // namespace
}  // namespace app::testkit
