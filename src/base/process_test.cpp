#include "base/process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/time.h"

namespace base {
namespace {

SpawnOptions Sh(const std::string& script) {
  SpawnOptions o;
  o.argv = {"sh", "-c", script};
  return o;
}

TEST(Process, ExitTextsAsGoPrintsThem) {
  struct Case {
    std::string script, want;
  } cases[] = {
      {"exit 0", "exit status 0"},
      {"exit 3", "exit status 3"},
      {"kill -9 $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
  };
  for (const auto& c : cases) {
    auto r = base::Run({}, Sh(c.script));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->exit.Text(), c.want) << c.script;
  }
}

TEST(Process, CapturesOutputEnvDirAndInput) {
  SpawnOptions o = Sh("echo out:$FOO:$(pwd); echo err >&2; cat");
  o.env = std::map<std::string, std::string>{{"FOO", "bar"}, {"PATH", "/usr/bin:/bin"}};
  o.dir = "/tmp";
  auto r = base::Run({}, o, 1 << 20, "from stdin");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "out:bar:/tmp\nfrom stdin");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_TRUE(r->exit.Success());

  auto capped = base::Run({}, Sh("head -c 100000 /dev/zero"), 1000);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->out.size(), 1000u);
  EXPECT_TRUE(capped->exit.Success());  // the rest was drained, no SIGPIPE

  // Error output into the output pipe: both in order, and Run still ends.
  SpawnOptions merged = Sh("echo one; echo two >&2; echo three");
  merged.stderr_to_stdout = true;
  auto m = base::Run(base::Context::WithTimeout(base::Context(), std::chrono::seconds(60)), merged, 1 << 20);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->timed_out);
  EXPECT_EQ(m->out, "one\ntwo\nthree\n");
  EXPECT_EQ(m->err, "");
}

TEST(Process, MissingProgramIsAnError) {
  SpawnOptions o;
  o.argv = {"no-such-program-xyz"};
  auto r = Process::Spawn(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "exec: \"no-such-program-xyz\": executable file not found in $PATH");
}

TEST(Process, TimeoutKillsTheWholeGroup) {
  int64_t start = MonotonicNano();
  auto r = base::Run(Context::WithTimeout({}, std::chrono::milliseconds(200)), Sh("sleep 30 & sleep 30; echo never"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit.Text(), "signal: killed");
  // The background sleep held no pipe open: that would take its 30 s.
  EXPECT_LT((MonotonicNano() - start) / 1000000, 20000);
}

TEST(Process, ChildSeesOnlyTheDescriptorsItIsGiven) {
  // An extra pipe at fd 3 (child writes) and fd 4 (child reads), as the
  // browser's debugging pipe needs; fd 5 and up must be closed in the child.
  SpawnOptions o = Sh("read line <&4; echo \"got:$line\" >&3; ls /proc/self/fd | sort -n | tr '\\n' ' '");
  o.pipe_stdout = true;
  o.extra_pipes = {{3, false}, {4, true}};
  auto p = Process::Spawn(o);
  ASSERT_TRUE(p) << p.error().Text();
  ASSERT_EQ(p->ExtraFds().size(), 2u);
  ASSERT_EQ(::write(p->ExtraFds()[1], "hi\n", 3), 3);
  p->CloseExtra(1);
  char buf[64] = {};
  ssize_t n = ::read(p->ExtraFds()[0], buf, sizeof buf - 1);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "got:hi\n");
  std::string fds;
  while ((n = ::read(p->StdoutFd(), buf, sizeof buf)) > 0) fds.append(buf, static_cast<size_t>(n));
  // ls itself opens one descriptor for /proc/self/fd.
  EXPECT_EQ(fds.substr(0, 10), "0 1 2 3 4 ");
  EXPECT_EQ(fds.size(), 12u) << fds;
  EXPECT_TRUE(p->Wait().Success());
}

TEST(Process, SigpipeIsRestoredInChildren) {
  IgnoreSigpipe();
  // yes | head: yes must die of SIGPIPE, not spin on EPIPE.
  auto r = base::Run(Context::WithTimeout({}, std::chrono::seconds(5)), Sh("yes | head -c 10 >/dev/null; echo done"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "done\n");
}

}  // namespace
}  // namespace base
