#pragma once
// Version texts in the semantic-versioning form, read leniently: white
// space around the text, one leading "v" and build metadata after "+" are
// ignored; the core is exactly three dot-separated decimal numbers (leading
// zeros allowed, any length); a pre-release after "-" is a dot-separated
// list of identifiers. Anything else is invalid, and invalid texts sort
// below every valid one.
#include <string_view>

namespace semver {

// -1, 0 or 1 as a is below, equal to or above b. Two invalid texts are
// equal. "0.1.0-beta.9" < "0.1.0-beta.18" < "0.1.0"; "v1.2.3+7" == "1.2.3".
int Compare(std::string_view a, std::string_view b);

// Whether the text reads as a version.
bool Valid(std::string_view v);

}  // namespace semver
