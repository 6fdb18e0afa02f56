#include "cloud/wire.h"

#include "base/crypto.h"
#include "base/strings.h"

namespace cloud::wire {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

Multipart FilePart(std::string_view field, std::string_view file_name, std::string_view data) {
  // Go's multipart writer: a random 60-hex-digit boundary; quotes and
  // backslashes in names escaped. Line breaks and other control bytes would
  // end the header line early and add headers of the sender's choosing, so
  // they go percent-encoded as browsers send them.
  auto quoted = [](std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
      } else if (c < 0x20 || c == 0x7f) {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    return out;
  };
  const std::string boundary = base::Hex(base::RandomBytes(30));
  Multipart m;
  m.content_type = "multipart/form-data; boundary=" + boundary;
  m.body.reserve(data.size() + 256);
  m.body += "--" + boundary + "\r\n";
  m.body += "Content-Disposition: form-data; name=\"" + quoted(field) + "\"; filename=\"" + quoted(file_name) + "\"\r\n";
  m.body += "Content-Type: application/octet-stream\r\n\r\n";
  m.body.append(data);
  m.body += "\r\n--" + boundary + "--\r\n";
  return m;
}

}  // namespace cloud::wire
