/*
 * Checks where the default log file lives, what reaches it, with which modes, and how an overfull
 * log is moved aside. Code that calls LogToFile runs inside EXPECT_EXIT, so the open log belongs
 * to a child process and the parent keeps none. The child reports a failed open through its exit
 * code, and the parent then reads the files left on disk. The path test needs no child; it changes
 * the environment through Env.
 */
#include "app/log.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"

namespace app {
namespace {

// Sets an environment variable for the test's length (unset: nullopt).
class Env {
 public:
  // The old value is copied before setenv runs, since the pointer from getenv may not survive the
  // change. The name is kept as a bare pointer, so it must outlive the object, as a literal does.
  Env(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LogFile, LivesInTheStateFolder) {
  struct Case {
    std::optional<std::string> state, home;
    std::string want;
  } cases[] = {
      {"/s", "/h", "/s/LumarelByOndrel/lumarel.log"},
      {std::nullopt, "/h", "/h/.local/state/LumarelByOndrel/lumarel.log"},
      {"relative", "/h", "/h/.local/state/LumarelByOndrel/lumarel.log"},  // only an absolute one counts
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Both guards end with the loop body, so each case starts from the environment the test began
    // with.
    Env state("XDG_STATE_HOME", c.state);
    Env home("HOME", c.home);
    EXPECT_EQ(DefaultLogFile(), c.want) << c.state.value_or("-") << " " << c.home.value_or("-");
  }
}

// Each case runs in a child process: the log file is the process's own.
TEST(LogFile, EveryLineReachesThePrivateFile) {
  base::TempDir tmp("log");
  const std::string log = tmp / "state/LumarelByOndrel/lumarel.log";
  EXPECT_EXIT(
      {
        if (!LogToFile(log, "Lumarel 1.2.3 started")) std::_Exit(1);
        Logger quiet(false);
        quiet.Error("lumarel folder: no room");
        quiet.Warning("brand fonts: offline");  // not on standard error, but in the file
        std::_Exit(LogFile() == log ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "ERR \\| lumarel folder: no room");
  auto text = base::ReadFile(log);
  ASSERT_TRUE(text);
  // Trimming drops the final line feed, which could otherwise add an empty fourth element.
  auto lines = base::Split(base::TrimSpace(*text), "\n");
  ASSERT_EQ(lines.size(), 3u) << *text;
  EXPECT_TRUE(lines[0].starts_with("--- ") && lines[0].ends_with("Z Lumarel 1.2.3 started")) << lines[0];
  EXPECT_EQ(lines[1], "ERR | lumarel folder: no room");
  EXPECT_EQ(lines[2], "WRN | brand fonts: offline");
  struct stat st{};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode holds beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(base::Dir(log).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(LogFile, AFullLogIsMovedAside) {
  base::TempDir tmp("log");
  const std::string log = tmp / "lumarel.log";
  const std::string full(kLogCap + 1, 'a');
  ASSERT_TRUE(base::WriteFile(log, full));
  // Full at the start.
  EXPECT_EXIT(
      {
        if (!LogToFile(log, "started")) std::_Exit(1);
        Logger().Error("first");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(base::ReadFile(log + ".1").value_or("?"), full);
  auto text = base::ReadFile(log).value_or("?");
  EXPECT_TRUE(text.starts_with("--- ") && text.ends_with(" started\nERR | first\n")) << text;

  // Full while running.
  const std::string big = "ERR | " + std::string(kLogCap, 'b') + "\n";
  // The log still holds the short lines of the first run. They are gone from both files at the
  // end: the oversized line starts a file of its own, and "last" then moves that file to ".1" in
  // place of what was there. A file begun while running has no "--- " line.
  EXPECT_EXIT(
      {
        if (!LogToFile(log, "started")) std::_Exit(1);
        Logger().Error(std::string(kLogCap, 'b'));
        Logger().Error("last");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(base::ReadFile(log).value_or("?"), "ERR | last\n");
  EXPECT_EQ(base::ReadFile(log + ".1").value_or("?"), big);
}

}  // namespace
}  // namespace app
