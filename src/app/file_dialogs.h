#pragma once
// The open dialog's file-type filters and the titles of the dialogs that
// the import operations show when the page names no file.
#include <string>
#include <string_view>
#include <vector>

#include "app/services.h"
#include "app/shell.h"
#include "base/error.h"

namespace app {

inline const FileFilter kImageFiles{"Images", "*.png;*.jpg;*.jpeg;*.webp;*.gif;*.svg"};
inline const FileFilter kFontFiles{"Fonts", "*.woff2;*.woff;*.ttf;*.otf"};
inline const FileFilter kAllFiles{"All files", "*.*"};
inline const FileFilter kImageAndFontFiles{"Images and fonts", kImageFiles.patterns + ";" + kFontFiles.patterns};

inline constexpr std::string_view kUploadAssetsTitle = "Upload assets";
inline constexpr std::string_view kUploadForTamselTitle = "Upload for Tamsel";
inline constexpr std::string_view kUploadFontsTitle = "Upload font files";
inline constexpr std::string_view kUploadLogoTitle = "Upload logo";

// The files the page named, or else the ones the person chooses in the
// open dialog: an empty list when they cancel, the dialog's error when it
// fails.
base::Result<std::vector<std::string>> GivenOrPicked(const FilePicker& pick, std::vector<std::string> given,
                                                     std::string_view title, std::vector<FileFilter> filters);

}  // namespace app
