// The declared-argument parser: arity, conversions, defaults, flags in any
// place, the words of an inner command, usage lines and help, whole errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gofmt.h"
#include "base/strings.h"
#include "dev.h"

namespace {

using dev::Kind;

// Drives dev::Main in-process on lists of words and compares its exit code, standard output and
// standard error with expected text. The commands of areas t and w are registered while static
// objects are initialised, so their tables are in place before a test runs. Invoke captures both
// streams around one call to Main, which parses the words against a table and calls Conv, Whole or
// Broken. Conv reads the converted values back through Show, which must pick the Call accessor
// that fits the declared kind of the name and gives "-" for an argument that has no value.
std::string Show(const dev::Call& c, const std::string& name) {
  if (!c.Has(name)) return "-";
  // These names are declared kInt, so they go through Int. A new integer argument has to be added
  // here, or it falls through to Text at the end.
  for (const std::string& n : {std::string("--n"), std::string("--def"), std::string("B")}) {
    if (n == name) return std::to_string(c.Int(name));
  }
  // Two fixed decimals keep the expected text stable: 1.5 prints as 1.50.
  if (name == "--x") return base::FormatFixed(c.Number(name), 2);
  // The raw count is in nanoseconds, so 1m30s shows as 90000000000.
  if (name == "--d") return std::to_string(c.Duration(name).count());
  if (name == "--on") return c.Switch(name) ? "yes" : "no";
  return c.Text(name);
}

// Prints the area option and the command's arguments in one fixed order, so a single line pins the
// whole parse. Each pair ends with a space, which is why the expected lines have one before the
// newline.
int Conv(const dev::Call& c) {
  std::string out;
  for (const char* n : {"--root", "--n", "--x", "--d", "--fmt", "--on", "--def", "--must", "A", "B"}) {
    out += std::string(n) + "=" + Show(c, n) + " ";
  }
  std::printf("%s\n", out.c_str());
  return 0;
}

// Joins the inner words with "|" so that word boundaries show: ls, --k and -l print as ls|--k|-l.
// A missing --k prints "-", which tells it from a --k taken from the inner command's words.
int Whole(const dev::Call& c) {
  std::printf("k=%s words=%s\n", c.Has("--k") ? std::to_string(c.Int("--k")).c_str() : "-",
              base::Join(c.Words("CMD"), "|").c_str());
  return 0;
}

// The explicit length of 8 keeps the NUL and the four letters after it; building the string from
// the literal alone would stop at "bad". The table expects 9 bytes on standard error, these 8 and
// a newline.
int Broken(const dev::Call&) { return dev::Fail(std::string("bad\0byte", 8)); }

// The --root option belongs to the area, so it is given before the command name and appears there
// in the usage line, yet Conv reads it from the same Call as its own arguments.
LUMAREL_DEV_AREA({.name = "t", .options = {{.name = "--root", .meta = "DIR"}}});
// Covers each kind but kWords, along with a minimum, a list of choices, a default and a required
// flag. The order of the entries matters: positionals fill A and then B, and usage and help list
// the arguments in this order.
LUMAREL_DEV_COMMAND({.area = "t",
                     .name = "conv",
                     .args = {{.name = "--n", .kind = Kind::kInt, .meta = "N", .min = 1},
                              {.name = "--x", .kind = Kind::kNumber},
                              {.name = "--d", .kind = Kind::kDuration},
                              {.name = "--fmt", .choices = {"png", "jpg"}},
                              {.name = "--on", .kind = Kind::kSwitch},
                              {.name = "--def", .kind = Kind::kInt, .def = "7"},
                              {.name = "--must", .required = true, .meta = "M"},
                              {.name = "A"},
                              {.name = "B", .kind = Kind::kInt}},
                     .help = "Converts.",
                     .run = Conv});
// Has no arguments and no help, so the command list shows its bare usage line with no description
// under it.
LUMAREL_DEV_COMMAND({.area = "t", .name = "broken", .run = Broken});
// An empty name makes the area itself the command, so w is followed directly by flags or words.
// The inner command may have a --k of its own, which is what the cases about word order rely on.
LUMAREL_DEV_COMMAND({.area = "w",
                     .name = "",
                     .args = {{.name = "--k", .kind = Kind::kInt}, {.name = "CMD", .kind = Kind::kWords}},
                     .run = Whole});

struct Out {
  int rc;
  std::string out, err;
};

// Runs one command line and returns everything it left behind. Both captures start before Main and
// are read after it, so the text of one call does not leak into the next.
Out Invoke(std::vector<std::string> words) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int rc = dev::Main(words);
  // Text from printf may still sit in the stdio buffers, so it is flushed before the captured
  // streams are read.
  std::fflush(stdout);
  std::fflush(stderr);
  Out o{rc, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
  return o;
}

// Follows from the table above: optional flags stand in brackets and required ones do not. The
// placeholder is the declared meta, otherwise the choices joined by "|", otherwise VALUE, and a
// switch has none. Changing the declarations of conv means changing this text and the help text
// below.
const std::string kUsage =
    "usage: lumarel-dev t [--root DIR] conv [--n N] [--x VALUE] [--d VALUE] [--fmt png|jpg] [--on] [--def VALUE] "
    "--must M A B\n";

// Each row gives the words, the exit code and both streams in full, so output on the wrong stream
// fails too. Successful rows also show that --def has a value of 7 without being given, that -5 is
// a positional because flags start with two dashes, and that a word after "--" is taken as it is,
// even --a.
TEST(DevArgs, ParsesAsDeclared) {
  struct Case {
    std::vector<std::string> words;
    int rc;
    std::string out;  // stdout
    std::string err;  // stderr
  } cases[] = {
      {{"t", "conv", "--must", "m", "a", "2"},
       0,
       "--root=- --n=- --x=- --d=- --fmt=- --on=- --def=7 --must=m A=a B=2 \n",
       ""},
      // Flags anywhere before "--", in any order; area options before the command.
      {{"t", "--root", "/r", "conv", "a", "--n", "+3", "--on", "-5", "--x", "1.5", "--d", "1m30s", "--fmt", "jpg",
        "--must", "m", "--def", "-2"},
       0,
       "--root=/r --n=3 --x=1.50 --d=90000000000 --fmt=jpg --on=yes --def=-2 --must=m A=a B=-5 \n",
       ""},
      {{"t", "conv", "--must", "m", "--", "--a", "4"},
       0,
       "--root=- --n=- --x=- --d=- --fmt=- --on=- --def=7 --must=m A=--a B=4 \n",
       ""},
      {{"t", "conv", "--must", "m", "a"}, 1, "", "t conv: wants 2 arguments (A B), got 1\n" + kUsage},
      {{"t", "conv", "--must", "m", "a", "1", "x"}, 1, "", "t conv: wants 2 arguments (A B), got 3\n" + kUsage},
      {{"t", "conv", "a", "1"}, 1, "", "t conv: --must is required\n" + kUsage},
      {{"t", "conv", "--must", "m", "a", "1", "--nope"}, 1, "", "t conv: unknown flag --nope\n" + kUsage},
      {{"t", "conv", "--must"}, 1, "", "t conv: flag needs a value: --must\n" + kUsage},
      {{"t", "conv", "--must", "m", "a", "1.5"}, 1, "", "t conv: B: not a whole number: 1.5\n" + kUsage},
      {{"t", "conv", "--must", "m", "a", "+-1"}, 1, "", "t conv: B: not a whole number: +-1\n" + kUsage},
      {{"t", "conv", "--must", "m", "--n", "0", "a", "1"}, 1, "", "t conv: --n: must be at least 1\n" + kUsage},
      {{"t", "conv", "--must", "m", "--x", "x", "a", "1"}, 1, "", "t conv: --x: not a number: x\n" + kUsage},
      {{"t", "conv", "--must", "m", "--d", "5 s", "a", "1"}, 1, "", "t conv: --d: not a duration: 5 s\n" + kUsage},
      {{"t", "conv", "--must", "m", "--fmt", "gif", "a", "1"},
       1,
       "",
       "t conv: --fmt: must be one of png, jpg, not \"gif\"\n" + kUsage},
      // An inner command keeps its own flags once its words begin.
      {{"w", "--k", "5", "ls", "--k", "-l"}, 0, "k=5 words=ls|--k|-l\n", ""},
      {{"w", "--", "--k"}, 0, "k=- words=--k\n", ""},
      {{"w"}, 1, "", "w: wants at least 1 argument ([--] CMD...), got 0\nusage: lumarel-dev w [--k VALUE] [--] CMD...\n"},
      // Errors are printed whole, NUL bytes and all.
      {{"t", "broken"}, 1, "", std::string("bad\0byte\n", 9)},
  };
  for (const auto& c : cases) {
    // Names the words of the failing row, as all rows share the same three checks.
    SCOPED_TRACE(base::Join(c.words, " "));
    Out o = Invoke(c.words);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

// Checks the text built from the tables: the full command list, the help of one command, and the
// first line of the errors for names that are not declared.
TEST(DevArgs, UsageAndHelpComeFromTheDeclarations) {
  // The list indents usage lines and leaves out the "usage: " prefix, whose 7 characters substr(7)
  // removes. Only the lines of this file's commands are searched for, so other registered commands
  // do not disturb the test.
  Out list = Invoke({"--help"});
  EXPECT_EQ(list.rc, 0);
  // One line per command, the command named once.
  EXPECT_NE(list.out.find("\n  " + kUsage.substr(7) + "      Converts.\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\n  lumarel-dev t [--root DIR] broken\n"), std::string::npos) << list.out;

  // Help wins over the missing --must, A and B: it exits with 0 and prints to standard output,
  // where the same words without --help would be a usage error.
  Out help = Invoke({"t", "conv", "--help"});
  EXPECT_EQ(help.rc, 0);
  EXPECT_EQ(help.out, kUsage +
                          "Converts.\n"
                          "\n"
                          "  --root DIR     text\n"
                          "  --n N          whole number, at least 1\n"
                          "  --x VALUE      number\n"
                          "  --d VALUE      duration (20s, 1.5s, 500ms)\n"
                          "  --fmt png|jpg  one of png, jpg\n"
                          "  --on           switch\n"
                          "  --def VALUE    whole number, default \"7\"\n"
                          "  --must M       text, required\n"
                          "  A              text\n"
                          "  B              whole number\n");

  // Only the start of these errors is compared, which leaves the text after the first line free to
  // change.
  Out unknown = Invoke({"t", "nope"});
  EXPECT_EQ(unknown.rc, 1);
  EXPECT_TRUE(unknown.err.starts_with("unknown command: t nope\n")) << unknown.err;
  Out area = Invoke({"zz", "x"});
  EXPECT_EQ(area.rc, 1);
  EXPECT_TRUE(area.err.starts_with("unknown area: zz\n")) << area.err;
  // A flag placed before the command is looked up among the options of the area, so the error
  // names t and not conv.
  Out option = Invoke({"t", "--bad", "1", "conv"});
  EXPECT_EQ(option.rc, 1);
  EXPECT_TRUE(option.err.starts_with("unknown option --bad for t\n")) << option.err;
}

}  // namespace
