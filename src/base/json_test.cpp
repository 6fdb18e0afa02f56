/*
 * Feeds JSON text through the reader and compares the exact bytes or error text that come back
 * from the store writers, then does the same for the order-keeping object. Fmt joins parsing and
 * printing for the table of layouts; the other tests call the parser, the writers, Reindent or
 * Ordered directly. The tests share no state, so each can run alone.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include "base/ordered.h"

namespace base {
namespace {

// Folds failure into the result as "ERR " plus the message, so one table can hold good and bad
// input side by side.
std::string Fmt(std::string_view in) {
  auto doc = ParseJSON(in);
  if (!doc) return "ERR " + doc.error().Text();
  auto out = Pretty(*doc);
  return out ? *out : "ERR " + out.error().Text();
}

TEST(Json, StoreLayout) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"n":1.0,"s":"a<b"})", "{\n  \"n\": 1,\n  \"s\": \"a\\u003cb\"\n}\n"},
      {R"({"b":1,"a":{"d":[],"c":{}}})", "{\n  \"a\": {\n    \"c\": {},\n    \"d\": []\n  },\n  \"b\": 1\n}\n"},
      {R"([1e3, 1080.50, -0, 1e-7, 1e21, 12345678901234567890])",
       "[\n  1000,\n  1080.5,\n  -0,\n  1e-7,\n  1e+21,\n  12345678901234567000\n]\n"},
      {R"("x&y>z \u2028 \u2029")", "\"x\\u0026y\\u003ez \\u2028 \\u2029\"\n"},
      {"\"tab\\t nl\\n ctl\\u0001 bs\\b ff\\f\"", "\"tab\\t nl\\n ctl\\u0001 bs\\b ff\\f\"\n"},
      {"\"bad \xff byte\"", "\"bad \xef\xbf\xbd byte\"\n"},            // invalid UTF-8 replaced
      {R"("lone \ud800 x \udc00")", "\"lone \xef\xbf\xbd x \xef\xbf\xbd\"\n"},  // lone surrogates
      {R"("pair \ud83d\ude00")", "\"pair \xf0\x9f\x98\x80\"\n"},
      {R"({"k":1,"k":2})", "{\n  \"k\": 2\n}\n"},  // last value wins
      {"", "ERR unexpected end of JSON input"},
      {"{\"a\":", "ERR unexpected end of JSON input"},
      {"[1,]", "ERR invalid character ']' at offset 3"},
      {"1e400", "ERR json: number out of range"},
      {"[-01]", "ERR invalid character '1' at offset 3"},
      {"[-0, -0.0, -0e1, 0]", "[\n  -0,\n  -0,\n  -0,\n  0\n]\n"},
      {"{} x", "ERR invalid character 'x' at offset 3"},
  };
  // Offsets in the errors count from zero: in "[1,]" the closing bracket is at index 3. Integers
  // pass through a double too, so 12345678901234567890 comes back as 12345678901234567000, and -0
  // keeps its sign.
  for (const auto& c : cases) EXPECT_EQ(Fmt(c.in), c.want) << c.in;
}

TEST(Json, DepthLimitRefusesWithoutCrashing) {
  // 20000 levels is twenty times the default max_depth of 1000, and the brackets balance, so only
  // the limit can refuse this text.
  std::string deep = std::string(20000, '[') + std::string(20000, ']');
  auto r = ParseJSON(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "exceeded max depth");
  // Brackets inside strings do not count.
  std::string in_string = "\"" + std::string(20000, '[') + "\"";
  EXPECT_TRUE(ParseJSON(in_string));
  std::string ok = std::string(100, '{') ;
  for (int i = 0; i < 99; i++) ok += "\"a\":{";
  EXPECT_FALSE(ParseJSON(ok));  // truncated, but no crash
}

TEST(Json, RecordsKeepFieldOrderAndNonFiniteFails) {
  OrderedJson rec;
  rec["v"] = 1;
  rec["id"] = "x";
  rec["name"] = "N";
  EXPECT_EQ(*Pretty(rec), "{\n  \"v\": 1,\n  \"id\": \"x\",\n  \"name\": \"N\"\n}\n");
  EXPECT_EQ(*Compact(rec), R"({"v":1,"id":"x","name":"N"})");
  // JSON has no spelling for infinity; the writer has to report it, where nlohmann's own dump
  // would put null.
  Json bad = Json::array({1.0, std::numeric_limits<double>::infinity()});
  EXPECT_FALSE(Pretty(bad));
}

TEST(Json, ReindentKeepsOrderAndNumbersAsWritten) {
  // Reindent works on the text, not on parsed values: 1.0 stays 1.0, where Pretty would give 1,
  // and "b" stays ahead of "a". The string escapes are still applied.
  auto r = Reindent("{ \"z\" : [ 1.0 , {\"b\":1,\"a\":2} ], \"e\": {}, \"s\": \"<&>\" }");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r,
            "{\n  \"z\": [\n    1.0,\n    {\n      \"b\": 1,\n      \"a\": 2\n    }\n  ],\n  \"e\": {},\n  \"s\": "
            "\"\\u003c\\u0026\\u003e\"\n}\n");
  EXPECT_FALSE(Reindent("{\"a\":}"));
}

TEST(Ordered, ReadWriteAndEdit) {
  struct Case {
    std::string in, compact_or_error;
  } cases[] = {
      {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
      {"{}", "{}"},
      {" {\"x\" : {\"q\":1, \"p\":2} } ", R"({"x":{"q":1, "p":2}})"},
      {"[1,2]", "ERR not a JSON object"},
      {"\"x\"", "ERR not a JSON object"},
      {"null", "ERR not a JSON object"},
      {"", "ERR unexpected end of JSON input"},
      {"{\"a\":1", "ERR unexpected end of JSON input"},  // truncated text is refused
      {"{\"a\":1,}", "ERR"},
      {"{\"a\":1} {", "ERR invalid character '{' after top-level value"},
      {"{\"a\":tru}", "ERR"},
  };
  for (const auto& c : cases) {
    auto o = Ordered::Parse(c.in);
    std::string got = o ? o->Marshal() : "ERR " + o.error().Text();
    // A bare "ERR" expects a failure without pinning its message.
    if (c.compact_or_error == "ERR") EXPECT_EQ(got.substr(0, 3), "ERR") << c.in;
    else EXPECT_EQ(got, c.compact_or_error) << c.in;
  }

  // A new name goes to the end, while setting x again keeps its first place. Deleting an absent
  // name does nothing.
  auto o = Ordered::Parse(R"({"x":1,"y":2})").value();
  o.Set("z", "true");
  o.Set("x", "5");
  EXPECT_EQ(o.Marshal(), R"({"x":5,"y":2,"z":true})");
  o.Del("x");
  o.Del("absent");
  EXPECT_EQ(o.Marshal(), R"({"y":2,"z":true})");
  o.Put("note", Json("a<b"));
  EXPECT_EQ(*o.Pretty(), "{\n  \"y\": 2,\n  \"z\": true,\n  \"note\": \"a\\u003cb\"\n}\n");
  EXPECT_EQ(*Ordered().Pretty(), "{}\n");

  // m is an object and yields its own keys; n is a number and yields the same empty object as a
  // missing name.
  auto nested = Ordered::Parse(R"({"m":{"q":1,"p":2},"n":5})").value();
  EXPECT_EQ(nested.Obj("m").Keys(), (std::vector<std::string>{"q", "p"}));
  EXPECT_TRUE(nested.Obj("n").Empty());
  EXPECT_TRUE(nested.Obj("absent").Empty());
  EXPECT_EQ(nested.Marshal(), R"({"m":{"q":1,"p":2},"n":5})");  // Obj changes nothing
}

}  // namespace
}  // namespace base
