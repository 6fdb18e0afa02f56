/*
 * Runs SystemBrowser against small shell scripts in a temporary folder in place of a real opener.
 * The tests cover which addresses reach the program and in what form, an opener that doesn't exit,
 * and openers that fail. Scripts and tests talk through files in that folder.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "cloud/client.h"

namespace cloud {
namespace {

class Opener : public ::testing::Test {
 protected:
  // A stand-in for xdg-open that writes its argument count and arguments.
  std::string Program(int exit_code) {
    std::string path = dir_ + "/open-" + std::to_string(exit_code);
    // The first line written is the argument count, so one argument with a blank can't pass for
    // two. Each run overwrites the file.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + dir_ + "/args'\nexit " +
                         std::to_string(exit_code) + "\n";
    EXPECT_TRUE(base::WriteFile(path, script, 0755));
    return path;
  }
  // Gives "" when the file can't be read, as when the program never ran.
  std::string Args() {
    auto a = base::ReadFile(dir_ + "/args");
    return a ? *a : "";
  }

  // tmp_ must stay above dir_: members are initialised in order, and dir_ refers to the path tmp_
  // returns.
  base::TempDir tmp_{"opener"};
  const std::string& dir_ = tmp_.path();
};

TEST_F(Opener, OnlyWebAddressesReachTheProgram) {
  auto open = SystemBrowser(Program(0));
  for (std::string bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://files.example/x", "mailto:a@b.example",
                          "", "--help", "https://exa mple.com/", "https://example.com/\n--x", "/etc/passwd"}) {
    auto r = open(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), "only http and https addresses are opened in the browser") << bad;
  }
  EXPECT_EQ(Args(), "");

  // One argument, as given: no shell ever reads it.
  for (std::string url : {"https://auth.example/authorize?a=1&b=$(touch%20x);`id`|'q'", "HTTP://127.0.0.1:5/callback"}) {
    ASSERT_TRUE(open(url)) << url;
    // open has seen the program exit by now, so the file is complete. The upper-case scheme passes
    // the check and arrives unchanged.
    EXPECT_EQ(Args(), "1\n" + url + "\n");
  }
}

TEST_F(Opener, AnOpenerStillRunningAtItsVerdictCountsAsOpened) {
  // A browser run in the foreground: the opener stays until told to go.
  std::string path = dir_ + "/foreground";
  std::string script = "#!/bin/sh\nwhile [ ! -e '" + dir_ + "/go' ]; do sleep 0.01; done\n";
  ASSERT_TRUE(base::WriteFile(path, script, 0755));
  // The five seconds pass on the fake clock, while the real script is still looping.
  base::FakeClock clock;
  auto r = SystemBrowser(path, clock)("https://example.com/");
  EXPECT_TRUE(r) << r.error().Text();
  // Asked after 2, 4 ... 64 ms, then every 100 ms, for five seconds.
  auto sleeps = clock.Sleeps();
  // Six sleeps from 2 to 64 ms make 126 ms, and 49 more of 100 ms reach 5026 ms, the first total
  // past the verdict.
  ASSERT_GE(sleeps.size(), 7u);
  EXPECT_EQ(sleeps[0], std::chrono::milliseconds(2));
  EXPECT_EQ(sleeps[5], std::chrono::milliseconds(64));
  for (size_t i = 6; i < sleeps.size(); i++) EXPECT_EQ(sleeps[i], std::chrono::milliseconds(100)) << i;
  EXPECT_GE(clock.Slept(), std::chrono::seconds(5));
  EXPECT_LT(clock.Slept(), std::chrono::seconds(5) + std::chrono::milliseconds(100));
  // Lets the script leave its loop, which would otherwise outlast the test.
  ASSERT_TRUE(base::WriteFile(dir_ + "/go", ""));
}

TEST_F(Opener, FailuresOfTheOpener) {
  auto failing = Program(3);
  auto r = SystemBrowser(failing)("https://example.com/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "could not open the browser: " + failing + ": exit status 3");

  // Only the start of the text is compared, as the rest depends on how starting the program fails.
  auto missing = SystemBrowser(dir_ + "/no-such-opener")("https://example.com/");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Text().starts_with("could not open the browser: ")) << missing.error().Text();
}

}  // namespace
}  // namespace cloud
