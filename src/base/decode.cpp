/*
 * Reads typed values out of parsed JSON without stopping at errors. A Decoder hands out Fields
 * views that point into the document, and every read goes through Member, where an absent key and
 * a null look the same. A value of the wrong type reads as zero or empty and is reported to the
 * Decoder, which keeps the first mismatch. Callers can therefore read everything and then check
 * Err() once; the document and the Decoder must outlive the views.
 */
#include "base/decode.h"

#include <cmath>
#include <limits>

namespace base {
namespace {

const char* KindName(const base::Json& j) {
  switch (j.type()) {
    case base::Json::value_t::string: return "string";
    case base::Json::value_t::boolean: return "bool";
    case base::Json::value_t::array: return "array";
    case base::Json::value_t::object: return "object";
    case base::Json::value_t::number_integer:
    case base::Json::value_t::number_unsigned:
    case base::Json::value_t::number_float: return "number";
    default: return "value";
  }
}

// Builds the dotted path used in errors: "cfg" and "port" give "cfg.port", and nested objects
// extend it further.
std::string Join(std::string_view name, std::string_view key) {
  std::string out(name);
  out.push_back('.');
  out.append(key);
  return out;
}

// A whole number however it is written (1080.0 is one, 1080.5 is not).
std::optional<int64_t> WholeNumber(const base::Json& m) {
  // Unsigned values also count as integers in the JSON library, so they are left to the range
  // check below.
  if (m.is_number_integer() && !m.is_number_unsigned()) return m.get<int64_t>();
  if (m.is_number_unsigned()) {
    uint64_t u = m.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
  } else if (m.is_number_float()) {
    double v = m.get<double>();
    // The bound lies just under 2^63 (about 9.22e18), since casting a double outside the int64_t
    // range is undefined.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.2e18) return static_cast<int64_t>(v);
  }
  return std::nullopt;
}

}  // namespace

Fields Decoder::Root(const base::Json& j, std::string name) { return Object(&j, std::move(name)); }

base::Result<void> Decoder::Err() const {
  if (err_) return base::Fail(*err_);
  return {};
}

// Always returns a usable view. With a null object behind it, each read gives its zero value, so
// chained lookups need no checks.
Fields Decoder::Object(const base::Json* j, std::string name) {
  if (j == nullptr || j->is_null()) return Fields(this, nullptr, std::move(name));
  if (!j->is_object()) {
    Mismatch(*j, name, "object");
    return Fields(this, nullptr, std::move(name));
  }
  return Fields(this, j, std::move(name));
}

void Decoder::Mismatch(const base::Json& j, std::string_view where, std::string_view want) {
  // Later mismatches are dropped, so the error names the first one in the order of the reads, not
  // of the document.
  if (err_) return;
  err_ = base::Error(fmt::format("json: cannot unmarshal {} into {} of type {}", KindName(j), where, want));
}

const base::Json* Fields::Member(std::string_view key) const {
  if (obj_ == nullptr) return nullptr;
  auto it = obj_->find(key);
  if (it == obj_->end() || it->is_null()) return nullptr;
  return &*it;
}

std::string Fields::Str(std::string_view key) const {
  const base::Json* m = Member(key);
  if (m == nullptr) return {};
  if (!m->is_string()) {
    d_->Mismatch(*m, Join(name_, key), "string");
    return {};
  }
  return m->get_ref<const std::string&>();
}

int64_t Fields::Int(std::string_view key) const {
  const base::Json* m = Member(key);
  if (m == nullptr) return 0;
  if (auto v = WholeNumber(*m)) return *v;
  d_->Mismatch(*m, Join(name_, key), "int");
  return 0;
}

double Fields::Num(std::string_view key) const {
  const base::Json* m = Member(key);
  if (m == nullptr) return 0;
  if (!m->is_number()) {
    d_->Mismatch(*m, Join(name_, key), "float64");
    return 0;
  }
  return m->get<double>();
}

bool Fields::Bool(std::string_view key) const {
  const base::Json* m = Member(key);
  if (m == nullptr) return false;
  if (!m->is_boolean()) {
    d_->Mismatch(*m, Join(name_, key), "bool");
    return false;
  }
  return m->get<bool>();
}

// Takes the joined path ready-made because the callers use it again for the elements.
const base::Json* Fields::Array(std::string_view key, const std::string& where) const {
  const base::Json* m = Member(key);
  if (m == nullptr || m->is_array()) return m;
  d_->Mismatch(*m, where, "list");
  return nullptr;
}

std::vector<std::string> Fields::Strs(std::string_view key) const {
  std::vector<std::string> out;
  const std::string where = Join(name_, key);
  const base::Json* m = Array(key, where);
  if (m == nullptr) return out;
  for (const auto& e : *m) {
    if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else {
      if (!e.is_null()) d_->Mismatch(e, where, "string");
      // A null or mismatched element still takes its place, which keeps indexes aligned: ["a",
      // null, "b"] gives "a", "", "b".
      out.emplace_back();
    }
  }
  return out;
}

std::vector<int64_t> Fields::Ints(std::string_view key) const {
  std::vector<int64_t> out;
  const std::string where = Join(name_, key);
  const base::Json* m = Array(key, where);
  if (m == nullptr) return out;
  for (const auto& e : *m) {
    // Null counts as 0 without an error, while 2.5 also gives 0 but is recorded: [1, null, 2.5]
    // reads as 1, 0, 0.
    auto v = e.is_null() ? std::optional<int64_t>(0) : WholeNumber(e);
    if (!v) d_->Mismatch(e, where, "int");
    out.push_back(v.value_or(0));
  }
  return out;
}

Fields Fields::Obj(std::string_view key) const { return d_->Object(Member(key), Join(name_, key)); }

std::vector<Fields> Fields::List(std::string_view key) const {
  std::vector<Fields> out;
  const std::string where = Join(name_, key);
  const base::Json* m = Array(key, where);
  if (m == nullptr) return out;
  out.reserve(m->size());
  // One view per element, even for null or non-object ones, so the size matches the array. All
  // share one path, so errors carry no index.
  for (const auto& e : *m) out.push_back(d_->Object(&e, where));
  return out;
}

}  // namespace base
