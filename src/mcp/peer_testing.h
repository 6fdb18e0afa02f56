#pragma once
// For tests and benchmarks: the official MCP SDK client on Node.js
// (testdata/js/mcp/client.mjs), driven by JSON lines. Send writes one
// command and answers its id; Answer waits (three minutes at most) for the
// answer of that id, keeping others that arrive first.
#include <poll.h>
#include <unistd.h>

#include <map>
#include <string>

#include "base/json.h"
#include "base/process.h"

namespace mcp::testing {

class Peer {
 public:
  explicit Peer(const std::string& source_dir) {
    base::SpawnOptions o;
    o.argv = {"node", source_dir + "/testdata/js/mcp/client.mjs"};
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    if (auto p = base::Process::Spawn(o)) proc_ = std::move(*p);
  }
  ~Peer() {
    proc_.CloseStdin();
    proc_.Kill();
    proc_.Wait();
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  std::string Send(base::Json cmd) {
    const std::string id = "c" + std::to_string(++next_);
    cmd["id"] = id;
    std::string line = base::Compact(cmd).value_or("") + "\n";
    if (proc_.StdinFd() < 0 || ::write(proc_.StdinFd(), line.data(), line.size()) != ssize_t(line.size())) {
      answers_[id] = base::Json{{"ok", false}, {"error", "the client is not running"}};
    }
    return id;
  }
  base::Json Answer(const std::string& id) {
    for (;;) {
      if (auto it = answers_.find(id); it != answers_.end()) return it->second;
      std::string line = readLine();
      if (line.empty()) return base::Json{{"ok", false}, {"error", "the client ended or said nothing"}};
      auto j = base::ParseJSON(line);
      if (j && j->contains("id") && (*j)["id"].is_string()) answers_[(*j)["id"].get<std::string>()] = *j;
    }
  }
  base::Json Run(base::Json cmd) { return Answer(Send(std::move(cmd))); }

 private:
  std::string readLine() {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{proc_.StdoutFd(), POLLIN, 0};
      if (proc_.StdoutFd() < 0 || ::poll(&p, 1, 180000) <= 0) return "";
      char tmp[1 << 16];
      ssize_t n = ::read(proc_.StdoutFd(), tmp, sizeof tmp);
      if (n <= 0) return "";
      buf_.append(tmp, size_t(n));
    }
  }

  base::Process proc_;
  std::string buf_;
  std::map<std::string, base::Json> answers_;
  int next_ = 0;
};

}  // namespace mcp::testing
