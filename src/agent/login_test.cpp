// Sign-in: what a sign-in program's output shows the page, and the code
// input without a running sign-in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "agent/login.h"
#include "agent/testutil.h"

namespace agent {
namespace {

// Events are compared as JSON, where empty and false fields are left out, so a row also proves
// what an event does not carry.
TEST(SignInOutput, AddressAndCodeRequests) {
  // With the 15 bytes of its start this is longer than the kept limit and has no end yet, so the
  // window is dropped and the address after it becomes the first one.
  const std::string long_address = "https://x.test/" + std::string(kSignInOutputKept, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool end;
    std::vector<std::string> want;  // the events shown, as JSON
  };
  // Rows where the output ends differ from the others only in calling End: without it an address
  // that touches the end of the text may still grow and is held back.
  const Case cases[] = {
      {"an address in a line", {"Open https://auth.test/a?b=1&c=2 in your browser\n"}, false,
       {R"({"url":"https://auth.test/a?b=1&c=2"})"}},
      {"an address cut between reads is shown whole", {"Open https://auth.", "test/", "long/path\nmore"}, false,
       {R"({"url":"https://auth.test/long/path"})"}},
      {"the scheme itself cut between reads", {"go to http", "s:/", "/a.test\n"}, false, {R"({"url":"https://a.test"})"}},
      {"an address that runs to the end counts once the output ends", {"https://a.test/x"}, true,
       {R"({"url":"https://a.test/x"})"}},
      {"no end, no address yet", {"https://a.test/x"}, false, {}},
      {"the request for a code, then the address with it", {"Paste code here: ", "https://a.test\n"}, false,
       {R"({"code":true})", R"({"url":"https://a.test","code":true})"}},
      {"the address, then the request in capitals", {"see https://a.test/1\nPASTE CODE:\n"}, false,
       {R"({"url":"https://a.test/1"})", R"({"url":"https://a.test/1","code":true})"}},
      {"the request cut between reads", {"Paste co", "de"}, false, {R"({"code":true})"}},
      {"each is shown once", {"https://first.test\nhttps://second.test\npaste code\npaste code\n"}, false,
       {R"({"url":"https://first.test"})", R"({"url":"https://first.test","code":true})"}},
      {"a bare scheme is skipped; BEL ends an address", {"https:// then https://b.test\x07rest"}, false,
       {R"({"url":"https://b.test"})"}},
      {"ESC ends an address", {"\x1b]8;;https://c.test/\x1b\\link"}, false, {R"({"url":"https://c.test/"})"}},
      {"tabs and carriage returns end an address", {"https://d.test\r\n", "https://e.test\tx"}, false,
       {R"({"url":"https://d.test"})"}},
      {"an address past what is kept is dropped", {long_address, "\nhttps://f.test\n"}, false,
       {R"({"url":"https://f.test"})"}},
  };
  // A new scanner for each row, since what it has found and shown stays with it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    SignInOutput out([&](const LoginEvent& e) { got.push_back(ToJson(e).dump()); });
    for (const auto& p : c.pieces) out.Feed(p);
    if (c.end) out.End();
    EXPECT_EQ(got, c.want);
  }
}

// Noise without a match must not pile up or hide what follows it: only the few bytes a match could
// begin in are carried from piece to piece.
TEST(SignInOutput, MuchOutputBeforeTheAddress) {
  std::vector<std::string> got;
  SignInOutput out([&](const LoginEvent& e) { got.push_back(e.url); });
  std::string noise(4096, 'x');
  for (int i = 0; i < 4096; ++i) out.Feed(noise);  // 16 MiB of nothing
  out.Feed("https://late.test/ok\n");
  EXPECT_EQ(got, (std::vector<std::string>{"https://late.test/ok"}));
}

// The provider here has no sign-in of its own, so SignIn fails with an error other than
// ErrNotSetUp; it then sets the state and returns without trying to connect.
TEST(Login, EventsAndACodeWithoutASignIn) {
  // All three fields are optional in the record, so an event with nothing set is an empty object.
  EXPECT_EQ(base::Compact(ToJson(LoginEvent{})).value(), "{}");
  EXPECT_EQ(base::Compact(ToJson(LoginEvent{.url = "https://a", .code = true, .done = true})).value(),
            R"({"url":"https://a","code":true,"done":true})");
  testing::Recorder rec;
  Manager m(rec.Fn(), {std::make_shared<CommandProvider>(CommandProvider::Config{.info = testing::TestInfo()})});
  auto r = m.SignInCode("1234");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no sign-in is waiting for a code; start it again");
  // A provider without a sign-in: the attempt still ends with "done".
  Status st = m.SignIn(base::Context());
  EXPECT_EQ(st.state, "auth_required");
  EXPECT_EQ(st.detail, "Sign-in did not finish: this agent has no sign-in");
  auto all = rec.All();
  ASSERT_FALSE(all.empty());
  // "done" is sent before the failure is put into the status, so it comes first among the events.
  EXPECT_EQ(all[0].name, "agent:login");
  EXPECT_EQ(base::Compact(all[0].payload).value(), R"({"done":true})");
}

// The code is trimmed at both ends and gets exactly one line feed: "  abc \n" is written as
// "abc\n".
TEST(Login, PastedCodesGoToTheWaitingInputTrimmedWithOneLineFeed) {
  testing::Recorder rec;
  Manager m(rec.Fn(), {std::make_shared<CommandProvider>(CommandProvider::Config{.info = testing::TestInfo()})});
  int fds[2];
  // A real pipe stands in for the program's standard input, so the test sees the exact bytes that
  // would reach it.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  Login login(m);
  // The WriteEnd takes the descriptor over, so the test closes only the read end itself.
  login.AcceptCode(std::make_shared<WriteEnd>(fds[1]));
  ASSERT_TRUE(m.SignInCode("  abc \n"));
  // The input stays, so a corrected code can follow.
  ASSERT_TRUE(m.SignInCode("\tdef"));
  char buf[64];
  // Both writes are already in the pipe, so a single read returns them together, in order.
  ssize_t n = read(fds[0], buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "abc\ndef\n");
  close(fds[0]);
}

}  // namespace
}  // namespace agent
