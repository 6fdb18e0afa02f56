/*
 * Runs a small registry through Call and through the TypeScript generator, comparing both with
 * literal text. Sample supplies the operations for the tests of answers and bindings, so one set
 * of declarations feeds both. Arguments start as JSON text, pass the count and kind checks, reach
 * a handler and come back as an answer or an error text. The death test builds registries of its
 * own, as its declarations are meant to end the process.
 */
#include "app/registry.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace app {
namespace {

base::Json J(std::string_view text) { return base::Json::parse(text); }

// A registry with one operation of every argument kind.
Registry Sample() {
  // Five handlers cover the ways a call can end: a value, a null, a refusal, a plain number to
  // convert, and an exception.
  Registry r;
  // Five of the kinds fix their TypeScript type; a base::Json argument could be anything, so doc
  // names "Op[]" itself. The declaration carries that type into the bindings.
  r.Add("Kinds", {{"text"}, {"whole"}, {"number"}, {"flag"}, {"names"}, {"doc", "Op[]"}}, "unknown",
        [](const std::string& s, int64_t i, double d, bool b, const std::vector<std::string>& v,
           const base::Json& doc) -> base::Result<base::OrderedJson> {
          base::OrderedJson out = {{"s", s}, {"i", i}, {"d", d}, {"b", b}, {"v", v}};
          // The handler receives a base::Json but answers with an OrderedJson, so doc crosses over
          // as text.
          out["doc"] = base::OrderedJson::parse(doc.dump());
          return out;
        });
  // Leaves the result null under a list type, which Call must turn into [].
  r.Add("Nothing", {}, "Project[]", []() -> base::Result<base::OrderedJson> { return base::OrderedJson(); });
  r.Add("Refuse", {{"why"}}, "void", [](const std::string& why) -> base::Result<void> { return base::Fail(why); });
  // Returns an int64_t, so the answer goes through the ToAnswer template that wraps a plain value.
  r.Add("Count", {{"n"}}, "number", [](int64_t n) -> base::Result<int64_t> { return n + 1; });
  r.Add("Throws", {}, "void", []() -> base::Result<void> { throw std::runtime_error("boom"); });
  return r;
}

TEST(Registry, DecodesEachKindAndTakesNullForItsZeroValue) {
  Registry r = Sample();
  struct Case {
    const char* args;
    const char* want;  // the answer, or the error text
  };
  // The whole-number rows mark the limits: 3.0 passes as 3 and 3.5 does not; -9007199254740992
  // (minus 2^53) passes, while 9007199254740993 (2^53 + 1), which a double cannot hold exactly, is
  // refused. A null inside a list becomes "", just as a null argument does.
  const Case cases[] = {
      {R"(["a", 3, 1.5, true, ["x", "y"], [{"op": "set"}]])",
       R"({"s":"a","i":3,"d":1.5,"b":true,"v":["x","y"],"doc":[{"op":"set"}]})"},
      {R"([null, null, null, null, null, null])", R"({"s":"","i":0,"d":0.0,"b":false,"v":[],"doc":null})"},
      {R"(["a", 3.0, 1, false, ["x", null], {}])", R"({"s":"a","i":3,"d":1.0,"b":false,"v":["x",""],"doc":{}})"},
      {R"(["a", -9007199254740992, 0, false, [], 0])",
       R"({"s":"a","i":-9007199254740992,"d":0.0,"b":false,"v":[],"doc":0})"},
      {R"([1, 3, 1.5, true, [], 0])", "Kinds: argument 1 (text) must be a string"},
      {R"(["a", 3.5, 1.5, true, [], 0])", "Kinds: argument 2 (whole) must be a whole number"},
      {R"(["a", "3", 1.5, true, [], 0])", "Kinds: argument 2 (whole) must be a whole number"},
      {R"(["a", 9007199254740993, 1.5, true, [], 0])", "Kinds: argument 2 (whole) must be a whole number"},
      {R"(["a", 1e300, 1.5, true, [], 0])", "Kinds: argument 2 (whole) must be a whole number"},
      {R"(["a", 3, "1.5", true, [], 0])", "Kinds: argument 3 (number) must be a number"},
      {R"(["a", 3, 1.5, 1, [], 0])", "Kinds: argument 4 (flag) must be true or false"},
      {R"(["a", 3, 1.5, true, "x", 0])", "Kinds: argument 5 (names) must be a list of strings"},
      {R"(["a", 3, 1.5, true, ["x", 2], 0])", "Kinds: argument 5 (names) must be a list of strings"},
      {R"(["a", 3, 1.5, true, []])", "Kinds: expects 6 arguments, got 5"},
      {R"({"text": "a"})", "Kinds: the arguments must be a list"},
  };
  for (const Case& c : cases) {
    base::ParseOptions opt;
    // Whole numbers must reach the decoder exact: as a double, 9007199254740993 would round to
    // 9007199254740992 and its row would test another number.
    opt.numbers_as_double = false;
    auto args = base::ParseJSON(c.args, opt);
    ASSERT_TRUE(args) << c.args;
    Answer a = r.Call("Kinds", *args);
    // The outcome picks the comparison. An error text is not JSON, so an answer where an error was
    // wanted fails in J instead of passing. Answers are compared as parsed values, which leaves
    // spacing out of it.
    if (a) {
      EXPECT_EQ(J(a->dump()), J(c.want)) << c.args;
    } else {
      EXPECT_EQ(a.error().Text(), c.want) << c.args;
    }
  }
}

TEST(Registry, AnswersErrorsUnchangedAndListsNeverNull) {
  Registry r = Sample();
  // The handler's text comes back without the operation's name in front, unlike the errors the
  // registry makes itself.
  EXPECT_EQ(r.Call("Refuse", J(R"(["That project is gone. \"Try\" again."])")).error().Text(),
            "That project is gone. \"Try\" again.");
  EXPECT_EQ(r.Call("Nope", J("[]")).error().Text(), "unknown operation \"Nope\"");
  // The count is checked before any argument is decoded. One expected argument gives the singular
  // "argument", where Kinds above says "6 arguments".
  EXPECT_EQ(r.Call("Count", J("[1, 2]")).error().Text(), "Count: expects 1 argument, got 2");
  // An exception from a handler becomes an error of the call, marked as internal and carrying the
  // what() text.
  EXPECT_EQ(r.Call("Throws", J("[]")).error().Text(), "Throws: internal error: boom");
  // A missing argument list is an empty one.
  EXPECT_EQ(r.Call("Nothing", nullptr)->dump(), "[]");
  EXPECT_EQ(r.Call("Count", J("[41]"))->dump(), "42");
  // The null decodes to "", so the call still fails, but with an empty text.
  EXPECT_TRUE(r.Call("Refuse", J("[null]")).error().Text().empty());
}

TEST(Registry, BindingsComeFromTheSameDeclarations) {
  Registry r = Sample();
  // The import line draws on all three sources of types: AgentStatus from an event, Op from the
  // argument doc, Project from a result. The inline object type of the first event adds no name to
  // it.
  const EventDecl events[] = {{"projects:changed", "null | { projectId: string }"}, {"agent:status", "AgentStatus"}};
  std::string ts = TypeScriptBindings(r, events);
  // Operations by name, arguments in order with the types of their kinds.
  EXPECT_NE(ts.find("import type { AgentStatus, Op, Project } from \"./types\";\n"), std::string::npos) << ts;
  // Kinds was registered first yet Count leads, as the operations come out sorted by name.
  EXPECT_NE(ts.find("export interface Ops {\n"
                    "  Count(n: number): Promise<number>;\n"
                    "  Kinds(text: string, whole: number, number: number, flag: boolean, names: string[], doc: Op[]): "
                    "Promise<unknown>;\n"
                    "  Nothing(): Promise<Project[]>;\n"
                    "  Refuse(why: string): Promise<void>;\n"
                    "  Throws(): Promise<void>;\n"
                    "}\n"),
            std::string::npos)
      << ts;
  EXPECT_NE(ts.find("export const opNames = [\"Count\", \"Kinds\", \"Nothing\", \"Refuse\", \"Throws\"] as const;"),
            std::string::npos);
  EXPECT_NE(ts.find("    Kinds: (text, whole, number, flag, names, doc) => call(\"Kinds\", [text, whole, number, flag, "
                    "names, doc]) as Promise<unknown>,\n"),
            std::string::npos);
  // Events keep the order of the array: sorted, "agent:status" would come first.
  EXPECT_NE(ts.find("export interface Events {\n"
                    "  \"projects:changed\": null | { projectId: string };\n"
                    "  \"agent:status\": AgentStatus;\n"
                    "}\n"),
            std::string::npos);
}

// EXPECT_DEATH runs each block in a child process and matches what it prints to stderr, so the
// test program itself goes on.
TEST(Registry, ADeclarationThatDisagreesWithItsHandlerStopsTheProgram) {
  // Add compares one name with the two parameters read from the lambda's type, so the mistake
  // shows at registration, before any call.
  EXPECT_DEATH(
      {
        Registry r;
        r.Add("Two", {{"a"}}, "void", [](const std::string&, const std::string&) -> base::Result<void> { return {}; });
      },
      "operation Two names 1 arguments but its handler takes 2");
  // Both declarations pass the count check with 0 and 0; the second stops because its name is
  // already taken.
  EXPECT_DEATH(
      {
        Registry r;
        r.Add("Once", {}, "void", []() -> base::Result<void> { return {}; });
        r.Add("Once", {}, "void", []() -> base::Result<void> { return {}; });
      },
      "operation Once is declared twice");
}

}  // namespace
}  // namespace app
