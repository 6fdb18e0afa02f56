#include "app/registry.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>

#include "base/gofmt.h"

namespace app {

namespace detail {
namespace {

base::Error WrongKind(const Where& w, std::string_view want) {
  return base::Errorf("{}: argument {} ({}) must be {}", w.op, w.index + 1, w.param.name, want);
}

// Beyond 2^53 a JSON number no longer names one whole number in the page.
constexpr double kMaxWhole = 9007199254740992.0;

}  // namespace

void Decode(const Where& w, const base::Json& v, std::string& out, std::optional<base::Error>& err) {
  if (v.is_null()) return;
  if (!v.is_string()) {
    err = WrongKind(w, "a string");
    return;
  }
  out = v.get<std::string>();
}

void Decode(const Where& w, const base::Json& v, int64_t& out, std::optional<base::Error>& err) {
  if (v.is_null()) return;
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(kMaxWhole)) {
      err = WrongKind(w, "a whole number");
      return;
    }
    out = v.get<int64_t>();
    if (out >= -static_cast<int64_t>(kMaxWhole) && out <= static_cast<int64_t>(kMaxWhole)) return;
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kMaxWhole) {
      out = static_cast<int64_t>(d);
      return;
    }
  }
  err = WrongKind(w, "a whole number");
}

void Decode(const Where& w, const base::Json& v, double& out, std::optional<base::Error>& err) {
  if (v.is_null()) return;
  if (!v.is_number()) {
    err = WrongKind(w, "a number");
    return;
  }
  out = v.get<double>();
}

void Decode(const Where& w, const base::Json& v, bool& out, std::optional<base::Error>& err) {
  if (v.is_null()) return;
  if (!v.is_boolean()) {
    err = WrongKind(w, "true or false");
    return;
  }
  out = v.get<bool>();
}

void Decode(const Where& w, const base::Json& v, std::vector<std::string>& out, std::optional<base::Error>& err) {
  if (v.is_null()) return;
  if (v.is_array()) {
    std::vector<std::string> items;
    items.reserve(v.size());
    bool ok = true;
    for (const auto& item : v) {
      if (item.is_null()) {
        items.emplace_back();
      } else if (item.is_string()) {
        items.push_back(item.get<std::string>());
      } else {
        ok = false;
        break;
      }
    }
    if (ok) {
      out = std::move(items);
      return;
    }
  }
  err = WrongKind(w, "a list of strings");
}

void Decode(const Where&, const base::Json& v, base::Json& out, std::optional<base::Error>&) { out = v; }

void BadDeclaration(const std::string& op, size_t names, size_t params) {
  std::fprintf(stderr, "ERR | operation %s names %zu arguments but its handler takes %zu\n", op.c_str(), names, params);
  std::abort();
}

}  // namespace detail

namespace {

std::string_view KindTS(Kind k) {
  switch (k) {
    case Kind::kString: return "string";
    case Kind::kInt:
    case Kind::kNumber: return "number";
    case Kind::kBool: return "boolean";
    case Kind::kStrings: return "string[]";
    case Kind::kJson: return "unknown";
  }
  return "unknown";
}

bool IsListType(std::string_view ts) { return ts.size() > 2 && ts.substr(ts.size() - 2) == "[]"; }

}  // namespace

Param Registry::param(Arg arg, Kind kind) {
  std::string ts = kind == Kind::kJson && !arg.ts.empty() ? std::move(arg.ts) : std::string(KindTS(kind));
  return Param{std::move(arg.name), kind, std::move(ts)};
}

void Registry::insert(Entry e) {
  std::string name = e.info.name;
  if (!ops_.emplace(name, std::move(e)).second) {
    std::fprintf(stderr, "ERR | operation %s is declared twice\n", name.c_str());
    std::abort();
  }
}

Answer Registry::Call(std::string_view op, const base::Json& args) const {
  auto it = ops_.find(op);
  if (it == ops_.end()) return base::Fail(base::Errorf("unknown operation {}", base::Quote(op)));
  const Entry& e = it->second;
  static const base::Json kNone = base::Json::array();
  const base::Json& list = args.is_null() ? kNone : args;
  if (!list.is_array()) return base::Fail(base::Errorf("{}: the arguments must be a list", e.info.name));
  size_t want = e.info.params.size();
  if (list.size() != want) {
    return base::Fail(base::Errorf("{}: expects {} argument{}, got {}", e.info.name, want, want == 1 ? "" : "s",
                                   list.size()));
  }
  Answer out;
  try {
    out = e.run(e.info.params, list);
  } catch (const std::exception& ex) {
    // A handler bug must not take the process down with it.
    return base::Fail(base::Errorf("{}: internal error: {}", e.info.name, ex.what()));
  }
  if (out && out->is_null() && IsListType(e.info.result)) *out = base::OrderedJson::array();
  return out;
}

