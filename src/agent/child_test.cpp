// What the agent starts ends when we do, however we end: a process that
// starts a terminal or the adapter is killed with SIGKILL, and the shell
// and what it left in the background must then be gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "agent/provider.h"
#include "agent/terminals.h"
#include "agent/testutil.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"

namespace agent {
namespace {

using testing::Eventually;
using testing::PidIn;
using testing::Gone;


TEST(GroupGuard, WhatWeStartedEndsWhenWeAreKilled) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& script)> start;  // in the doomed process
    std::string tail;  // how the script goes on once it has written its pids
  };
  const Case cases[] = {
      {"a terminal whose shell waits", [](const std::string& script) {
         static Terminals t;  // never destroyed: the process is killed first
         return t.Start({.command = script}).has_value();
       }, "wait"},
      {"a terminal whose shell has ended", [](const std::string& script) {
         static Terminals t;
         return t.Start({.command = script}).has_value();
       }, "true"},
      // The adapter would end at the end of its input by itself; what it
      // left in the background would not.
      {"the adapter", [](const std::string& script) {
         static std::shared_ptr<Transport> kept;
         auto tr = StartProcess({.argv = {"sh", "-c", script}, .env = base::Environ()});
         if (tr) kept = *tr;
         return tr.has_value();
       }, "exec cat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::TempDir dir("agent-guard");
    const std::string sh = dir / "sh", bg = dir / "bg";
    const std::string script = "sleep 1000 & echo $! > " + bg + ".tmp; mv " + bg + ".tmp " + bg + "; echo $$ > " + sh +
                               ".tmp; mv " + sh + ".tmp " + sh + "; " + c.tail;
    pid_t doomed = fork();
    ASSERT_GE(doomed, 0);
    if (doomed == 0) {
      if (!c.start(script)) _exit(1);
      for (;;) pause();
    }
    pid_t shell = PidIn(sh), background = PidIn(bg);
    ASSERT_GT(shell, 0);
    ASSERT_GT(background, 0);
    EXPECT_FALSE(Gone(background));
    ASSERT_EQ(kill(doomed, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(doomed, &status, 0), doomed);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_TRUE(Eventually([&] { return Gone(shell); })) << shell;
    EXPECT_TRUE(Eventually([&] { return Gone(background); })) << background;
  }
}

}  // namespace
}  // namespace agent
