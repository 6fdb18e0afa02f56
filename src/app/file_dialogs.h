#pragma once
// The open dialog's file-type filters and the titles of the dialogs that
// the import operations show when the page names no file.
#include <string_view>

#include "app/shell.h"

namespace app {

inline const FileFilter kImageFiles{"Images", "*.png;*.jpg;*.jpeg;*.webp;*.gif;*.svg"};
inline const FileFilter kFontFiles{"Fonts", "*.woff2;*.woff;*.ttf;*.otf"};
inline const FileFilter kAllFiles{"All files", "*.*"};
inline const FileFilter kImageAndFontFiles{"Images and fonts", kImageFiles.patterns + ";" + kFontFiles.patterns};

inline constexpr std::string_view kUploadAssetsTitle = "Upload assets";
inline constexpr std::string_view kUploadForTamselTitle = "Upload for Tamsel";
inline constexpr std::string_view kUploadFontsTitle = "Upload font files";
inline constexpr std::string_view kUploadLogoTitle = "Upload logo";

}  // namespace app
