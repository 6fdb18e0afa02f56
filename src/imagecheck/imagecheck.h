#pragma once
// Does a picture look like a designed graphic (a finished poster, a
// screenshot, a flyer) rather than a photograph? Plain image arithmetic with
// fixed thresholds: it counts lines of text (chains of letter-like shapes),
// measures the share of flat, saturated colour, and counts long straight
// edges such as those of cards, frames and banners. Every picture is first
// laid on mid grey and reduced to at most kMeasureSide pixels on its longer
// side, so the cost is bounded whatever the input.
//
// Pure functions of their arguments: safe for concurrent use. They never
// fail; pictures too small to measure give zeros. Callers decode (and so cap
// the pixel count) with the image component first. About 55 ms for a
// 12-megapixel photo (bench/imagecheck_bench.cpp); decoding a JPEG at the
// smallest scale that keeps kMeasureSide (DecodeOptions::min_long_side)
// halves that and kept the verdicts of the test pictures, though a line
// count may move by one or two.
#include <string>
#include <vector>

#include "image/image.h"

namespace imagecheck {

// The longer side a picture is reduced to before it is measured.
inline constexpr int kMeasureSide = 1000;

struct Verdict {
  int lines = 0;      // text lines found
  double flat = 0;    // share (0..1) of 16x16 blocks that are flat, saturated colour
  int straight = 0;   // long straight edges found
  bool designed = false;  // exactly when reasons is not empty
  // In this order, each when it applies:
  //   "It has %d lines of text on it."
  //   "%.0f%% of it is flat graphic colour, not photo."
  //   "It has the straight edges of cards, frames or banners."
  std::vector<std::string> reasons;
};

// Judges a whole picture.
Verdict Photo(const image::Image& img);

struct SubjectMeasures {
  int lines = 0;
  double flat = 0;
};

// Measures the cut-out subject alone: the picture drawn through the mask
// (0 = not subject, 255 = subject; a colour mask is read by its grey value),
// aligned at the top-left corners, onto mid grey. What the mask does not
// cover stays grey. Straight edges are not measured; the thresholds for a
// subject are the caller's.
SubjectMeasures Subject(const image::Image& img, const image::Image& mask);

}  // namespace imagecheck
