#include "cloud/wire.h"

#include <cctype>

#include "base/crypto.h"

namespace cloud::wire {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

const char* TypeName(const base::Json& j) {
  if (j.is_string()) return "string";
  if (j.is_number()) return "number";
  if (j.is_boolean()) return "bool";
  if (j.is_array()) return "array";
  if (j.is_object()) return "object";
  return "null";
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string FormEncode(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

std::optional<Address> ParseAddress(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Address a;
  for (size_t i = 0; i < sep; ++i) {
    char c = url[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return std::nullopt;
    a.scheme.push_back(Lower(c));
  }
  std::string_view rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return std::nullopt;
  a.host = std::string(authority);
  std::string_view name = authority;
  if (name.front() == '[') {
    size_t close = name.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = name.substr(1, close - 1);
  } else {
    name = name.substr(0, name.find(':'));
  }
  if (name.empty()) return std::nullopt;
  for (char c : name) a.hostname.push_back(Lower(c));
  if (end != std::string_view::npos && rest[end] == '/') {
    std::string_view path = rest.substr(end);
    a.path = std::string(path.substr(0, path.find_first_of("?#")));
  }
  return a;
}

bool IsLoopback(const Address& a) {
  const std::string& h = a.hostname;
  if (h == "localhost" || h == "::1") return true;
  if (!h.starts_with("127.")) return false;
  int dots = 0;
  for (char c : h) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

std::string WithoutQueries(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    size_t start = sep;
    while (start > pos && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '+' ||
                           text[start - 1] == '-' || text[start - 1] == '.')) {
      --start;
    }
    size_t end = sep + 3;
    while (end < text.size() && static_cast<unsigned char>(text[end]) > 0x20 && text[end] != '"' &&
           text[end] != '\'' && text[end] != '>' && text[end] != '<') {
      ++end;
    }
    out.append(text.substr(pos, start - pos));
    std::string_view url = text.substr(start, end - start);
    if (auto a = ParseAddress(url); a && start < sep) {
      out += a->scheme + "://" + a->host + a->path;
    } else {
      out.append(url.substr(0, url.find_first_of("?#")));
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string EscapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

Multipart FilePart(std::string_view field, std::string_view file_name, std::string_view data) {
  // Go's multipart writer: a random 60-hex-digit boundary; quotes and
  // backslashes in names escaped. Line breaks and other control bytes would
  // end the header line early and add headers of the sender's choosing, so
  // they go percent-encoded as browsers send them.
  auto quoted = [](std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
      } else if (c < 0x20 || c == 0x7f) {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    return out;
  };
  const std::string boundary = base::Hex(base::RandomBytes(30));
  Multipart m;
  m.content_type = "multipart/form-data; boundary=" + boundary;
  m.body.reserve(data.size() + 256);
  m.body += "--" + boundary + "\r\n";
  m.body += "Content-Disposition: form-data; name=\"" + quoted(field) + "\"; filename=\"" + quoted(file_name) + "\"\r\n";
  m.body += "Content-Type: application/octet-stream\r\n\r\n";
  m.body.append(data);
  m.body += "\r\n--" + boundary + "--\r\n";
  return m;
}

// ---- Reader ----

void Reader::Mismatch(const base::Json& j, std::string_view where, std::string_view want) {
  if (err_) return;
  err_ = base::Errorf("{}: {} is {} {}, not {}", what_, where, j.is_array() || j.is_object() ? "an" : "a",
                      TypeName(j), want);
}

const base::Json* Reader::Member(const base::Json& obj, std::string_view key, bool (*fits)(const base::Json&),
                                 std::string_view want) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  if (!fits(*it)) {
    Mismatch(*it, fmt::format("\"{}\"", key), want);
    return nullptr;
  }
  return &*it;
}

std::string Reader::Str(const base::Json& obj, std::string_view key) {
  auto* m = Member(obj, key, [](const base::Json& j) { return j.is_string(); }, "a string");
  return m != nullptr ? m->get<std::string>() : std::string();
}

int64_t Reader::Int(const base::Json& obj, std::string_view key) {
  auto* m = Member(
      obj, key,
      [](const base::Json& j) {
        if (j.is_number_integer()) return true;
        if (!j.is_number_float()) return false;
        double d = j.get<double>();
        return d == static_cast<double>(static_cast<int64_t>(d)) && d > -9.2e18 && d < 9.2e18;
      },
      "a whole number");
  if (m == nullptr) return 0;
  return m->is_number_float() ? static_cast<int64_t>(m->get<double>()) : m->get<int64_t>();
}

double Reader::Num(const base::Json& obj, std::string_view key) {
  auto* m = Member(obj, key, [](const base::Json& j) { return j.is_number(); }, "a number");
  return m != nullptr ? m->get<double>() : 0;
}

bool Reader::Bool(const base::Json& obj, std::string_view key) {
  auto* m = Member(obj, key, [](const base::Json& j) { return j.is_boolean(); }, "true or false");
  return m != nullptr && m->get<bool>();
}

std::vector<std::string> Reader::Strs(const base::Json& obj, std::string_view key) {
  std::vector<std::string> out;
  auto* m = Member(obj, key, [](const base::Json& j) { return j.is_array(); }, "a list");
  if (m == nullptr) return out;
  for (const auto& e : *m) {
    if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else if (e.is_null()) {
      out.emplace_back();
    } else {
      Mismatch(e, fmt::format("an item of \"{}\"", key), "a string");
    }
  }
  return out;
}

const base::Json* Reader::Obj(const base::Json& obj, std::string_view key) {
  return Member(obj, key, [](const base::Json& j) { return j.is_object(); }, "an object");
}

std::vector<const base::Json*> Reader::Objs(const base::Json& obj, std::string_view key) {
  std::vector<const base::Json*> out;
  auto* m = Member(obj, key, [](const base::Json& j) { return j.is_array(); }, "a list");
  if (m == nullptr) return out;
  for (const auto& e : *m) {
    if (Object(e, fmt::format("an item of \"{}\"", key))) out.push_back(&e);
  }
  return out;
}

bool Reader::Object(const base::Json& j, std::string_view where) {
  if (j.is_object() || j.is_null()) return true;
  Mismatch(j, where, "an object");
  return false;
}

base::Result<void> Reader::Err() const {
  if (err_) return base::Fail(*err_);
  return {};
}

}  // namespace cloud::wire
