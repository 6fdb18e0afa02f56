#pragma once
// Our side of an Agent Client Protocol connection: JSON-RPC 2.0, one JSON
// object per line over the adapter's standard input and output.
//
// Notifications from the agent are handled on the reader thread one at a
// time, in order of arrival, so a reply is handed to its caller only after
// every notification that arrived before it was handled. Each request of
// the agent runs on a thread of its own with a context that ends when the
// agent cancels it or the connection closes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "agent/pipes.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace agent {

inline constexpr int kCodeAuthRequired = -32000;
inline constexpr int kCodeInternalError = -32603;
inline constexpr int kCodeMethodNotFound = -32601;
inline constexpr int kCodeRequestCancelled = -32800;

// An error reply of the protocol.
struct RpcError {
  int code = 0;
  std::string message;
  base::Json data;  // null when absent
};

// A failed call: the error as text (and identity), plus the protocol error
// when the agent answered with one.
struct CallError {
  base::Error err;
  std::optional<RpcError> rpc;
  bool IsCode(int code) const { return rpc && rpc->code == code; }
};
using CallResult = std::expected<base::Json, CallError>;

inline const base::ErrorId ErrConnectionClosed{"the agent closed the connection"};
inline const base::ErrorId ErrRpc{"agent error"};

// Makes the error text of a protocol error reply.
CallError FromRpc(RpcError e);

// What a handler of the agent's request answers.
struct Reply {
  bool found = true;  // false: "Method not found"
  base::Json result;  // when ok
  std::optional<RpcError> error;
  static Reply NotFound() { return Reply{false, {}, std::nullopt}; }
  // A result, or a failure as the agent sees it: "Request cancelled" when
  // the request's context was cancelled, else "Internal error" with the
  // failure's text as {"error": text}.
  static Reply From(base::Result<base::Json> r);
};

class Connection {
 public:
  struct Handlers {
    // Reader thread, one at a time. Unknown methods are the handler's to
    // ignore.
    std::function<void(const std::string& method, const base::Json& params)> notification;
    // Its own thread per request.
    std::function<Reply(const base::Context& ctx, const std::string& method, const base::Json& params)> request;
    // The reader stopped: end of output, read error or an oversized line.
    std::function<void()> closed;
  };

  static constexpr size_t kMaxLine = 32u << 20;

  Connection(std::shared_ptr<WriteEnd> in, std::shared_ptr<ReadEnd> out, Handlers h,
             size_t max_line = kMaxLine);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts the reader thread.
  void Start();

  // Sends a request and waits for its reply, the context's end (then the
  // agent is sent "$/cancel_request") or the connection's end.
  CallResult Call(const base::Context& ctx, const std::string& method, base::Json params);
  base::Result<void> Notify(const std::string& method, base::Json params);

  // Stops the reader, fails every pending call, cancels the agent's
  // requests and joins their threads. Idempotent.
  void Close();
  bool IsClosed() const { return closed_.load(); }

 private:
  struct Pending {
    std::condition_variable cv;
    bool done = false;
    CallResult result;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  void ReadLoop();
  void HandleLine(std::string_view line);
  void HandleRequest(base::Json id, std::string method, base::Json params);
  void FailAll();
  void ReapWorkers(bool all);
  base::Result<void> Send(const base::Json& msg);

  // Fixed at construction.
  std::shared_ptr<WriteEnd> in_;  // has its own lock: one message at a time
  std::shared_ptr<ReadEnd> out_;  // read by the reader thread only
  Handlers h_;
  size_t max_line_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> started_{false};

  // Lock order: close_mu_ before mu_. Neither is held across a handler.
  std::mutex close_mu_;  // one Close at a time; guards reader_
  std::thread reader_;
  std::mutex mu_;  // guards the fields below, and each Pending
  int64_t next_id_ = 1;
  std::map<int64_t, std::shared_ptr<Pending>> pending_;
  std::map<std::string, std::function<void()>> incoming_;  // id text -> cancel
  std::list<Worker> workers_;
};

// Dumps a message as one line; invalid UTF-8 becomes U+FFFD.
std::string EncodeLine(const base::Json& msg);

}  // namespace agent
