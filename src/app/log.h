#pragma once
// The application's log: standard error only, no log file. Errors are
// printed as "ERR | <text>"; warnings only when asked for (they are not
// printed at the production level). Callers never pass a token, key,
// password or sign-in code; nothing here can tell them apart.
#include <string_view>

namespace app {

class Logger {
 public:
  explicit Logger(bool warnings = false) : warnings_(warnings) {}
  // Safe from any thread: each line goes out in one write.
  void Error(std::string_view text) const;
  void Warning(std::string_view text) const;

 private:
  bool warnings_;
};

}  // namespace app
