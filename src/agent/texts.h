#pragma once
// Texts made from agent failures, process output and folder paths.
#include <string>
#include <string_view>

#include "agent/acp.h"
#include "base/json.h"

namespace agent {

// The sentence a failed turn shows: an agent's error reply by its code,
// message and data, "Stopped." for a cancellation, else the error's text.
std::string errMessage(const CallError& err);
// The first non-empty text under "message", "details" or "error" (searched
// recursively), or the value itself when it is a text; trimmed.
std::string errDetail(const base::Json& v);
// The last non-blank line, trimmed.
std::string lastLine(std::string_view text);
// Whether two folder paths name the same folder once cleaned (exactly: the
// file systems here tell letter case apart).
bool samePath(std::string_view a, std::string_view b);
// A replayed user message without the "[Lumarel]" context in front of it.
std::string stripContext(const std::string& text);

}  // namespace agent
