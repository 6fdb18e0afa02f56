#pragma once
// A JSON object that keeps its members in file order and each member's value
// as the exact JSON text it had, so one member can change without the rest
// being reshuffled or reformatted.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace base {

class Ordered {
 public:
  Ordered() = default;

  // Replaces the content with the members of a JSON object text.
  Result<void> Read(std::string_view text);
  static Result<Ordered> Parse(std::string_view text);

  // Compact form: {"name":raw,...} with no spaces added.
  std::string Marshal() const;
  // Store file form: raw values compacted and re-indented, member order kept.
  Result<std::string> Pretty() const;

  void Set(std::string_view name, std::string raw);
  void Put(std::string_view name, const Json& value);
  void Put(std::string_view name, const OrderedJson& value);
  void Put(std::string_view name, const Ordered& value);
  void Del(std::string_view name);
  Ordered Obj(std::string_view name) const;

  bool Has(std::string_view name) const;
  // Raw JSON text of a member, empty when absent.
  std::string Raw(std::string_view name) const;
  const std::vector<std::string>& Keys() const { return keys_; }
  bool Empty() const { return keys_.empty(); }

 private:
  std::vector<std::string> keys_;
  std::map<std::string, std::string, std::less<>> vals_;
};

}  // namespace base
