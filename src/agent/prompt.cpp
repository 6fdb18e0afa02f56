#include "agent/manager.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/strings.h"

namespace agent {

namespace {

std::string MimeFor(const std::string& path) {
  std::string name = path;
  if (size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "image/png";
  std::string ext = base::ToLowerASCII(name.substr(dot + 1));
  static const std::map<std::string, std::string> kTypes = {
      {"png", "image/png"},   {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
      {"webp", "image/webp"}, {"svg", "image/svg+xml"},    {"avif", "image/avif"},   {"bmp", "image/bmp"},
      {"tif", "image/tiff"},  {"tiff", "image/tiff"},      {"ico", "image/vnd.microsoft.icon"},
      {"heic", "image/heic"}, {"pdf", "application/pdf"},  {"txt", "text/plain"},    {"json", "application/json"},
  };
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "image/png" : it->second;
}

}  // namespace

base::Result<ImageData> imageData(const std::string& image) {
  if (base::HasPrefix(image, "data:")) {
    std::string rest = image.substr(5);
    size_t comma = rest.find(',');
    if (comma == std::string::npos) return base::Fail("image must be a base64 data URL");
    std::string head = rest.substr(0, comma);
    if (!base::HasSuffix(head, ";base64")) return base::Fail("image must be a base64 data URL");
    // The page's data is passed on as it came; the agent decodes it.
    return ImageData{rest.substr(comma + 1), head.substr(0, head.size() - 7)};
  }
  std::string path = image;
  if (base::HasPrefix(path, "file://")) path = path.substr(7);
  // A prompt image is read whole into memory and then base64-encoded, so
  // its size is capped.
  auto bytes = base::ReadFileCapped(path, kMaxImageBytes);
  if (!bytes) return base::Fail(bytes.error());
  return ImageData{base::Base64(*bytes), MimeFor(path)};
}

base::Result<base::Json> promptBlocks(const Prompt& p) {
  std::vector<std::string> parts;
  if (!p.mode.empty()) parts.push_back("Mode: " + p.mode + ".");
  if (!p.layer_ids.empty()) parts.push_back("Selected layers: " + base::Join(p.layer_ids, ", ") + ".");
  base::Json blocks = base::Json::array();
  if (!parts.empty()) blocks.push_back({{"type", "text"}, {"text", "[Lumarel] " + base::Join(parts, " ")}});
  blocks.push_back({{"type", "text"}, {"text", p.text}});
  for (const auto& img : p.images) {
    auto d = imageData(img);
    if (!d) return base::Fail(d.error());
    blocks.push_back({{"type", "image"}, {"data", std::move(d->data)}, {"mimeType", std::move(d->mime)}});
  }
  return blocks;
}

}  // namespace agent
