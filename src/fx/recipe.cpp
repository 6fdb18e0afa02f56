// Reading a recipe into steps, and the canonical form written back.
//
// The reader is strict the way the recipe format is: a key that is not a
// field of Step is refused, a whole-number field refuses 2.0 and 1e2, null
// leaves a field at zero, keys match exactly first and then without regard
// to ASCII case. The first fault in document order is reported, except that
// a malformed gradient stop stops the reading at once.
#include <optional>
#include <variant>

#include "base/gofmt.h"
#include "base/json.h"
#include "base/strings.h"
#include "fx/recipe.h"

namespace fx {
namespace {

using Json = base::OrderedJson;

using Member = std::variant<std::string Step::*, double Step::*, int64_t Step::*, bool Step::*,
                            std::vector<Point> Step::*, std::vector<Spot> Step::*, std::vector<Stop> Step::*,
                            std::vector<double> Step::*, std::vector<std::string> Step::*>;

// Pairs a JSON key with the Step member it fills. The alternative held in `member` decides which
// overload handles the value: Set when reading, IsZero and Write when writing. A key without an
// entry here is refused by the reader and never written by Canonical.
struct Field {
  std::string_view key;
  Member member;
};

// Record order: the canonical form writes the fields in this order.
const Field kFields[] = {
    {"type", &Step::type},
    {"exposure", &Step::exposure},
    {"contrast", &Step::contrast},
    {"saturation", &Step::saturation},
    {"temperature", &Step::temperature},
    {"curve", &Step::curve},
    {"dark", &Step::dark},
    {"light", &Step::light},
    {"ink", &Step::ink},
    {"paper", &Step::paper},
    {"levels", &Step::levels},
    {"amount", &Step::amount},
    {"radius", &Step::radius},
    {"seed", &Step::seed},
    {"style", &Step::style},
    {"mask", &Step::mask},
    {"spacing", &Step::spacing},
    {"angle", &Step::angle},
    {"cell", &Step::cell},
    {"width", &Step::width},
    {"color", &Step::color},
    {"blur", &Step::blur},
    {"x", &Step::x},
    {"y", &Step::y},
    {"opacity", &Step::opacity},
    {"rgb", &Step::rgb},
    {"r", &Step::r},
    {"g", &Step::g},
    {"b", &Step::b},
    {"black", &Step::black},
    {"white", &Step::white},
    {"gamma", &Step::gamma},
    {"outBlack", &Step::outBlack},
    {"outWhite", &Step::outWhite},
    {"shadows", &Step::shadows},
    {"highlights", &Step::highlights},
    {"strength", &Step::strength},
    {"detail", &Step::detail},
    {"mode", &Step::mode},
    {"hue", &Step::hue},
    {"lightness", &Step::lightness},
    {"range", &Step::range},
    {"vibrance", &Step::vibrance},
    {"cyan", &Step::cyan},
    {"magenta", &Step::magenta},
    {"yellow", &Step::yellow},
    {"matrix", &Step::matrix},
    {"mono", &Step::mono},
    {"stops", &Step::stops},
    {"file", &Step::file},
    {"name", &Step::name},
    {"density", &Step::density},
    {"to", &Step::to},
    {"noise", &Step::noise},
    {"center", &Step::center},
    {"distance", &Step::distance},
    {"cx", &Step::cx},
    {"cy", &Step::cy},
    {"kind", &Step::kind},
    {"intensity", &Step::intensity},
    {"map", &Step::map},
    {"position", &Step::position},
    {"size", &Step::size},
    {"depth", &Step::depth},
    {"with", &Step::with},
    {"colors", &Step::colors},
    {"region", &Step::region},
    {"feather", &Step::feather},
    {"spots", &Step::spots},
    {"left", &Step::left},
    {"top", &Step::top},
    {"right", &Step::right},
    {"bottom", &Step::bottom},
    {"smooth", &Step::smooth},
};

// Runs through the whole table for an exact match before trying again with case folded, so an
// exact key wins over one that differs only in case. "outBlack" is found in the first loop,
// "OUTBLACK" in the second. The pointer leads into a constant table, so it stays valid; null means
// an unknown key.
const Field* FindField(std::string_view key) {
  for (const Field& f : kFields)
    if (f.key == key) return &f;
  for (const Field& f : kFields)
    if (base::ToLowerASCII(f.key) == base::ToLowerASCII(key)) return &f;
  return nullptr;
}

// Integers and fractions both come out as "number", so a fraction in a whole-number field is
// reported as a number that is not a "whole number".
std::string_view KindOf(const Json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

// A malformed stop ends the reading at once; other faults are kept and the
// reading goes on, so the first one in document order is the one reported.
struct Hard {
  // The reason alone; ReadSteps puts the common prefix before it.
  std::string text;
};

// Walks a parsed document and fills one Step per list item, picking the Set overload through the
// field table. After a fault it keeps going and leaves the faulty values at their defaults, so the
// steps may be incomplete and `fault` has to be looked at before they are used. `fault` is never
// cleared, so each document needs a fresh Reader.
class Reader {
 public:
  std::optional<std::string> fault;

  // For {"exposure":"a"} the text is "json: cannot unmarshal string into field exposure of type
  // number". Later faults are dropped, which keeps the first one.
  void TypeFault(const Json& v, std::string_view where, std::string_view want) {
    if (!fault) fault = fmt::format("json: cannot unmarshal {} into {} of type {}", KindOf(v), where, want);
  }

  void Number(const Json& v, double* out, std::string_view where) {
    if (v.is_null()) return;
    if (!v.is_number()) return TypeFault(v, where, "number");
    *out = v.get<double>();
  }

  void Steps(const Json& doc, std::vector<Step>* out) {
    // A null document leaves the list empty, which Parse then reports as an empty recipe.
    if (doc.is_null()) return;
    if (!doc.is_array()) return TypeFault(doc, "the recipe", "list of steps");
    out->reserve(doc.size());
    for (const Json& item : doc) {
      // The step is added before its item is examined, so a null item still takes up a place as an
      // all-default step, and the step numbers in Parse's messages match the positions in the
      // list.
      out->emplace_back();
      if (item.is_null()) continue;
      if (!item.is_object()) {
        TypeFault(item, "a step", "object");
        continue;
      }
      for (const auto& [key, value] : item.items()) {
        const Field* f = FindField(key);
        if (!f) {
          if (!fault) fault = "json: unknown field " + base::Quote(key);
          continue;
        }
        // The lambda is instantiated for each pointer type in Member, and the type of the field's
        // address selects Set at compile time. A new alternative in Member therefore needs its own
        // Set, IsZero and Write.
        std::visit([&](auto member) { Set(value, &(out->back().*member), fmt::format("field {}", f->key)); },
                   f->member);
      }
    }
  }

 private:
  void Set(const Json& v, std::string* out, const std::string& where) {
    if (v.is_null()) return;
    if (!v.is_string()) return TypeFault(v, where, "string");
    *out = v.get<std::string>();
  }
  void Set(const Json& v, double* out, const std::string& where) { Number(v, out, where); }
  void Set(const Json& v, int64_t* out, const std::string& where) {
    if (v.is_null()) return;
    // This tests how the number was parsed, not its value, so it relies on ReadSteps turning
    // numbers_as_double off.
    if (!v.is_number_integer()) return TypeFault(v, where, "whole number");
    *out = v.get<int64_t>();
  }
  void Set(const Json& v, bool* out, const std::string& where) {
    if (v.is_null()) return;
    if (!v.is_boolean()) return TypeFault(v, where, "bool");
    *out = v.get<bool>();
  }
  // Points and spots read their first 2 or 3 numbers; more are skipped.
  void Numbers(const Json& v, std::span<double> out, const std::string& where) {
    if (v.is_null()) return;
    if (!v.is_array()) return TypeFault(v, where, "list of numbers");
    // Both sizes bound the loop. For a point, [5] gives (5, 0), and in [1,2,"x"] the third element
    // is not even checked for its type.
    for (size_t i = 0; i < v.size() && i < out.size(); i++) Number(v[i], &out[i], where);
  }
  void Set(const Json& v, std::vector<Point>* out, const std::string& where) {
    List(v, out, where, [&](const Json& item, Point& p) {
      double xy[2] = {0, 0};
      Numbers(item, xy, where);
      p = {xy[0], xy[1]};
    });
  }
  void Set(const Json& v, std::vector<Spot>* out, const std::string& where) {
    List(v, out, where, [&](const Json& item, Spot& s) {
      double xyr[3] = {0, 0, 0};
      Numbers(item, xyr, where);
      s = {xyr[0], xyr[1], xyr[2]};
    });
  }
  void Set(const Json& v, std::vector<double>* out, const std::string& where) {
    List(v, out, where, [&](const Json& item, double& d) { Number(item, &d, where); });
  }
  void Set(const Json& v, std::vector<std::string>* out, const std::string& where) {
    List(v, out, where, [&](const Json& item, std::string& s) { Set(item, &s, where); });
  }
  void Set(const Json& v, std::vector<Stop>* out, const std::string& where) {
    List(v, out, where, [&](const Json& item, Stop& s) {
      // Unlike the items of other lists, a stop may not itself be null; only its position or
      // colour may, and that part then keeps its default.
      if (!item.is_array() || item.size() != 2) throw Hard{"a stop is [position, \"#colour\"]"};
      if (!item[0].is_null()) {
        if (!item[0].is_number()) throw Hard{"a stop's position is a number from 0 to 1"};
        s.Pos = item[0].get<double>();
      }
      if (!item[1].is_null()) {
        if (!item[1].is_string())
          throw Hard{fmt::format("json: cannot unmarshal {} into a stop's colour of type string", KindOf(item[1]))};
        s.Color = item[1].get<std::string>();
      }
    });
  }
  // Shared by all list fields: `each` converts one item into the element at the same index. Faults
  // inside an item carry the field's name, not the index.
  template <typename T, typename F>
  void List(const Json& v, std::vector<T>* out, const std::string& where, F each) {
    if (v.is_null()) return;
    if (!v.is_array()) return TypeFault(v, where, "list");
    // All elements exist with default values before any is read, so a null or faulty item keeps
    // its place instead of shifting those after it.
    out->assign(v.size(), T{});
    for (size_t i = 0; i < v.size(); i++) each(v[i], (*out)[i]);
  }
};

// The end of the first JSON value in text (after leading white space), so
// that whatever follows it is never looked at. When the value does not end,
// the whole text is handed on and the JSON reader reports why.
size_t FirstValueEnd(std::string_view text) {
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < text.size() && space(text[i])) i++;
  // Nothing but white space: the JSON reader gets it all and reports the fault.
  if (i == text.size()) return i;
  char c = text[i];
  if (c == '[' || c == '{' || c == '"') {
    // Brackets are only counted, not matched by type; a mix such as "[}" ends here at depth 0 and
    // is left to the JSON reader to refuse. In `[{"a":"]"}] x` the bracket inside the string is
    // ignored, the depth goes 1, 2, 1, 0, and the result is 11.
    int depth = 0;
    bool in_string = false;
    for (; i < text.size(); i++) {
      char ch = text[i];
      if (in_string) {
        // Steps over the escaped character, so \" does not close the string. A backslash at the
        // very end moves i past the text, which ends the loop.
        if (ch == '\\') i++;
        else if (ch == '"') {
          in_string = false;
          // Depth 0 here means the value is itself a string, not one inside a list or object.
          if (depth == 0) return i + 1;
        }
        continue;
      }
      if (ch == '"') in_string = true;
      else if (ch == '[' || ch == '{') depth++;
      else if (ch == ']' || ch == '}') {
        if (--depth == 0) return i + 1;
      }
    }
    return text.size();
  }
  // Numbers and words have no closing mark, so they run up to white space or a structural
  // character: "12,3" ends at the comma.
  while (i < text.size() && !space(text[i]) && std::string_view("[]{},:\"").find(text[i]) == std::string_view::npos)
    i++;
  return i;
}

// Cuts the text to its first value, parses that, then lets Reader fill the steps. Every failure on
// the way gets the same prefix from `bad`.
base::Result<std::vector<Step>> ReadSteps(std::string_view text) {
  auto bad = [](std::string_view why) {
    return base::Fail(fmt::format("fx: the recipe is not a list of steps: {}", why));
  };
  base::ParseOptions opt;
  opt.numbers_as_double = false;  // whole-number fields refuse 2.0
  auto doc = base::ParseOrderedJSON(text.substr(0, FirstValueEnd(text)), opt);
  if (!doc) return bad(doc.error().Text());
  std::vector<Step> steps;
  Reader reader;
  try {
    reader.Steps(*doc, &steps);
  } catch (const Hard& h) {
    // Returning here passes over reader.fault, so a malformed stop is reported even when an
    // earlier fault was already kept.
    return bad(h.text);
  }
  if (reader.fault) return bad(*reader.fault);
  return steps;
}

// ---------------------------------------------------------------- writing

bool IsZero(const std::string& v) { return v.empty(); }
// Negative zero compares equal to 0, so it is left out of the canonical form as well.
bool IsZero(double v) { return v == 0; }
bool IsZero(int64_t v) { return v == 0; }
bool IsZero(bool v) { return !v; }
// Only the length counts: a list such as [0,0] is not empty and is written.
template <typename T>
bool IsZero(const std::vector<T>& v) {
  return v.empty();
}

void Write(std::string& out, const std::string& v) { out += base::QuoteJSON(v); }
void Write(std::string& out, double v) { out += base::FormatJSONNumber(v); }
void Write(std::string& out, int64_t v) { out += base::Itoa(v); }
void Write(std::string& out, bool v) { out += v ? "true" : "false"; }
// [a,b,...]: points, spots and stops are short arrays.
template <typename... T>
void WriteArray(std::string& out, const T&... v) {
  out += '[';
  // The fold over the comma operator runs left to right, so the numbers 1 and 2 come out as
  // "[1,2]" with no comma before the first.
  bool first = true;
  ((out += first ? "" : ",", first = false, Write(out, v)), ...);
  out += ']';
}
// The order of the parts here and in the two overloads below matches the order in which Set reads
// them, so written text reads back into the same fields.
void Write(std::string& out, const Point& p) { WriteArray(out, p.x, p.y); }
void Write(std::string& out, const Spot& s) { WriteArray(out, s.x, s.y, s.r); }
void Write(std::string& out, const Stop& s) { WriteArray(out, s.Pos, s.Color); }
// The element overloads have to be declared above this template: for double and std::string
// elements, a later one in this namespace would not be found.
template <typename T>
void Write(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (size_t i = 0; i < v.size(); i++) {
    if (i) out += ',';
    Write(out, v[i]);
  }
  out += ']';
}

}  // namespace

// The whole text is read before the steps are counted, so a wrong type in step 13 is reported
// ahead of the limit. Fields are validated only after the count, in order, stopping at the first
// step that fails.
base::Result<std::vector<Step>> Parse(std::string_view recipe) {
  auto steps = ReadSteps(recipe);
  if (!steps) return steps;
  if (steps->empty()) return base::Fail("fx: the recipe is empty");
  if (steps->size() > size_t(kMaxSteps))
    return base::Fail("fx: at most 12 steps; a few strong treatments beat many weak ones");
  for (size_t i = 0; i < steps->size(); i++) {
    const Step& s = (*steps)[i];
    if (auto ok = s.check(); !ok) return base::Fail(fmt::format("fx: step {} ({}): {}", i + 1, s.type, ok.error().Text()));
  }
  return steps;
}

// Steps that compare equal give the same text however the recipe was spelled: [{"mask": true,
// "levels": 0, "type": "sketch"}] becomes [{"type":"sketch","mask":true}]. The text keys the
// cache, so reordering kFields or changing a Write overload changes the keys. No steps give "[]".
std::string Canonical(std::span<const Step> steps) {
  std::string out = "[";
  for (size_t i = 0; i < steps.size(); i++) {
    if (i) out += ',';
    out += '{';
    bool first = true;
    for (const Field& f : kFields) {
      // The `return` inside leaves only the lambda, so it skips one field and the loop goes on.
      std::visit(
          [&](auto member) {
            const auto& v = steps[i].*member;
            // The kind is always written; every other field only when set.
            if (f.key != "type" && IsZero(v)) return;
            if (!first) out += ',';
            first = false;
            out += '"';
            // Written without escaping, which holds as long as the table's keys are plain letters.
            out += f.key;
            out += "\":";
            Write(out, v);
          },
          f.member);
    }
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace fx
