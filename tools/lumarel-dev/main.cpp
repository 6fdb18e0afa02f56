#include <cstdio>
#include <iostream>
#include <algorithm>
#include <map>
#include <utility>

#include "base/process.h"
#include "dev.h"

namespace dev {
namespace {

struct Entry {
  std::string usage;
  Handler fn;
};

std::map<std::pair<std::string, std::string>, Entry>& Registry() {
  static std::map<std::pair<std::string, std::string>, Entry> r;
  return r;
}

void PrintHelp(std::FILE* to, const std::string& area = "") {
  std::fprintf(to, "usage: lumarel-dev <area> [--option value ...] <command> [args...]\n");
  for (auto& [key, e] : Registry()) {
    if (!area.empty() && key.first != area) continue;
    std::fprintf(to, "  lumarel-dev %s%s%s %s\n", key.first.c_str(), key.second.empty() ? "" : " ",
                 key.second.c_str(), e.usage.c_str());
  }
}

}  // namespace

std::optional<std::string> Args::Option(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

bool Register(const char* area, const char* command, const char* usage, Handler fn) {
  Registry()[{area, command}] = Entry{usage, fn};
  return true;
}

int Fail(const base::Error& err) { return dev::Fail(err.Text()); }
int Fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

int Usage(const Args& a) {
  PrintHelp(stderr, a.area);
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

std::string Flags::Get(const std::string& name, const std::string& def) const {
  auto it = values.find(name);
  return it == values.end() ? def : it->second;
}

base::Result<Flags> ParseFlags(const std::vector<std::string>& rest, const std::vector<std::string>& switches) {
  Flags f;
  size_t i = 0;
  for (; i < rest.size(); i++) {
    const std::string& w = rest[i];
    if (w == "--") { i++; break; }
    if (w.size() < 3 || w.compare(0, 2, "--") != 0) break;
    std::string name = w.substr(2);
    if (std::find(switches.begin(), switches.end(), name) != switches.end()) {
      f.values[name] = "";
      continue;
    }
    if (i + 1 >= rest.size()) return base::Fail("flag needs a value: " + w);
    f.values[name] = rest[++i];
  }
  f.positional.assign(rest.begin() + static_cast<long>(i), rest.end());
  return f;
}

}  // namespace dev

int main(int argc, char** argv) {
  base::IgnoreSigpipe();
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty() || words[0] == "-h" || words[0] == "--help" || words[0] == "help") {
    dev::PrintHelp(words.empty() ? stderr : stdout);
    return words.empty() ? 1 : 0;
  }
  dev::Args a;
  a.area = words[0];
  auto& reg = dev::Registry();
  size_t i = 1;
  if (auto whole = reg.find({a.area, ""}); whole != reg.end()) {
    a.rest.assign(words.begin() + 1, words.end());
    return whole->second.fn(a);
  }
  while (i < words.size() && words[i].size() > 2 && words[i].compare(0, 2, "--") == 0) {
    if (i + 1 >= words.size()) return dev::Fail("option needs a value: " + words[i]);
    a.options[words[i].substr(2)] = words[i + 1];
    i += 2;
  }
  if (i >= words.size()) return dev::Usage(a);
  a.command = words[i];
  a.rest.assign(words.begin() + static_cast<long>(i) + 1, words.end());
  auto it = reg.find({a.area, a.command});
  if (it == reg.end()) {
    std::fprintf(stderr, "unknown command: %s %s\n", a.area.c_str(), a.command.c_str());
    return dev::Usage(a);
  }
  return it->second.fn(a);
}
