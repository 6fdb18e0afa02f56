#pragma once
// The page's operations, each declared once: its name, its arguments in
// order (a name each; the kind comes from the handler's parameter type),
// the TypeScript type of its result, and the handler. The bridge decodes
// and checks the page's positional JSON arguments against the declaration,
// and the page's TypeScript bindings are generated from the same table
// (TypeScriptBindings), so the page and the shell cannot drift apart.
//
//   reg.Add("RenameDesign", {{"projectId"}, {"designId"}, {"name"}}, "Design",
//           [this](const std::string& id, const std::string& design,
//                  const std::string& name) -> base::Result<base::OrderedJson> {...});
//
// Handler parameters and their JSON kinds: std::string (a string),
// int64_t (a whole number), double (a number), bool, std::vector<std::string>
// (a list of strings), base::Json (any value; give its TypeScript type in
// the Arg). A JSON null stands for the kind's zero value, as the page's
// `undefined` arrives as null. Handlers return base::Result<R>, R being
// void, base::OrderedJson or anything that converts to it. An error's text
// reaches the page unchanged. A result declared as a list ("Project[]")
// is answered [] when the handler leaves it null.
//
// Add is called while the application object is built, before any call;
// Call is then safe from any number of threads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/events.h"
#include "base/error.h"
#include "base/json.h"

namespace app {

enum class Kind { kString, kInt, kNumber, kBool, kStrings, kJson };

// An argument as the registration names it.
struct Arg {
  std::string name;
  std::string ts;  // TypeScript type of a base::Json argument; empty: "unknown"
};

// An argument as the registry knows it.
struct Param {
  std::string name;
  Kind kind;
  std::string ts;  // its TypeScript type
};

struct OpInfo {
  std::string name;
  std::vector<Param> params;
  std::string result;  // TypeScript type of the result, "void" for none
};

using Answer = base::Result<base::OrderedJson>;

namespace detail {

template <typename T> struct KindOf;
template <> struct KindOf<std::string> { static constexpr Kind value = Kind::kString; };
template <> struct KindOf<int64_t> { static constexpr Kind value = Kind::kInt; };
template <> struct KindOf<double> { static constexpr Kind value = Kind::kNumber; };
template <> struct KindOf<bool> { static constexpr Kind value = Kind::kBool; };
template <> struct KindOf<std::vector<std::string>> { static constexpr Kind value = Kind::kStrings; };
template <> struct KindOf<base::Json> { static constexpr Kind value = Kind::kJson; };

template <typename F> struct Traits : Traits<decltype(&F::operator())> {};
template <typename C, typename R, typename... A> struct Traits<R (C::*)(A...) const> {
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};
template <typename C, typename R, typename... A> struct Traits<R (C::*)(A...)> {
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};

// Decoders of one argument; each sets err (and leaves out alone) when the
// value has the wrong kind.
struct Where {
  const std::string& op;
  const Param& param;
  size_t index;
};
void Decode(const Where& w, const base::Json& v, std::string& out, std::optional<base::Error>& err);
void Decode(const Where& w, const base::Json& v, int64_t& out, std::optional<base::Error>& err);
void Decode(const Where& w, const base::Json& v, double& out, std::optional<base::Error>& err);
void Decode(const Where& w, const base::Json& v, bool& out, std::optional<base::Error>& err);
void Decode(const Where& w, const base::Json& v, std::vector<std::string>& out, std::optional<base::Error>& err);
void Decode(const Where& w, const base::Json& v, base::Json& out, std::optional<base::Error>& err);

inline Answer ToAnswer(base::Result<void>&& r) {
  if (!r) return base::Fail(std::move(r.error()));
  return base::OrderedJson();
}
inline Answer ToAnswer(base::Result<base::OrderedJson>&& r) { return std::move(r); }
template <typename T>
Answer ToAnswer(base::Result<T>&& r) {
  if (!r) return base::Fail(std::move(r.error()));
  return base::OrderedJson(std::move(*r));
}

[[noreturn]] void BadDeclaration(const std::string& op, size_t names, size_t params);

}  // namespace detail

class Registry {
 public:
  template <typename F>
  void Add(std::string name, std::vector<Arg> args, std::string result, F fn) {
    using Args = typename detail::Traits<F>::Args;
    constexpr size_t n = std::tuple_size_v<Args>;
    if (args.size() != n) detail::BadDeclaration(name, args.size(), n);
    OpInfo info{name, {}, std::move(result)};
    fillParams<Args>(info.params, args, std::make_index_sequence<n>());
    Entry e{std::move(info), {}};
    e.run = [fn = std::move(fn), name](const std::vector<Param>& params, const base::Json& list) -> Answer {
      return invoke<Args>(fn, name, params, list, std::make_index_sequence<n>());
    };
    insert(std::move(e));
  }

  // Checks the arguments (a JSON list) against the declaration and runs
  // the handler on the calling thread. Errors: an unknown operation, a
  // wrong number or kind of arguments, or the handler's own error.
  Answer Call(std::string_view op, const base::Json& args) const;
  // Every operation, by name.
  std::vector<const OpInfo*> Ops() const;
  const OpInfo* Find(std::string_view op) const;

 private:
  struct Entry {
    OpInfo info;
    std::function<Answer(const std::vector<Param>&, const base::Json&)> run;
  };

  template <typename Args, size_t... I>
  static void fillParams(std::vector<Param>& out, std::vector<Arg>& args, std::index_sequence<I...>) {
    (out.push_back(param(std::move(args[I]), detail::KindOf<std::tuple_element_t<I, Args>>::value)), ...);
  }
  static Param param(Arg arg, Kind kind);

  template <typename Args, typename F, size_t... I>
  static Answer invoke(const F& fn, const std::string& op, const std::vector<Param>& params, const base::Json& list,
                       std::index_sequence<I...>) {
    Args values;
    std::optional<base::Error> err;
    ((err ? void() : detail::Decode({op, params[I], I}, list[I], std::get<I>(values), err)), ...);
    if (err) return base::Fail(std::move(*err));
    return detail::ToAnswer(std::apply(fn, std::move(values)));
  }

  void insert(Entry e);

  std::map<std::string, Entry, std::less<>> ops_;
};

// The page's TypeScript bindings: the Ops interface with every operation's
// arguments in order, bindOps over the page's call function, and the Events
// map of payload types. Named types (Project, AgentStatus, ...) are imported
// from "./types" beside the generated file.
std::string TypeScriptBindings(const Registry& reg, std::span<const EventDecl> events);

}  // namespace app
