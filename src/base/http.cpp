// The neutral request and response types, and text helpers shared by the
// client (http_client.cpp) and the server (http_server.cpp).
#include "base/http.h"

#include <cstring>

#include "base/gofmt.h"
#include "base/http_internal.h"
#include "base/strings.h"
#include "base/url.h"

namespace base::http {

namespace internal {

// Works without the locale: bytes outside A to Z, UTF-8 bytes included, come back unchanged.
char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test comes first, so the loop can index b by a's length.
bool EqualFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

// Checks the method and header names that the client is about to send; an empty name is refused.
bool IsToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f) return false;
    // Here c lies between 0x21 and 0x7e, so strchr is never asked for 0, which would match the
    // list's terminator.
    if (std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) return false;
  }
  return true;
}

// CR or LF would end the header line early and turn the rest of the value into another header, and
// a NUL would cut short the C string handed to curl. Other bytes pass, and so does an empty value.
bool ValidHeaderValue(const std::string& v) {
  for (unsigned char c : v) {
    if (c == '\r' || c == '\n' || c == 0) return false;
  }
  return true;
}

}  // namespace internal

namespace {

// A missing header and one with an empty value both give "", so callers that must tell them apart
// have to search the map.
std::string FirstHeader(const Headers& h, const std::string& name) {
  auto it = h.find(name);
  return it == h.end() ? std::string() : it->second;
}

}  // namespace

using internal::LowerASCII;

// Orders by the lower-cased bytes, so names that differ only in case are equivalent keys, in step
// with EqualFold. If one name is a prefix of the other, the shorter comes first: "Accept" and
// "accept-encoding" agree for six characters, then length decides.
bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = LowerASCII(a[i]);
    char y = LowerASCII(b[i]);
    // Compared as unsigned so that bytes from 0x80 up sort after ASCII whether or not char is
    // signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

std::string Request::Header(const std::string& name) const { return FirstHeader(headers, name); }

std::string Response::Header(const std::string& name) const { return FirstHeader(headers, name); }

void Response::SetHeader(const std::string& name, std::string value) {
  // On a multimap, emplace alone would add a second value; erase first removes each entry whose
  // name matches in any case.
  headers.erase(name);
  headers.emplace(name, std::move(value));
}

void Response::SetPlainText(int code, std::string_view text) {
  status = code;
  SetHeader("Content-Type", "text/plain; charset=utf-8");
  SetHeader("X-Content-Type-Options", "nosniff");
  body = std::string(text) + "\n";
  // A stream left set would be sent in place of the body just written.
  stream.reset();
}

std::string Response::Status() const {
  std::string text = reason.empty() ? StatusText(status) : reason;
  std::string out = Itoa(status);
  // A code with no known phrase and no reason from the peer gives the bare number, without a
  // trailing space.
  if (!text.empty()) out += " " + text;
  return out;
}

std::string StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Status() relies on the empty string to leave the phrase out.
    default: return "";
  }
}

// Splits at the first "?" before decoding, so an escaped %3F stays in the path: "/a%3Fb?x=1" gives
// path "/a?b" and raw_query "x=1". Without a "?", raw_query and query are not touched, so pass a
// fresh Request.
bool ParseTarget(std::string_view target, Request& out) {
  size_t q = target.find('?');
  auto path = PathUnescape(target.substr(0, q));
  if (q != std::string_view::npos) {
    out.raw_query = std::string(target.substr(q + 1));
    out.query = ParseQuery(out.raw_query);
  }
  // By now the query fields may already be filled; on false only out.path is sure to be unchanged.
  if (!path) return false;
  out.path = std::move(*path);
  return true;
}

bool IsLoopback(std::string_view host) {
  std::string_view name = host;
  if (name.starts_with("[")) {
    // For "[::1]:1" the bracket is at index 4, so three characters from index 1 give "::1". With
    // no closing bracket the name becomes empty and the answer is false.
    name = name.substr(1, name.find(']') == std::string_view::npos ? 0 : name.find(']') - 1);
  } else {
    // Cuts off the port. An IPv6 address therefore needs its brackets: a bare "::1" is cut at its
    // first colon to an empty name.
    name = name.substr(0, name.find(':'));
  }
  std::string h = base::ToLowerASCII(name);
  if (h == "localhost" || h == "::1") return true;
  if (!h.starts_with("127.")) return false;
  int dots = 0;
  // The prefix alone is not enough: a DNS name such as "127.example.com" also begins with "127."
  // and is turned away at its first letter.
  for (char c : h) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  // Short spellings such as "127.1" have fewer dots and do not count as loopback.
  return dots == 3;
}

}  // namespace base::http
