#pragma once
// JSON in the store's file layout. Documents are nlohmann::json (object keys
// kept in ascending byte order) or nlohmann::ordered_json for records whose
// fields must come out in declaration order. Numbers are read and written
// with std::from_chars/std::to_chars only: the web view sets the C locale
// from the environment, after which printf and strtod would use decimal
// commas. A test compares the writer with Node's JSON.stringify over a
// generated corpus.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct ParseOptions {
  // Deepest nesting of arrays and objects accepted. No real document comes
  // near it, and it keeps every recursive walk of a document (writer, copy)
  // far from the end of any thread's stack, sanitizer builds included.
  int max_depth = 1000;
  // Every number becomes a double, as in a free document of the store
  // ("1080.0" and "1e3" read back as 1080 and 1000).
  bool numbers_as_double = true;
};

// Parses a whole JSON text. Invalid UTF-8 is replaced with U+FFFD, numbers
// out of double range and nesting past the limit are errors; never throws.
Result<Json> ParseJSON(std::string_view text, const ParseOptions& opt = {});
Result<OrderedJson> ParseOrderedJSON(std::string_view text, const ParseOptions& opt = {});

// Store layout: two-space indent, ": " after names, "<" ">" "&" U+2028
// U+2029 escaped, numbers as Go writes a float64 (integers stay integers),
// and a final line feed. Non-finite doubles are an error.
Result<std::string> Pretty(const Json& v);
Result<std::string> Pretty(const OrderedJson& v);
// Compact form (Go's json.Marshal): same escapes and numbers, no spaces,
// no final line feed.
Result<std::string> Compact(const Json& v);
Result<std::string> Compact(const OrderedJson& v);

// s as a JSON string literal, quotes included, with the store's escapes.
std::string QuoteJSON(std::string_view s);

// Re-indents a valid compact or spaced JSON text into the store layout
// without reordering anything (the ordered object's writer). Errors when the
// text is not valid JSON.
Result<std::string> Reindent(std::string_view raw);
// Strips insignificant white space from a valid JSON text, keeping order.
Result<std::string> CompactRaw(std::string_view raw);

// Reads a number member as a finite double; nullopt when absent or not a number.
std::optional<double> NumberAt(const Json& obj, std::string_view key);

}  // namespace base
