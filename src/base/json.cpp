/*
 * Turns JSON text into Json or OrderedJson values and back, and can also re-space JSON text
 * without building output from a DOM. Parsing runs through Reader, a cursor over the caller's text
 * whose steps return false after setting one shared error string, and ParseAny turns that or a
 * thrown exception into a failed Result. Writing goes through Write, which appends recursively to
 * one output string and sends strings and keys to AppendString. Relayout first parses its input to
 * prove it valid, then copies it byte by byte. The public functions at the end pick the DOM type
 * and the pretty flag.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "base/gofmt.h"
#include "base/strings.h"

namespace base {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns the digit's value for either letter case and -1 for anything else, so callers test for a
// negative result.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A single-pass recursive-descent reader straight into the DOM: nesting is
// counted as it goes (so no later recursive walk can exhaust the stack),
// invalid UTF-8 and lone surrogate escapes become U+FFFD as Go reads them,
// and numbers are read with from_chars (locale-free).
template <typename J>
class Reader {
 public:
  // Keeps pointers into the text and a reference to the options without copying either, so both
  // must outlive the reader.
  Reader(std::string_view text, const ParseOptions& opt)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), opt_(opt) {}

  Result<J> Parse() {
    J out;
    SkipSpace();
    if (!Value(out, 0)) return Fail(std::move(err_));
    SkipSpace();
    // A complete value must be the whole input apart from surrounding space. For "1 2" the cursor
    // stops at the 2 and the parse fails at offset 2.
    if (p_ != end_) {
      Invalid();
      return Fail(std::move(err_));
    }
    return out;
  }

 private:
  // Returns false, like Invalid, so that a caller can record the error and leave in a single
  // return statement.
  bool Eof() {
    err_ = "unexpected end of JSON input";
    return false;
  }
  // Reports the byte under the cursor, so callers place p_ on the offending byte first. At the end
  // of the text it reports truncation instead, which keeps the one-byte view in bounds.
  bool Invalid() {
    if (p_ >= end_) return Eof();
    std::string ch = Quote(std::string_view(p_, 1));
    // The surrounding quotes from Quote are overwritten with single quotes. For "[1,]" the message
    // names ']' at offset 3, counted in bytes from the start of the text.
    ch.front() = '\'';
    ch.back() = '\'';
    err_ = fmt::format("invalid character {} at offset {}", ch, p_ - begin_);
    return false;
  }
  void SkipSpace() {
    while (p_ < end_ && IsSpace(*p_)) p_++;
  }
  // Matches byte by byte, so "tru" reports the end of input while "trux" reports the x. Text
  // following a complete word is left for the caller to reject.
  bool Literal(std::string_view word) {
    for (char c : word) {
      if (p_ >= end_) return Eof();
      if (*p_ != c) return Invalid();
      p_++;
    }
    return true;
  }

  // Expects space to be skipped already and leaves p_ just past the value. On failure the target
  // may be partly filled, which does no harm because Parse then returns only the error.
  bool Value(J& out, int depth) {
    if (p_ >= end_) return Eof();
    switch (*p_) {
      case '{': return Object(out, depth + 1);
      case '[': return Array(out, depth + 1);
      case '"': {
        std::string str;
        if (!String(str)) return false;
        out = std::move(str);
        return true;
      }
      case 't':
        out = true;
        return Literal("true");
      case 'f':
        out = false;
        return Literal("false");
      case 'n':
        out = nullptr;
        return Literal("null");
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return Number(out);
        return Invalid();
    }
  }

  bool Object(J& out, int depth) {
    // The outermost container has depth 1 and scalars add nothing. With max_depth 2, "[[1]]"
    // passes and "[[[]]]" fails on its third bracket, before any further recursion.
    if (depth > opt_.max_depth) {
      err_ = "exceeded max depth";
      return false;
    }
    out = J::object();
    p_++;
    SkipSpace();
    // An empty object is accepted only here. After a comma the loop insists on a quote, so
    // "{\"a\":1,}" is rejected at the closing brace.
    if (p_ < end_ && *p_ == '}') {
      p_++;
      return true;
    }
    while (true) {
      SkipSpace();
      if (p_ >= end_) return Eof();
      if (*p_ != '"') return Invalid();
      std::string key;
      if (!String(key)) return false;
      SkipSpace();
      if (p_ >= end_) return Eof();
      if (*p_ != ':') return Invalid();
      p_++;
      SkipSpace();
      // A repeated name keeps its place and takes the later value.
      if (!Value(out[std::move(key)], depth)) return false;
      SkipSpace();
      if (p_ >= end_) return Eof();
      if (*p_ == ',') {
        p_++;
        continue;
      }
      if (*p_ == '}') {
        p_++;
        return true;
      }
      return Invalid();
    }
  }

  bool Array(J& out, int depth) {
    if (depth > opt_.max_depth) {
      err_ = "exceeded max depth";
      return false;
    }
    out = J::array();
    // Elements are parsed in place. This reference and arr.back() stay valid during the recursive
    // call because nested parsing touches only that element, and arr grows again only after the
    // call returns.
    auto& arr = out.template get_ref<typename J::array_t&>();
    p_++;
    SkipSpace();
    if (p_ < end_ && *p_ == ']') {
      p_++;
      return true;
    }
    while (true) {
      SkipSpace();
      arr.emplace_back();
      // After a comma this call meets ']' in "[1,]" and fails, so trailing commas are refused.
      if (!Value(arr.back(), depth)) return false;
      SkipSpace();
      if (p_ >= end_) return Eof();
      if (*p_ == ',') {
        p_++;
        continue;
      }
      if (*p_ == ']') {
        p_++;
        return true;
      }
      return Invalid();
    }
  }

  // Encodes a code point as one to four UTF-8 bytes, the lead byte holding the top bits and each
  // later byte six more. For 0x20AC the third branch gives E2 82 AC. Callers replace surrogates
  // with U+FFFD beforehand.
  static void AppendRune(std::string& s, uint32_t r) {
    if (r < 0x80) {
      s += static_cast<char>(r);
    } else if (r < 0x800) {
      s += static_cast<char>(0xC0 | (r >> 6));
      s += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      s += static_cast<char>(0xE0 | (r >> 12));
      s += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (r & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (r >> 18));
      s += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (r & 0x3F));
    }
  }

  // \uXXXX at p_ (p_ at the backslash); -1 when not such an escape.
  int Hex4(const char* at) const {
    // The length test comes first, so any pointer up to end_ may be passed, including one just
    // past an earlier escape.
    if (end_ - at < 6 || at[0] != '\\' || at[1] != 'u') return -1;
    int v = 0;
    for (int k = 2; k < 6; k++) {
      int h = HexVal(at[k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // Starts with p_ on the opening quote and ends just past the closing one. Runs of plain bytes
  // are appended whole, and escapes are decoded between them.
  bool String(std::string& out) {
    p_++;  // opening quote
    while (true) {
      const char* run = p_;
      bool ascii = true;
      while (p_ < end_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        // Every byte that stops a run is ASCII, so a run never splits a valid multi-byte sequence
        // and can be checked as UTF-8 by itself. Pure ASCII runs skip that check.
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) ascii = false;
        p_++;
      }
      std::string_view chunk(run, static_cast<size_t>(p_ - run));
      if (ascii || ValidUTF8(chunk)) out.append(chunk);
      else out += ToValidUTF8(chunk);
      if (p_ >= end_) return Eof();
      char c = *p_;
      if (c == '"') {
        p_++;
        return true;
      }
      if (c != '\\') return Invalid();  // raw control character
      // A backslash as the last byte counts as truncated input. Without this test the read of
      // p_[1] would pass the end.
      if (end_ - p_ < 2) {
        p_ = end_;
        return Eof();
      }
      char e = p_[1];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          int v = Hex4(p_);
          if (v < 0) {
            if (end_ - p_ < 6) {
              p_ = end_;
              return Eof();
            }
            // At least one of the four digits is bad here, so skipping the good ones leaves p_ on
            // the first bad character for the error message.
            p_ += 2;
            while (p_ < end_ && HexVal(*p_) >= 0) p_++;
            return Invalid();
          }
          if (v >= 0xD800 && v <= 0xDBFF) {
            // A valid first escape guarantees six bytes, so p_ + 6 is at most end_ and Hex4 checks
            // the rest.
            int lo = Hex4(p_ + 6);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              AppendRune(out, 0x10000 + ((static_cast<uint32_t>(v) - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00));
              p_ += 12;
              continue;
            }
            AppendRune(out, 0xFFFD);
          } else if (v >= 0xDC00 && v <= 0xDFFF) {
            AppendRune(out, 0xFFFD);
          } else {
            AppendRune(out, static_cast<uint32_t>(v));
          }
          // The continue restarts the outer loop and bypasses the two-byte advance that the short
          // escapes share.
          p_ += 6;
          continue;
        }
        default:
          // Steps over the backslash so that the error names the letter after it.
          p_++;
          return Invalid();
      }
      p_ += 2;
    }
  }

  // Requires at least one digit, which is what rejects "1." and "1e+".
  bool Digits() {
    if (p_ >= end_) return Eof();
    if (*p_ < '0' || *p_ > '9') return Invalid();
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') p_++;
    return true;
  }

  bool Number(J& out) {
    const char* start = p_;
    bool integral = true;
    if (*p_ == '-') p_++;
    if (p_ >= end_) return Eof();
    // A leading zero stands alone. For "01" the number ends after the 0 and the caller rejects the
    // 1.
    if (*p_ == '0') {
      p_++;
    } else if (!Digits()) {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      p_++;
      if (!Digits()) return false;
    }
    bool neg_exp = false;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      p_++;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) neg_exp = *p_++ == '-';
      if (!Digits()) return false;
    }
    // "-0" is kept out of the integer path because int64_t would lose its sign. An integer too
    // large for int64_t, such as 9223372036854775808, fails this conversion and falls through to
    // be stored as a double.
    if (integral && !opt_.numbers_as_double && !(p_ - start == 2 && start[0] == '-' && start[1] == '0')) {
      int64_t iv = 0;
      auto r = std::from_chars(start, p_, iv);
      if (r.ec == std::errc() && r.ptr == p_) {
        out = iv;
        return true;
      }
    }
    double v = 0;
    auto r = std::from_chars(start, p_, v);
    // from_chars uses one error code for results too large and too small, so the exponent's sign
    // picks the outcome: 1e400 is an error and -1e-400 becomes -0.0.
    if (r.ec == std::errc::result_out_of_range) {
      if (!neg_exp) {
        err_ = "json: number out of range";
        return false;
      }
      v = *start == '-' ? -0.0 : 0.0;  // underflow reads as zero
    } else if (r.ec != std::errc() || r.ptr != p_) {
      return Invalid();
    }
    out = v;
    return true;
  }

  // Used only to compute error offsets; p_ is the one pointer that moves.
  const char* begin_;
  const char* p_;
  const char* end_;
  const ParseOptions& opt_;
  std::string err_;
};

template <typename J>
Result<J> ParseAny(std::string_view text, const ParseOptions& opt) {
  // Building the DOM can throw, for instance when memory runs out. Catching here gives callers a
  // failed Result instead of an exception.
  try {
    return Reader<J>(text, opt).Parse();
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
    // Plain ASCII is gathered into a run and appended at once. The set of stopping bytes must
    // match the one in the inner loop below.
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
    // The lead byte gives the expected length and ValidUTF8 confirms the sequence. A zero length
    // marks a byte that cannot start one.
    size_t n = 0;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    if (n && i + n <= s.size() && ValidUTF8(s.substr(i, n))) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // Advances a single byte, so each bad byte gets its own replacement: a string ending in E2
      // 82 yields two U+FFFD.
      out += "\xEF\xBF\xBD";
      i++;
    }
  }
  out += '"';
}

// Appends j to out, where indent is the nesting level of j itself, at two spaces per level. On
// failure err is set and out keeps partial text, which Encode discards.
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
      // The longest 64-bit values take 20 characters, sign included. to_chars adds no terminator,
      // so the append is bounded by r.ptr.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, j.template get<int64_t>());
      out.append(buf, r.ptr);
      return true;
    }
    // Reader stores integers as int64_t, so this case serves values built elsewhere.
    case nlohmann::json::value_t::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, j.template get<uint64_t>());
      out.append(buf, r.ptr);
      return true;
    }
    case nlohmann::json::value_t::number_float: {
      double v = j.template get<double>();
      // JSON has no spelling for infinity or NaN, so one such number anywhere fails the whole
      // encoding.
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
      // Returns to the container's own level so that the closing bracket lines up with the line
      // that opened it.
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
  // Pretty output ends with a newline and compact output does not; Relayout keeps the same rule.
  if (pretty) out += '\n';
  return out;
}

// Re-emits a valid JSON text, dropping insignificant space
// and (when pretty) indenting; strings keep their bytes except the store's
// escapes for < > & U+2028 U+2029.
Result<std::string> Relayout(std::string_view raw, bool pretty) {
  // Owns the repaired text that raw is pointed at, so it has to live until the loop is done.
  std::string utf8;
  if (!ValidUTF8(raw)) {
    utf8 = ToValidUTF8(raw);
    raw = utf8;
  }
  // The parsed value is dropped; only its success matters. The loop below relies on it for closed
  // strings, complete escapes and balanced brackets. Working on the text keeps number spelling,
  // member order and repeated names, so 1.0 stays 1.0.
  if (auto check = ParseJSON(raw); !check) return Fail(check.error());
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
        // Shares the outer index and stops on the closing quote, which the outer increment then
        // steps over.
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
            // Skips two of the three bytes; the loop's own increment takes the third.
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
          // Jumps to the closing bracket, so the level never changes for an empty container and "[
          // ]" comes out as "[]".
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
        // Lowered before the line break so that the bracket sits at its parent's depth. In "[1]"
        // the 1 is indented two spaces and the ] none.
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
        // Numbers, true, false and null pass through one character at a time.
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

// The result includes the surrounding quotes. Invalid UTF-8 is replaced rather than reported, so
// no Result is needed.
std::string QuoteJSON(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

Result<std::string> Reindent(std::string_view raw) { return Relayout(raw, true); }
Result<std::string> CompactRaw(std::string_view raw) { return Relayout(raw, false); }

// Gives nothing for a non-object, a missing key, a non-number or a non-finite value; a numeric
// string such as "5" is not converted. Integers beyond 2^53 may be rounded on conversion to
// double.
std::optional<double> NumberAt(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace base
