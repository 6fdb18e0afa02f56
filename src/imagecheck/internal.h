#pragma once
// The measuring steps behind Photo and Subject; not public (tests use them).
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "imagecheck/imagecheck.h"

namespace imagecheck::detail {

// The prepared picture: opaque, at most kMeasureSide on its longer side,
// three 8-bit channels per pixel, row by row.
struct rgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pix;  // r, g, b

  const uint8_t* at(int x, int y) const { return pix.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
};

// One letter-like shape: bounding box [x0, x1) x [y0, y1).
struct glyph {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double stroke = 0;    // twice the largest distance from a shape pixel to the outside
  double inkSD = 0;     // largest channel standard deviation over the shape
  double contrast = 0;  // |mean grey of the shape - mean grey of the rest of its box|
  int w() const { return x1 - x0; }
  int h() const { return y1 - y0; }
};

// The image laid on mid grey (through the mask when there is one, grey or
// by its grey value) and reduced with the widened bilinear kernel when its
// longer side exceeds kMeasureSide; no side becomes smaller than 1.
rgbImage prepare(const image::Image& img, const image::Image* mask);

// Share of whole 16x16 blocks that are flat (every channel deviation below
// 1.2) and saturated (channel means spread by more than 40); 0 without a
// whole block.
double flatFill(const rgbImage& img);

// Rows and columns (inside 3 % margins) whose longest run of grey steps
// above 24, single gaps allowed, reaches 22 % of the side.
int straight(const rgbImage& img);

// Lines of text among dark shapes and among light shapes, each against the
// local mean luminance of a 31x31 window.
int textLines(const rgbImage& img);

// Mean of each pixel's window [x-r, x+r] x [y-r, y+r], cut at the edges,
// from a summed-area table.
std::vector<double> boxMean(const std::vector<double>& values, int width, int height, int r);

// Chamfer distance (1 and sqrt 2) of each candidate pixel to the nearest
// non-candidate; the picture's border counts as outside.
std::vector<double> chamfer(const std::vector<uint8_t>& mask, int width, int height);

// The 4-connected shapes of candidate pixels that could be letters, in the
// order they were found.
std::vector<glyph> glyphs(const rgbImage& img, const std::vector<uint8_t>& mask);

// Chains of glyphs that read as lines of text.
int lines(std::vector<glyph> gs);

double median(std::vector<double> v);
// Population standard deviation over the mean; 0 when the mean is 0.
double cv(const std::vector<double>& v);

// The verdict for the three measures.
Verdict judge(int lines, double flat, int straight);

}  // namespace imagecheck::detail
