#pragma once
// The application's log: standard error, and the log file once LogToFile
// named one (the program's is "<state folder>/LumarelByOndrel/lumarel.log",
// which Settings > Advanced opens). Errors are "ERR | <text>"; warnings
// "WRN | <text>" go to the file always and to standard error only when
// asked for (they are not printed there at the production level). Callers
// never pass a token, key, password or sign-in code; nothing here can tell
// them apart.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace app {

// The file is moved aside to "<file>.1" once it grows past this.
inline constexpr int64_t kLogCap = 1 << 20;

class Logger {
 public:
  explicit Logger(bool warnings = false) : warnings_(warnings) {}
  // Safe from any thread: each line goes out in one write.
  void Error(std::string_view text) const;
  void Warning(std::string_view text) const;

 private:
  bool warnings_;
};

// "<XDG_STATE_HOME, else ~/.local/state>/LumarelByOndrel/lumarel.log";
// "" when neither is known.
std::string DefaultLogFile();
// From now on every Logger of this process also appends its lines to path
// (made 0600, its folder 0700 with parents), after a first line with the
// time and `header`. A file already past kLogCap is moved aside. Once per
// process; a later call changes nothing.
base::Result<void> LogToFile(const std::string& path, std::string_view header);
// The file LogToFile opened; "" when none.
std::string LogFile();

}  // namespace app
