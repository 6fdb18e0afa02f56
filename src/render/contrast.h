#pragma once
// The text-contrast check: each line of text the page reports is compared
// with what is drawn behind it (a capture taken with all text hidden),
// using the WCAG 2 contrast ratio at the tenth percentile of the box.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "image/image.h"
#include "render/engine.h"

namespace render {

// One line of text as the page reports it (window.__lumarelText).
struct TextLine {
  std::string layer;
  std::string text;
  double x = 0, y = 0, w = 0, h = 0;  // CSS pixels from the poster's top left
  std::vector<double> color;          // r, g, b 0..255, then alpha (ignored)
  double size = 0;                    // font size, CSS pixels
  int64_t weight = 0;                 // 0..1000; values beyond are cut to that
};

// Reads the page's text lines; nullopt when the value is not such a list.
std::optional<std::vector<TextLine>> readTextLines(const base::Json& json);
std::optional<std::vector<TextLine>> parseTextLines(std::string_view json);

// WCAG 2 relative luminance of an sRGB colour given as 0..255 channels.
double luminance(double r, double g, double b);

// Gathers the samples of every line from one capture, which may arrive in
// pieces (frames captured one by one): each piece is placed at x0 capture
// pixels from the left, and boxes are cut to the whole capture's bounds.
class ContrastSampler {
 public:
  ContrastSampler(const std::vector<TextLine>& lines, double scale, int capture_width, int capture_height);
  void Add(const image::Image& piece, int x0);
  // The findings, in line order; frame_width is one frame's CSS width.
  std::vector<Issue> Findings(double frame_width) const;

 private:
  struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double lt = 0;
    bool skip = true;
  };
  const std::vector<TextLine>& lines_;
  std::vector<Box> boxes_;
  std::vector<std::vector<double>> samples_;
};

// The contrast findings for one decoded background capture.
std::vector<Issue> Contrast(const image::Image& img, const std::vector<TextLine>& lines, double frame_width,
                            double scale);

}  // namespace render
