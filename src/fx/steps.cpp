// What a parsed recipe asks of its surroundings: the mask, the project files
// it reads, and its parameters at a reduced size.
#include <algorithm>

#include "base/strings.h"
#include "fx/recipe.h"

namespace fx {

Step Step::scaled(double s) const {
  Step o = *this;
  o.radius *= s;
  // A set oil-paint radius stays at least one pixel; a zero one keeps its
  // default, which the dispatch scales and raises the same way.
  if (type == "oilpaint" && o.radius != 0) o.radius = std::max(1.0, o.radius);
  for (double* v : {&o.blur, &o.x, &o.y, &o.spacing, &o.cell, &o.size, &o.distance, &o.feather, &o.left, &o.top,
                    &o.right, &o.bottom})
    *v *= s;
  for (Spot& sp : o.spots) {
    sp.x *= s;
    sp.y *= s;
    sp.r = std::max(1.0, sp.r * s);
  }
  // Elsewhere width is a fraction of the photo or of the subject.
  if (type == "sticker" || type == "stroke") o.width *= s;
  return o;
}

bool needsSubject(const Step& step) {
  return step.type == "subject" || step.type == "lensblur" || step.region == "subject" || step.region == "background";
}

bool NeedsMask(std::span<const Step> steps) {
  return std::any_of(steps.begin(), steps.end(),
                     [](const Step& s) { return s.type == "depthblur" || needsSubject(s); });
}

bool WantsMask(std::span<const Step> steps) {
  return NeedsMask(steps) ||
         std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.type == "sketch" && s.mask; });
}

std::vector<std::string> FilesRead(std::span<const Step> steps) {
  std::vector<std::string> out;
  auto add = [&](const std::string& name) {
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  for (const Step& s : steps) {
    if (s.type == "lut" || s.type == "texture") add(s.file);
    if (s.type == "match") add(s.to);
    if (s.type == "displace") add(s.map);
    if (s.type == "blend" && !base::HasPrefix(s.with, "#")) add(s.with);
    if (base::HasPrefix(s.region, "mask:")) add(s.region.substr(5));
  }
  return out;
}

}  // namespace fx
