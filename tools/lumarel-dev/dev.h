#pragma once
// lumarel-dev: each component's operations as shell subcommands.
//
//   lumarel-dev <area> [--option value ...] <command> [args...]
//
// Each area lives in tools/lumarel-dev/<component>_cmd.cpp; such a file is
// built only when its component is. A command declares its arguments once
// (name, kind, required, default, help) in a table; parsing, the word
// count, conversions, the usage line and --help all follow from that table,
// in the manner of an image library's declared operations. An area may
// declare options given before its command (LUMAREL_DEV_AREA, such as
// `store --root DIR`). Flags go anywhere before "--" (for a command whose
// last words are another command's, only before its first positional).
// Results go to stdout as JSON in the store's layout (or plain lines),
// errors to stderr (whole, whatever bytes they hold) with exit code 1; a
// usage error names what is wrong and prints the command's usage line.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace dev {

enum class Kind {
  kText,      // any word
  kInt,       // a whole decimal number, sign allowed
  kNumber,    // a decimal number
  kDuration,  // "20s", "1.5s", "500ms", "2m30s"
  kSwitch,    // a flag without a value
  kWords,     // the last positional: every remaining word (at least one)
};

// One argument. Flags are named "--name"; positionals by their placeholder
// ("FILE"). Positionals are always required, flags only when `required`.
struct Arg {
  std::string name;
  Kind kind = Kind::kText;
  bool required = false;
  std::string def;                   // a flag's value when not given ("" : none)
  std::string meta;                  // a flag's value placeholder in usage ("W")
  std::optional<int64_t> min;        // kInt: the smallest accepted value
  std::vector<std::string> choices;  // kText: the accepted values, when listed
  std::string help;
};

// The arguments of one invocation, converted as declared. Asking for a
// name the command did not declare is a programming error and aborts.
class Call {
 public:
  // Given on the command line (or by a default).
  bool Has(const std::string& name) const;
  const std::string& Text(const std::string& name) const;
  int64_t Int(const std::string& name) const;
  double Number(const std::string& name) const;
  std::chrono::nanoseconds Duration(const std::string& name) const;
  bool Switch(const std::string& name) const { return Has(name); }
  const std::vector<std::string>& Words(const std::string& name) const;

  using Value = std::variant<std::string, int64_t, double, std::chrono::nanoseconds, bool, std::vector<std::string>>;
  std::map<std::string, Value> values;
  std::vector<std::string> declared;  // every name the area and command declare
  std::string area, command;

 private:
  const Value* find(const std::string& name) const;
};

using Runner = int (*)(const Call&);

struct Command {
  std::string area;
  std::string name;  // "": the area itself is the command
  std::vector<Arg> args;
  std::string help;  // one line: what it does
  Runner run = nullptr;
};

// Options of an area, given before its command ("store --root DIR ...").
struct Area {
  std::string name;
  std::vector<Arg> options;
  std::string help;
};

bool Register(Command c);
bool RegisterArea(Area a);

// Prints the whole error text to stderr; returns 1.
int Fail(const base::Error& err);
int Fail(const std::string& text);
// Prints a document in the store's layout to stdout; returns 0 (or 1 on a
// writer error).
int PrintJSON(const base::Json& v);
int PrintJSON(const base::OrderedJson& v);

// Parses a Go-style duration: one or more number-and-unit parts (ns, us,
// µs, ms, s, m, h).
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s);

// Runs the tool on the words after the program name; the exit code.
int Main(const std::vector<std::string>& words);

}  // namespace dev

#define LUMAREL_DEV_CONCAT2(a, b) a##b
#define LUMAREL_DEV_CONCAT(a, b) LUMAREL_DEV_CONCAT2(a, b)
// LUMAREL_DEV_COMMAND({.area = "image", .name = "info", .args = {...}, .help = "...", .run = Info});
#define LUMAREL_DEV_COMMAND(...) \
  static const bool LUMAREL_DEV_CONCAT(dev_registered_, __LINE__) = ::dev::Register(::dev::Command __VA_ARGS__)
#define LUMAREL_DEV_AREA(...) \
  static const bool LUMAREL_DEV_CONCAT(dev_area_, __LINE__) = ::dev::RegisterArea(::dev::Area __VA_ARGS__)
