// The terminal registry with real commands: shells and direct programs,
// capped output, exit codes and signals, and kills that take the whole
// process group.
#include <gtest/gtest.h>

#include <thread>

#include "agent/terminals.h"
#include "agent/testutil.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"

namespace agent {
namespace {

using testing::Eventually;
using testing::PidIn;
using testing::Gone;

// Waits for the command's end and returns its final output record.
base::Json Finish(Terminals& t, const std::string& id) {
  // Waiting first makes the record final: Output adds "exitStatus" only after the end. The 60
  // second bound turns a command that hangs into a failed expectation instead of a stuck test.
  auto w = t.Wait(base::Context::WithTimeout(base::Context(), std::chrono::seconds(60)), id);
  EXPECT_TRUE(w) << (w ? "" : w.error().Text());
  auto o = t.Output(id);
  EXPECT_TRUE(o);
  return o ? *o : base::Json();
}

// Each case runs one command to its end and compares the whole record as text, so a missing, extra
// or renamed key fails as well as a wrong value.
TEST(Terminals, CommandsOutputAndEnds) {
  base::TempDir dir("agent-term");
  struct Case {
    const char* name;
    Terminals::Command cmd;
    std::string want;  // the final output record
  };
  const Case cases[] = {
      {"a line with spaces runs through sh", {.command = "echo one two; echo err >&2; exit 3"},
       R"({"exitStatus":{"exitCode":3},"output":"one two\nerr\n","truncated":false})"},
      {"a command with args runs without a shell", {.command = "echo", .args = {"$HOME", "a;b"}},
       R"({"exitStatus":{"exitCode":0},"output":"$HOME a;b\n","truncated":false})"},
      {"a program found on the search path", {.command = "printf", .args = {"%s-%s", "x", "y"}},
       R"({"exitStatus":{"exitCode":0},"output":"x-y","truncated":false})"},
      {"ten bytes with a limit of four keep the last four", {.command = "printf 0123456789", .limit = 4},
       R"({"exitStatus":{"exitCode":0},"output":"6789","truncated":true})"},
      {"a limit of ten keeps all ten", {.command = "printf 0123456789", .limit = 10},
       R"({"exitStatus":{"exitCode":0},"output":"0123456789","truncated":false})"},
      {"a pair replaces an inherited variable", {.command = "printf %s \"$HOME\"", .env = {{"HOME", "/elsewhere"}}},
       R"({"exitStatus":{"exitCode":0},"output":"/elsewhere","truncated":false})"},
      {"later pairs win", {.command = "printf %s \"$X\"", .env = {{"X", "1"}, {"X", "2"}}},
       R"({"exitStatus":{"exitCode":0},"output":"2","truncated":false})"},
      {"the working folder is set", {.command = "pwd", .dir = dir.path()},
       R"({"exitStatus":{"exitCode":0},"output":")" + dir.path() + R"(\n","truncated":false})"},
      {"standard input is empty", {.command = "cat; echo end"},
       R"({"exitStatus":{"exitCode":0},"output":"end\n","truncated":false})"},
      {"a command that kills itself reports the signal", {.command = "kill -9 $$"},
       R"({"exitStatus":{"signal":"signal: killed"},"output":"","truncated":false})"},
      {"output that is not UTF-8 is kept as bytes", {.command = "printf 'a\\377b'"},
       "{\"exitStatus\":{\"exitCode\":0},\"output\":\"a\xEF\xBF\xBD" "b\",\"truncated\":false}"},
  };
  // The cases share one registry and none is released, so ended terminals pile up in it while
  // later ones start and must not disturb them.
  Terminals t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = t.Start(c.cmd);
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_TRUE(base::HasPrefix(*id, "term-"));
    // The last case prints the byte 0xFF, which is not valid UTF-8 and would make a strict dump
    // throw. With the replace handler it is written as U+FFFD, the bytes EF BF BD in the expected
    // text.
    EXPECT_EQ(Finish(t, *id).dump(-1, ' ', false, base::Json::error_handler_t::replace), c.want);
  }
}

// Checks how Start bounds the limit, then that a failed spawn and unknown ids come back as errors.
TEST(Terminals, LimitsAndUnknownIds) {
  Terminals t;
  // A limit of zero or a negative one gives 1 MiB; one past 16 MiB gives 16 MiB.
  struct Case {
    int64_t limit;
    size_t kept;
  };
  for (const Case& c : {Case{0, 1u << 20}, Case{-5, 1u << 20}, Case{int64_t{1} << 40, 16u << 20}}) {
    // 17000000 bytes is more than the largest limit of 16777216, so all three cases must cut their
    // output and the size kept equals the limit in force.
    auto id = t.Start({.command = "head -c 17000000 /dev/zero", .limit = c.limit});
    ASSERT_TRUE(id);
    auto out = Finish(t, *id);
    EXPECT_EQ(out["output"].get<std::string>().size(), c.kept) << c.limit;
    EXPECT_EQ(out["truncated"], true);
  }
  // The non-empty args matter: they make Start execute the path directly, so the spawn itself
  // fails. As a line for sh the shell would start, and the missing program would show only as its
  // exit code.
  auto bad = t.Start({.command = "/nonexistent/program", .args = {"x"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "fork/exec /nonexistent/program: no such file or directory");
  // The three are the loop's terminals, which have ended but were never released.
  EXPECT_EQ(t.Count(), 3u);  // a failed start registers nothing
  EXPECT_EQ(t.Output("term-x").error().Text(), "unknown terminal term-x");
  EXPECT_EQ(t.Wait(base::Context(), "term-x").error().Text(), "unknown terminal term-x");
  EXPECT_EQ(t.Kill("term-x", false).error().Text(), "unknown terminal term-x");
  EXPECT_EQ(t.Kill("term-x", true).error().Text(), "unknown terminal term-x");
}


// Follows one terminal through running, killed and released, with a background child that must die
// along with its shell.
TEST(Terminals, KillEndsTheWholeGroup) {
  base::TempDir dir("agent-term");
  Terminals t;
  std::string pidfile = dir / "bg";
  // The shell writes the pid of its background sleep to the file for the test to watch. The final
  // wait keeps the shell itself running, so its end can come only from the kill.
  auto id = t.Start({.command = "sleep 60 & echo $! > " + pidfile + "; echo hi; wait"});
  ASSERT_TRUE(id);
  pid_t bg = PidIn(pidfile);
  ASSERT_GT(bg, 0);
  EXPECT_FALSE(Gone(bg));
  auto before = t.Output(*id);
  // The shell is still waiting for the sleep, so the record must not yet have an exit status.
  EXPECT_FALSE(before->contains("exitStatus"));
  // Without release the id stays registered, which is why Finish can still wait on it and read the
  // output.
  ASSERT_TRUE(t.Kill(*id, false));
  auto out = Finish(t, *id);
  EXPECT_EQ(out.dump(), R"({"exitStatus":{"signal":"signal: killed"},"output":"hi\n","truncated":false})");
  // Finish covers the end of the shell, not of the sleep it started, so the sleep's end has to be
  // polled for.
  EXPECT_TRUE(Eventually([&] { return Gone(bg); })) << bg;
  // Killed, it is still there to read; a second kill does nothing.
  EXPECT_TRUE(t.Kill(*id, false));
  EXPECT_TRUE(t.Output(*id));
  ASSERT_TRUE(t.Kill(*id, true));
  EXPECT_EQ(t.Output(*id).error().Text(), "unknown terminal " + *id);
}

TEST(Terminals, AShellThatLeavesABackgroundChildEndsAndAKillStillTakesTheChild) {
  base::TempDir dir("agent-term");
  Terminals t;
  std::string pidfile = dir / "bg";
  // The shell ends at once; the sleep keeps the output pipe open, and
  // outlasts the wait for its end.
  auto id = t.Start({.command = "sleep 1000 & echo $! > " + pidfile + "; echo hi"});
  ASSERT_TRUE(id);
  // Finish waits at most 60 seconds and the sleep lasts 1000, so a Wait that held out for the pipe
  // to close would time out here.
  auto out = Finish(t, *id);
  EXPECT_EQ(out.dump(), R"({"exitStatus":{"exitCode":0},"output":"hi\n","truncated":false})");
  pid_t bg = PidIn(pidfile);
  // The shell's own end must not take the background child along; only the kill below does that.
  EXPECT_FALSE(Gone(bg));
  // Ended by itself, its shell is gone: a kill still ends what it left,
  // and the record stays to read until the release.
  ASSERT_TRUE(t.Kill(*id, false));
  EXPECT_TRUE(Eventually([&] { return Gone(bg); })) << bg;
  // The late kill must not rewrite how the shell ended: the record still says exit code 0, not a
  // signal.
  EXPECT_EQ(t.Output(*id)->dump(), out.dump());
  ASSERT_TRUE(t.Kill(*id, true));
  EXPECT_EQ(t.Count(), 0u);
}

// Cancelling a wait must give up only the waiting, not the command.
TEST(Terminals, WaitEndsWithItsContextAndTheCommandRunsOn) {
  Terminals t;
  auto id = t.Start({.command = "sleep 60"});
  ASSERT_TRUE(id);
  auto [ctx, cancel] = base::Context::WithCancel(base::Context());
  // Wait blocks this thread, so the cancel comes from another. It may land before or during the
  // wait, and both must end it with ErrCanceled.
  std::thread canceller([&, cancel = cancel] { cancel(); });
  auto w = t.Wait(ctx, *id);
  canceller.join();
  ASSERT_FALSE(w);
  EXPECT_TRUE(base::Is(w.error(), base::ErrCanceled));
  // No exit status means that the sleep is still running. It is killed when t is destroyed at the
  // end of the test.
  EXPECT_FALSE(t.Output(*id)->contains("exitStatus"));
}

TEST(Terminals, KillAllLeavesNothing) {
  base::TempDir dir("agent-term");
  // Declared outside the block so that the pids can still be checked after the registry is
  // destroyed.
  std::vector<pid_t> bg;
  {
    Terminals t;
    for (int i = 0; i < 3; ++i) {
      std::string pidfile = dir / ("bg" + std::to_string(i));
      // The foreground sleep keeps each command running, so KillAll meets live groups rather than
      // ended ones.
      ASSERT_TRUE(t.Start({.command = "sleep 60 & echo $! > " + pidfile + "; sleep 60"}));
      // PidIn returns once the pid is in the file, so the background child already exists when
      // KillAll runs.
      bg.push_back(PidIn(pidfile));
    }
    t.KillAll();
    EXPECT_EQ(t.Count(), 0u);
  }
  // By now the destructor has also run KillAll, on a list that was already empty.
  for (pid_t p : bg) EXPECT_TRUE(Eventually([&] { return Gone(p); })) << p;
}

}  // namespace
}  // namespace agent
