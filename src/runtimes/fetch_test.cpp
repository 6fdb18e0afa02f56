// Fetching and installing against loopback hosts.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/strings.h"
#include "runtimes/internal.h"
#include "runtimes/testutil.h"

namespace runtimes {
namespace {

using testing::Collect;
using testing::Fresh;
using testing::Host;
using testing::Names;
using testing::Read;
using testing::Tool;
using testing::TempDir;
using testing::Write;

// Answers every connection with a body of `size` bytes and no length, the
// end marked by closing the connection.
class NoLengthHost {
 public:
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back.
  // listen runs before the thread starts, so a client may connect before accept4 is reached. The
  // thread takes one connection and ends, so each host object serves a single request.
  explicit NoLengthHost(size_t size) : body_(size, 'n') {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[4096];
      std::string req;
      // Reads the request up to its blank line before answering. Closing a socket with unread
      // input can reset the connection and cost the client the end of the body.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      // With no Content-Length the client cannot know the size in advance, which is what drives
      // the progress lines without a total.
      std::string out = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body_;
      for (size_t off = 0; off < out.size();) {
        // send may take only part of the data, so the loop goes on from off. MSG_NOSIGNAL turns a
        // client that has gone away into an error instead of a SIGPIPE that would end the test
        // program.
        ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(c);
    });
  }
  // The shutdown wakes a thread still waiting in accept4, so the join returns even if nobody
  // connected. The descriptor is closed only after the join, while no thread can be using it.
  ~NoLengthHost() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file"; }

 private:
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Messages name the host with its port, and an address without scheme or path comes back as it is.
TEST(HostOf, KeepsThePort) {
  EXPECT_EQ(hostOf("https://nodejs.org/dist/index.json"), "nodejs.org");
  EXPECT_EQ(hostOf("http://127.0.0.1:8080/x"), "127.0.0.1:8080");
  EXPECT_EQ(hostOf("example.org"), "example.org");
}

TEST(Download, ProgressLinesPerMebibyte) {
  TempDir tmp;
  Host host;
  const size_t big = (7u << 20) / 2;  // 3.5 MiB: three whole MiB, whatever the chunking
  host.Serve("/big", std::string(big, 'b'));
  // One byte short of a MiB, so the meter never reaches its first line.
  host.Serve("/small", std::string((1u << 20) - 1, 's'));
  Runtimes rt = Fresh(tmp / "rt");
  struct Case {
    std::string url;
    std::vector<std::string> want;
  };
  // Serves the same 3.5 MiB as "/big", so the two expected lists differ only in the missing "of
  // 3".
  NoLengthHost unknown(big);
  const std::vector<Case> cases = {
      {host.Url("/big"), {"Downloading X, 1 of 3 MB", "Downloading X, 2 of 3 MB", "Downloading X, 3 of 3 MB"}},
      {unknown.Url(), {"Downloading X, 1 MB", "Downloading X, 2 MB", "Downloading X, 3 MB"}},
      {host.Url("/small"), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    // An empty checksum switches the comparison off; this test looks at the lines alone.
    auto got = download(rt, Context(), c.url, "", "X", Collect(lines));
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(lines, c.want) << c.url;
    EXPECT_TRUE(base::HasPrefix(base::BaseName(got->path), "download-"));
    base::RemoveAll(got->path);
  }
}

TEST(Download, ChecksumsAndRefusals) {
  TempDir tmp;
  Host host;
  const std::string body = "the archive";
  const std::string sum = base::Hex(base::Sha256(body));
  host.Serve("/a.tar.gz", body);
  host.Redirect("/moved", host.Url("/a.tar.gz"));
  Runtimes rt = Fresh(tmp / "rt");
  const std::string h = hostOf(host.Url());
  // Published digests may come in either case, so the same sum is also tried in capitals.
  std::string upper = sum;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string url, sum;
    std::string error;  // "" = accepted
  };
  // "/moved" succeeds because these fetches are not strict and may follow a redirect. The 404 text
  // depends on the second, HEAD request that download makes after a refusal.
  const std::vector<Case> cases = {
      {host.Url("/a.tar.gz"), sum, ""},
      {host.Url("/a.tar.gz"), upper, ""},
      {host.Url("/a.tar.gz"), "", ""},
      {host.Url("/moved"), sum, ""},
      {host.Url("/a.tar.gz"), std::string(64, '0'), "X did not match its published checksum, so it was not used"},
      {host.Url("/missing"), "", h + " answered 404 Not Found"},
  };
  for (const auto& c : cases) {
    auto got = download(rt, Context(), c.url, c.sum, "X", [](const std::string&) {});
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->sha256, sum);
      EXPECT_EQ(Read(got->path), body);
      base::RemoveAll(got->path);
    } else {
      // A mismatch is found only after the whole file has been written, so the folder check below
      // also proves that the file was removed again.
      ASSERT_FALSE(got) << c.url;
      EXPECT_EQ(got.error().Text(), c.error);
    }
    // Nothing stays behind in the runtimes folder.
    EXPECT_EQ(Names(rt.Dir), std::vector<std::string>{}) << c.url;
  }
}

