/*
 * Pins the exact text that the quoting and number formatters give, using tables of inputs and
 * wanted strings, so a single changed character in a listed case fails.
 */
#include "base/gofmt.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(GoFormat, Quote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l1\nl2\tt\r", "\"l1\\nl2\\tt\\r\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},  // printable runes stay
      {"bad\xff", "\"bad\\xff\""},                                          // invalid byte
      {"\xe2\x80\xa8", "\"\\u2028\""},                                      // line separator
      {"\xc2\xa0", "\"\\u00a0\""},                                          // no-break space
      {"\xef\xbb\xbf", "\"\\ufeff\""},
      {"", "\"\""},
  };
  // An EXPECT failure does not stop the loop, so one run reports each row that differs.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(GoFormat, Numbers) {
  // Rows sit on both sides of the switches to exponent form: g changes between 123456 and 1234567
  // and between 0.0001 and 1e-5, json between 1e20 and 1e21 and between 1e-6 and 1e-7.
  struct Case {
    double v;
    const char *g, *json;
  } cases[] = {
      {0, "0", "0"},
      {-0.0, "-0", "-0"},
      {1, "1", "1"},
      {1080, "1080", "1080"},
      {0.1, "0.1", "0.1"},
      {1.5, "1.5", "1.5"},
      {123456, "123456", "123456"},
      {1234567, "1.234567e+06", "1234567"},
      {1e20, "1e+20", "100000000000000000000"},
      {1e21, "1e+21", "1e+21"},
      {1e-5, "1e-05", "0.00001"},
      {1e-6, "1e-06", "0.000001"},
      {1e-7, "1e-07", "1e-7"},
      {0.0001, "0.0001", "0.0001"},
      {-2.5e-8, "-2.5e-08", "-2.5e-8"},
      {1e300, "1e+300", "1e+300"},
      {5e-324, "5e-324", "5e-324"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
      {9007199254740993.0, "9.007199254740992e+15", "9007199254740992"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatG(c.v), c.g) << c.json;
    EXPECT_EQ(FormatJSONNumber(c.v), c.json) << c.g;
  }
  // Infinity and NaN are tried on FormatG alone, because FormatJSONNumber requires a finite
  // number.
  EXPECT_EQ(FormatG(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(FormatG(std::nan("")), "NaN");
  // 2.25 is exact in binary and so a real tie; 4.56 is not, and goes to the nearer 4.6.
  EXPECT_EQ(FormatFixed(2.25, 1), "2.2");  // half-even on the binary value
  EXPECT_EQ(FormatFixed(4.56, 1), "4.6");
  EXPECT_EQ(Itoa(-42), "-42");
}

}  // namespace
}  // namespace base
