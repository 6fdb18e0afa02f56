#pragma once
// Small text helpers that several components share.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

bool ValidUTF8(std::string_view s);
// Replaces each invalid UTF-8 sequence with U+FFFD (as Go does).
std::string ToValidUTF8(std::string_view s);
std::string_view TrimSpace(std::string_view s);
std::string ToLowerASCII(std::string_view s);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
bool HasPrefix(std::string_view s, std::string_view p);
bool HasSuffix(std::string_view s, std::string_view p);
// Whole-text integer parse; nullopt on anything else (no sign games, no space).
std::optional<long long> ParseInt(std::string_view s);
std::optional<double> ParseDouble(std::string_view s);
// The five characters & ' < > " as HTML character references (&amp; &#39;
// &lt; &gt; &#34;), so the text can stand in an element or an attribute.
std::string EscapeHTML(std::string_view s);

}  // namespace base
