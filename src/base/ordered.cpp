/*
 * Splits a JSON object text into members, keeping each value as the raw text it was written in.
 * Read walks the text with SkipSpace and ValueEnd, has nlohmann check each value's span and hands
 * it to Set; Marshal joins the raw texts again in the order of keys_. keys_ holds the order and
 * vals_ the text, and both must list the same names, since Marshal looks names up without checking
 * the result.
 */
#include "base/ordered.h"

#include <algorithm>

#include "base/strings.h"

namespace base {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Scans the raw text of one JSON value starting at s[i] (not white space);
// returns the index just past it, or npos when the text ends inside it. It
// only finds the span; the span is validated afterwards.
size_t ValueEnd(std::string_view s, size_t i) {
  if (i >= s.size()) return std::string_view::npos;
  char c = s[i];
  if (c == '"') {
    for (size_t j = i + 1; j < s.size(); j++) {
      // The byte after a backslash is skipped, so an escaped quote does not end the string: in
      // "a\"b" the quote at index 3 is passed over and the result is 6.
      if (s[j] == '\\') j++;
      else if (s[j] == '"') return j + 1;
    }
    return std::string_view::npos;
  }
  if (c == '{' || c == '[') {
    // One counter serves both bracket kinds, so "[}" passes as a span here and is turned down when
    // the span is checked.
    int depth = 0;
    for (size_t j = i; j < s.size(); j++) {
      char d = s[j];
      if (d == '"') {
        size_t e = ValueEnd(s, j);
        if (e == std::string_view::npos) return e;
        j = e - 1;
      } else if (d == '{' || d == '[') {
        depth++;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return j + 1;
      }
    }
    return std::string_view::npos;
  }
  // A literal or number: up to the next delimiter.
  size_t j = i;
  while (j < s.size() && !IsSpace(s[j]) && s[j] != ',' && s[j] != '}' && s[j] != ']' && s[j] != ':') j++;
  // If a delimiter stands at i the span is empty, as for the value in {"a":}, which Read tests
  // for.
  return j;
}

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) i++;
  return i;
}

}  // namespace

Result<void> Ordered::Read(std::string_view text) {
  // A failed Read leaves the members read up to the error, so Parse and Obj throw such an object
  // away. text must not point into this object's own values, which are freed here.
  keys_.clear();
  vals_.clear();
  std::string utf8;
  if (!ValidUTF8(text)) {
    // text becomes a view of utf8, which therefore has to live until Read returns; Set stores
    // copies.
    utf8 = ToValidUTF8(text);
    text = utf8;
  }
  size_t i = SkipSpace(text, 0);
  if (i >= text.size()) return Fail(std::string("unexpected end of JSON input"));
  if (text[i] != '{') {
    // A valid value of another kind is "not a JSON object"; broken text
    // gets the reader's own error.
    auto first = ParseJSON(text);
    if (!first) return Fail(first.error());
    return Fail(std::string("not a JSON object"));
  }
  i++;
  bool expect_member = false;  // after a comma a member must follow
  while (true) {
    i = SkipSpace(text, i);
    if (i >= text.size()) return Fail(std::string("unexpected end of JSON input"));
    if (text[i] == '}' && !expect_member) {
      i++;
      break;
    }
    if (text[i] != '"') {
      return ParseJSON(text).has_value() ? Fail(std::string("invalid JSON object"))
                                         : Fail(ParseJSON(text).error());
    }
    size_t name_end = ValueEnd(text, i);
    if (name_end == std::string_view::npos) return Fail(std::string("unexpected end of JSON input"));
    auto name = ParseJSON(text.substr(i, name_end - i));
    if (!name) return Fail(name.error());
    i = SkipSpace(text, name_end);
    if (i >= text.size()) return Fail(std::string("unexpected end of JSON input"));
    if (text[i] != ':') return Fail(ParseJSON(text).error());
    i = SkipSpace(text, i + 1);
    size_t vend = ValueEnd(text, i);
    if (vend == std::string_view::npos) return Fail(std::string("unexpected end of JSON input"));
    std::string_view raw = text.substr(i, vend - i);
    if (raw.empty() || !nlohmann::json::accept(raw.begin(), raw.end())) {
      // An offset in this message counts from the start of the value, not of the whole text.
      auto err = ParseJSON(raw);
      return Fail(err ? std::string("invalid JSON value") : err.error().Text());
    }
    Set(name->get<std::string>(), std::string(raw));
    i = SkipSpace(text, vend);
    if (i >= text.size()) return Fail(std::string("unexpected end of JSON input"));
    if (text[i] == ',') {
      i++;
      expect_member = true;
      continue;
    }
    if (text[i] == '}') {
      i++;
      break;
    }
    return Fail(fmt::format("invalid character '{}' after object key:value pair", text[i]));
  }
  i = SkipSpace(text, i);
  if (i != text.size()) return Fail(fmt::format("invalid character '{}' after top-level value", text[i]));
  return {};
}

Result<Ordered> Ordered::Parse(std::string_view text) {
  Ordered o;
  auto r = o.Read(text);
  if (!r) return Fail(r.error());
  return o;
}

std::string Ordered::Marshal() const {
  std::string out = "{";
  for (size_t k = 0; k < keys_.size(); k++) {
    if (k) out += ',';
    out += QuoteJSON(keys_[k]);
    out += ':';
    out += vals_.find(keys_[k])->second;
  }
  out += '}';
  return out;
}

Result<std::string> Ordered::Pretty() const { return Reindent(Marshal()); }

// raw is stored as given, so the caller must pass valid JSON text. A repeated name keeps its first
// position and takes the last value: reading b, a, b gives b, a.
void Ordered::Set(std::string_view name, std::string raw) {
  auto it = vals_.find(name);
  if (it == vals_.end()) {
    keys_.emplace_back(name);
    vals_.emplace(std::string(name), std::move(raw));
  } else {
    it->second = std::move(raw);
  }
}

// A value that cannot be written, such as one holding infinity, is stored as null instead of being
// reported.
void Ordered::Put(std::string_view name, const Json& value) { Set(name, Compact(value).value_or("null")); }
void Ordered::Put(std::string_view name, const OrderedJson& value) { Set(name, Compact(value).value_or("null")); }
void Ordered::Put(std::string_view name, const Ordered& value) { Set(name, value.Marshal()); }

void Ordered::Del(std::string_view name) {
  auto it = vals_.find(name);
  if (it == vals_.end()) return;
  vals_.erase(it);
  keys_.erase(std::find(keys_.begin(), keys_.end(), name));
}

// Returns a separate copy; an edit to it reaches this object only through Put. Absent and
// non-object members both give an empty object, and Has tells whether the name exists.
Ordered Ordered::Obj(std::string_view name) const {
  Ordered o;
  auto it = vals_.find(name);
  if (it == vals_.end()) return o;
  if (!o.Read(it->second)) return Ordered();
  return o;
}

bool Ordered::Has(std::string_view name) const { return vals_.find(name) != vals_.end(); }

std::string Ordered::Raw(std::string_view name) const {
  auto it = vals_.find(name);
  return it == vals_.end() ? std::string() : it->second;
}

}  // namespace base
