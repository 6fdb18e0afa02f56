#pragma once
// Internal: the Model Context Protocol over streamable HTTP, one endpoint
// per project key (the caller has checked the token and the key).
//
// Every message is one JSON-RPC 2.0 object in a POST. "initialize" opens a
// session, named by the "Mcp-Session-Id" header of its answer, bound to
// the key it was opened on and to the project's protocol server; every
// later request names it. Notifications and responses are accepted with
// 202. Requests are answered with JSON, except tool calls from a client
// that takes event streams: their answer is an event stream that carries
// ": ping" comments while the tool runs and then the response. A stream
// whose client went away cancels its call (nobody could receive the
// answer: there is no resumption), as does the client's
// "notifications/cancelled", after which no response is sent. GET is 405
// (the server sends nothing unasked); DELETE ends a session and cancels its
// calls. Each key's sessions are capped on their own: the least recently
// used idle session of that key makes room, and a key at its cap never
// touches another key's sessions.
//
// Tool calls run on threads of their own, never on a connection's, so a
// 15-minute question blocks nothing else. Safe for concurrent use.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "mcp/protocol.h"

namespace mcp {

// Protocol versions we speak, newest first.
extern const std::vector<std::string> kProtocolVersions;

struct TransportOptions {
  size_t max_body = 4u << 20;
  // Open sessions per key. Keys are registered projects, each reached only
  // with its own token, so all keys together hold at most this many times
  // the projects registered. There is no cap over all keys: one that
  // several projects can fill would let one crowd out another again.
  size_t max_sessions = 64;
  // How often a running call's event stream carries a comment, so that a
  // client that went away is noticed.
  std::chrono::nanoseconds ping_interval = std::chrono::seconds(15);
};

class Transport {
 public:
  // The protocol server of a key, asked when a session opens.
  using ServerFor = std::function<base::Result<std::shared_ptr<const ProtocolServer>>(const std::string& key)>;

  Transport(ServerFor server_for, TransportOptions opt);
  ~Transport();  // Close, then waits for every call
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Answers one request to the endpoint of key.
  void Serve(const std::string& key, const base::http::Request& req, base::http::Response& resp);

  // Refuses new requests, cancels every call and waits for them until
  // deadline; streams still open end by then. Idempotent.
  void Close(std::chrono::steady_clock::time_point deadline);
  // Waits for every call thread to end.
  void Join();

  size_t Sessions() const;

  struct Call;
  struct Session;
  struct Shared;

 private:
  struct Workers;

  void initialize(const std::string& key, const base::http::Request& req, const base::Json& msg,
                  const std::string& id, base::http::Response& resp);
  void request(const std::shared_ptr<Session>& s, const base::http::Request& req, const base::Json& msg,
               const std::string& id, base::http::Response& resp);
  void callTool(const std::shared_ptr<Session>& s, const base::http::Request& req, const base::Json& params,
                const std::string& id, base::http::Response& resp);
  void endSession(const std::shared_ptr<Session>& s);
  bool makeRoom(const std::string& key);  // under mu_

  ServerFor server_for_;
  TransportOptions opt_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Workers> workers_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;  // guarded by mu_
};

}  // namespace mcp
