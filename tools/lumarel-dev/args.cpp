// The tool's one argument parser, its usage lines and its help, all made
// from the commands' declared arguments.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "base/gofmt.h"
#include "base/strings.h"
#include "dev.h"

namespace dev {
namespace {

// Keeps the registered commands and areas, and turns a list of words into a call of one command's
// handler. Main picks the area, reads its options, finds the command and gives the remaining words
// to RunCommand, which fills a Call with converted values and defaults and runs the handler. The
// handler reads them back through Call's accessors. Usage lines and help come from the same Arg
// declarations the parser follows, so they change together. Commands must be registered before
// Main runs, and a later registration under the same area and name replaces the earlier one.
std::map<std::pair<std::string, std::string>, Command>& Commands() {
  static std::map<std::pair<std::string, std::string>, Command> r;
  return r;
}

// Like the command table, this is a static inside a function: it is created at first use, so
// static initialisers in other files can register in any order.
std::map<std::string, Area>& Areas() {
  static std::map<std::string, Area> r;
  return r;
}

// An area that was never registered simply has no options. The shared empty list lets the function
// return a reference in both cases.
const std::vector<Arg>& AreaOptions(const std::string& area) {
  static const std::vector<Arg> none;
  auto it = Areas().find(area);
  return it == Areas().end() ? none : it->second.options;
}

// The name alone decides whether an argument is an option or a positional; no separate field says
// so.
bool IsFlag(const Arg& a) { return a.name.starts_with("--"); }

// "--width W", "--checks", "--format png|jpg|pdf", "FILE", "[--] CMD...".
std::string Shape(const Arg& a) {
  if (a.kind == Kind::kWords) return "[--] " + a.name + "...";
  if (!IsFlag(a)) return a.name;
  if (a.kind == Kind::kSwitch) return a.name;
  std::string meta = a.meta;
  // A declared meta wins, then the choices, then "VALUE". An option --format with the choices png
  // and jpg and no meta shows as "--format png|jpg".
  if (meta.empty() && !a.choices.empty()) meta = base::Join(a.choices, "|");
  if (meta.empty()) meta = "VALUE";
  return a.name + " " + meta;
}

std::string ArgsUsage(const std::vector<Arg>& args) {
  std::string out;
  auto add = [&](const std::string& s) {
    if (!out.empty()) out += ' ';
    out += s;
  };
  // Two passes put the options before the positionals, whatever their declared order. Optional
  // ones get brackets, as in "[--config DIR] PROVIDER".
  for (const Arg& a : args) {
    if (IsFlag(a)) add(a.required ? Shape(a) : "[" + Shape(a) + "]");
  }
  for (const Arg& a : args) {
    if (!IsFlag(a)) add(Shape(a));
  }
  return out;
}

// "lumarel-dev store --root DIR [--now RFC3339] [--now-ns N] create NAME FORMAT W H"
std::string UsageLine(const Command& c) {
  std::string out = "lumarel-dev " + c.area;
  // Area options stand before the command name because Main accepts them only there.
  std::string opts = ArgsUsage(AreaOptions(c.area));
  if (!opts.empty()) out += " " + opts;
  if (!c.name.empty()) out += " " + c.name;
  std::string args = ArgsUsage(c.args);
  if (!args.empty()) out += " " + args;
  return out;
}

// The table is sorted by area and then name, so each area's commands come out together. An empty
// area lists everything.
void PrintList(std::FILE* to, const std::string& area = "") {
  std::fprintf(to, "usage: lumarel-dev <area> [--option value ...] <command> [args...]\n");
  std::fprintf(to, "       lumarel-dev <area> <command> --help   (what each argument means)\n");
  for (const auto& [key, c] : Commands()) {
    if (!area.empty() && key.first != area) continue;
    std::fprintf(to, "  %s\n", UsageLine(c).c_str());
    if (!c.help.empty()) std::fprintf(to, "      %s\n", c.help.c_str());
  }
}

std::string KindText(const Arg& a) {
  switch (a.kind) {
    case Kind::kText: return a.choices.empty() ? "text" : "one of " + base::Join(a.choices, ", ");
    case Kind::kInt: return a.min ? "whole number, at least " + base::Itoa(*a.min) : "whole number";
    case Kind::kNumber: return "number";
    case Kind::kDuration: return "duration (20s, 1.5s, 500ms)";
    case Kind::kSwitch: return "switch";
    case Kind::kWords: return "words";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

void PrintArgs(std::FILE* to, const std::vector<Arg>& args, size_t width) {
  for (const Arg& a : args) {
    std::string what = KindText(a);
    if (IsFlag(a) && a.required) what += ", required";
    if (!a.def.empty()) what += ", default " + base::Quote(a.def);
    std::string shape = Shape(a);
    // This pads, but would also cut a longer text, so width must be at least the longest shape in
    // the list.
    shape.resize(width, ' ');
    std::fprintf(to, "  %s  %s%s%s\n", shape.c_str(), what.c_str(), a.help.empty() ? "" : ": ", a.help.c_str());
  }
}

void PrintCommandHelp(std::FILE* to, const Command& c) {
  std::fprintf(to, "usage: %s\n", UsageLine(c).c_str());
  if (!c.help.empty()) std::fprintf(to, "%s\n", c.help.c_str());
  const auto& opts = AreaOptions(c.area);
  if (!opts.empty() || !c.args.empty()) std::fprintf(to, "\n");
  // Measured over both lists, so that the area's options and the command's arguments line up in
  // one column.
  size_t width = 0;
  for (const auto* list : {&opts, &c.args}) {
    for (const Arg& a : *list) width = std::max(width, Shape(a).size());
  }
  PrintArgs(to, opts, width);
  PrintArgs(to, c.args, width);
}

// A usage error: the reason, then the command's usage line.
int UsageError(const Command& c, const std::string& why) {
  Fail(c.area + (c.name.empty() ? "" : " " + c.name) + ": " + why);
  std::fprintf(stderr, "usage: %s\n", UsageLine(c).c_str());
  return 1;
}

// Converts one word as its argument declares.
base::Result<Call::Value> Convert(const Arg& a, const std::string& word) {
  switch (a.kind) {
    case Kind::kText:
      if (!a.choices.empty() && std::find(a.choices.begin(), a.choices.end(), word) == a.choices.end()) {
        return base::Fail(a.name + ": must be one of " + base::Join(a.choices, ", ") + ", not " + base::Quote(word));
      }
      return Call::Value(word);
    case Kind::kInt: {
      auto v = base::ParseInt(word);
      if (!v) return base::Fail(a.name + ": not a whole number: " + word);
      // The minimum itself is allowed: with a minimum of 0, 0 passes and -1 is refused.
      if (a.min && *v < *a.min) return base::Fail(a.name + ": must be at least " + base::Itoa(*a.min));
      return Call::Value(static_cast<int64_t>(*v));
    }
    case Kind::kNumber: {
      auto v = base::ParseDouble(word);
      if (!v) return base::Fail(a.name + ": not a number: " + word);
      return Call::Value(*v);
    }
    case Kind::kDuration: {
      auto d = ParseDuration(word);
      if (!d) return base::Fail(a.name + ": not a duration: " + word);
      return Call::Value(*d);
    }
    case Kind::kSwitch: return Call::Value(true);
    // Covers a single word, such as a default; RunCommand builds the list itself when words are
    // given.
    case Kind::kWords: return Call::Value(std::vector<std::string>{word});
  }
  return base::Fail("unknown kind");
}

// Names must match exactly, so "--width=5" is not found and the value has to be a word of its own.
// The pointer leads into args and is valid only as long as that list is.
const Arg* FindFlag(const std::vector<Arg>& args, const std::string& name) {
  for (const Arg& a : args) {
    if (a.name == name && IsFlag(a)) return &a;
  }
  return nullptr;
}

// Takes "--flag value" (or a bare switch) at words[i]; advances i.
base::Result<void> TakeFlag(const Arg& a, const std::vector<std::string>& words, size_t& i, Call& call) {
  if (a.kind == Kind::kSwitch) {
    // A switch takes no further word, so i stays where it is.
    call.values[a.name] = true;
    return {};
  }
  if (i + 1 >= words.size()) return base::Fail("flag needs a value: " + a.name);
  // The next word is the value whatever it looks like, even if it starts with "--". The index is
  // left on that word, and the caller's loop steps past it.
  auto v = Convert(a, words[++i]);
  if (!v) return base::Fail(v.error());
  // A repeated flag overwrites the earlier value, so the last one wins.
  call.values[a.name] = std::move(*v);
  return {};
}

// Fills defaults and checks that every required argument is there.
base::Result<void> Complete(const std::vector<Arg>& args, Call& call) {
  for (const Arg& a : args) {
    // Only gaps are filled. A default makes Has true even though the user gave nothing, while an
    // optional argument without one stays absent.
    if (call.values.count(a.name)) continue;
    if (!a.def.empty()) {
      // Defaults go through the same conversion as typed words, so the accessors find the declared
      // kind.
      auto v = Convert(a, a.def);
      if (!v) return base::Fail(v.error());
      call.values[a.name] = std::move(*v);
    } else if (IsFlag(a) && a.required) {
      return base::Fail(a.name + " is required");
    }
  }
  return {};
}

// Parses the words after the command: flags anywhere until "--" (or, for a
// command ending in words of its own, until its first positional), then
// positionals by their declared order.
int RunCommand(const Command& c, const std::vector<std::string>& words, Call call) {
  std::vector<const Arg*> positional;
  for (const Arg& a : c.args) {
    if (!IsFlag(a)) positional.push_back(&a);
  }
  // A word list is recognised only as the last positional, since it takes everything that is left.
  const bool takes_words = !positional.empty() && positional.back()->kind == Kind::kWords;
  std::vector<std::string> given;
  bool flags_on = true;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Only the first "--" is dropped; once flags are off, another one is kept as an ordinary word.
    if (flags_on && w == "--") {
      flags_on = false;
      continue;
    }
    // Help wins over missing arguments, because those are checked after the loop. A bad flag
    // earlier in the line is still reported first.
    if (flags_on && (w == "--help" || w == "-h")) {
      PrintCommandHelp(stdout, c);
      return 0;
    }
    // A single dash does not make a flag, so a word such as "-5" can be a positional.
    if (flags_on && w.size() > 2 && w.starts_with("--")) {
      const Arg* a = FindFlag(c.args, w);
      if (a == nullptr) return UsageError(c, "unknown flag " + w);
      if (auto r = TakeFlag(*a, words, i, call); !r) return UsageError(c, r.error().Text());
      continue;
    }
    given.push_back(w);
    // The words of an inner command keep their own flags.
    if (takes_words && given.size() >= positional.size()) flags_on = false;
  }
  const size_t fixed = takes_words ? positional.size() - 1 : positional.size();
  // A word list needs at least one word of its own, so the lower limit is the full number of
  // positionals in both cases. Without a word list that number is also the upper limit.
  if (given.size() < positional.size() || (!takes_words && given.size() > fixed)) {
    std::vector<std::string> names;
    for (const Arg* a : positional) names.push_back(Shape(*a));
    return UsageError(c, fmt::format("wants {}{} argument{} ({}), got {}", takes_words ? "at least " : "",
                                     positional.size(), positional.size() == 1 ? "" : "s", base::Join(names, " "),
                                     given.size()));
  }
  for (size_t k = 0; k < fixed; ++k) {
    auto v = Convert(*positional[k], given[k]);
    if (!v) return UsageError(c, v.error().Text());
    call.values[positional[k]->name] = std::move(*v);
  }
  if (takes_words) {
    // Everything after the fixed positionals: with fixed at 1, the words f, sh, --x leave sh and
    // --x.
    call.values[positional.back()->name] = std::vector<std::string>(given.begin() + static_cast<long>(fixed), given.end());
  }
  if (auto r = Complete(c.args, call); !r) return UsageError(c, r.error().Text());
  // Added to the area options that Main has already declared, so the handler can read both.
  for (const Arg& a : c.args) call.declared.push_back(a.name);
  return c.run(call);
}

}  // namespace

// An undeclared name is a mistake in the handler, not in the user's input, so it stops the process
// at once. Null means declared but without a value.
const Call::Value* Call::find(const std::string& name) const {
  if (std::find(declared.begin(), declared.end(), name) == declared.end()) {
    std::fprintf(stderr, "lumarel-dev %s %s: %s is not declared\n", area.c_str(), command.c_str(), name.c_str());
    std::abort();
  }
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

bool Call::Has(const std::string& name) const { return find(name) != nullptr; }

// An absent value reads as empty text; Has tells the two apart. Asking for a kind other than the
// declared one makes std::get throw, here and in the accessors below.
const std::string& Call::Text(const std::string& name) const {
  static const std::string empty;
  const Value* v = find(name);
  return v != nullptr ? std::get<std::string>(*v) : empty;
}

// Zero stands for an absent value too, so a handler for which 0 is meaningful must ask Has first.
int64_t Call::Int(const std::string& name) const {
  const Value* v = find(name);
  return v != nullptr ? std::get<int64_t>(*v) : 0;
}

double Call::Number(const std::string& name) const {
  const Value* v = find(name);
  return v != nullptr ? std::get<double>(*v) : 0;
}

std::chrono::nanoseconds Call::Duration(const std::string& name) const {
  const Value* v = find(name);
  return v != nullptr ? std::get<std::chrono::nanoseconds>(*v) : std::chrono::nanoseconds(0);
}

// The reference points into this Call, or to a shared empty list, so it must not be kept longer
// than the Call.
const std::vector<std::string>& Call::Words(const std::string& name) const {
  static const std::vector<std::string> none;
  const Value* v = find(name);
  return v != nullptr ? std::get<std::vector<std::string>>(*v) : none;
}

bool Register(Command c) {
  // The key is copied out before the command is moved into the table. The constant result lets a
  // registration initialise a static variable.
  auto key = std::make_pair(c.area, c.name);
  Commands()[key] = std::move(c);
  return true;
}

bool RegisterArea(Area a) {
  std::string name = a.name;
  Areas()[name] = std::move(a);
  return true;
}

int Fail(const base::Error& err) { return dev::Fail(err.Text()); }
// Returns 1 so that a handler can report and leave in one statement, as in "return
// dev::Fail(...)".
int Fail(const std::string& text) {
  // Whole, NUL bytes and all: a quoted name may hold anything.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  return 1;
}

template <typename J>
static int PrintAny(const J& v) {
  auto text = base::Pretty(v);
  if (!text) return dev::Fail(text.error());
  std::fwrite(text->data(), 1, text->size(), stdout);
  return 0;
}
int PrintJSON(const base::Json& v) { return PrintAny(v); }
int PrintJSON(const base::OrderedJson& v) { return PrintAny(v); }

// Adds up pairs of number and unit: "1m30s" gives 60e9 + 30e9 = 90e9 nanoseconds. Empty text is no
// duration.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    auto v = base::ParseDouble(s.substr(0, i));
    if (!v) return std::nullopt;
    s.remove_prefix(i);
    size_t j = 0;
    while (j < s.size() && !(s[j] >= '0' && s[j] <= '9') && s[j] != '.') ++j;
    std::string_view unit = s.substr(0, j);
    s.remove_prefix(j);
    // The escaped bytes are the micro sign in UTF-8, accepted beside "us". Zero marks an unknown
    // or absent unit, so "20" is refused while "20s" is not.
    double mult = unit == "ns" ? 1 : unit == "us" || unit == "\xC2\xB5s" ? 1e3 : unit == "ms" ? 1e6
                : unit == "s" ? 1e9 : unit == "m" ? 60e9 : unit == "h" ? 3600e9 : 0;
    if (mult == 0) return std::nullopt;
    total += *v * mult;
  }
  // Parts of a nanosecond are cut off: "1.5ns" becomes 1.
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

int Main(const std::vector<std::string>& words) {
  if (words.empty() || words[0] == "-h" || words[0] == "--help" || words[0] == "help") {
    // Help that was asked for goes to stdout with status 0; a call without words is an error, so
    // the same list goes to stderr with status 1.
    PrintList(words.empty() ? stderr : stdout);
    return words.empty() ? 1 : 0;
  }
  Call call;
  call.area = words[0];
  const auto& cmds = Commands();
  // A command registered with an empty name owns its whole area: every word after the area goes to
  // it, and no area options are read.
  if (auto whole = cmds.find({call.area, ""}); whole != cmds.end()) {
    return RunCommand(whole->second, std::vector<std::string>(words.begin() + 1, words.end()), std::move(call));
  }
  bool known = std::any_of(cmds.begin(), cmds.end(), [&](const auto& kv) { return kv.first.first == call.area; });
  if (!known) {
    Fail("unknown area: " + call.area);
    PrintList(stderr);
    return 1;
  }
  // The area's options, then the command.
  const auto& options = AreaOptions(call.area);
  size_t i = 1;
  // Stops at the first word that is not an option, which is the command. For "store --root DIR
  // create", TakeFlag moves i from 1 to 2 and the loop then to 3.
  for (; i < words.size() && words[i].size() > 2 && words[i].starts_with("--"); ++i) {
    if (words[i] == "--help") {
      PrintList(stdout, call.area);
      return 0;
    }
    const Arg* a = FindFlag(options, words[i]);
    if (a == nullptr) {
      Fail("unknown option " + words[i] + " for " + call.area);
      PrintList(stderr, call.area);
      return 1;
    }
    if (auto r = TakeFlag(*a, words, i, call); !r) return dev::Fail(r.error());
  }
  if (i >= words.size()) {
    PrintList(stderr, call.area);
    return 1;
  }
  call.command = words[i];
  auto it = cmds.find({call.area, call.command});
  if (it == cmds.end()) {
    Fail("unknown command: " + call.area + " " + call.command);
    PrintList(stderr, call.area);
    return 1;
  }
  // Asking for a command's help must work without the area's required options, so their check is
  // skipped when --help appears anywhere after the command. RunCommand still decides what that
  // word means.
  bool wants_help = std::find(words.begin() + static_cast<long>(i) + 1, words.end(), "--help") != words.end();
  if (!wants_help) {
    if (auto r = Complete(options, call); !r) return UsageError(it->second, r.error().Text());
  }
  // Declared here because RunCommand adds only the command's own arguments, and reading an area
  // option would otherwise abort.
  for (const Arg& a : options) call.declared.push_back(a.name);
  return RunCommand(it->second, std::vector<std::string>(words.begin() + static_cast<long>(i) + 1, words.end()),
                    std::move(call));
}

}  // namespace dev
