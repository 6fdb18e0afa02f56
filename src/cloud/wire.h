#pragma once
// What the account client puts on the wire beyond the shared address
// helpers: the multipart body of an upload, the loopback test for plain
// http, and HTML escaping for the callback page. Internal to cloud.
#include <string>
#include <string_view>

#include "base/strings.h"

namespace cloud::wire {

// 127.0.0.0/8, ::1 and localhost, given a host as an address writes it
// ("127.0.0.1:8080", "[::1]:1", "LOCALHOST"): a service on this computer.
bool IsLoopback(std::string_view host);

// Go's html.EscapeString: & ' < > " as &amp; &#39; &lt; &gt; &#34;.
using base::EscapeHTML;

// A multipart/form-data body with one file part.
struct Multipart {
  std::string body;
  std::string content_type;  // "multipart/form-data; boundary=..."
};
Multipart FilePart(std::string_view field, std::string_view file_name, std::string_view data);

}  // namespace cloud::wire
