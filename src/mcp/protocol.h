#pragma once
// Internal: the protocol server of one project, as the transport sees it:
// the implementation record it announces, its tool list, and tool calls
// (arguments checked against the tool's input record, then the handler).
// A handler's failure is a result with the error flag and one text for
// the agent, never a protocol error. Safe for concurrent use: it never
// changes after it is made.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "mcp/schema.h"

namespace mcp {

// One item of a tool result: a text, or an encoded image and its type.
struct Content {
  enum class Type { kText, kImage };
  Type type = Type::kText;
  std::string text;  // kText
  std::string data;  // kImage: the encoded bytes
  std::string mime;  // kImage: "image/png"
  static Content Text(std::string text) { return Content{Type::kText, std::move(text), {}, {}}; }
  static Content Image(std::string data, std::string mime) {
    return Content{Type::kImage, {}, std::move(data), std::move(mime)};
  }
};

struct ToolResult {
  std::vector<Content> content;
  bool is_error = false;
};

// A failed call: the error flag and exactly one text.
ToolResult Failed(std::string text);

// The result as the protocol's JSON: {"content":[...]} with "isError":true
// only for failures; images go as base64.
std::string ResultJSON(const ToolResult& r);

using ToolHandler = std::function<ToolResult(const base::Context& ctx, const base::Json& args)>;

struct Tool {
  std::string name;
  std::string description;
  Node input;
  ToolHandler handler;
};

struct Implementation {
  std::string name;
  std::string title;
  std::string version;
};

class ProtocolServer {
 public:
  ProtocolServer(Implementation impl, std::vector<Tool> tools);

  const Implementation& Info() const { return impl_; }
  // The result of "tools/list": {"tools":[{name, description, inputSchema}]}.
  const std::string& ToolsJSON() const { return tools_json_; }
  bool Has(std::string_view name) const;
  // Runs one call: args (null when absent) are checked against the tool's
  // input record ("validating \"arguments\": <reason>" when they do not
  // match), then the handler runs; nothing it throws escapes. nullopt for
  // an unknown tool.
  std::optional<ToolResult> Call(const base::Context& ctx, std::string_view name, const base::Json& args) const;

 private:
  Implementation impl_;
  std::vector<Tool> tools_;
  std::string tools_json_;
};

}  // namespace mcp
