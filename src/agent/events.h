#pragma once
// Session updates folded into conversation events: streamed text and
// thought pieces under one id per message, tool calls with their state,
// plans, commands, usage, and the user messages an agent replays when a
// thread is reopened. Updates of a session that is not registered yet are
// parked (capped) and folded when it registers; a silent session's updates
// are dropped.
//
// Not safe for concurrent use: the Manager calls it only under its dispatch
// lock, which is what keeps the events of one session in arrival order.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/types.h"
#include "base/json.h"

namespace agent {

class EventFolder {
 public:
  static constexpr size_t kMaxParked = 256;    // per unregistered session id
  static constexpr size_t kMaxParkedIds = 64;  // unregistered session ids parked at once
  static constexpr size_t kOutputTail = 4000;  // bytes of a tool call's output kept

  // What one or more updates became.
  struct Folded {
    std::vector<Event> events;
    // "config_option_update" payloads, as (session id, configOptions), in
    // order: the Manager reads models and thought levels from them.
    std::vector<std::pair<std::string, base::Json>> options;
  };

  // new_id makes item ids from a prefix ("t-", "th-", "u-"); by default the
  // prefix and a random UUID.
  explicit EventFolder(std::function<std::string(std::string_view prefix)> new_id = nullptr);

  // Starts folding a session's updates and folds the ones parked for it.
  Folded Register(const std::string& session_id, bool silent = false);
  void SetSilent(const std::string& session_id, bool silent);
  void Forget(const std::string& session_id);
  // Forgets every session and parked update (a new adapter launch).
  void Clear();

  // One "session/update" notification's params.
  Folded Fold(const base::Json& notification);
  // The replayed user message still being gathered, if any.
  std::vector<Event> FlushUser(const std::string& session_id);
  // The next text and thought pieces start new items (a new turn's reply).
  void StartReply(const std::string& session_id);

  size_t Parked(const std::string& session_id) const;
  size_t ParkedIds() const { return parked_.size(); }

 private:
  struct Tool {
    std::string title, status, kind, output;
    std::vector<std::string> files;
    std::shared_ptr<const Diff> diff;
  };
  struct Session {
    bool silent = false;
    std::string text_id, thought_id, user_id, user_text;
    std::map<std::string, Tool> tools;
  };

  void fold(const std::string& sid, Session& s, const base::Json& update, Folded& out);
  std::vector<Event> flushUser(Session& s);
  Event toolEvent(const std::string& call, const base::Json& update, bool fresh, Session& s);

  std::function<std::string(std::string_view)> new_id_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, std::vector<base::Json>> parked_;
};

}  // namespace agent