TEST(Get, DocumentsAndTheirFailures) {
  TempDir tmp;
  Host host;
  host.Serve("/index.json", R"([{"version":"v22.1.0"}])");
  host.Serve("/broken.json", R"([{"version":)");
  host.Serve("/down", "busy", 503);
  host.Redirect("/plain", "http://example.invalid/x");
  Runtimes rt = Fresh(tmp / "rt");
  const std::string h = hostOf(host.Url());

  auto doc = getJSON(rt, Context(), host.Url("/index.json"));
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ((*doc)[0]["version"], "v22.1.0");
  // The document arrives with status 200 but is cut off, so the failure comes from the parser.
  EXPECT_FALSE(getJSON(rt, Context(), host.Url("/broken.json")));

  auto down = get(rt, Context(), host.Url("/down"));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Text(), h + " answered 503 Service Unavailable");

  // Nothing listens on port 1.
  auto nobody = get(rt, Context(), "http://127.0.0.1:1/x");
  ASSERT_FALSE(nobody);
  EXPECT_TRUE(base::HasPrefix(nobody.error().Text(), "could not reach 127.0.0.1:1: ")) << nobody.error().Text();

  // Strict fetches take https only, from the host asked: no redirect at all.
  auto strict = get(rt, Context(), "http://example.invalid/list.json", FetchRules{.strict = true});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().Text(), "\"http://example.invalid/list.json\" is not a plain https address");
  // The loopback address itself passes the strict rules; what fails is the redirect it answers
  // with.
  EXPECT_FALSE(get(rt, Context(), host.Url("/plain"), FetchRules{.strict = true}));
  // "127.0.0.1:80@" is a user name: the request would go elsewhere.
  auto userinfo = get(rt, Context(), "http://127.0.0.1:80@example.invalid/x", FetchRules{.strict = true});
  ASSERT_FALSE(userinfo);
  EXPECT_EQ(userinfo.error().Text(), "\"http://127.0.0.1:80@example.invalid/x\" is not a plain https address");
  // One hit shows that the strict request did reach the host and was refused on its answer, not on
  // its address.
  EXPECT_EQ(host.Hits("/plain"), 1);
  // Plain http is accepted here because the host is 127.0.0.1.
  EXPECT_TRUE(get(rt, Context(), host.Url("/index.json"), FetchRules{.strict = true}));

  // A cancelled context sends nothing.
  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel();
  auto cancelled = download(rt, ctx, host.Url("/index.json"), "", "X", [](const std::string&) {});
  ASSERT_FALSE(cancelled);
  // The two hits are the getJSON call and the strict get above; the cancelled download added none.
  EXPECT_EQ(host.Hits("/index.json"), 2);
}

// Three archives go to the same destination in turn: a TAR, a ZIP that must replace it, and a ZIP
// that must be refused without touching the second.
TEST(Install, ReplacesTheDestinationWholeAndCleansUp) {
  TempDir tmp;
  Host host;
  Write(tmp / "v1/tool/old.txt", "old");
  Write(tmp / "v1/tool/keep.txt", "1");
  Tool(tmp / "v1", {"tar", "-czf", "../v1.tar.gz", "tool"});
  Write(tmp / "v2/tool/keep.txt", "2");
  Tool(tmp / "v2", {"zip", "-q", "-r", "../v2.zip", "tool"});
  host.Serve("/v1.tar.gz", Read(tmp / "v1.tar.gz"));
  host.Serve("/v2.zip", Read(tmp / "v2.zip"));
  Write(tmp / "evil", "x");
  ASSERT_TRUE(base::MkdirAll(tmp / "bad"));
  // The entry is stored as "../evil", a path that would land outside the destination.
  Tool(tmp / "bad", {"zip", "-q", "../bad.zip", "../evil"});
  host.Serve("/bad.zip", Read(tmp / "bad.zip"));
  Runtimes rt = Fresh(tmp / "rt");
  const std::string dest = tmp / "rt/tool/1";

  std::vector<std::string> lines;
  auto first = install(rt, Context(), host.Url("/v1.tar.gz"), "", "the tool", dest, Collect(lines));
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, base::Hex(base::Sha256(Read(tmp / "v1.tar.gz"))));
  // The archive is far below 1 MiB, so the unpacking line is the only one.
  EXPECT_EQ(lines, std::vector<std::string>{"Unpacking the tool"});
  EXPECT_EQ(Read(dest + "/tool/old.txt"), "old");

  // The address decides the format; files the new archive lacks are gone.
  ASSERT_TRUE(install(rt, Context(), host.Url("/v2.zip"), "", "the tool", dest, Collect(lines)));
  EXPECT_EQ(Read(dest + "/tool/keep.txt"), "2");
  EXPECT_FALSE(base::Exists(dest + "/tool/old.txt"));

  // A refused archive leaves the earlier install, no partial folder and no
  // download behind.
  auto bad = install(rt, Context(), host.Url("/bad.zip"), "", "the tool", dest, Collect(lines));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "could not unpack the tool: unsafe path in archive: ../evil");
  EXPECT_EQ(Read(dest + "/tool/keep.txt"), "2");
  // A leftover "download-" file would show up in this list, and a leftover "1.partial" in the
  // next.
  EXPECT_EQ(Names(tmp / "rt"), std::vector<std::string>{"tool"});
  EXPECT_EQ(Names(tmp / "rt/tool"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace runtimes
