/*
 * Turns a fixed set of tools into protocol answers. The constructor writes the tool list as JSON
 * once, and ToolsJSON hands out that stored text. Call finds a tool by name, validates the
 * arguments and runs the handler; rejected arguments and thrown exceptions both end as a Failed
 * result, which ResultJSON can write out like any other.
 */
#include "mcp/protocol.h"

#include <exception>

#include "base/crypto.h"

namespace mcp {

ToolResult Failed(std::string text) { return ToolResult{{Content::Text(std::move(text))}, true}; }

std::string ResultJSON(const ToolResult& r) {
  // An estimate to save regrowth, not a bound: 3000 image bytes count as 4000 in base64, but
  // escaping may lengthen a text beyond its count.
  size_t size = 64;
  for (const auto& c : r.content) size += c.text.size() + c.data.size() * 4 / 3 + 64;
  std::string out;
  out.reserve(size);
  out += "{\"content\":[";
  for (size_t i = 0; i < r.content.size(); ++i) {
    const Content& c = r.content[i];
    if (i > 0) out += ',';
    if (c.type == Content::Type::kText) {
      out += "{\"type\":\"text\",\"text\":";
      out += base::QuoteJSON(c.text);
    } else {
      // Base64 needs no escaping inside a JSON string.
      out += "{\"type\":\"image\",\"data\":\"";
      out += base::Base64(c.data);
      out += "\",\"mimeType\":";
      out += base::QuoteJSON(c.mime);
    }
    out += '}';
  }
  out += ']';
  if (r.is_error) out += ",\"isError\":true";
  out += '}';
  return out;
}

ProtocolServer::ProtocolServer(Implementation impl, std::vector<Tool> tools)
    : impl_(std::move(impl)), tools_(std::move(tools)) {
  // Built from tools_, since the parameter has been moved from by now.
  base::OrderedJson list = base::OrderedJson::array();
  for (const auto& t : tools_) {
    list.push_back(
        base::OrderedJson{{"name", t.name}, {"description", t.description}, {"inputSchema", SchemaJSON(t.input)}});
  }
  base::OrderedJson result{{"tools", std::move(list)}};
  // Our own texts: the writer cannot fail on them.
  tools_json_ = base::Compact(result).value_or("{\"tools\":[]}");
}

bool ProtocolServer::Has(std::string_view name) const {
  for (const auto& t : tools_) {
    if (t.name == name) return true;
  }
  return false;
}

std::optional<ToolResult> ProtocolServer::Call(const base::Context& ctx, std::string_view name,
                                               const base::Json& args) const {
  const Tool* tool = nullptr;
  for (const auto& t : tools_) {
    // The search runs to the end, so of two tools with the same name the later one is called.
    if (t.name == name) tool = &t;
  }
  if (!tool) return std::nullopt;
  // Validate and the handler thus see an object even when no arguments came.
  const base::Json given = args.is_null() ? base::Json::object() : args;
  if (auto reason = Validate(tool->input, given)) return Failed("validating \"arguments\": " + *reason);
  try {
    return tool->handler(ctx, given);
  } catch (const std::exception& e) {
    return Failed(std::string("the tool failed: ") + e.what());
  } catch (...) {
    // Reached for thrown values not derived from std::exception, which carry no message to pass
    // on.
    return Failed("the tool failed");
  }
}

}  // namespace mcp
