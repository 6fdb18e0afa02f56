#pragma once
// What the account client puts on the wire beyond the shared address
// helpers: the multipart body of an upload and HTML escaping for the
// callback page. Internal to cloud.
#include <string>
#include <string_view>

#include "base/strings.h"

namespace cloud::wire {

// Go's html.EscapeString: & ' < > " as &amp; &#39; &lt; &gt; &#34;.
using base::EscapeHTML;

// A multipart/form-data body with one file part.
struct Multipart {
  std::string body;
  std::string content_type;  // "multipart/form-data; boundary=..."
};
Multipart FilePart(std::string_view field, std::string_view file_name, std::string_view data);

}  // namespace cloud::wire
