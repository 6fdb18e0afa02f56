#pragma once
// "Catch my brand": the user hands the agent a few of their own finished
// posters. They are kept in the project as reference posters
// (brand/refs/ref-NN.<ext>), their main colours are measured from the
// pixels, and a sentence for the agent's context says so.
//
// Stateless; safe for concurrent use.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "image/image.h"
#include "lumarel/project_folder.h"

namespace lumarel {

// One measured colour.
struct Measured {
  std::string hex;  // "#" and six lower-case hexadecimal digits
  double share = 0; // of all sampled pixels, 0 to 1
};
base::OrderedJson ToJson(const Measured& m);

// Each image is sampled at this width.
inline constexpr int kPaletteWidth = 96;
// And at most this many rows, however tall it is for its width.
inline constexpr int kPaletteMaxRows = 960;

struct DataImage {
  std::string bytes;      // the decoded Base64, unchanged
  image::Decoded image;
};
// "data:image/<type>;base64,<data>": "not an image data URL" unless it
// starts so; then the standard padded Base64 and the picture (any format the
// image component reads) are decoded.
base::Result<DataImage> DecodeDataURL(std::string_view url);

// The main colours of the images, most frequent first: each image sampled at
// kPaletteWidth wide, k-means with k centres from the darkest to the
// brightest sample, 12 rounds, centres closer than 28 merged, shares below
// 2 % left out. Samples that are mostly transparent are not colours and are
// left out; the rest count with their own colour.
std::vector<Measured> Palette(const std::vector<image::Image>& images, int k);

// Stores each usable data URL as brand/refs/ref-<position>.<jpg|webp|png>
// and answers the sentence for the agent with the measured colours. Never
// fails: an item that cannot be used is skipped.
std::string CatchBrandContext(const ProjectFolder& project, const std::vector<std::string>& urls);

}  // namespace lumarel
