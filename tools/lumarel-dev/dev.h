#pragma once
// lumarel-dev: each component's operations as shell subcommands.
//
//   lumarel-dev <area> [--opt value ...] <command> [args...]
//
// Each area lives in tools/lumarel-dev/<component>_cmd.cpp and registers its
// commands with LUMAREL_DEV_COMMAND; such a file is built only when its
// component is. Results go to stdout, errors to stderr with exit code 1.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace dev {

struct Args {
  std::string area;
  std::string command;                         // empty for an area without commands
  std::map<std::string, std::string> options;  // "--name value" before the command, without "--"
  std::vector<std::string> rest;               // everything after the command

  std::optional<std::string> Option(const std::string& name) const;
};

using Handler = int (*)(const Args&);

// command "" takes every word after the area (and its options) as rest.
bool Register(const char* area, const char* command, const char* usage, Handler fn);

// Prints the error text to stderr; returns 1.
int Fail(const base::Error& err);
int Fail(const std::string& text);
int Usage(const Args& a);
// Prints a document in the store's layout to stdout; returns 0 (or 1 on a
// writer error).
int PrintJSON(const base::Json& v);
int PrintJSON(const base::OrderedJson& v);

// Splits "--flag value" pairs (and bare "--flag" when listed in switches)
// off the front of rest; stops at "--" (dropped) or the first other word.
struct Flags {
  std::map<std::string, std::string> values;
  std::vector<std::string> positional;
  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& def = "") const;
};
base::Result<Flags> ParseFlags(const std::vector<std::string>& rest,
                               const std::vector<std::string>& switches = {});

}  // namespace dev

#define LUMAREL_DEV_CONCAT2(a, b) a##b
#define LUMAREL_DEV_CONCAT(a, b) LUMAREL_DEV_CONCAT2(a, b)
#define LUMAREL_DEV_COMMAND(area, command, usage, fn) \
  static const bool LUMAREL_DEV_CONCAT(dev_registered_, __LINE__) = ::dev::Register(area, command, usage, fn)
