#pragma once
// Test helpers: a temporary folder, the real archive tools, and a loopback
// host that serves fixed documents and counts requests.
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/http.h"
#include "base/process.h"
#include "base/testing/temp_dir.h"
#include "runtimes/runtimes.h"

namespace runtimes::testing {

struct TempDir : base::TempDir {
  TempDir() : base::TempDir("lumarel-runtimes") {}
};

// Runs a tool in a folder; a failure fails the test.
inline void Tool(const std::string& dir, std::vector<std::string> argv) {
  base::SpawnOptions o;
  o.argv = std::move(argv);
  o.dir = dir;
  o.pipe_stderr = true;
  auto r = base::Run(base::Context::WithTimeout(base::Context(), std::chrono::minutes(2)), o);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(r->exit.Success()) << o.argv[0] << ": " << r->exit.Text() << " " << r->err;
}

inline void Write(const std::string& path, std::string_view data, unsigned mode = 0644) {
  ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
  ASSERT_TRUE(base::WriteFile(path, data, mode));
  ::chmod(path.c_str(), mode);
}

inline std::string Read(const std::string& path) { return base::ReadFile(path).value_or("<missing>"); }

inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (auto list = base::ListDir(dir)) {
    for (auto& e : *list) out.push_back(e.name);
  }
  return out;
}

// A loopback host with fixed answers per path; anything else is 404.
class Host {
 public:
  Host() {
    auto port = server_.Start([this](const base::http::Request& req, base::http::Response& res) {
      std::lock_guard g(mu_);
      hits_[req.path]++;
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        res.body = "404 page not found\n";
        return;
      }
      res = it->second;
    });
    EXPECT_TRUE(port) << port.error().Text();
    base_ = "http://127.0.0.1:" + std::to_string(port.value_or(0));
  }
  void Serve(const std::string& path, std::string body, int status = 200) {
    base::http::Response r;
    r.status = status;
    r.body = std::move(body);
    std::lock_guard g(mu_);
    routes_[path] = std::move(r);
  }
  void Redirect(const std::string& path, const std::string& to) {
    base::http::Response r;
    r.status = 302;
    r.SetHeader("Location", to);
    std::lock_guard g(mu_);
    routes_[path] = std::move(r);
  }
  std::string Url(const std::string& path = "") const { return base_ + path; }
  int Hits(const std::string& path) {
    std::lock_guard g(mu_);
    return hits_[path];
  }
  int AllHits() {
    std::lock_guard g(mu_);
    int n = 0;
    for (auto& [p, c] : hits_) n += c;
    return n;
  }

 private:
  std::mutex mu_;
  std::map<std::string, base::http::Response> routes_;
  std::map<std::string, int> hits_;
  std::string base_;
  base::http::Server server_;  // last: stops before the routes go
};

// Runtimes below dir with quick requests and no real npm.
inline Runtimes Fresh(const std::string& dir) {
  Runtimes rt;
  rt.Dir = dir;
  base::http::ClientOptions opt;
  opt.timeout = std::chrono::minutes(2);
  rt.HTTP = base::http::Client(opt);
  rt.RunNpm = [](const Context&, const NpmCommand&) -> base::Result<void> {
    return base::Fail(base::Error("npm must not run in this test"));
  };
  return rt;
}

inline Progress Collect(std::vector<std::string>& lines) {
  return [&lines](const std::string& l) { lines.push_back(l); };
}

// A Node.js release archive as the distribution publishes it:
// "node-<version>-linux-x64/" with bin/node (a script that prints the
// version, or runs `program` when given), npm's script under lib/ (with
// the given text) and the bin/npm link to it.
inline std::string NodeRelease(const TempDir& tmp, const std::string& version, const std::string& program = "",
                               const std::string& npm_cli = "// npm\n") {
  const std::string base = "node-" + version + "-linux-x64";
  const std::string stage = tmp / ("release-" + version);
  const std::string top = stage + "/" + base;
  Write(top + "/bin/node",
        program.empty() ? "#!/bin/sh\necho " + version + "\n" : "#!/bin/sh\nexec " + program + " \"$@\"\n", 0755);
  Write(top + "/lib/node_modules/npm/bin/npm-cli.js", npm_cli);
  ::symlink("../lib/node_modules/npm/bin/npm-cli.js", (top + "/bin/npm").c_str());
  Tool(stage, {"tar", "-czf", "archive.tar.gz", base});
  return base::ReadFile(stage + "/archive.tar.gz").value_or("");
}

}  // namespace runtimes::testing
