#pragma once
// Internal: the input records of the tools, declared once. A record gives
// the JSON schema the agent reads (an object whose properties are the
// record's fields in order, each with its description; no other property
// allowed; every field not optional is required; a list may also be null)
// and the check of a call's arguments against that schema. Handlers read
// checked arguments with the readers below, where an absent key is the
// field's zero value.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace mcp {

enum class Kind { kString, kInteger, kNumber, kBoolean, kList, kRecord, kAnyObject };

struct Prop;

// The type of one field (or of a list's elements).
struct Node {
  Kind kind = Kind::kString;
  std::string description;
  std::vector<Prop> props;           // kRecord: its fields in order
  std::shared_ptr<const Node> items;  // kList: its elements
};

struct Prop {
  std::string key;
  bool required = false;
  Node node;
};

Node String(std::string description = "");
Node Integer(std::string description = "");
Node Number(std::string description = "");
Node Boolean(std::string description = "");
Node List(Node items, std::string description = "");
Node Record(std::vector<Prop> props, std::string description = "");
// An object that allows any property (a map from text to any value).
Node AnyObject(std::string description = "");
Prop Required(std::string key, Node node);
Prop Optional(std::string key, Node node);

// The JSON schema of a node.
base::OrderedJson SchemaJSON(const Node& n);

// Why value does not match the node ("missing property \"design\"",
// "property \"frame\": want integer, got string", ...); nullopt when it
// matches.
std::optional<std::string> Validate(const Node& n, const base::Json& value);

// Readers of checked arguments. A whole number that does not fit 64 bits
// fails with a text for the agent.
std::string TextAt(const base::Json& args, std::string_view key);
double NumberAt(const base::Json& args, std::string_view key);
bool FlagAt(const base::Json& args, std::string_view key);
base::Result<int64_t> WholeAt(const base::Json& args, std::string_view key);
// The elements of a list field; none when absent or null.
std::vector<base::Json> ListAt(const base::Json& args, std::string_view key);

}  // namespace mcp
