/*
 * Checks the text helpers on plain values, with no process or agent running. The error cases cover
 * which of the code, message, data and cancellation decides the text, and the rest cover trimming,
 * path cleaning and removal of the context.
 */
#include <gtest/gtest.h>

#include "agent/manager.h"

namespace agent {
namespace {

TEST(Texts, ErrMessage) {
  struct Case {
    const char* name;
    CallError err;
    std::string want;
  };
  // Builds an error the way a protocol reply arrives. The last two cases fill CallError directly
  // and leave its reply part empty, so they reach the branch for local errors.
  auto rpc = [](int code, std::string msg, base::Json data) { return FromRpc(RpcError{code, std::move(msg), std::move(data)}); };
  const Case cases[] = {
      {"internal error with nested details",
       rpc(-32603, "Internal error", base::Json{{"details", {{"message", "  model overloaded \n"}}}}), "model overloaded"},
      {"other code keeps its message", rpc(-32002, "Resource not found", base::Json{{"details", "ignored"}}),
       "Resource not found"},
      {"empty message takes the text data", rpc(-32099, "", base::Json("  plain words ")), "plain words"},
      {"error key searched last", rpc(-32603, "Internal error", base::Json{{"error", "from error"}, {"x", 1}}),
       "from error"},
      {"message key wins over details", rpc(-32603, "Internal error", base::Json{{"details", "d"}, {"message", "m"}}),
       "m"},
      {"no usable data", rpc(-32603, "Internal error", base::Json::array({"x"})), "Internal error"},
      {"cancelled context", CallError{base::Wrapf(base::Error(base::ErrCanceled), "prompt"), {}}, "Stopped."},
      {"plain failure", CallError{base::Error("pipe broke"), {}}, "pipe broke"},
  };
  for (const auto& c : cases) EXPECT_EQ(errMessage(c.err), c.want) << c.name;
}

TEST(Texts, LastLine) {
  EXPECT_EQ(lastLine("first\n  second line  \n\n\n"), "second line");
  EXPECT_EQ(lastLine(""), "");
  EXPECT_EQ(lastLine("  only  "), "only");
}

// Cleaning drops a trailing slash, resolves ".." and joins doubled slashes, and an empty path
// counts as ".".
TEST(Texts, SamePathIsExactAfterCleaning) {
  EXPECT_TRUE(samePath("/home/a/P.lumarel/", "/home/a/P.lumarel"));
  EXPECT_TRUE(samePath("/home/a/x/../P.lumarel", "/home/a//P.lumarel"));
  EXPECT_TRUE(samePath("", "."));
  // Different folders on a case-sensitive file system.
  EXPECT_FALSE(samePath("/home/a/P.lumarel", "/home/a/p.lumarel"));
}

TEST(Texts, StripContext) {
  // Only the first blank line ends the context; the later one belongs to the user's message and
  // must survive. With no blank line at all, the whole text is context.
  EXPECT_EQ(stripContext("[Lumarel] On design d.\n\nMake it blue\n\nplease"), "Make it blue\n\nplease");
  EXPECT_EQ(stripContext("[Lumarel] Mode: creative."), "");
  EXPECT_EQ(stripContext("Just words\n\nmore"), "Just words\n\nmore");
}

}  // namespace
}  // namespace agent
