// Reading the service's style sheet. RE2 matches in linear time, so a reply
// of many megabytes costs no stack however its rules are shaped.
#include <re2/re2.h>

#include "base/strings.h"
#include "fonts/fonts.h"

namespace fonts {
namespace {

// Group 1 is the word in a comment right before the rule, such as latin, and may be absent; group
// 2 is the text up to the first '}'.
const RE2& ruleRE() {
  static const RE2 re(R"((?s)(?:/\*\s*([\w-]+)\s*\*/\s*)?@font-face\s*\{(.*?)\})");
  return re;
}
const RE2& declRE() {
  static const RE2 re(R"((?s)([\w-]+)\s*:\s*(.*?);)");
  return re;
}
const RE2& urlRE() {
  static const RE2 re(R"re(url\(\s*['"]?([^'")]+)['"]?\s*\))re");
  return re;
}

std::string_view trimQuotes(std::string_view s) {
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  return s;
}

// The first blank-separated word as a whole number; 400 otherwise.
int64_t weightOf(std::string_view value) {
  // A range keeps its lower end: "700 900" gives 700. A keyword such as "bold" is no number and
  // gives 400.
  std::string_view word = value.substr(0, value.find_first_of(" \t\r\n"));
  auto n = base::ParseInt(word);
  return n ? *n : 400;
}

// An optional group that took no part in the match is empty and may have a null pointer, so that
// case never reaches the pointer constructor.
std::string text(const re2::StringPiece& p) { return p.empty() ? std::string() : std::string(p.data(), p.size()); }

}  // namespace

std::vector<Face> ParseCSS(std::string_view css) {
  std::vector<Face> out;
  re2::StringPiece input(css.data(), css.size());
  re2::StringPiece subset, body;
  // Each match moves input past itself, which yields the rules in order. The pieces point into
  // css, so whatever a Face keeps is copied.
  while (RE2::FindAndConsume(&input, ruleRE(), &subset, &body)) {
    Face face;
    face.subset = text(subset);
    re2::StringPiece decls = body, name, value;
    while (RE2::FindAndConsume(&decls, declRE(), &name, &value)) {
      const std::string prop = base::ToLowerASCII(text(name));
      const std::string raw = text(value);
      // v is a view into raw, so raw must live as long as v is used.
      const std::string_view v = base::TrimSpace(raw);
      if (prop == "src") {
        std::string url;
        if (RE2::PartialMatch(re2::StringPiece(v.data(), v.size()), urlRE(), &url)) face.url = url;
      } else if (prop == "font-style") {
        face.style = std::string(v);
      } else if (prop == "font-family") {
        face.family = std::string(trimQuotes(v));
      } else if (prop == "font-weight") {
        face.weight = weightOf(v);
      } else if (prop == "unicode-range") {
        face.unicode_range = std::string(v);
      }
    }
    // A rule without a readable url(...) has nothing to download and is dropped.
    if (!face.url.empty()) out.push_back(std::move(face));
  }
  return out;
}

}  // namespace fonts
