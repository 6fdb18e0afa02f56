/*
 * Sorts a file name into one of four kinds by comparing its lower-cased extension with two fixed
 * lists; the file itself is never opened.
 */
#include <array>

#include "assets/preflight.h"
#include "base/files.h"
#include "base/strings.h"

namespace assets {

std::string KindOf(std::string_view name) {
  const std::string base = base::ToLowerASCII(base::BaseName(name));
  const std::string ext = base::Ext(base);
  static constexpr std::array<std::string_view, 6> kPictures = {".png", ".gif", ".jpg", ".jpeg", ".webp", ".svg"};
  static constexpr std::array<std::string_view, 4> kFonts = {".ttf", ".otf", ".woff", ".woff2"};
  for (std::string_view p : kPictures) {
    // A plain substring search in the lower-cased base name, so catalogo.png is a logo too.
    if (ext == p) return std::string(base.find("logo") != std::string::npos ? kLogo : kImage);
  }
  for (std::string_view f : kFonts) {
    if (ext == f) return std::string(kFont);
  }
  return std::string(kOther);
}

}  // namespace assets
