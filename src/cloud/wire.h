#pragma once
// What the account client puts on the wire and reads back: Go-compatible
// form encoding, the multipart body of an upload, address parts for
// host-only error texts, HTML escaping for the callback page, and tolerant
// reading of JSON replies into records. Internal to cloud.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace cloud::wire {

// Go's url.QueryEscape: A-Z a-z 0-9 "-" "_" "." "~" kept, space as "+",
// every other byte as %XX.
std::string QueryEscape(std::string_view s);
// Go's url.Values.Encode: "k=v" pairs in key order, joined by "&".
std::string FormEncode(const std::map<std::string, std::string>& values);

struct Address {
  std::string scheme;    // lower case
  std::string host;      // host[:port] as written, without user info
  std::string hostname;  // host without port or brackets, lower case
  std::string path;      // from the first "/" up to "?" or "#"
};
std::optional<Address> ParseAddress(std::string_view url);
// 127.0.0.0/8, ::1 and localhost: the service of a test on this computer.
bool IsLoopback(const Address& a);
// Every "scheme://..." inside a text cut to "scheme://host/path": queries
// and fragments (where codes and keys could travel) and user info dropped.
std::string WithoutQueries(std::string_view text);

// Go's html.EscapeString: & ' < > " as &amp; &#39; &lt; &gt; &#34;.
std::string EscapeHTML(std::string_view s);

// A multipart/form-data body with one file part.
struct Multipart {
  std::string body;
  std::string content_type;  // "multipart/form-data; boundary=..."
};
Multipart FilePart(std::string_view field, std::string_view file_name, std::string_view data);

// Reads members of JSON objects as a record's fields: a missing or null
// member is the field's zero value; a member of another type is remembered
// as the first error and also reads as zero. Nothing throws.
class Reader {
 public:
  explicit Reader(std::string what) : what_(std::move(what)) {}
  std::string Str(const base::Json& obj, std::string_view key);
  int64_t Int(const base::Json& obj, std::string_view key);
  double Num(const base::Json& obj, std::string_view key);
  bool Bool(const base::Json& obj, std::string_view key);
  std::vector<std::string> Strs(const base::Json& obj, std::string_view key);
  // The member when it is an object; nullptr when missing or null.
  const base::Json* Obj(const base::Json& obj, std::string_view key);
  // The elements of a list member (each checked to be an object or null).
  std::vector<const base::Json*> Objs(const base::Json& obj, std::string_view key);
  // Checks that j itself is an object or null.
  bool Object(const base::Json& j, std::string_view where);
  base::Result<void> Err() const;

 private:
  const base::Json* Member(const base::Json& obj, std::string_view key, bool (*fits)(const base::Json&),
                           std::string_view want);
  void Mismatch(const base::Json& j, std::string_view where, std::string_view want);
  std::string what_;
  std::optional<base::Error> err_;
};

}  // namespace cloud::wire
