#pragma once
// Records the page reads, declared once: each field's JSON key, its member
// and whether it is left out when empty. The JSON writer (WriteRecord), the
// tolerant reader (ReadRecord, over base::Fields) and the page's TypeScript
// interface (TypeScriptInterface) all walk the same declaration, so the
// page's types cannot drift from what the shell writes.
//
//   struct Swatch { std::string role; std::string hex; };
//   constexpr auto RecordOf(const Swatch*) {
//     return base::DeclareRecord<Swatch>("Swatch", base::Key("role", &Swatch::role),
//                                        base::Key("hex", &Swatch::hex));
//   }
//
// RecordOf is found by argument-dependent lookup, so it lives in the
// record's namespace, beside the struct. Member types: std::string,
// int64_t, double, bool, lists of these, base::Json, another declared
// record, or a list of them. Keys are written in declaration order.
// "Empty" means "", 0, false or an empty list. A field declared with
// Inline() splices a declared record's keys in its place; the TypeScript
// interface then extends that record's.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/decode.h"
#include "base/json.h"

namespace base {

enum class Omit { kNever, kIfEmpty, kInline };

template <typename R, typename M>
struct Field {
  std::string_view key;
  M R::*member;
  Omit omit = Omit::kNever;
  std::string_view ts = {};  // the TypeScript type when the member's own is too wide
};

template <typename R, typename... M>
struct Record {
  std::string_view name;
  std::tuple<Field<R, M>...> fields;
};

template <typename R, typename... M>
constexpr Record<R, M...> DeclareRecord(std::string_view name, Field<R, M>... fields) {
  return {name, {fields...}};
}

// A field always written.
template <typename R, typename M>
constexpr Field<R, M> Key(std::string_view key, M R::*member, std::string_view ts = {}) {
  return {key, member, Omit::kNever, ts};
}
// A field left out when empty; optional in TypeScript.
template <typename R, typename M>
constexpr Field<R, M> Optional(std::string_view key, M R::*member, std::string_view ts = {}) {
  return {key, member, Omit::kIfEmpty, ts};
}
// A declared record whose keys stand at this place.
template <typename R, typename M>
constexpr Field<R, M> Inline(M R::*member) {
  return {{}, member, Omit::kInline, {}};
}

namespace record {

template <typename T>
concept Declared = requires { RecordOf(static_cast<const T*>(nullptr)); };

template <typename T> struct IsList : std::false_type {};
template <typename T> struct IsList<std::vector<T>> : std::true_type {
  using Item = T;
};

template <typename T>
bool Empty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;  // a nested record is never left out
  }
}

template <typename T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, OrderedJson>) {
    return "unknown";
  } else if constexpr (IsList<T>::value) {
    return TypeName<typename IsList<T>::Item>() + "[]";
  } else {
    static_assert(Declared<T>, "a record's member must be a plain value, a list or a declared record");
    return std::string(RecordOf(static_cast<const T*>(nullptr)).name);
  }
}

template <typename R, typename... M>
void Write(const Record<R, M...>& decl, const R& r, OrderedJson& o);

template <typename T>
OrderedJson Value(const T& v) {
  if constexpr (IsList<T>::value) {
    OrderedJson a = OrderedJson::array();
    for (const auto& item : v) a.push_back(Value(item));
    return a;
  } else if constexpr (Declared<T>) {
    OrderedJson o = OrderedJson::object();
    Write(RecordOf(static_cast<const T*>(nullptr)), v, o);
    return o;
  } else {
    return OrderedJson(v);
  }
}

template <typename R, typename... M>
void Write(const Record<R, M...>& decl, const R& r, OrderedJson& o) {
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          const auto& v = r.*(field.member);
          using V = std::remove_cvref_t<decltype(v)>;
          if constexpr (Declared<V>) {
            if (field.omit == Omit::kInline) {
              Write(RecordOf(static_cast<const V*>(nullptr)), v, o);
              return;
            }
          }
          if (field.omit == Omit::kIfEmpty && Empty(v)) return;
          o[std::string(field.key)] = Value(v);
        };
        (one(f), ...);
      },
      decl.fields);
}

template <typename R, typename... M>
void Read(const Record<R, M...>& decl, const Fields& in, R& r);

template <typename T>
void ReadValue(const Fields& in, std::string_view key, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    out = in.Str(key);
  } else if constexpr (std::is_same_v<T, bool>) {
    out = in.Bool(key);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    out = in.Int(key);
  } else if constexpr (std::is_same_v<T, double>) {
    out = in.Num(key);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    out = in.Strs(key);
  } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
    out = in.Ints(key);
  } else if constexpr (IsList<T>::value) {
    using Item = typename IsList<T>::Item;
    static_assert(Declared<Item>, "this list cannot be read back");
    out.clear();
    for (const Fields& item : in.List(key)) Read(RecordOf(static_cast<const Item*>(nullptr)), item, out.emplace_back());
  } else {
    static_assert(Declared<T>, "this member cannot be read back");
    Read(RecordOf(static_cast<const T*>(nullptr)), in.Obj(key), out);
  }
}

template <typename R, typename... M>
void Read(const Record<R, M...>& decl, const Fields& in, R& r) {
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          auto& v = r.*(field.member);
          using V = std::remove_cvref_t<decltype(v)>;
          if constexpr (Declared<V>) {
            if (field.omit == Omit::kInline) {
              Read(RecordOf(static_cast<const V*>(nullptr)), in, v);
              return;
            }
          }
          ReadValue(in, field.key, v);
        };
        (one(f), ...);
      },
      decl.fields);
}

}  // namespace record

// The record as the page reads it: a JSON object with the declared keys in
// order.
template <record::Declared R>
OrderedJson WriteRecord(const R& r) {
  return record::Value(r);
}

template <record::Declared R>
OrderedJson WriteRecords(const std::vector<R>& list) {
  return record::Value(list);
}

// Reads the record from a decoder's object; missing members stay zero and
// a member of another type is the decoder's error (see base/decode.h).
template <record::Declared R>
R ReadRecord(const Fields& in) {
  R r{};
  record::Read(RecordOf(static_cast<const R*>(nullptr)), in, r);
  return r;
}

// "export interface Name {...}" with one line per field, in declaration
// order.
template <record::Declared R>
std::string TypeScriptInterface() {
  const auto decl = RecordOf(static_cast<const R*>(nullptr));
  std::string extends, body;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          using V = std::remove_cvref_t<decltype(std::declval<const R&>().*(field.member))>;
          if (field.omit == Omit::kInline) {
            extends += (extends.empty() ? " extends " : ", ") + record::TypeName<V>();
            return;
          }
          body += "  ";
          body += field.key;
          body += field.omit == Omit::kIfEmpty ? "?: " : ": ";
          body += field.ts.empty() ? record::TypeName<V>() : std::string(field.ts);
          body += ";\n";
        };
        (one(f), ...);
      },
      decl.fields);
  return "export interface " + std::string(decl.name) + extends + " {\n" + body + "}\n";
}

}  // namespace base
