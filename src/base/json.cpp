#include "base/json.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "base/gofmt.h"
#include "base/strings.h"

namespace base {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass over the text outside the real parser: refuses nesting past the
// limit (so no later recursive walk can exhaust the stack) and rewrites lone
// surrogate escapes to \ufffd, which the parser would otherwise reject.
// Returns false on too deep; `fixed` is filled only when a rewrite happened.
bool Prescan(std::string_view s, int max_depth, std::string& fixed, bool& changed) {
  int depth = 0;
  changed = false;
  bool in_str = false;
  size_t copied = 0;  // bytes of s already copied into fixed
  auto replace = [&](size_t from, size_t len) {
    if (!changed) {
      fixed.clear();
      fixed.reserve(s.size());
      changed = true;
    }
    fixed.append(s.substr(copied, from - copied));
    fixed += "\\ufffd";
    copied = from + len;
  };
  auto u16 = [&](size_t at) -> int {  // value of \uXXXX at s[at] == '\\', or -1
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
    int v = 0;
    for (size_t k = at + 2; k < at + 6; k++) {
      int h = HexVal(s[k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  };
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (in_str) {
      if (c == '"') {
        in_str = false;
      } else if (c == '\\') {
        int v = u16(i);
        if (v >= 0xD800 && v <= 0xDBFF) {
          int lo = u16(i + 6);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            i += 11;
          } else {
            replace(i, 6);
            i += 5;
          }
        } else if (v >= 0xDC00 && v <= 0xDFFF) {
          replace(i, 6);
          i += 5;
        } else {
          i++;  // skip the escaped character
        }
      }
      continue;
    }
    if (c == '"') {
      in_str = true;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '0' &&
               (i + 2 >= s.size() ||
                (s[i + 2] != '.' && s[i + 2] != 'e' && s[i + 2] != 'E' && (s[i + 2] < '0' || s[i + 2] > '9')))) {
      // The parser reads "-0" as the integer 0; keep the sign as a double.
      if (!changed) {
        fixed.clear();
        fixed.reserve(s.size() + 2);
        changed = true;
      }
      fixed.append(s.substr(copied, i - copied));
      fixed += "-0.0";
      copied = i + 2;
      i++;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  if (changed) fixed.append(s.substr(copied));
  return true;
}

template <typename J>
void NumbersToDouble(J& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::number_integer:
      j = static_cast<double>(j.template get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      j = static_cast<double>(j.template get<uint64_t>());
      break;
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
      for (auto& el : j) NumbersToDouble(el);
      break;
    default:
      break;
  }
}

template <typename J>
Result<J> ParseAny(std::string_view text, const ParseOptions& opt) {
  std::string utf8;
  if (!ValidUTF8(text)) {
    utf8 = ToValidUTF8(text);
    text = utf8;
  }
  std::string fixed;
  bool changed = false;
  if (!Prescan(text, opt.max_depth, fixed, changed)) {
    return Fail(fmt::format("exceeded max depth"));
  }
  if (changed) text = fixed;
  try {
    J j = J::parse(text.begin(), text.end());
    if (opt.numbers_as_double) NumbersToDouble(j);
    return j;
  } catch (const nlohmann::json::parse_error& e) {
    size_t at = e.byte == 0 ? 0 : e.byte - 1;
    if (at >= text.size()) return Fail(std::string("unexpected end of JSON input"));
    std::string ch = Quote(text.substr(at, 1));
    ch.front() = '\'';
    ch.back() = '\'';
    return Fail(fmt::format("invalid character {} at offset {}", ch, at));
  } catch (const nlohmann::json::out_of_range&) {
    return Fail(std::string("json: number out of range"));
  } catch (const std::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
}

// ---- writer ----

void AppendString(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&' && c < 0x80) {
      size_t j = i + 1;
      while (j < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (d < 0x20 || d == '"' || d == '\\' || d == '<' || d == '>' || d == '&' || d >= 0x80) break;
        j++;
      }
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      i++;
      continue;
    }
    // Non-ASCII: copy valid sequences, escape U+2028/U+2029, replace
    // invalid bytes with U+FFFD.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      continue;
    }
    size_t n = 0;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    if (n && i + n <= s.size() && ValidUTF8(s.substr(i, n))) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i++;
    }
  }
  out += '"';
}

template <typename J>
bool Write(std::string& out, const J& j, int indent, bool pretty, std::string& err) {
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return true;
    case nlohmann::json::value_t::boolean:
      out += j.template get<bool>() ? "true" : "false";
      return true;
    case nlohmann::json::value_t::number_integer: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, j.template get<int64_t>());
      out.append(buf, r.ptr);
      return true;
    }
    case nlohmann::json::value_t::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, j.template get<uint64_t>());
      out.append(buf, r.ptr);
      return true;
    }
    case nlohmann::json::value_t::number_float: {
      double v = j.template get<double>();
      if (!std::isfinite(v)) {
        err = "json: unsupported value: " + FormatG(v);
        return false;
      }
      out += FormatJSONNumber(v);
      return true;
    }
    case nlohmann::json::value_t::string:
      AppendString(out, j.template get_ref<const std::string&>());
      return true;
    case nlohmann::json::value_t::binary:
      err = "json: unsupported binary value";
      return false;
    case nlohmann::json::value_t::array: {
      if (j.empty()) {
        out += "[]";
        return true;
      }
      out += '[';
      bool first = true;
      for (const auto& el : j) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(indent + 1);
        if (!Write(out, el, indent + 1, pretty, err)) return false;
      }
      if (pretty) newline(indent);
      out += ']';
      return true;
    }
    case nlohmann::json::value_t::object: {
      if (j.empty()) {
        out += "{}";
        return true;
      }
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(indent + 1);
        AppendString(out, it.key());
        out += pretty ? ": " : ":";
        if (!Write(out, it.value(), indent + 1, pretty, err)) return false;
      }
      if (pretty) newline(indent);
      out += '}';
      return true;
    }
  }
  return true;
}

