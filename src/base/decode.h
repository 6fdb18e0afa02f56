#pragma once
// Tolerant reading of JSON documents (service replies, files the agent
// writes) into records: a missing or null member reads as its zero value
// ("" or 0, an empty object or list), while a member of another type fails
// the whole document with a decoder error such as "json: cannot unmarshal
// string into hit.id of type int".
// Nothing here throws.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace base {

class Decoder;

// One JSON object (or its absence) being read, named for error texts.
class Fields {
 public:
  std::string Str(std::string_view key) const;
  int64_t Int(std::string_view key) const;
  double Num(std::string_view key) const;
  bool Bool(std::string_view key) const;
  // A list of strings (a null item reads as "").
  std::vector<std::string> Strs(std::string_view key) const;
  // A list of whole numbers (a null item reads as 0).
  std::vector<int64_t> Ints(std::string_view key) const;
  // The object was there (not missing, not null).
  bool Present() const { return obj_ != nullptr; }
  Fields Obj(std::string_view key) const;
  // The elements of a list member, each read as an object.
  std::vector<Fields> List(std::string_view key) const;

 private:
  friend class Decoder;
  Fields(Decoder* d, const base::Json* obj, std::string name) : d_(d), obj_(obj), name_(std::move(name)) {}
  const base::Json* Member(std::string_view key) const;
  // The member when it is a list; a member of another type is a mismatch.
  const base::Json* Array(std::string_view key, const std::string& where) const;

  Decoder* d_;
  const base::Json* obj_;  // nullptr: absent or null, every member is zero
  std::string name_;
};

class Decoder {
 public:
  // The reply's top level, which must be an object or null.
  Fields Root(const base::Json& j, std::string name);
  // The first type error, once everything wanted has been read.
  base::Result<void> Err() const;

 private:
  friend class Fields;
  Fields Object(const base::Json* j, std::string name);
  void Mismatch(const base::Json& j, std::string_view where, std::string_view want);

  std::optional<base::Error> err_;
};

}  // namespace base
