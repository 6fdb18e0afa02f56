/*
 * Describes tool arguments as a tree of nodes and uses that one tree both to write the JSON schema
 * and to check a call's arguments, so a change to what a kind accepts has to be made on both
 * sides. The check walks the tree and the value together and stops at the first mismatch, which it
 * returns with its path. The readers at the end know nothing of the tree: they turn an absent or
 * null key into a zero value, so Validate has to run first for a wrong type to be reported.
 */
#include "mcp/schema.h"

#include <cmath>

#include "base/gofmt.h"

namespace mcp {
namespace {

Node make(Kind k, std::string description) {
  Node n;
  n.kind = k;
  n.description = std::move(description);
  return n;
}

// A list is worded by the callers themselves, because it may also be null.
const char* typeName(Kind k) {
  switch (k) {
    case Kind::kString: return "string";
    case Kind::kInteger: return "integer";
    case Kind::kNumber: return "number";
    case Kind::kBoolean: return "boolean";
    case Kind::kList: return "array";
    case Kind::kRecord:
    case Kind::kAnyObject: return "object";
  }
  return "object";
}

// The JSON type of a value as a schema names it.
std::string valueType(const base::Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  // Whole numbers are not told apart, so 3.5 sent for an integer reads "want integer, got number".
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// Accepts 3 and also 3.0, which a client may send for a whole number, but not 3.5. Size is not
// judged: 1e300 passes here and is refused later by WholeAt.
bool whole(const base::Json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && std::floor(d) == d;
}

bool matchesType(Kind k, const base::Json& v) {
  switch (k) {
    case Kind::kString: return v.is_string();
    case Kind::kInteger: return whole(v);
    case Kind::kNumber: return v.is_number();
    case Kind::kBoolean: return v.is_boolean();
    // Only a list takes null. An optional field of another kind has to be left out, since a null
    // there is a mismatch.
    case Kind::kList: return v.is_null() || v.is_array();
    case Kind::kRecord:
    case Kind::kAnyObject: return v.is_object();
  }
  return false;
}

// at names the value for the reason: "" for the arguments themselves,
// then "questions[0].choices" and so on.
std::optional<std::string> validate(const Node& n, const base::Json& v, const std::string& at) {
  auto where = [&](const std::string& what) { return at.empty() ? what : at + ": " + what; };
  // The type comes first, because the steps below index the value or look up keys in it.
  if (!matchesType(n.kind, v)) {
    std::string want = n.kind == Kind::kList ? "array or null" : typeName(n.kind);
    return where("want " + want + ", got " + valueType(v));
  }
  if (n.kind == Kind::kList && v.is_array() && n.items) {
    for (size_t i = 0; i < v.size(); ++i) {
      if (auto e = validate(*n.items, v[i], at + "[" + std::to_string(i) + "]")) return e;
    }
  }
  if (n.kind == Kind::kRecord) {
    // Missing keys are looked for before unknown ones, so a misspelt required "design" is reported
    // as missing, not as an unexpected property.
    for (const auto& p : n.props) {
      if (p.required && !v.contains(p.key)) return where("missing property " + base::Quote(p.key));
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
      const Prop* prop = nullptr;
      for (const auto& p : n.props) {
        if (p.key == it.key()) prop = &p;
      }
      if (!prop) return where("unexpected property " + base::Quote(it.key()));
      if (auto e = validate(prop->node, it.value(), at.empty() ? it.key() : at + "." + it.key())) return e;
    }
  }
  return std::nullopt;
}

// Gives null for an absent key, a null value and arguments that are not an object, so the readers
// treat all three alike. The pointer leads into args and is valid only as long as args is
// unchanged.
const base::Json* member(const base::Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

Node String(std::string d) { return make(Kind::kString, std::move(d)); }
Node Integer(std::string d) { return make(Kind::kInteger, std::move(d)); }
Node Number(std::string d) { return make(Kind::kNumber, std::move(d)); }
Node Boolean(std::string d) { return make(Kind::kBoolean, std::move(d)); }
Node AnyObject(std::string d) { return make(Kind::kAnyObject, std::move(d)); }

Node List(Node items, std::string d) {
  Node n = make(Kind::kList, std::move(d));
  // Copies of the list node share this one element node, which is const so that no copy can change
  // it for the others.
  n.items = std::make_shared<const Node>(std::move(items));
  return n;
}

Node Record(std::vector<Prop> props, std::string d) {
  Node n = make(Kind::kRecord, std::move(d));
  n.props = std::move(props);
  return n;
}

Prop Required(std::string key, Node node) { return Prop{std::move(key), true, std::move(node)}; }
Prop Optional(std::string key, Node node) { return Prop{std::move(key), false, std::move(node)}; }

// Builds the schema from the tree by recursion, in an object that keeps insertion order, so fields
// appear as they were declared.
base::OrderedJson SchemaJSON(const Node& n) {
  base::OrderedJson s = base::OrderedJson::object();
  if (n.kind == Kind::kList) {
    s["type"] = base::OrderedJson::array({"null", "array"});
    if (n.items) s["items"] = SchemaJSON(*n.items);
  } else {
    s["type"] = typeName(n.kind);
  }
  if (n.kind == Kind::kRecord) {
    base::OrderedJson props = base::OrderedJson::object();
    base::OrderedJson required = base::OrderedJson::array();
    for (const auto& p : n.props) {
      props[p.key] = SchemaJSON(p.node);
      if (p.required) required.push_back(p.key);
    }
    s["properties"] = std::move(props);
    // Left out when no field is required, instead of written as an empty array.
    if (!required.empty()) s["required"] = std::move(required);
    // The counterpart of the unexpected property error in validate. It is written for records
    // only, so an AnyObject stays open.
    s["additionalProperties"] = false;
  }
  if (!n.description.empty()) s["description"] = n.description;
  return s;
}

std::optional<std::string> Validate(const Node& n, const base::Json& value) { return validate(n, value, ""); }

// An absent key and an empty string look the same to the caller.
std::string TextAt(const base::Json& args, std::string_view key) {
  const base::Json* v = member(args, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Whole numbers are accepted too and become doubles, which are exact only up to 2^53.
double NumberAt(const base::Json& args, std::string_view key) {
  const base::Json* v = member(args, key);
  return v && v->is_number() ? v->get<double>() : 0;
}

bool FlagAt(const base::Json& args, std::string_view key) {
  const base::Json* v = member(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

// An absent key is 0, while a value that is not a whole number, or is too large, falls through to
// the failure at the end.
base::Result<int64_t> WholeAt(const base::Json& args, std::string_view key) {
  const base::Json* v = member(args, key);
  if (!v) return int64_t{0};
  // Tested first because an unsigned value also counts as an integer below, where 2^63 would be
  // read as a negative number.
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() <= uint64_t(INT64_MAX)) return int64_t(v->get<uint64_t>());
  } else if (v->is_number_integer()) {
    return v->get<int64_t>();
  } else if (v->is_number_float()) {
    double d = v->get<double>();
    // 2^63 itself does not fit.
    if (std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      // Converting a double outside the range is undefined, so the limits are checked before the
      // cast. -2^63 is included, as it is the smallest int64_t.
      return int64_t(d);
    }
  }
  return base::Fail("decoding \"arguments\": " + std::string(key) + " does not fit a whole number");
}

std::vector<base::Json> ListAt(const base::Json& args, std::string_view key) {
  const base::Json* v = member(args, key);
  if (!v || !v->is_array()) return {};
  // The elements are copied, so the result does not depend on args staying alive.
  return std::vector<base::Json>(v->begin(), v->end());
}

}  // namespace mcp
