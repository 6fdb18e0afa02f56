#pragma once
// Test helpers: the real tools (openssl, tar, python3) make certificates,
// keys, signatures and archives; openssl s_server serves the feed over TLS;
// a fake install layout stands in for a user's.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/http.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "base/unique_fd.h"

namespace update::testing {

// Runs a tool in a folder; its standard output, or a test failure.
inline std::string Tool(const std::string& dir, std::vector<std::string> argv) {
  base::SpawnOptions o;
  o.argv = std::move(argv);
  o.dir = dir;
  o.pipe_stdout = true;
  o.pipe_stderr = true;
  auto r = base::Run(base::Context::WithTimeout(base::Context(), std::chrono::minutes(2)), o);
  EXPECT_TRUE(r) << (r ? "" : r.error().Text());
  if (!r) return "";
  EXPECT_TRUE(r->exit.Success()) << o.argv[0] << ": " << r->exit.Text() << " " << r->err;
  return r->out;
}

inline void Write(const std::string& path, std::string_view data, unsigned mode = 0644) {
  ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
  ASSERT_TRUE(base::WriteFile(path, data, mode));
  ::chmod(path.c_str(), mode);
}

// Names in a folder, in byte order.
inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (auto list = base::ListDir(dir)) {
    for (auto& e : *list) out.push_back(e.name);
  }
  return out;
}

inline std::string LinkTarget(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

// Waits until a file appears at path (another process writes it under a
// temporary name and renames it there), at most `limit`; whether it did.
inline bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
  base::UniqueFd in(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!in || ::inotify_add_watch(in.Get(), base::Dir(path).c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!base::Exists(path)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{in.Get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char buf[4096];
      while (::read(in.Get(), buf, sizeof buf) > 0) {
      }
    }
  }
  return true;
}

// openssl s_server on a free loopback port with a self-signed certificate
// for 127.0.0.1 made here. -WWW serves the files below Root() as they are;
// -HTTP serves files that hold a whole HTTP response (status line and
// headers included), for answers -WWW cannot give.
class TlsServer {
 public:
  enum class Mode { kWWW, kHTTP };
  explicit TlsServer(Mode mode = Mode::kWWW) : root_(dir_ / "www") {
    EXPECT_TRUE(base::MkdirAll(root_));
    Tool(dir_.path(), {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-keyout",
                       "key.pem", "-out", "cert.pem", "-days", "2", "-nodes", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1"});
    base::SpawnOptions o;
    o.argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", dir_ / "cert.pem", "-key", dir_ / "key.pem",
              mode == Mode::kWWW ? "-WWW" : "-HTTP"};
    o.dir = root_;
    o.pipe_stdout = true;
    auto p = base::Process::Spawn(o);
    EXPECT_TRUE(p) << (p ? "" : p.error().Text());
    if (!p) return;
    server_ = std::move(*p);
    // It names its port on a line "ACCEPT 127.0.0.1:<port>".
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{server_.StdoutFd(), POLLIN, 0};
      if (::poll(&pfd, 1, 1000) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(server_.StdoutFd(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      if (size_t at = out.find("ACCEPT 127.0.0.1:"); at != std::string::npos) {
        size_t end = out.find('\n', at);
        if (end != std::string::npos) port_ = static_cast<int>(base::ParseInt(out.substr(at + 17, end - at - 17)).value_or(0));
      }
    }
    EXPECT_NE(port_, 0) << "s_server said: " << out;
  }
  ~TlsServer() {
    server_.Kill();
    server_.Wait();
  }
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string Url(std::string_view path) const { return Base() + std::string(path); }
  const std::string& Root() const { return root_; }
  // Client settings that trust this server's certificate alone.
  base::http::ClientOptions Trusting() const {
    base::http::ClientOptions o;
    o.ca_file = dir_ / "cert.pem";
    return o;
  }

 private:
  base::TempDir dir_{"lumarel-tls"};
  std::string root_;
  base::Process server_;
  int port_ = 0;
};

// An Ed25519 key made by openssl; signatures by `openssl pkeyutl -sign
// -rawin`, as a release would be signed.
class SigningKey {
 public:
  SigningKey() {
    Tool(dir_.path(), {"openssl", "genpkey", "-algorithm", "ed25519", "-out", "key.pem"});
    Tool(dir_.path(), {"openssl", "pkey", "-in", "key.pem", "-pubout", "-outform", "DER", "-out", "pub.der"});
    std::string der = base::ReadFile(dir_ / "pub.der").value_or("");
    EXPECT_GE(der.size(), 32u);
    if (der.size() >= 32) public_key_ = der.substr(der.size() - 32);
  }
  // The raw 32-byte public key.
  const std::string& PublicKey() const { return public_key_; }
  // The base64 signature of what a release signs for an installer: a
  // statement naming its version, platform, size and SHA-256.
  std::string Sign(std::string_view version, std::string_view platform, int64_t size, std::string_view sha256) const {
    std::string statement = "lumarel-update\n";
    statement.append(version).append("\n").append(platform).append("\n");
    statement.append(std::to_string(size)).append("\n").append(sha256).append("\n");
    Write(dir_ / "statement", statement);
    Tool(dir_.path(),
         {"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", "key.pem", "-in", "statement", "-out", "sig"});
    return base::Base64(base::ReadFile(dir_ / "sig").value_or(""));
  }

 private:
  base::TempDir dir_{"lumarel-key"};
  std::string public_key_;
};

// A release archive made by tar: bin/lumarel holding `program` (0755).
inline std::string ReleaseTarball(const std::string& dir, std::string_view program) {
  const std::string stage = base::JoinPath(dir, "stage");
  Write(stage + "/bin/lumarel", program, 0755);
  const std::string out = base::JoinPath(dir, "release.tar.gz");
  Tool(stage, {"tar", "-czf", out, "bin"});
  return out;
}

// A user's install layout below dir: data/lumarel-by-ondrel with
// versions/<version>/bin/lumarel and current -> versions/<version>.
struct FakeLayout {
  std::string data_home, prefix, program;
  FakeLayout(const std::string& dir, const std::string& version)
      : data_home(base::JoinPath(dir, "data")),
        prefix(data_home + "/lumarel-by-ondrel"),
        program(prefix + "/versions/" + version + "/bin/lumarel") {
    Write(program, "#!/bin/sh\n", 0755);
    EXPECT_EQ(::symlink(("versions/" + version).c_str(), (prefix + "/current").c_str()), 0);
  }
  std::string Current() const { return LinkTarget(prefix + "/current"); }
  std::vector<std::string> Versions() const { return Names(prefix + "/versions"); }
};

}  // namespace update::testing