template <typename J>
Result<std::string> Encode(const J& j, bool pretty) {
  std::string out, err;
  if (!Write(out, j, 0, pretty, err)) return Fail(std::move(err));
  if (pretty) out += '\n';
  return out;
}

// Re-emits a JSON text that nlohmann accepts, dropping insignificant space
// and (when pretty) indenting; strings keep their bytes except the store's
// escapes for < > & U+2028 U+2029.
Result<std::string> Relayout(std::string_view raw, bool pretty) {
  std::string utf8;
  if (!ValidUTF8(raw)) {
    utf8 = ToValidUTF8(raw);
    raw = utf8;
  }
  std::string fixed;
  bool changed = false;
  if (!Prescan(raw, ParseOptions{}.max_depth, fixed, changed)) return Fail(std::string("exceeded max depth"));
  if (changed) raw = fixed;
  if (!nlohmann::json::accept(raw.begin(), raw.end())) {
    auto r = ParseJSON(raw);
    return Fail(r ? std::string("invalid JSON") : r.error().Text());
  }
  std::string out;
  out.reserve(raw.size() + raw.size() / 4);
  int level = 0;
  auto newline = [&](int l) {
    out += '\n';
    out.append(static_cast<size_t>(l) * 2, ' ');
  };
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if (IsSpace(c)) continue;
    switch (c) {
      case '"': {
        out += '"';
        for (i++; i < raw.size(); i++) {
          char d = raw[i];
          if (d == '\\') {
            out += d;
            out += raw[++i];
          } else if (d == '"') {
            break;
          } else if (d == '<') {
            out += "\\u003c";
          } else if (d == '>') {
            out += "\\u003e";
          } else if (d == '&') {
            out += "\\u0026";
          } else if (static_cast<unsigned char>(d) == 0xE2 && i + 2 < raw.size() &&
                     static_cast<unsigned char>(raw[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(raw[i + 2]) == 0xA8 ||
                      static_cast<unsigned char>(raw[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(raw[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
          } else {
            out += d;
          }
        }
        out += '"';
        break;
      }
      case '{':
      case '[': {
        // Empty containers stay on one line.
        size_t j = i + 1;
        while (j < raw.size() && IsSpace(raw[j])) j++;
        char close = c == '{' ? '}' : ']';
        if (j < raw.size() && raw[j] == close) {
          out += c;
          out += close;
          i = j;
          break;
        }
        out += c;
        level++;
        if (pretty) newline(level);
        break;
      }
      case '}':
      case ']':
        level--;
        if (pretty) newline(level);
        out += c;
        break;
      case ',':
        out += ',';
        if (pretty) newline(level);
        break;
      case ':':
        out += pretty ? ": " : ":";
        break;
      default:
        out += c;
    }
  }
  if (pretty) out += '\n';
  return out;
}

}  // namespace

Result<Json> ParseJSON(std::string_view text, const ParseOptions& opt) { return ParseAny<Json>(text, opt); }
Result<OrderedJson> ParseOrderedJSON(std::string_view text, const ParseOptions& opt) {
  return ParseAny<OrderedJson>(text, opt);
}

Result<std::string> Pretty(const Json& v) { return Encode(v, true); }
Result<std::string> Pretty(const OrderedJson& v) { return Encode(v, true); }
Result<std::string> Compact(const Json& v) { return Encode(v, false); }
Result<std::string> Compact(const OrderedJson& v) { return Encode(v, false); }

std::string QuoteJSON(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

Result<std::string> Reindent(std::string_view raw) { return Relayout(raw, true); }
Result<std::string> CompactRaw(std::string_view raw) { return Relayout(raw, false); }

std::optional<double> NumberAt(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace base
