#pragma once
// The pictures of a background-removal reply, checked before anything is
// written: a reply whose cut-out or mask is no picture would leave files
// that break every render of the photo.
#include <string>
#include <string_view>

#include "base/error.h"
#include "cloud/records.h"

namespace cloud {

// The bytes to write for the cut-out and its mask.
struct CutoutFiles {
  std::string cutout;
  std::string mask;
};

// Decodes the reply's standard base64 texts and the PNG pictures in them.
// Fails with "the server sent a broken image" when a text is not base64,
// the same followed by ": the cut-out is not a PNG picture" (or the mask)
// when one does not decode as PNG, and by ": the mask is WxH, the cut-out
// WxH" (or the photo) when the sizes differ. The photo's size counts only
// when its header reads.
base::Result<CutoutFiles> CheckedCutout(const CutoutResult& reply, std::string_view photo);

}  // namespace cloud