std::vector<const OpInfo*> Registry::Ops() const {
  std::vector<const OpInfo*> out;
  out.reserve(ops_.size());
  for (const auto& [name, e] : ops_) out.push_back(&e.info);
  return out;
}

const OpInfo* Registry::Find(std::string_view op) const {
  auto it = ops_.find(op);
  return it == ops_.end() ? nullptr : &it->second.info;
}

namespace {

// Upper-case identifiers of a TypeScript type text: the named types the
// bindings import.
void NamedTypes(std::string_view ts, std::set<std::string>& out) {
  static const std::set<std::string, std::less<>> kBuiltIn = {"Array", "Promise", "Record", "Partial", "Readonly"};
  size_t i = 0;
  while (i < ts.size()) {
    auto word = [&](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    if (!word(ts[i])) {
      if (ts[i] == '"' || ts[i] == '\'') {  // skip string literal types
        char q = ts[i++];
        while (i < ts.size() && ts[i] != q) i++;
      }
      i++;
      continue;
    }
    size_t start = i;
    while (i < ts.size() && word(ts[i])) i++;
    std::string_view w = ts.substr(start, i - start);
    // A name followed by ":" is a member name, not a type.
    size_t next = i;
    while (next < ts.size() && ts[next] == ' ') next++;
    bool member = next < ts.size() && (ts[next] == ':' || (ts[next] == '?' && next + 1 < ts.size() && ts[next + 1] == ':'));
    if (!member && std::isupper(static_cast<unsigned char>(w[0])) && !kBuiltIn.count(w)) out.emplace(w);
  }
}

}  // namespace

std::string TypeScriptBindings(const Registry& reg, std::span<const EventDecl> events) {
  auto ops = reg.Ops();
  std::set<std::string> named;
  for (const OpInfo* op : ops) {
    NamedTypes(op->result, named);
    for (const Param& p : op->params) NamedTypes(p.ts, named);
  }
  for (const EventDecl& e : events) NamedTypes(e.payload, named);

  std::string out =
      "// Generated by `lumarel-call --bindings` from the shell's operation registry\n"
      "// and event table; do not edit. app_test fails when this file and the\n"
      "// registry differ: run `cmake --build build --target update-bindings`\n"
      "// after changing an operation.\n";
  if (!named.empty()) {
    out += "import type {";
    bool first = true;
    for (const std::string& n : named) {
      out += first ? " " : ", ";
      out += n;
      first = false;
    }
    out += " } from \"./types\";\n";
  }
  out += "\n// The page's one way to call the application: an operation name and its\n"
         "// arguments in order; rejects with the operation's error text.\n"
         "export type Call = (op: string, args: unknown[]) => Promise<unknown>;\n\n";

  out += "export interface Ops {\n";
  for (const OpInfo* op : ops) {
    out += "  " + op->name + "(";
    for (size_t i = 0; i < op->params.size(); i++) {
      if (i) out += ", ";
      out += op->params[i].name + ": " + op->params[i].ts;
    }
    out += "): Promise<" + op->result + ">;\n";
  }
  out += "}\n\nexport const opNames = [";
  for (size_t i = 0; i < ops.size(); i++) out += (i ? ", \"" : "\"") + ops[i]->name + "\"";
  out += "] as const;\n\n";

  out += "export function bindOps(call: Call): Ops {\n  return {\n";
  for (const OpInfo* op : ops) {
    std::string names;
    for (size_t i = 0; i < op->params.size(); i++) names += (i ? ", " : "") + op->params[i].name;
    out += "    " + op->name + ": (" + names + ") => call(\"" + op->name + "\", [" + names + "]) as Promise<" +
           op->result + ">,\n";
  }
  out += "  };\n}\n\n";

  out += "export interface Events {\n";
  for (const EventDecl& e : events) {
    out += "  \"";
    out += e.name;
    out += "\": ";
    out += e.payload;
    out += ";\n";
  }
  out += "}\n\nexport type EventName = keyof Events;\n";
  return out;
}

}  // namespace app
